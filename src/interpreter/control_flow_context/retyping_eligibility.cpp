// Whether a value's producer may be retyped instead of casting the value.
//
// Retyping is sound only for an instruction that creates a fresh, unaliased
// value that nothing has seen under its old type. This is decided from the
// producer side alone; that a retyped value has a single real consumer is
// checked once the whole function is compiled (validate_single_use_instructions).
#include "interpreter/control_flow_context.hpp"

#include <array>

#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The ops whose output is always a fresh value.
constexpr std::array<Op, 4> kBaseRetypingOps = {Op::NEW_LIST, Op::NEW, Op::LOAD_EMPTY_LIST,
                                                Op::LOAD_NONE_REF};

bool is_base_retyping_op(Op op) {
    for (Op fresh : kBaseRetypingOps) {
        if (fresh == op) return true;
    }
    return false;
}

// A host frozenset of op names, created once and kept for the process.
template <typename Predicate>
nb::handle op_name_set(Predicate&& selects) {
    nb::object names = nb::steal(PyFrozenSet_New(nullptr));
    if (!names.is_valid()) throw nb::python_error();
    for (const OpShape& shape : all_ops()) {
        if (selects(shape) && PySet_Add(names.ptr(), op_name_object(shape.op).ptr()) < 0) {
            throw nb::python_error();
        }
    }
    return names.release();
}

bool retyping_allowed(const ControlFlowContext& context, std::int64_t temp_index) {
    const TempCompileInfo* info = context.find_compile_info(temp_index);
    if (info == nullptr) return false;

    if (!info->is_ssa() || info->prevent_retyping) return false;
    nb::object producer = info->producers[0];
    const bool fresh = info->fresh_ndarray || info->fresh_list;
    auto op_value = find(producer, keys::op);
    if (!op_value) return false;
    const OpShape* shape = find_op(*op_value);
    if (shape != nullptr && is_base_retyping_op(shape->op)) return true;
    if (fresh) return true;
    if (shape == nullptr || shape->op != Op::LOAD_CONST) return false;

    auto type_info = context.temp_type(temp_index);
    if (!type_info) return false;
    if (optional_int(*type_info, keys::list_level, 0) != 0) return false;
    std::string runtime_type = optional_str(*type_info, keys::eo_runtime_type, "");
    return runtime_type == type_names::Int || runtime_type == type_names::Float;
}

}  // namespace

nb::handle no_output_ops() {
    static nb::handle names =
        op_name_set([](const OpShape& shape) { return shape.defines_no_temp; });
    return names;
}

nb::handle base_retyping_ops() {
    static nb::handle names =
        op_name_set([](const OpShape& shape) { return is_base_retyping_op(shape.op); });
    return names;
}

bool ControlFlowContext::is_temp_retyping_allowed(std::int64_t temp_index) const {
    // A malformed record or a failing lookup answers false: callers ask this
    // at any time, also about records that are still being built.
    try {
        return retyping_allowed(*this, temp_index);
    } catch (nb::python_error&) {
        return false;
    } catch (nb::cast_error&) {
        return false;
    }
}

}  // namespace tarnivex::interpreter

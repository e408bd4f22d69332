// Producer retyping: gives a freshly made value the type its consumer needs by
// changing the instruction that produced it (an integer constant loaded as a
// float, the None literal as an optional object, the empty list or a list
// display as a declared list type, a fresh array, or a fresh list of values
// that cannot change, as a const one)
// instead of adding a CAST. Whether a retyped value ends with a single real
// consumer is checked once the function is complete.
#include "interpreter/statements/statement_compiler.hpp"

#include <format>
#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

class Retyping {
public:
    Retyping(std::int64_t temp, nb::handle target, ControlFlowContext& ctx, nb::handle error_node,
             DeferredText error_context_name, bool fail_on_incompatible)
        : temp_(temp),
          target_(target),
          ctx_(ctx),
          error_node_(error_node),
          context_name_(error_context_name),
          fail_on_incompatible_(fail_on_incompatible) {}

    bool run() {
        if (!ctx_.is_temp_retyping_allowed(temp_)) return false;
        std::optional<nb::object> recorded = ctx_.temp_type(temp_);
        if (!recorded) return false;
        value_type_ = *recorded;
        TempCompileInfo& info = ctx_.compile_info(temp_);
        producer_ = nb::borrow(info.producers[0]);

        // A freshly built mutable list or array becomes const without a
        // conversion, when nothing that it holds can be changed from elsewhere.
        if ((info.fresh_ndarray || (info.fresh_list && holds_nothing_changeable())) &&
            types_match_ignoring_const(value_type_, target_) &&
            !optional_bool(value_type_, keys::is_const, false) &&
            optional_bool(target_, keys::is_const, false)) {
            return retyped(copy_type_info_with_storage(target_));
        }
        std::optional<nb::object> op_value = find(producer_, keys::op);
        const OpShape* shape = op_value ? find_op(*op_value) : nullptr;
        if (shape == nullptr) return false;
        switch (shape->op) {
            case Op::LOAD_CONST:
                return retype_integer_constant();
            case Op::LOAD_NONE_REF:
                return retype_none_literal();
            case Op::LOAD_EMPTY_LIST:
                return retype_empty_list();
            case Op::NEW_LIST:
                return retype_list_display(info.fresh_list_literal);
            default:
                return false;
        }
    }

private:
    // Whether the elements of the fresh list cannot change: numbers, enum
    // members and objects of const classes. A copy, a concatenation, a
    // repetition or a sorted copy of a list of lists, arrays or other objects
    // is a new list of the very elements that the lists it was made from
    // hold, so the caller could still change what a const value of it holds.
    bool holds_nothing_changeable() const {
        if (level(value_type_) != 1) return false;
        std::string runtime = runtime_type(value_type_);
        if (runtime == type_names::Int || runtime == type_names::Float ||
            runtime == type_names::Bool || runtime == type_names::Enum) {
            return true;
        }
        std::string instance = optional_str(value_type_, keys::instance_type, "");
        return runtime == type_names::Object && is_user_class_name(instance) &&
               truth_of(ctx_.dataclass_registry.attr(members::is_class_const)(host_text(instance)));
    }

    bool retype_integer_constant() {
        if (runtime_type(value_type_) != type_names::Int ||
            runtime_type(target_) != type_names::Float || level(value_type_) != 0 ||
            level(target_) != 0) {
            return refuse([&] {
                return std::format("Cannot back-patch LOAD_CONST from {} to {} for {}",
                                   format_type_info(value_type_), format_type_info(target_),
                                   context());
            });
        }
        auto& constants = ctx_.constants();
        nb::object value = constants.get_int(required(producer_, keys::const_index));
        // The nearest double, as the host's float() gives it (the int pool keeps its entry).
        double converted = PyLong_AsDouble(value.ptr());
        if (converted == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
            PyErr_Clear();
            ctx_.refuse_at(error_node_,
                           std::format("Integer constant {} is too large to be used as a "
                                       "Float for {}",
                                       repr_of(value), context()));
        }
        set_int(producer_, keys::const_index, constants.register_float(converted));
        return retyped(make_type_info(type_names::Float));
    }

    bool retype_none_literal() {
        if (optional_str(value_type_, keys::instance_type, "") != type_names::NoneType ||
            !is_scalar_object(target_) || level(value_type_) != 0 || level(target_) != 0 ||
            optional_str(target_, keys::instance_type, "") == type_names::NoneType ||
            !optional_bool(target_, keys::eo_can_be_none, false)) {
            return refuse([&] {
                return std::format(
                    "Cannot back-patch LOAD_NONE_REF from {} to {} for {}. Target must be an "
                    "optional object type.",
                    format_type_info(value_type_), format_type_info(target_), context());
            });
        }
        return retyped(copy_type_info_with_storage(target_));
    }

    // The empty list takes any list type. One that a display's element type
    // gave a list type already is taken again when a consumer retypes the
    // whole display (`[[x], []]` stored as a const list of lists).
    bool retype_empty_list() {
        if ((optional_str(value_type_, keys::instance_type, "") != type_names::EmptyList &&
             level(value_type_) < 1) ||
            level(target_) < 1) {
            return refuse([&] {
                return std::format(
                    "Cannot back-patch LOAD_EMPTY_LIST from {} to {} for {}. Target must be a list "
                    "type (list_level >= 1).",
                    format_type_info(value_type_), format_type_info(target_), context());
            });
        }
        return retyped(copy_type_info_with_storage(target_));
    }

    bool retype_list_display(bool fresh_list_literal) {
        if (level(value_type_) < 1 || level(target_) < 1) {
            return refuse([&] {
                return std::format(
                    "Cannot back-patch NEW_LIST from {} to {} for {}. Target must be a list type.",
                    format_type_info(value_type_), format_type_info(target_), context());
            });
        }
        if (!fresh_list_literal) {
            return refuse([&] {
                return std::format("Cannot back-patch NEW_LIST for {}: list is not fresh.",
                                   context());
            });
        }
        nb::dict element_type = element_type_of_list(target_);
        std::optional<nb::object> found = find(producer_, keys::arg_temps);
        nb::object arg_temps = found ? *found : nb::list();
        // Elements are re-read by position each time: coercing one may emit a
        // CAST, and its result replaces that element's entry.
        for (std::size_t i = 0; i < nb::len(arg_temps); ++i) {
            std::int64_t element = integer_of(arg_temps[i]);
            auto element_context = [&] { return std::format("{} element {}", context(), i); };
            std::optional<nb::object> element_type_recorded = ctx_.temp_type(element);
            if (!element_type_recorded) {
                return refuse([&] {
                    return std::format(
                        "Cannot back-patch NEW_LIST for {}: element {} has no "
                        "type info.",
                        context(), i);
                });
            }
            if (level(*element_type_recorded) >= 1) {
                if (!is_fresh_list_literal(element)) {
                    return refuse([&] {
                        return std::format(
                            "Cannot back-patch NEW_LIST for {}: element {} list is not fresh.",
                            context(), i);
                    });
                }
                if (level(element_type) < 1) {
                    return refuse([&] {
                        return std::format(
                            "Cannot back-patch NEW_LIST for {}: element {} is "
                            "a list but expected element type is not.",
                            context(), i);
                    });
                }
                if (!Retyping(element, element_type, ctx_, error_node_, element_context,
                              fail_on_incompatible_)
                         .run()) {
                    return false;
                }
                continue;
            }
            std::int64_t coerced = coerce_scalar_element(element, element_type, element_context);
            if (coerced != element) {
                // The display reads the converted value instead.
                arg_temps[i] = nb::int_(coerced);
                ctx_.compile_info(element).consumers.remove(producer_);
                ctx_.compile_info(coerced).consumers.append(producer_);
            }
        }
        return retyped(copy_type_info_with_storage(target_));
    }

    bool is_fresh_list_literal(std::int64_t element) const {
        const TempCompileInfo* info = ctx_.find_compile_info(element);
        return info != nullptr && info->fresh_list_literal &&
               ctx_.is_temp_retyping_allowed(element);
    }

    // Coerces a scalar element of the display. A CAST it needs must run before
    // the display's NEW_LIST reads its result, whichever block is current (or
    // none, after a jump): it is emitted into the display's own block and moved
    // to just before the NEW_LIST, where it reads the element as the display did.
    std::int64_t coerce_scalar_element(std::int64_t element, nb::handle element_type,
                                       DeferredText element_context) {
        nb::object display_block = block_holding_producer();
        if (display_block.is_none()) {
            return handle_typemismatch_if_needed(element, element_type, ctx_, error_node_,
                                                 element_context);
        }
        struct CurrentBlockRestore {
            ControlFlowContext& ctx;
            nb::object saved;
            ~CurrentBlockRestore() { ctx.current_block = saved; }
        } restore{ctx_, ctx_.current_block};
        ctx_.current_block = display_block;
        std::int64_t coerced = handle_typemismatch_if_needed(element, element_type, ctx_,
                                                             error_node_, element_context);
        if (coerced != element) move_cast_before_producer(display_block, coerced);
        return coerced;
    }

    nb::object block_holding_producer() const {
        for (nb::handle block_object : ctx_.blocks) {
            if (index_of(nb::cast<BasicBlock&>(block_object).instructions, producer_) >= 0) {
                return nb::borrow(block_object);
            }
        }
        return nb::none();
    }

    void move_cast_before_producer(nb::handle display_block, std::int64_t cast_result) const {
        nb::list& instructions = nb::cast<BasicBlock&>(display_block).instructions;
        const Py_ssize_t last = PyList_GET_SIZE(instructions.ptr()) - 1;
        if (last < 0) return;
        nb::object cast = nb::borrow(PyList_GET_ITEM(instructions.ptr(), last));
        if (!contains(cast, keys::temp) || integer_of(required(cast, keys::temp)) != cast_result) {
            return;
        }
        const Py_ssize_t position = index_of(instructions, producer_);
        if (position < 0 || position >= last) return;
        if (PySequence_DelItem(instructions.ptr(), last) < 0 ||
            PyList_Insert(instructions.ptr(), position, cast.ptr()) < 0) {
            throw nb::python_error();
        }
    }

    static Py_ssize_t index_of(const nb::list& instructions, nb::handle record) {
        Py_ssize_t count = PyList_GET_SIZE(instructions.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (PyList_GET_ITEM(instructions.ptr(), i) == record.ptr()) return i;
        }
        return -1;
    }

    bool retyped(nb::handle new_type) {
        ctx_.set_temp_type(temp_, new_type);
        ctx_.compile_info(temp_).was_back_patched = true;
        return true;
    }

    // Worded only when the refusal is an error.
    bool refuse(DeferredText message) const {
        if (fail_on_incompatible_) {
            ctx_.refuse_at(error_node_, message.str());
        }
        return false;
    }

    // How the messages name the value: "value" when the caller left it unnamed.
    std::string context() const {
        std::string text = context_name_.str();
        return text.empty() ? "value" : text;
    }

    static std::string runtime_type(nb::handle type_info) {
        return optional_str(type_info, keys::eo_runtime_type, "");
    }
    static std::int64_t level(nb::handle type_info) {
        return optional_int(type_info, keys::list_level, 0);
    }

    std::int64_t temp_;
    nb::handle target_;
    ControlFlowContext& ctx_;
    nb::handle error_node_;
    DeferredText context_name_;
    bool fail_on_incompatible_;
    nb::object value_type_;
    nb::object producer_;
};

}  // namespace

bool try_backpatch_temp_type(std::int64_t temp, nb::handle target_type_info,
                             ControlFlowContext& ctx, nb::handle error_node,
                             DeferredText error_context_name, bool fail_on_incompatible) {
    return Retyping(temp, target_type_info, ctx, error_node, error_context_name,
                    fail_on_incompatible)
        .run();
}

}  // namespace tarnivex::interpreter

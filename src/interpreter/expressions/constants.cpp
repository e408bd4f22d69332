// Literals.
#include "interpreter/expressions/constants.hpp"

#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// A LOAD_CONST of the pool entry `const_index`, typed as `runtime_type`.
void load_constant(ControlFlowContext& ctx, std::int64_t temp, std::int64_t const_index,
                   std::string_view runtime_type) {
    // Operands run source first, destination last, the order that CAST and MOVE also take: the
    // pool index, then the temporary that receives the value.
    ctx.emit(Op::LOAD_CONST, {const_index, temp});
    ctx.set_temp_type(temp, make_type_info(runtime_type));
}

// Asked of the class registry for every None literal and empty list display.

}  // namespace

nb::object special_object_type(const ControlFlowContext& ctx, std::string_view instance_type) {
    return ctx.dataclass_registry.attr(members::make_special_object_type)(
        nb::str(instance_type.data(), instance_type.size()), 0, false);
}

TempList compile_constant(nb::handle node, ControlFlowContext& ctx) {
    // The node serves twice, as the holder of the value and as the place where a refusal is
    // reported.
    return compile_constant_value(node.attr(ast_fields::value), node, ctx);
}

TempList compile_constant_value(nb::handle value, nb::handle error_node, ControlFlowContext& ctx) {
    std::int64_t temp = ctx.get_temp();
    auto& constants = ctx.constants();

    if (value.is_none()) {
        // None takes no pool entry, so the destination is the sole operand, and its type comes
        // from the class registry instead of make_type_info.
        ctx.emit(Op::LOAD_NONE_REF, {temp});
        ctx.set_temp_type(temp, special_object_type(ctx, type_names::NoneType));
    } else if (PyBool_Check(value.ptr())) {
        // Before the integer case: the host's booleans are integers.
        std::int64_t truth = value.ptr() == Py_True ? 1 : 0;
        // True is registered as the integer 1 and False as 0; the type record alone tells a loaded
        // True from a loaded literal 1.
        load_constant(ctx, temp, constants.register_int(truth), type_names::Bool);
    } else if (PyLong_Check(value.ptr())) {
        // The Python integer is handed over as it is, with no narrowing to int64 here, so a
        // literal of any size reaches the registry intact.
        load_constant(ctx, temp, constants.register_int(value), type_names::Int);
    } else if (PyFloat_Check(value.ptr())) {
        load_constant(ctx, temp, constants.register_float(value), type_names::Float);
    } else {
        // Strings, bytes, complex numbers and the Ellipsis end up here, since Python's
        // ast.Constant holds those too.
        ctx.refuse_at(error_node, "Unsupported constant type: " + type_name_of(value));
    }
    return {temp};
}

}  // namespace tarnivex::interpreter

// Casts.
#include "interpreter/expressions/call_cast_helper.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

// Compiles a cast in a fixed order: the shape of the call is checked on its nodes, the one
// argument is compiled, its recorded type is tested against `cast_type`, and a single CAST is
// emitted. The code after each refusal counts on `refuse_at` not returning; `positional[0]`, for
// one, needs the length test before it.
TempList compile_cast_call(nb::handle node, std::string_view cast_type,
                           const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    const SourceContext where = ctx.source_context();
    // A `**` argument counts as a keyword argument here.
    if (nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) {
        ctx.refuse_at(node, std::format("{}() does not support keyword arguments", cast_type));
    }
    nb::object positional = node.attr(ast_fields::args);
    if (nb::len(positional) != 1) {
        ctx.refuse_at(node, std::format("{}() requires exactly one argument", cast_type));
    }
    nb::object arg_node = positional[0];
    std::int64_t arg_temp = single_argument_value(
        compile_expr(arg_node), arg_node,
        [&] { return std::format("Cast function {}()", cast_type); }, where);
    nb::object arg_type = recorded_argument_type(
        arg_temp, ctx.temp_types, node,
        [&] { return std::format("Cannot determine type of argument to {}()", cast_type); }, where);

    std::string_view target;
    if (cast_type == "bool") {
        // The message is a plain literal that this function does not format, so `{type_desc}`
        // reaches the validator as a placeholder.
        validate_can_interpret_as_bool(arg_temp, ctx.temp_types, node, where,
                                       "bool() cannot convert {type_desc} to bool: enum values "
                                       "are always truthy in Python, making this cast misleading",
                                       ctx.dataclass_registry, arg_node, &ctx);
        target = type_names::Bool;
    } else if (cast_type == "int" || cast_type == "float") {
        // A Bool passes here too, so `int(True)` and `float(True)` compile like casts of numbers.
        if (!is_scalar_numeric(arg_type)) {
            ctx.refuse_at(node,
                          std::format("{}() can only convert scalar Int/Bool/Float types, got {}",
                                      cast_type, format_type_info(arg_type)));
        }
        target = cast_type == "int" ? type_names::Int : type_names::Float;
    } else {
        // Without this refusal an unknown `cast_type` would leave `target` empty and give the
        // result a type without a name.
        ctx.refuse_at(node, std::format("Unknown cast type: {}", cast_type));
    }
    std::int64_t result = ctx.get_temp();
    // The source comes first and the result last: `float(n)` with `n` in temporary 4 and 5 as the
    // new number emits CAST {4, 5}, and temporary 5 is then recorded as Float.
    ctx.emit(Op::CAST, {arg_temp, result});
    // No storage class: the compile driver gives it "ssa" when it closes the
    // function.
    ctx.set_temp_type(result, make_type_info(target));
    return {result};
}

}  // namespace tarnivex::interpreter

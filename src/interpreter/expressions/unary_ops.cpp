// Unary operators. Negation is written as an operation with a constant on the
// left (-1.0 * x for a Float, 0 - x otherwise); the source's `-1` is this
// negation of the literal 1, not a constant of its own.
#include "interpreter/expressions/unary_ops.hpp"

#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Expects a scalar Int, Bool or Float, which `compile_unaryop` checks first; the else branch
// relies on it. The Float form multiplies because subtraction would lose the sign of zero: -1.0 *
// 0.0 is -0.0, whereas 0.0 - 0.0 is 0.0.
std::int64_t compile_negation(nb::handle operand_type, std::int64_t operand,
                              ControlFlowContext& ctx) {
    std::int64_t constant = ctx.get_temp();
    Op op;
    nb::dict result_type;
    if (is_scalar_float(operand_type)) {
        ctx.emit(Op::LOAD_CONST, {ctx.constants().register_float(-1.0), constant});
        ctx.set_temp_type(constant, make_type_info(type_names::Float));
        op = Op::MULT;
        result_type = copy_type_info_with_storage(operand_type);
    } else {
        // A negated Bool is an Int, as in Python (-True is -1), so the whole
        // operation is an Int one.
        ctx.emit(Op::LOAD_CONST, {ctx.constants().register_int(std::int64_t{0}), constant});
        ctx.set_temp_type(constant, make_type_info(type_names::Int));
        op = Op::SUB;
        // Only a Bool changes type here. For `-True` the operation is 0 - 1 = -1, which a Bool
        // result type could not describe.
        result_type = is_scalar_bool(operand_type)
                          ? copy_type_info_with_storage(make_type_info(type_names::Int))
                          : copy_type_info_with_storage(operand_type);
    }
    std::int64_t result = ctx.get_temp();
    // The constant has to be the left operand: SUB with 0 and 5 gives -5, and swapped it would
    // give 5.
    ctx.emit(op, {constant, operand, result});
    ctx.set_temp_type(result, result_type);
    return result;
}

// `+flag` is the integer 0 or 1 in Python: the Bool's value, typed Int. The
// two share their storage, so a MOVE carries it.
std::int64_t compile_bool_plus(std::int64_t operand, ControlFlowContext& ctx) {
    // A new temporary is needed because the operand may be a variable's own temporary, as reading
    // a name emits nothing. Setting the type on the operand itself would turn the variable `flag`
    // into an Int.
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::MOVE, {operand, result});
    ctx.set_temp_type(result, copy_type_info_with_storage(make_type_info(type_names::Int)));
    return result;
}

std::int64_t compile_not(nb::handle node, nb::handle operand_type, std::int64_t operand,
                         ControlFlowContext& ctx) {
    // An Int or Bool goes to NOT as it is; a value of another type, such as a Float, is first
    // reduced to its truth value.
    std::int64_t tested =
        is_scalar_int_or_bool(operand_type) ? operand : emit_truth_value_cast(operand, ctx, node);
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::NOT, {tested, result});
    ctx.set_temp_type(result, copy_type_info_with_storage(bool_type_info()));
    return result;
}

}  // namespace

// Compiles the operand before looking at the operator, so an error inside the operand is reported
// ahead of one about the operator.
TempList compile_unaryop(nb::handle node, const CompileExpr& compile_expr,
                         ControlFlowContext& ctx) {
    nb::object operand_node = node.attr(ast_fields::operand);
    std::int64_t operand =
        single_operand_value(compile_expr(operand_node), operand_node, "Unary operation", ctx);
    std::optional<nb::object> operand_type = ctx.temp_type(operand);
    if (!operand_type) {
        ctx.refuse_at(node, "Cannot determine type of unary operand");
    }

    nb::object op = node.attr(ast_fields::op);
    const bool minus = is_ast(op, AstKind::USub);
    if (minus || is_ast(op, AstKind::UAdd)) {
        // `not` is handled after this block and so escapes the numeric test, as it also applies to
        // values that are not numbers.
        if (!is_scalar_numeric(*operand_type)) {
            ctx.refuse_at(node,
                          std::string(minus ? "Unary minus" : "Unary plus") +
                              " only supported for scalar Int/Bool/Float, got " +
                              format_type_info(*operand_type),
                          non_number_operands_note(node, operator_symbol(op),
                                                   {{operand_node, *operand_type}}, ctx));
        }
        if (minus) return {compile_negation(*operand_type, operand, ctx)};
        if (is_scalar_bool(*operand_type)) return {compile_bool_plus(operand, ctx)};
        // Plus on an Int or Float emits nothing and returns the operand's own temporary, so for a
        // variable `x` the result of `+x` is the temporary of `x`.
        return {operand};
    }
    if (is_ast(op, AstKind::Not)) return {compile_not(node, *operand_type, operand, ctx)};
    // Of Python's four unary operators only `~` gets here. The rewrite offered in the note holds
    // for an int: with n = 5, -5 - 1 = -6, which is `~5`.
    ctx.refuse_at(node, "Unsupported unary operation: " + type_name_of(op),
                  "'~' (a bitwise inversion) is not compiled: of an int n, '-n - 1' gives what "
                  "'~n' gives (of a bool too, as True counts 1); where a truth value's negation "
                  "is meant, write 'not'.");
}

}  // namespace tarnivex::interpreter

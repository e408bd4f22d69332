// The statement dispatcher, with the statements compiled here: `pass`,
// expression statements, `return` and `assert`.
#include "interpreter/statements/statement_compiler.hpp"

#include <format>
#include <string>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/control_flow_context/nesting_guard.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/statements/assert_helpers.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/statements/if_statement.hpp"
#include "interpreter/statements/statement_compiler/refused_statement_notes.hpp"
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

// A signature with no outputs entry and one whose entry is None both give an empty list, so
// callers can read a length of zero as "returns nothing" without telling the two apart.
nb::list declared_outputs(const ControlFlowContext& ctx) {
    std::optional<nb::object> outputs = find(ctx.signature, keys::outputs);
    if (!outputs || outputs->is_none()) return nb::list();
    return nb::list(*outputs);
}

namespace {

// Turns a `return` into one RETURN carrying one temp per declared output, in declaration order.
// The number of values is compared with the signature before any of them is compiled, so a wrong
// count is refused before code for the values is emitted.
void compile_return(nb::handle stmt, ControlFlowContext& ctx) {
    nb::list expected_outputs = declared_outputs(ctx);
    nb::object value = stmt.attr(ast_fields::value);
    const std::size_t declared = nb::len(expected_outputs);

    if (declared == 0) {
        // A bare `return` has None in place of a value node, while `return None` has a Constant
        // node whose own value is None. Both are accepted here and emit the same RETURN with an
        // empty list.
        bool none_literal = !value.is_none() && is_ast(value, AstKind::Constant) &&
                            value.attr(ast_fields::value).is_none();
        if (!value.is_none() && !none_literal) {
            ctx.refuse_at(stmt,
                          "Function is declared as returning no value (void), but return "
                          "statement has a value.");
        }
        ctx.emit(Op::RETURN, {nb::list()});
        return;
    }
    // Only the bare `return` is caught here. `return None` has a value node, so it counts as one
    // expression and goes on to the count check and the coercion below.
    if (value.is_none()) {
        std::string types;
        for (nb::handle output : expected_outputs) {
            if (!types.empty()) types += ", ";
            types += format_type_info(output);
        }
        ctx.refuse_at(stmt, std::format("Function returns {} value(s) but return statement has "
                                        "no value. Expected return type(s): {}",
                                        declared, types));
    }

    // `return a, b` and `return (a, b)` alike; a call yielding several values
    // counts as one expression.
    nb::list returned;
    if (is_ast(value, AstKind::Tuple)) {
        returned = nb::list(value.attr(ast_fields::elts));
    } else {
        returned.append(value);
    }
    // The count is of written expressions, not of the values they yield. With two declared
    // outputs, `return a, b` gives 2 and passes, while `return f()` gives 1 and is refused even if
    // `f` yields two values. With one declared output, `return (a,)` passes, since the tuple is
    // taken apart first.
    if (nb::len(returned) != declared) {
        ctx.refuse_at(stmt, std::format("Return statement has {} value(s) but function signature "
                                        "expects {} return value(s).",
                                        nb::len(returned), declared));
    }

    // Each value is coerced before the next one is compiled.
    TempList temps;
    for (std::size_t i = 0; i < declared; ++i) {
        nb::handle expr = returned[i];
        // Exactly one temp is asked for, so each expression pairs with the output at the same
        // index; the count check above keeps both lists in range.
        std::int64_t temp = compile_expression(expr, ctx, 1).front();
        temps.push_back(
            handle_typemismatch_if_needed(temp, expected_outputs[i], ctx, expr, "return value"));
    }
    ctx.emit(Op::RETURN, {temps});
}

// `assert test, message`: one ASSERT naming the condition and the message,
// a string constant fixed at compile time.
void compile_assert(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object test = stmt.attr(ast_fields::test);
    std::int64_t condition = compile_expression(test, ctx, 1).front();
    // The check may hand back a different temp from the one it was given, so ASSERT has to use
    // this result and not the temp of the raw test.
    condition = ensure_condition_is_bool(condition, ctx, test);
    std::string message = extract_assert_message(stmt, ctx);
    // The second operand of ASSERT is an index into the constants, unlike the first, which is a
    // temp.
    std::int64_t message_index = ctx.constants().register_string(message);
    // The run goes on past the assert only where its test held.
    ctx.path_facts = condition_exits(test, ctx).when_true;
    ctx.emit(Op::ASSERT, {condition, message_index});
}

// A bare string emits nothing. Any other expression is compiled for its effects through
// `compile_world_aware_rhs`, so a call standing alone gets the same permission as one whose result
// is used, and the temps it returns are dropped.
void compile_expression_statement(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object value = stmt.attr(ast_fields::value);
    // Docstrings and any other bare string literal.
    if (is_ast(value, AstKind::Constant) && PyUnicode_Check(value.attr(ast_fields::value).ptr()))
        return;
    compile_world_aware_rhs(value, ctx);
}

}  // namespace

// Compiles the statements in order and does not stop after a `return`, so what follows one is
// still compiled and can still be refused.
void compile_statements(nb::handle stmts, ControlFlowContext& ctx) {
    for (nb::handle stmt : stmts) {
        try {
            compile_statement(stmt, ctx);
        } catch (nb::python_error& error) {
            // Subclasses of ValueError match too. Other Python errors pass through without a
            // location note, and in both cases the same exception is rethrown.
            if (error.matches(PyExc_ValueError)) {
                std::optional<std::string> filename = ctx.filename;
                attach_location_note(error.value(), ctx.func_name, ctx.source_lines, stmt,
                                     filename);
            }
            throw;
        }
    }
}

void compile_statement(nb::handle stmt, ControlFlowContext& ctx) {
    // Held in a named local so that it lasts for the whole statement, including the bodies of `if`
    // and loops, which come back through this function, and is released on an error as well.
    NestingGuard level(ctx, stmt);
    // A `return`, `break` or `continue` leaves no open block, and a statement written after one
    // still needs a block to emit into.
    ctx.ensure_current_block();

    if (is_ast(stmt, AstKind::Assign)) return compile_assign(stmt, ctx);
    if (is_ast(stmt, AstKind::AnnAssign)) return compile_annotated_assign(stmt, ctx);
    if (is_ast(stmt, AstKind::AugAssign)) return compile_augmented_assign(stmt, ctx);
    if (is_ast(stmt, AstKind::Pass)) return;
    if (is_ast(stmt, AstKind::Expr)) return compile_expression_statement(stmt, ctx);
    if (is_ast(stmt, AstKind::Return)) return compile_return(stmt, ctx);
    if (is_ast(stmt, AstKind::Assert)) return compile_assert(stmt, ctx);
    if (is_ast(stmt, AstKind::If)) return compile_if_statement(stmt, ctx);
    if (is_ast(stmt, AstKind::While)) return compile_while_loop(stmt, ctx);
    if (is_ast(stmt, AstKind::For)) return compile_for_loop(stmt, ctx);
    if (is_ast(stmt, AstKind::Break)) return compile_break(stmt, ctx);
    if (is_ast(stmt, AstKind::Continue)) return compile_continue(stmt, ctx);
    // Reached only by kinds that no branch above took. Everything from here on ends in a refusal
    // with this message, and the branches differ only in the note added to it.
    std::string message = "Unsupported statement type: " + type_name_of(stmt);
    if (is_ast(stmt, AstKind::Import) || is_ast(stmt, AstKind::ImportFrom)) {
        // Looked up on the first refused import and kept for later ones.
        static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
        const std::string written = text_of(unparse(stmt));
        // An import in a function often breaks an import cycle, which the
        // same `from` import at the top of the module would close again.
        if (std::optional<std::string> advice = module_import_advice(stmt)) {
            ctx.refuse_at(stmt, message,
                          std::format("An import is not compiled inside a function: write {}. "
                                      "Unlike '{}' at the top of the module, that form works in "
                                      "an import cycle too.",
                                      *advice, written));
        }
        ctx.refuse_at(stmt, message,
                      std::format("An import is not compiled inside a function: '{}' belongs "
                                  "at the top of the module, where the function finds the names "
                                  "it imports.",
                                  written));
    }
    if (is_ast(stmt, AstKind::Match)) ctx.refuse_at(stmt, message, match_note(stmt, ctx));
    if (is_ast(stmt, AstKind::Raise)) ctx.refuse_at(stmt, message, raise_note(stmt, ctx));
    // The remaining kinds may have no note, in which case the plain message below is used.
    if (std::optional<std::string> note = unsupported_statement_note(stmt, ctx)) {
        ctx.refuse_at(stmt, message, *note);
    }
    ctx.refuse_at(stmt, message);
}

// Compiles an expression with `world_call_allowed` set from its outermost node only. `m.f(x)` and
// `m[k]` turn it on; `m.f(x) + 1` is a binary operation at the top, so it leaves the flag off even
// though a call is inside.
TempList compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                 std::optional<std::int64_t> num_expected_temps) {
    // The permission lasts only while this one expression is compiled.
    struct PermissionReset {
        ControlFlowContext& ctx;
        // Runs on a normal return and on an exception alike, so a refused expression does not
        // leave the permission on for the next one. It sets false and does not restore an earlier
        // value.
        ~PermissionReset() { ctx.world_call_allowed = false; }
    } reset{ctx};
    // A call (a method call, or a world method called through its class or
    // through a name that holds it), or `recv[k]`, which calls the
    // receiver's `__getitem__`.
    ctx.world_call_allowed =
        is_ast(value_node, AstKind::Call) || is_ast(value_node, AstKind::Subscript);
    return compile_expression(value_node, ctx, num_expected_temps);
}

}  // namespace tarnivex::interpreter

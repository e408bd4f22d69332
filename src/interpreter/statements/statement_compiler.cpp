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
#include "interpreter/statements/while_loop.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The signature's declared outputs, an empty list when it declares none.
nb::list declared_outputs(const ControlFlowContext& ctx) {
    std::optional<nb::object> outputs = find(ctx.signature, keys::outputs);
    if (!outputs || outputs->is_none()) return nb::list();
    return nb::list(*outputs);
}

void compile_return(nb::handle stmt, ControlFlowContext& ctx) {
    nb::list expected_outputs = declared_outputs(ctx);
    nb::object value = stmt.attr(ast_fields::value);
    const std::size_t declared = nb::len(expected_outputs);

    if (declared == 0) {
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
    if (nb::len(returned) != declared) {
        ctx.refuse_at(stmt, std::format("Return statement has {} value(s) but function signature "
                                        "expects {} return value(s).",
                                        nb::len(returned), declared));
    }

    // Each value is coerced before the next one is compiled.
    TempList temps;
    for (std::size_t i = 0; i < declared; ++i) {
        nb::handle expr = returned[i];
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
    condition = ensure_condition_is_bool(condition, ctx, test);
    std::string message = extract_assert_message(stmt, ctx);
    std::int64_t message_index = ctx.constants().register_string(message);
    // The run goes on past the assert only where its test held.
    ctx.path_facts = condition_exits(test, ctx).when_true;
    ctx.emit(Op::ASSERT, {condition, message_index});
}

void compile_expression_statement(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object value = stmt.attr(ast_fields::value);
    // Docstrings and any other bare string literal.
    if (is_ast(value, AstKind::Constant) && PyUnicode_Check(value.attr(ast_fields::value).ptr()))
        return;
    compile_world_aware_rhs(value, ctx);
}

// The note on a `match` statement: its cases become tests of an `if`
// chain, shown for a first case that compares with a value and for a last
// case that takes everything (neither with a guard).
std::string match_note(nb::handle stmt) {
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    std::string note = "A 'match' statement is not compiled: write its cases as an "
                       "'if'/'elif'/'else' chain";
    nb::list cases(stmt.attr(ast_fields::cases));
    std::vector<std::string> examples;
    if (nb::len(cases) > 0) {
        nb::object first = cases[0].attr(ast_fields::pattern);
        if (is_ast(first, AstKind::MatchValue) && cases[0].attr(ast_fields::guard).is_none()) {
            const std::string value = text_of(unparse(first.attr(ast_fields::value)));
            examples.push_back(std::format("'if {} == {}:' for 'case {}:'",
                                           text_of(unparse(stmt.attr(ast_fields::subject))), value,
                                           value));
        }
        nb::handle last = cases[nb::len(cases) - 1];
        nb::object pattern = last.attr(ast_fields::pattern);
        if (is_ast(pattern, AstKind::MatchAs) && pattern.attr(ast_fields::pattern).is_none() &&
            pattern.attr(ast_fields::name).is_none() && last.attr(ast_fields::guard).is_none()) {
            examples.push_back("'else:' for 'case _:'");
        }
    }
    if (examples.size() == 1) note += std::format(", such as {}", examples[0]);
    if (examples.size() == 2) note += std::format(", such as {} and {}", examples[0], examples[1]);
    nb::object subject = stmt.attr(ast_fields::subject);
    if (!reads_without_effects(subject)) {
        note += std::format(
            ", with '{}' bound to a variable first, since 'match' evaluates it once",
            text_of(unparse(subject)));
    }
    return note + ".";
}

// Whether an assert takes the f-string `node` as its message: one whose
// placeholders are bare expressions.
bool is_bare_fstring(nb::handle node) {
    for (nb::handle part : node.attr(ast_fields::values)) {
        if (is_ast(part, AstKind::FormattedValue) &&
            (integer_of(part.attr(ast_fields::conversion)) != -1 ||
             !part.attr(ast_fields::format_spec).is_none())) {
            return false;
        }
    }
    return true;
}

// The message of the assert that stands for `raise exc`: the exception's
// text where it is a string or an f-string that an assert takes, an
// f-string of its one argument otherwise, and the exception's name where it
// has none.
std::string raised_message_code(nb::handle exc) {
    nb::object raised = is_ast(exc, AstKind::Call) ? exc.attr(ast_fields::func) : nb::borrow(exc);
    const std::string name = code_of(raised);
    if (is_ast(exc, AstKind::Call) && nb::len(nb::object(exc.attr(ast_fields::keywords))) == 0 &&
        nb::len(nb::object(exc.attr(ast_fields::args))) == 1) {
        nb::object argument = exc.attr(ast_fields::args)[0];
        if (is_ast(argument, AstKind::JoinedStr)) {
            if (is_bare_fstring(argument)) return code_of(argument);
            return repr_of(host_text(name));
        }
        if (is_ast(argument, AstKind::Constant) &&
            PyUnicode_Check(argument.attr(ast_fields::value).ptr())) {
            return code_of(argument);
        }
        const std::string value = code_of(argument);
        if (!is_ast(argument, AstKind::Starred) &&
            value.find_first_of("'\"{}\\") == std::string::npos) {
            return std::format("f'{{{}}}'", value);
        }
    }
    return repr_of(host_text(name));
}

// The note on a `raise`: the condition under which the function goes on,
// asserted. Where the raise is all that an `if` (or `elif`) branch does, the
// assert takes the place of the test and the raise.
std::string raise_note(nb::handle stmt, const ControlFlowContext& ctx) {
    constexpr std::string_view lead =
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead";
    nb::object exc = stmt.attr(ast_fields::exc);
    if (exc.is_none()) {
        return std::format("{}, before the code it guards:{}", lead,
                           code_block({"assert condition, 'message'"}));
    }
    nb::object raised = is_ast(exc, AstKind::Call) ? exc.attr(ast_fields::func) : exc;
    const std::string message = raised_message_code(exc);
    const std::string differs = std::format(
        "\nIt differs from the raise where the condition fails: it raises AssertionError, not "
        "{}, and 'python -O' skips it.",
        code_of(raised));
    std::optional<nb::object> branch;
    if (!ctx.function_tree.is_none()) branch = parent_node(ctx.function_tree, stmt);
    if (!branch || !is_ast(*branch, AstKind::If) ||
        nb::len(nb::object(branch->attr(ast_fields::body))) != 1) {
        return std::format("{}, before the code it guards:{}{}", lead,
                           code_block({std::format("assert condition, {}", message)}), differs);
    }
    nb::object test = branch->attr(ast_fields::test);
    const std::string assertion = code_block({std::format(
        "assert {}, {}",
        is_ast(test, AstKind::UnaryOp) && is_ast(test.attr(ast_fields::op), AstKind::Not)
            ? code_of(test.attr(ast_fields::operand))
            : tidy_code(std::format("not ({})", code_of(test))),
        message)});
    const bool has_else = nb::len(nb::object(branch->attr(ast_fields::orelse))) != 0;
    // An `elif` is the one statement of the else branch of the `if` above it,
    // and stands in that `if`'s column.
    std::optional<nb::object> outer = parent_node(ctx.function_tree, *branch);
    const bool is_elif =
        outer && is_ast(*outer, AstKind::If) &&
        nb::len(nb::object(outer->attr(ast_fields::orelse))) == 1 &&
        outer->attr(ast_fields::orelse)[0].is(*branch) &&
        outer->attr(ast_fields::col_offset).equal(branch->attr(ast_fields::col_offset));
    if (is_elif) {
        return std::format("{}: write 'else:' in place of 'elif {}:' and the raise{}{}{}", lead,
                           code_of(test),
                           has_else ? ", and under it, before the statements of its 'else' branch:"
                                    : ", and under it:",
                           assertion, differs);
    }
    if (has_else) {
        return std::format(
            "{}, in place of 'if {}:' and the raise, with the statements of the 'else' branch "
            "after it, one level out:{}{}",
            lead, code_of(test), assertion, differs);
    }
    return std::format("{}, in place of the 'if' statement:{}{}", lead, assertion, differs);
}

}  // namespace

void compile_statements(nb::handle stmts, ControlFlowContext& ctx) {
    for (nb::handle stmt : stmts) {
        try {
            compile_statement(stmt, ctx);
        } catch (nb::python_error& error) {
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
    NestingGuard level(ctx, stmt);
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
    std::string message = "Unsupported statement type: " + type_name_of(stmt);
    if (is_ast(stmt, AstKind::Import) || is_ast(stmt, AstKind::ImportFrom)) {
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
    if (is_ast(stmt, AstKind::Match)) ctx.refuse_at(stmt, message, match_note(stmt));
    if (is_ast(stmt, AstKind::Raise)) ctx.refuse_at(stmt, message, raise_note(stmt, ctx));
    ctx.refuse_at(stmt, message);
}

TempList compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                 std::optional<std::int64_t> num_expected_temps) {
    // The permission lasts only while this one expression is compiled.
    struct PermissionReset {
        ControlFlowContext& ctx;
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

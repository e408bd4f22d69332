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

// Whether a `break` (with `continue_too`, also a `continue`) stands in
// `node` outside the loops and definitions nested in it: a jump that leaves
// the statements around it.
bool holds_loop_jump(nb::handle node, bool continue_too) {
    if (is_ast(node, AstKind::Break)) return true;
    if (is_ast(node, AstKind::Continue)) return continue_too;
    if (is_ast(node, AstKind::FunctionDef) || is_ast(node, AstKind::AsyncFunctionDef) ||
        is_ast(node, AstKind::Lambda) || is_ast(node, AstKind::ClassDef)) {
        return false;
    }
    if (is_ast(node, AstKind::For) || is_ast(node, AstKind::While)) {
        // Only a loop's `else` runs outside it.
        for (nb::handle each : node.attr(ast_fields::orelse)) {
            if (holds_loop_jump(each, continue_too)) return true;
        }
        return false;
    }
    bool found = false;
    for_each_child_node(
        node, [&](nb::handle child) { found = found || holds_loop_jump(child, continue_too); });
    return found;
}

bool ends_every_path(nb::handle statements);

// Whether control never passes on from `stmt` to the statement after it:
// it returns or raises on every path (an `if` whose branches all do, a
// `while True:` that no `break` leaves).
bool statement_ends_every_path(nb::handle stmt) {
    if (is_ast(stmt, AstKind::Return) || is_ast(stmt, AstKind::Raise)) return true;
    if (is_ast(stmt, AstKind::If)) {
        return ends_every_path(stmt.attr(ast_fields::body)) &&
               ends_every_path(stmt.attr(ast_fields::orelse));
    }
    if (is_ast(stmt, AstKind::While)) {
        nb::object test = stmt.attr(ast_fields::test);
        if (!is_ast(test, AstKind::Constant) || !truth_of(test.attr(ast_fields::value))) {
            return false;
        }
        for (nb::handle each : stmt.attr(ast_fields::body)) {
            if (holds_loop_jump(each, /*continue_too=*/false)) return false;
        }
        return true;
    }
    return false;
}

// Whether the statements end every path before any jump could leave them.
bool ends_every_path(nb::handle statements) {
    for (nb::handle stmt : statements) {
        if (statement_ends_every_path(stmt)) return true;
        if (holds_loop_jump(stmt, /*continue_too=*/true)) return false;
    }
    return false;
}

// Whether control that passed `stmt` could run on to the end of the
// function's body, as it would where an `assert` that holds took the place
// of a `raise`. Answers yes where it cannot tell.
bool may_run_to_function_end(nb::handle function_tree, nb::handle stmt) {
    if (function_tree.is_none()) return true;
    nb::object node = nb::borrow(stmt);
    while (true) {
        std::optional<nb::object> parent = parent_node(function_tree, node);
        if (!parent) return true;
        for (const char* field : {"body", "orelse", "finalbody"}) {
            std::optional<nb::object> statements = optional_attr(*parent, field);
            if (!statements || !PyList_Check(statements->ptr())) continue;
            nb::list list = nb::borrow<nb::list>(*statements);
            bool after = false;
            nb::list rest;
            for (nb::handle each : list) {
                if (after) rest.append(each);
                if (each.is(node)) after = true;
            }
            if (!after) continue;
            if (ends_every_path(rest)) return false;
            for (nb::handle each : rest) {
                if (holds_loop_jump(each, /*continue_too=*/true)) return true;
            }
        }
        if (parent->is(function_tree)) return true;
        if (is_ast(*parent, AstKind::While) && statement_ends_every_path(*parent)) return false;
        node = *parent;
    }
}

// A value that a `return` of the type `type` gives, for a line that never
// runs; nothing where no literal has the type.
std::optional<std::string> placeholder_value(nb::handle type) {
    if (optional_int(type, keys::list_level, 0) > 0) return "[]";
    if (optional_bool(type, keys::eo_can_be_none, false)) return "None";
    const std::string runtime = required_str(type, keys::eo_runtime_type);
    if (runtime == type_names::Int) return "0";
    if (runtime == type_names::Float) return "0.0";
    if (runtime == type_names::Bool) return "False";
    return std::nullopt;
}

// The note on a `raise` that no test of its own guards: an assert that
// always fails in its place, and, where the function's end would follow
// it, the return that compiled code asks for on every path.
std::string failing_assert_note(nb::handle stmt, std::string_view lead, std::string_view message,
                                std::string_view differs, const ControlFlowContext& ctx) {
    std::vector<std::string> lines{std::format("assert False, {}", message)};
    std::string after;
    nb::list outputs = declared_outputs(ctx);
    if (nb::len(outputs) != 0 && may_run_to_function_end(ctx.function_tree, stmt)) {
        std::string values;
        for (nb::handle output : outputs) {
            std::optional<std::string> value = placeholder_value(output);
            if (!value) {
                values.clear();
                break;
            }
            values += (values.empty() ? "" : ", ") + *value;
        }
        if (values.empty()) {
            after =
                "\nThen write a 'return' of any value the function returns after it: compiled "
                "code asks for a return on every path, and that one never runs.";
        } else {
            lines.push_back("return " + values);
            after = "\nThe 'return' never runs: compiled code asks for one on every path.";
        }
    }
    return std::format("{}; where the raise stands, that condition is False. {}{}{}{}", lead,
                       in_place_of_statement_lead(code_of(stmt)), code_block(lines), after,
                       differs);
}

// The note on a `raise`: the condition under which the function goes on,
// asserted. Where the raise is all that an `if` (or `elif`) branch does, the
// assert takes the place of the test and the raise; where it is all that
// the `else` of an `if` does, the assert of the test takes the place of the
// test and the `else`. Elsewhere an assert that fails takes the raise's
// place. A bare raise, outside an `except` clause, raises RuntimeError.
std::string raise_note(nb::handle stmt, const ControlFlowContext& ctx) {
    constexpr std::string_view lead =
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead";
    nb::object exc = stmt.attr(ast_fields::exc);
    std::string raised_name = "RuntimeError";
    std::string message = repr_of(host_text("No active exception to reraise"));
    if (!exc.is_none()) {
        raised_name = code_of(is_ast(exc, AstKind::Call) ? exc.attr(ast_fields::func) : exc);
        message = raised_message_code(exc);
    }
    const std::string differs = std::format(
        "\nIt differs from the raise where the condition fails: it raises AssertionError, not "
        "{}, and 'python -O' skips it.",
        raised_name);
    std::optional<nb::object> branch;
    if (!ctx.function_tree.is_none()) branch = parent_node(ctx.function_tree, stmt);
    if (!branch || !is_ast(*branch, AstKind::If)) {
        return failing_assert_note(stmt, lead, message, differs, ctx);
    }
    nb::list body(branch->attr(ast_fields::body));
    nb::list orelse(branch->attr(ast_fields::orelse));
    nb::object test = branch->attr(ast_fields::test);
    // An `elif` is the one statement of the else branch of the `if` above it,
    // and stands in that `if`'s column.
    std::optional<nb::object> outer = parent_node(ctx.function_tree, *branch);
    const bool is_elif =
        outer && is_ast(*outer, AstKind::If) &&
        nb::len(nb::object(outer->attr(ast_fields::orelse))) == 1 &&
        outer->attr(ast_fields::orelse)[0].is(*branch) &&
        outer->attr(ast_fields::col_offset).equal(branch->attr(ast_fields::col_offset));
    const bool is_negated =
        is_ast(test, AstKind::UnaryOp) && is_ast(test.attr(ast_fields::op), AstKind::Not);
    if (nb::len(orelse) == 1 && orelse[0].is(stmt) && !is_elif) {
        const std::string assertion =
            code_block({std::format("assert {}, {}", code_of(test), message)});
        return std::format(
            "{}, in place of 'if {}:' and of the 'else:' and the raise, with the statements of "
            "the 'if' branch after it, one level out:{}{}",
            lead, code_of(test), assertion, differs);
    }
    if (nb::len(body) != 1 || !body[0].is(stmt)) {
        return failing_assert_note(stmt, lead, message, differs, ctx);
    }
    const std::string assertion =
        code_block({std::format("assert {}, {}",
                                is_negated ? code_of(test.attr(ast_fields::operand))
                                           : tidy_code(std::format("not ({})", code_of(test))),
                                message)});
    const bool has_else = nb::len(orelse) != 0;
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

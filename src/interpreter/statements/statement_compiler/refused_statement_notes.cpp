// The notes on a `raise` and a `match` (refused_statement_notes.hpp), each
// a rewrite of the function: the lines that take the statement's place are
// built as nodes from copies of the user's, placed and checked by a compile
// (error_helpers/note_rewrite.hpp); where that cannot be, the note says in
// words what to write.
#include "interpreter/statements/statement_compiler/refused_statement_notes.hpp"

#include <format>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// ---- raise --------------------------------------------------------------------------------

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

// The message of the assert that stands for `raise exc`, a node: the
// exception's text where it is a string or an f-string that an assert
// takes, an f-string of its one argument otherwise, the exception's name
// where it has none, and Python's own message for a bare `raise`.
nb::object raised_message(nb::handle exc) {
    if (exc.is_none()) return NoteRewrite::expression("'No active exception to reraise'");
    nb::object raised = is_ast(exc, AstKind::Call) ? exc.attr(ast_fields::func) : nb::borrow(exc);
    nb::object named = NoteRewrite::expression(repr_of(host_text(code_of(raised))));
    if (is_ast(exc, AstKind::Call) && nb::len(nb::object(exc.attr(ast_fields::keywords))) == 0 &&
        nb::len(nb::object(exc.attr(ast_fields::args))) == 1) {
        nb::object argument = exc.attr(ast_fields::args)[0];
        if (is_ast(argument, AstKind::JoinedStr)) {
            return is_bare_fstring(argument) ? NoteRewrite::expression("X", {{"X", argument}})
                                             : named;
        }
        if (is_ast(argument, AstKind::Constant) &&
            PyUnicode_Check(argument.attr(ast_fields::value).ptr())) {
            return NoteRewrite::expression("X", {{"X", argument}});
        }
        if (!is_ast(argument, AstKind::Starred)) {
            return NoteRewrite::expression("f'{X}'", {{"X", argument}});
        }
    }
    return named;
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
        if (std::optional<std::pair<nb::list, Py_ssize_t>> listed =
                statement_list_of(function_tree, node)) {
            const auto& [statements, at] = *listed;
            nb::list rest;
            for (Py_ssize_t i = at + 1; i < static_cast<Py_ssize_t>(nb::len(statements)); ++i) {
                rest.append(statements[i]);
            }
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

// A value that a `return` of the type `type` gives, a node, for a line that
// never runs; nothing where no literal has the type.
std::optional<nb::object> placeholder_value(nb::handle type) {
    if (optional_int(type, keys::list_level, 0) > 0) return NoteRewrite::expression("[]");
    if (optional_bool(type, keys::eo_can_be_none, false)) return NoteRewrite::expression("None");
    return NoteRewrite::zero_of(type);
}

// The `return` of a value of each declared output, for a line that never
// runs; nothing where one has no literal.
std::optional<nb::list> placeholder_return(const nb::list& outputs) {
    CodeParts parts;
    // The parts borrow the tokens' texts, which must not move.
    std::vector<std::string> tokens;
    tokens.reserve(nb::len(outputs));
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(outputs)); ++i) {
        std::optional<nb::object> value = placeholder_value(outputs[i]);
        if (!value) return std::nullopt;
        tokens.push_back(std::format("V{}", i));
        parts.emplace_back(tokens.back(), *value);
    }
    std::string values;
    for (const std::string& token : tokens) values += (values.empty() ? "" : ", ") + token;
    return NoteRewrite::statements("return " + values, parts);
}

// An `if` is an `elif` where it is the one statement of the else branch of
// the `if` above it, in that `if`'s column.
bool is_elif(nb::handle branch, const ControlFlowContext& ctx) {
    std::optional<nb::object> outer = parent_node(ctx.function_tree, branch);
    return outer && is_ast(*outer, AstKind::If) &&
           nb::len(nb::object(outer->attr(ast_fields::orelse))) == 1 &&
           outer->attr(ast_fields::orelse)[0].is(branch) &&
           outer->attr(ast_fields::col_offset).equal(branch.attr(ast_fields::col_offset));
}

// The statements of `statements`, copied.
nb::list copies_of(nb::handle statements) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    nb::list copies;
    for (nb::handle each : statements) copies.append(deepcopy(each));
    return copies;
}

// The note on a `raise` that no test of its own guards: an assert that
// always fails in its place, and, where the function's end would follow
// it, the return that compiled code asks for on every path.
std::string failing_assert_note(nb::handle stmt, std::string_view lead, nb::handle message,
                                std::string_view differs, const ControlFlowContext& ctx) {
    nb::list lines =
        NoteRewrite::statements("assert False, MESSAGE", {{"MESSAGE", nb::borrow(message)}});
    nb::list outputs = declared_outputs(ctx);
    const bool needs_return =
        nb::len(outputs) != 0 && may_run_to_function_end(ctx.function_tree, stmt);
    std::optional<nb::list> returned;
    if (needs_return) returned = placeholder_return(outputs);
    if (!needs_return || returned) {
        if (returned) {
            for (nb::handle line : *returned) lines.append(line);
        }
        if (std::optional<PlacedCode> placed = NoteRewrite(ctx, stmt).replace_statement(lines)) {
            return std::format(
                "{}; where the raise stands, that condition is False. {}{}{}", lead, placed->text(),
                returned ? "\nThe 'return' never runs: compiled code asks for one on every path."
                         : "",
                differs);
        }
    }
    return std::format(
        "{}; where the raise stands, that condition is False: write an assert of False with the "
        "raise's message in its place{}.{}",
        lead,
        needs_return ? ", and after it a 'return' of any value the function returns: compiled "
                       "code asks for a return on every path, and that one never runs"
                     : "",
        differs);
}

}  // namespace

// The note on a `raise`: the condition under which the function goes on,
// asserted. Where the raise is all that an `if` (or `elif`) branch does, the
// assert that the test fails takes the place of the test and the raise, the
// statements of the `else` branch after it; where it is all that the `else`
// of an `if` does, the assert of the test takes the place of the test and
// the `else`, the statements of the `if` branch after it. Elsewhere an
// assert that fails takes the raise's place. A bare raise, outside an
// `except` clause, raises RuntimeError.
std::string raise_note(nb::handle stmt, const ControlFlowContext& ctx) {
    constexpr std::string_view lead =
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead";
    nb::object exc = stmt.attr(ast_fields::exc);
    const std::string raised_name =
        exc.is_none() ? "RuntimeError"
                      : code_of(is_ast(exc, AstKind::Call) ? exc.attr(ast_fields::func) : exc);
    const nb::object message = raised_message(exc);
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
    NoteRewrite rewrite(ctx, *branch);
    const std::string written_test = rewrite.written(test);
    const std::string_view keyword = is_elif(*branch, ctx) ? "elif" : "if";
    if (nb::len(orelse) == 1 && orelse[0].is(stmt)) {
        nb::list lines =
            NoteRewrite::statements("assert TEST, MESSAGE", {{"TEST", test}, {"MESSAGE", message}});
        for (nb::handle line : copies_of(body)) lines.append(line);
        if (std::optional<PlacedCode> placed = rewrite.replace_statement(lines)) {
            return std::format(
                "{}: the raise is all that the 'else' branch of '{} {}:' does, so the assert of "
                "its test takes the place of the test and of that branch. {}{}",
                lead, keyword, written_test, placed->text(), differs);
        }
        return std::format(
            "{}: the raise is all that the 'else' branch of '{} {}:' does, so assert its test, "
            "with the raise's message, in place of the test and of that branch, and after the "
            "assert the statements of the '{}' branch, one level out.{}",
            lead, keyword, written_test, keyword, differs);
    }
    if (nb::len(body) != 1 || !body[0].is(stmt)) {
        return failing_assert_note(stmt, lead, message, differs, ctx);
    }
    const bool is_negated =
        is_ast(test, AstKind::UnaryOp) && is_ast(test.attr(ast_fields::op), AstKind::Not);
    nb::list lines = NoteRewrite::statements(
        is_negated ? "assert TEST, MESSAGE" : "assert not TEST, MESSAGE",
        {{"TEST", is_negated ? test.attr(ast_fields::operand) : test}, {"MESSAGE", message}});
    for (nb::handle line : copies_of(orelse)) lines.append(line);
    if (std::optional<PlacedCode> placed = rewrite.replace_statement(lines)) {
        return std::format(
            "{}: the raise is all that the branch of '{} {}:' does, so the assert that its test "
            "fails takes the place of the test and the raise. {}{}",
            lead, keyword, written_test, placed->text(), differs);
    }
    return std::format(
        "{}: the raise is all that the branch of '{} {}:' does, so assert that its test fails, "
        "with the raise's message, in place of the test and the raise{}.{}",
        lead, keyword, written_test,
        nb::len(orelse) == 0 ? ""
                             : ", and after the assert the statements of the 'else' branch, one "
                               "level out",
        differs);
}

// ---- match --------------------------------------------------------------------------------

namespace {

// The test of `pattern` against `subject`, a node: `==` for a value, `is`
// for None, True and False, `or` of the tests of alternatives; nothing for a
// pattern that captures or takes apart (and for the wildcard, which has no
// test of its own).
std::optional<nb::object> pattern_test(nb::handle pattern, nb::handle subject) {
    if (is_ast(pattern, AstKind::MatchValue)) {
        return NoteRewrite::expression(
            "SUBJECT == VALUE",
            {{"SUBJECT", nb::borrow(subject)}, {"VALUE", pattern.attr(ast_fields::value)}});
    }
    if (is_ast(pattern, AstKind::MatchSingleton)) {
        return NoteRewrite::expression(
            std::format("SUBJECT is {}", repr_of(pattern.attr(ast_fields::value))),
            {{"SUBJECT", nb::borrow(subject)}});
    }
    if (is_ast(pattern, AstKind::MatchOr)) {
        CodeParts parts;
        std::string joined;
        nb::list alternatives(pattern.attr(ast_fields::patterns));
        // The parts borrow the tokens' texts, which must not move.
        std::vector<std::string> tokens;
        tokens.reserve(nb::len(alternatives));
        for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(alternatives)); ++i) {
            std::optional<nb::object> test = pattern_test(alternatives[i], subject);
            if (!test) return std::nullopt;
            tokens.push_back(std::format("T{}", i));
            parts.emplace_back(tokens.back(), *test);
            joined += (i == 0 ? "" : " or ") + tokens.back();
        }
        return NoteRewrite::expression(joined, parts);
    }
    return std::nullopt;
}

bool is_wildcard(nb::handle pattern) {
    return is_ast(pattern, AstKind::MatchAs) && pattern.attr(ast_fields::pattern).is_none() &&
           pattern.attr(ast_fields::name).is_none();
}

// The `if` chain of the cases of `stmt`, reading `subject`; nothing where a
// case has no test that `pattern_test` writes, or a wildcard without a
// guard is not the last case.
std::optional<nb::list> case_chain(nb::handle stmt, nb::handle subject) {
    nb::list cases(stmt.attr(ast_fields::cases));
    const Py_ssize_t count = static_cast<Py_ssize_t>(nb::len(cases));
    nb::list chain;
    // The list that the next case goes into: the chain, then the `else` of
    // the last `if`.
    nb::list tail = chain;
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::handle each = cases[i];
        nb::object pattern = each.attr(ast_fields::pattern);
        nb::object guard = each.attr(ast_fields::guard);
        std::optional<nb::object> test;
        if (is_wildcard(pattern)) {
            if (!guard.is_none()) test = NoteRewrite::expression("G", {{"G", guard}});
        } else {
            test = pattern_test(pattern, subject);
            if (!test) return std::nullopt;
            if (!guard.is_none()) {
                test = NoteRewrite::expression("T and G", {{"T", *test}, {"G", guard}});
            }
        }
        nb::list body = copies_of(each.attr(ast_fields::body));
        if (!test) {
            // A wildcard takes everything: the last case.
            if (i + 1 != count) return std::nullopt;
            for (nb::handle line : body) tail.append(line);
            break;
        }
        nb::object branch = NoteRewrite::statements("if TEST:\n    pass", {{"TEST", *test}})[0];
        branch.attr("body") = body;
        tail.append(branch);
        tail = nb::borrow<nb::list>(branch.attr(ast_fields::orelse));
    }
    return chain;
}

// How the cases of a `match` compare: each value with `==`, but None, True
// and False by identity, which the words name where a case holds them.
std::string compared_values(nb::handle stmt, bool& compares_bools) {
    bool none = false;
    compares_bools = false;
    for (nb::handle each : stmt.attr(ast_fields::cases)) {
        for_each_node(each.attr(ast_fields::pattern), [&](nb::handle node) {
            if (!is_ast(node, AstKind::MatchSingleton)) return;
            (node.attr(ast_fields::value).is_none() ? none : compares_bools) = true;
        });
    }
    std::string_view by_identity = none && compares_bools ? "'None', 'True' and 'False'"
                                   : none                 ? "'None'"
                                   : compares_bools       ? "'True' and 'False'"
                                                          : "";
    if (by_identity.empty()) return "each value compared with '=='";
    return std::format("each value compared with '==' but {} with 'is'", by_identity);
}

}  // namespace

// The note on a `match` statement: its cases as an `if` chain, each value
// compared with `==` (None, True and False with `is`, as the patterns
// compare them), with the subject bound to a variable first where it is
// more than a name (`match` evaluates it once). Compiled code compares no
// number or bool with `is`, so words say what a True or False case takes.
std::string match_note(nb::handle stmt, const ControlFlowContext& ctx) {
    constexpr std::string_view lead =
        "A 'match' statement is not compiled: write its cases as an 'if'/'elif'/'else' chain";
    nb::object subject = stmt.attr(ast_fields::subject);
    NoteRewrite rewrite(ctx, stmt);
    bool compares_bools = false;
    const std::string compared = compared_values(stmt, compares_bools);
    const bool bound = !is_ast(subject, AstKind::Name);
    nb::list lines;
    nb::object read = subject;
    if (bound) {
        const std::string variable = rewrite.names().take({"value", "subject"});
        read = NoteRewrite::name(variable);
        lines = NoteRewrite::statements("VALUE = SUBJECT", {{"VALUE", read}, {"SUBJECT", subject}});
    }
    if (std::optional<nb::list> chain = case_chain(stmt, read)) {
        for (nb::handle line : *chain) lines.append(line);
        if (std::optional<PlacedCode> placed = rewrite.replace_statement(lines)) {
            return std::format("{}, {}{}. {}", lead, compared,
                               bound ? ", the subject bound to a variable first, since 'match' "
                                       "evaluates it once"
                                     : "",
                               placed->text());
        }
    }
    std::string bools;
    if (compares_bools) {
        const std::string name = rewrite.written(subject);
        bools = std::format(
            " Compiled code compares no number or bool with 'is', and a 'True' or 'False' case "
            "takes only that bool, never the int 1 or 0: where {} is a bool, test {} for 'True' "
            "and {} for 'False'; where it is an int or a float, no 'True' or 'False' takes it: "
            "leave them out of the cases.",
            bound ? "the value" : std::format("'{}'", name),
            bound ? "the variable itself" : std::format("'{}'", name),
            bound ? "'not' of it" : std::format("'not {}'", name));
    }
    return std::format("{}, {}{} and the case '_' as the 'else'{}.{}", lead, compared,
                       compared.ends_with("'is'") ? "," : "",
                       bound ? std::format(", with '{}' bound to a variable first, since 'match' "
                                           "evaluates it once",
                                           rewrite.written(subject))
                             : "",
                       bools);
}

std::optional<std::string> unsupported_statement_note(nb::handle stmt,
                                                      const ControlFlowContext& ctx) {
    const std::string kind = type_name_of(stmt);
    // The function as its definition names it.
    const std::string function = ctx.function_tree.is_none()
                                     ? ctx.func_name
                                     : text_of(ctx.function_tree.attr(ast_fields::name));
    if (kind == "With" || kind == "AsyncWith") {
        std::vector<std::string> managers;
        for (nb::handle item : stmt.attr("items")) {
            managers.push_back(code_of(item.attr("context_expr")));
        }
        return std::format(
            "A '{}with' statement is not compiled: a compiled function runs no context manager, "
            "so nothing would enter and leave {} around its body. Do what needs the resource (a "
            "file, a lock, a clock) outside the model and pass the function what it gives; where "
            "the body needs none, write its statements in the statement's place.",
            kind == "With" ? "" : "async ", quoted_list(managers));
    }
    if (kind == "Try" || kind == "TryStar") {
        std::vector<std::string> caught;
        for (nb::handle handler : stmt.attr("handlers")) {
            nb::object type = handler.attr("type");
            if (!type.is_none()) caught.push_back(code_of(type));
        }
        const bool finally = nb::len(nb::object(stmt.attr("finalbody"))) != 0;
        return std::format(
            "A 'try' statement is not compiled: compiled code catches no exception, so no "
            "'except' branch{} would run. Test before the statement for what would fail (an index "
            "against the list's length, a divisor against 0) and take the 'except' branch's path "
            "under an 'if' of that test{}.",
            caught.empty() ? std::string() : std::format(" (of {})", quoted_list(caught)),
            finally ? "; the statements of the 'finally' go after it, as plain statements" : "");
    }
    if (kind == "FunctionDef" || kind == "AsyncFunctionDef") {
        const std::string name = text_of(stmt.attr(ast_fields::name));
        const bool coroutine = kind == "AsyncFunctionDef";
        return std::format(
            "A function defined inside '{0}' ('{2}def {1}') is not compiled: compiled code has no "
            "nested functions{3}. Define '{1}'{4} at the top of the module, with the variables of "
            "'{0}' that it reads as parameters, and call it by its name.",
            function, name, coroutine ? "async " : "",
            coroutine ? " and no closures, and runs no coroutines" : " and no closures",
            coroutine ? " with 'def'" : "");
    }
    if (kind == "ClassDef") {
        return std::format(
            "A class defined inside '{0}' ('class {1}') is not compiled: define '{1}' at the top "
            "of the module.",
            function, text_of(stmt.attr(ast_fields::name)));
    }
    if (kind == "Delete") {
        std::vector<std::string> advice;
        for (nb::handle target : stmt.attr(ast_fields::targets)) {
            const std::string written = code_of(target);
            if (is_ast(target, AstKind::Name)) {
                advice.push_back(std::format(
                    "a variable needs no deleting: leave '{}' out of the 'del' and read it no "
                    "more after it",
                    written));
            } else if (is_ast(target, AstKind::Subscript) &&
                       is_ast(target.attr(ast_fields::slice), AstKind::Slice)) {
                advice.push_back(std::format(
                    "to take the elements of '{0}' out of their list, collect those to keep into "
                    "a new list with a loop over the indices, and use it in place of '{1}'; for "
                    "a part that runs to the list's end, call '{1}.pop()' in a loop until the "
                    "list is that short",
                    written, code_of(target.attr(ast_fields::value))));
            } else if (is_ast(target, AstKind::Subscript)) {
                advice.push_back(std::format(
                    "to take the element '{}' out of its list, use '{}.pop()' for the last one, "
                    "and for another a loop that moves each later element down one place before "
                    "the 'pop()'",
                    written, code_of(target.attr(ast_fields::value))));
            } else {
                advice.push_back(std::format(
                    "a field stays with its object: give '{}' a value that stands for none "
                    "instead",
                    written));
            }
        }
        std::string joined;
        for (std::size_t i = 0; i < advice.size(); ++i) joined += (i == 0 ? "" : "; ") + advice[i];
        return std::format(
            "A 'del' statement is not compiled: compiled code deletes no variable, list element "
            "or field; {}.",
            joined);
    }
    if (kind == "Global" || kind == "Nonlocal") {
        std::vector<std::string> names;
        for (nb::handle name : stmt.attr(ast_fields::names)) names.push_back(text_of(name));
        return std::format(
            "A '{}' statement is not compiled: compiled code assigns no variable outside the "
            "function. Return the new value of {} from '{}' and assign it where the function is "
            "called, or keep it in a field of an object that the function takes as a parameter.",
            kind == "Global" ? "global" : "nonlocal", quoted_list(names), function);
    }
    if (kind == "AsyncFor") {
        return std::string(
            "An 'async for' loop is not compiled: compiled code runs no coroutines. Write a plain "
            "'for' loop over a list.");
    }
    if (kind == "TypeAlias") {
        return std::format(
            "A 'type' statement inside a function is not compiled: write the type that '{}' "
            "stands for in the annotations that use it.",
            code_of(stmt.attr(ast_fields::name)));
    }
    return std::nullopt;
}

}  // namespace tarnivex::interpreter

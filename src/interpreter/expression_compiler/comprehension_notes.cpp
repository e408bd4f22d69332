// The loops that a comprehension's note gives. A comprehension's `for`
// clauses become nested loops and its `if` clauses nested tests, in their
// order, so the rewrite evaluates what the comprehension evaluates, in the
// same order; the loop variables become the function's own, which the note
// says where the function uses their names already.
#include "interpreter/expression_compiler/comprehension_notes.hpp"

#include <format>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// The loop heads and tests of a comprehension's clauses, each line indented
// one level below the one before; nothing for an asynchronous clause.
std::optional<std::vector<std::string>> clause_lines(nb::handle node) {
    std::vector<std::string> lines;
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        if (truth_of(clause.attr(ast_fields::is_async))) return std::nullopt;
        lines.push_back(std::format("{}for {} in {}:", std::string(4 * lines.size(), ' '),
                                    code_of(clause.attr(ast_fields::target)),
                                    code_of(clause.attr(ast_fields::iter))));
        for (nb::handle test : clause.attr(ast_fields::ifs)) {
            lines.push_back(
                std::format("{}if {}:", std::string(4 * lines.size(), ' '), code_of(test)));
        }
    }
    return lines;
}

// The code of a loop: `before` (at the level of the comprehension), the
// clauses, and `body` one level below the last clause.
std::string loop_code(std::vector<std::string> before, const std::vector<std::string>& clauses,
                      std::initializer_list<std::string> body) {
    const std::string indent(4 * clauses.size(), ' ');
    before.insert(before.end(), clauses.begin(), clauses.end());
    for (const std::string& line : body) before.push_back(indent + line);
    return code_block(before);
}

// The sentence on loop variables whose names the function uses outside the
// comprehension, where the comprehension's own would not change them.
std::string loop_variable_caveat(nb::handle node, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return "";
    FreshNames outside(ctx.function_tree, node, node);
    std::vector<std::string> shared;
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        for_each_node(clause.attr(ast_fields::target), [&](nb::handle each) {
            if (!is_ast(each, AstKind::Name)) return;
            std::string name = text_of(each.attr(ast_fields::id));
            if (outside.is_used(name)) shared.push_back(std::move(name));
        });
    }
    if (shared.empty()) return "";
    if (shared.size() == 1) {
        return std::format(
            "\nUnlike the comprehension's own variable, the loop's '{0}' is the function's "
            "variable '{0}', used elsewhere in it: give the loop another name.",
            shared.front());
    }
    return std::format(
        "\nUnlike the comprehension's own variables, the loop's {} are the function's, used "
        "elsewhere in it: give the loop other names.",
        quoted_list(shared));
}

// The type that the place of `node` declares: the annotation of the
// variable it is assigned to, or the function's return type where it is
// returned; nothing elsewhere.
std::optional<std::string> declared_type_at(nb::handle node, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> place = parent_node(ctx.function_tree, node);
    if (place && is_ast(*place, AstKind::AnnAssign)) {
        return code_of(place->attr(ast_fields::annotation));
    }
    if (place && is_ast(*place, AstKind::Return)) {
        nb::object returns = ctx.function_tree.attr(ast_fields::returns);
        if (!returns.is_none()) return code_of(returns);
    }
    return std::nullopt;
}

// The call of the host's `sum`, `any` or `all` of which `node` is the one
// argument, and the function's name.
std::optional<std::pair<nb::object, std::string>> reducing_call(nb::handle node,
                                                                const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> call = parent_node(ctx.function_tree, node);
    if (!call || !is_ast(*call, AstKind::Call) ||
        nb::len(nb::object(call->attr(ast_fields::keywords))) != 0 ||
        nb::len(nb::object(call->attr(ast_fields::args))) != 1) {
        return std::nullopt;
    }
    nb::object callee = call->attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Name)) return std::nullopt;
    const std::string name = text_of(callee.attr(ast_fields::id));
    if (name != "sum" && name != "any" && name != "all") return std::nullopt;
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    if (!try_resolve_name_to_object(name, ctx).is(builtins[name.c_str()])) return std::nullopt;
    return std::pair{*call, name};
}

// The types of the comprehension's loop variables that the compiler knows,
// clause by clause, each clause's iterable read with the variables of the
// clauses before it.
BoundTypes loop_variable_types(nb::handle node, const ControlFlowContext& ctx) {
    BoundTypes bound;
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        nb::object target = clause.attr(ast_fields::target);
        if (!is_ast(target, AstKind::Name)) continue;
        std::optional<nb::object> element =
            known_element_type_of(clause.attr(ast_fields::iter), ctx, bound);
        const std::string name = text_of(target.attr(ast_fields::id));
        if (element) {
            bound.insert_or_assign(name, *element);
        } else {
            bound.erase(name);
        }
    }
    return bound;
}

// The type of the comprehension's values, as an annotation writes it.
std::optional<nb::object> value_type(nb::handle node, const ControlFlowContext& ctx) {
    BoundTypes bound = loop_variable_types(node, ctx);
    // A loop variable whose type is unknown hides the function's own.
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        nb::object target = clause.attr(ast_fields::target);
        if (!is_ast(target, AstKind::Name)) return std::nullopt;
        if (!bound.contains(text_of(target.attr(ast_fields::id)))) return std::nullopt;
    }
    return known_type_of(node.attr(ast_fields::elt), ctx, bound);
}

}  // namespace

std::optional<std::vector<std::string>> collecting_loop(nb::handle node, std::string_view list,
                                                        const ControlFlowContext& ctx) {
    std::optional<std::vector<std::string>> clauses = clause_lines(node);
    if (!clauses) return std::nullopt;
    std::optional<nb::object> type = value_type(node, ctx);
    std::optional<std::string> written = type ? annotation_text(*type) : std::nullopt;
    if (!written) return std::nullopt;
    std::vector<std::string> lines{std::format("{}: list[{}] = []", list, *written)};
    const std::string indent(4 * clauses->size(), ' ');
    lines.insert(lines.end(), clauses->begin(), clauses->end());
    lines.push_back(std::format("{}{}.append({})", indent, list, code_of(node.attr(ast_fields::elt))));
    return lines;
}

std::optional<std::string> comprehension_note(nb::handle node, const ControlFlowContext& ctx) {
    const bool is_list = is_ast(node, AstKind::ListComp);
    if (!is_list && !is_ast(node, AstKind::GeneratorExp)) return std::nullopt;
    std::optional<std::vector<std::string>> clauses = clause_lines(node);
    if (!clauses) return std::nullopt;
    const std::string element = code_of(node.attr(ast_fields::elt));
    const std::string caveat = loop_variable_caveat(node, ctx);
    FreshNames fresh(ctx.function_tree, node);

    std::optional<std::pair<nb::object, std::string>> reduction;
    if (!is_list) reduction = reducing_call(node, ctx);
    if (reduction) {
        const auto& [call, name] = *reduction;
        // The host prints a generator expression in parentheses of its own.
        const std::string written = name + code_of(node);
        if (name == "sum") {
            std::optional<std::string> type;
            if (std::optional<nb::object> values = value_type(node, ctx)) {
                if (is_scalar_float(*values)) type = "float";
                if (is_scalar_int(*values)) type = "int";
            }
            if (!type) type = declared_type_at(call, ctx);
            if (type != "float") {
                const std::string total = fresh.take({"total", "running"});
                return std::format(
                    "A generator expression is not compiled: add the values up with a loop. "
                    "{0}{1}{2}{3}",
                    before_statement_lead(total, written),
                    loop_code({std::format("{} = 0", total)}, *clauses,
                              {std::format("{} += {}", total, element)}),
                    type == "int"
                        ? ""
                        : "\nStart from '0.0' where the values are floats; then the running sum "
                          "can differ from sum() in the last digit, since sum() compensates the "
                          "rounding of floats: for sum()'s own result, collect the values in a "
                          "list with a loop and take the sum of the list.",
                    caveat);
            }
            const std::string values = fresh.take({"values", "result"});
            return std::format(
                "A generator expression is not compiled: collect the values with a loop and take "
                "their sum (a running sum of floats can differ from it in the last digit, since "
                "sum() compensates the rounding). {0}{1}{2}",
                before_statement_lead(std::format("sum({})", values), written),
                loop_code({std::format("{}: list[float] = []", values)}, *clauses,
                          {std::format("{}.append({})", values, element)}),
                caveat);
        }
        if (nb::len(nb::object(node.attr(ast_fields::generators))) == 1) {
            const bool any = name == "any";
            const std::string flag =
                fresh.take(any ? std::initializer_list<std::string_view>{"found", "any_true"}
                               : std::initializer_list<std::string_view>{"holds", "all_true"});
            return std::format(
                "A generator expression is not compiled: test the values with a loop, which "
                "stops at the first {0} one as {1}() does. {2}{3}{4}",
                any ? "true" : "false", name, before_statement_lead(flag, written),
                loop_code(
                    {std::format("{} = {}", flag, any ? "False" : "True")}, *clauses,
                    {std::format("if {}:", any ? element : tidy_code("not (" + element + ")")),
                     std::format("    {} = {}", flag, any ? "True" : "False"), "    break"}),
                caveat);
        }
    }
    std::optional<std::string> list_type;
    if (is_list) list_type = declared_type_at(node, ctx);
    if (!list_type || !list_type->starts_with("list[")) list_type.reset();
    if (!list_type) {
        std::optional<nb::object> values = value_type(node, ctx);
        std::optional<std::string> written = values ? annotation_text(*values) : std::nullopt;
        if (written) list_type = std::format("list[{}]", *written);
    }
    // A generator expression that is a call's one argument is written inside
    // the call's parentheses.
    std::string written = code_of(node);
    if (!is_list && !ctx.function_tree.is_none()) {
        std::optional<nb::object> call = parent_node(ctx.function_tree, node);
        if (call && is_ast(*call, AstKind::Call) &&
            nb::len(nb::object(call->attr(ast_fields::args))) == 1 &&
            nb::len(nb::object(call->attr(ast_fields::keywords))) == 0) {
            written = written.substr(1, written.size() - 2);
        }
    }
    const std::string result = fresh.take({"result", "values"});
    return std::format(
        "A {} is not compiled: build the list with a loop. {}{}{}{}",
        is_list ? "list comprehension" : "generator expression",
        before_statement_lead(result, written),
        loop_code({std::format("{}: {} = []", result, list_type.value_or("list[T]"))}, *clauses,
                  {std::format("{}.append({})", result, element)}),
        list_type ? "" : std::format("\nT is the type of '{}'.", element), caveat);
}

}  // namespace tarnivex::interpreter

// The notes on the call forms that the built-ins refuse, and what compiles
// in their place: `round(x, n)` as the one-argument round of the scaled
// value, and a key function or a descending order as the loop that
// `max`, `min` or `sorted` would run.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// The positional arguments of a call without unpacking, and its keywords
// by name; nothing where an argument is unpacked.
struct PlainCall {
    std::vector<nb::object> positional;
    std::vector<std::pair<std::string, nb::object>> keywords;
};

std::optional<PlainCall> plain_call(nb::handle node) {
    PlainCall call;
    for (nb::handle argument : node.attr(ast_fields::args)) {
        if (is_ast(argument, AstKind::Starred)) return std::nullopt;
        call.positional.push_back(nb::borrow(argument));
    }
    for (nb::handle keyword : node.attr(ast_fields::keywords)) {
        nb::object name = keyword.attr(ast_fields::arg);
        if (name.is_none()) return std::nullopt;
        call.keywords.emplace_back(text_of(name), keyword.attr(ast_fields::value));
    }
    return call;
}

// The code of `expression` with each read of the name `name` replaced by
// `replacement`, a name or a subscript of one, which bind as tightly as a
// name does.
std::string substituted(nb::handle expression, std::string_view name,
                        std::string_view replacement) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    nb::object copy = deepcopy(expression);
    for_each_node(copy, [&](nb::handle each) {
        if (is_ast(each, AstKind::Name) && text_of(each.attr(ast_fields::id)) == name) {
            if (PyObject_SetAttr(each.ptr(), nb::handle(ast_fields::id).ptr(),
                                 host_text(replacement).ptr()) != 0) {
                throw nb::python_error();
            }
        }
    });
    return code_of(copy);
}

// How the note writes the key of a value: the body of a one-parameter
// lambda, the call of a named function, or the value itself without a key.
struct KeyWriter {
    nb::object lambda;      // the lambda, when the key is one
    std::string parameter;  // its parameter
    std::string function;   // the named function, when the key is one
    bool present = false;

    std::string of(std::string_view value) const {
        if (lambda.is_valid()) return substituted(lambda.attr(ast_fields::body), parameter, value);
        if (present) return std::format("{}({})", function, value);
        return std::string(value);
    }
};

std::optional<KeyWriter> key_writer(nb::handle key) {
    KeyWriter writer;
    if (!key.is_valid()) return writer;
    writer.present = true;
    if (is_ast(key, AstKind::Lambda)) {
        nb::object arguments = key.attr(ast_fields::args);
        nb::list parameters(arguments.attr(ast_fields::args));
        if (nb::len(parameters) != 1 ||
            nb::len(nb::list(arguments.attr(ast_fields::posonlyargs))) != 0 ||
            nb::len(nb::list(arguments.attr(ast_fields::kwonlyargs))) != 0 ||
            !arguments.attr(ast_fields::vararg).is_none() ||
            !arguments.attr(ast_fields::kwarg).is_none()) {
            return std::nullopt;
        }
        writer.lambda = nb::borrow(key);
        writer.parameter = text_of(parameters[0].attr(ast_fields::arg));
        return writer;
    }
    // A function named by a name or a field chain, which the loop may read
    // again; any other expression plain Python evaluates once.
    if (is_ast(key, AstKind::Constant) || !reads_without_effects(key)) return std::nullopt;
    writer.function = code_of(key);
    return writer;
}

// The loop variable of the note: the lambda's parameter where the function
// uses that name nowhere else.
std::string element_name(const KeyWriter& key, nb::handle node, FreshNames& fresh,
                         const ControlFlowContext& ctx) {
    if (key.lambda.is_valid() &&
        !FreshNames(ctx.function_tree, node, key.lambda).is_used(key.parameter)) {
        return key.parameter;
    }
    return fresh.take({"item", "element"});
}

}  // namespace

std::optional<std::string> round_digits_note(nb::handle node) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call || call->positional.empty()) return std::nullopt;
    nb::object digits;
    if (call->positional.size() == 2 && call->keywords.empty()) digits = call->positional[1];
    if (call->positional.size() == 1 && call->keywords.size() == 1 &&
        call->keywords[0].first == "ndigits") {
        digits = call->keywords[0].second;
    }
    if (!digits.is_valid()) return std::nullopt;
    const std::string x = code_of(call->positional[0]);
    constexpr std::string_view lead = "'round' takes only the number here.";
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(digits);
    if (!constant || constant->kind != DefaultKind::int_literal ||
        integer_of(constant->value) < 0 || integer_of(constant->value) > 15) {
        return std::format(
            "{} Round the scaled value with it, as 'round({} * 100) / 100' keeps two digits of a "
            "float; that can differ from round(x, n) in the last digit kept where x, written in "
            "decimal, ends in a 5 right after it.",
            lead, x);
    }
    const std::int64_t count = integer_of(constant->value);
    const std::string written = code_of(node);
    if (count == 0) {
        return std::format(
            "{} For a float, '{}' gives what '{}' gives, but for inf and nan, which round() "
            "refuses with an error. For an int, '{}' is the int itself.",
            lead, tidy_code(std::format("float(round({}))", x)), written, written);
    }
    const std::string scale = "1" + std::string(static_cast<std::size_t>(count), '0');
    std::string example;
    if (count == 2) {
        example =
            ": round(2.675, 2) gives 2.67 (2.675 is stored a little below it), "
            "round(2.675 * 100) / 100 gives 2.68";
    }
    return std::format(
        "{0} For a float, '{1}' compiles, but it rounds the product, itself rounded, half to "
        "even, so it can differ from '{2}' in the last digit kept where the number, written in "
        "decimal, ends in a 5 right after it{3}. For an int, '{2}' is the int itself.",
        lead, tidy_code(std::format("round(({}) * {}) / {}", x, scale, scale)), written, example);
}

std::optional<std::string> key_function_note(nb::handle node, std::string_view name,
                                             const ControlFlowContext& ctx) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call || call->positional.size() != 1) return std::nullopt;
    nb::object key;
    std::optional<bool> reverse;
    for (const auto& [keyword, value] : call->keywords) {
        if (keyword == "key") {
            key = value;
        } else if (keyword == "reverse" && name == "sorted" && is_ast(value, AstKind::Constant) &&
                   PyBool_Check(value.attr(ast_fields::value).ptr())) {
            reverse = truth_of(value.attr(ast_fields::value));
        } else {
            return std::nullopt;
        }
    }
    std::optional<KeyWriter> key_of = key_writer(key);
    if (!key_of || (!key_of->present && !reverse)) return std::nullopt;
    const nb::object& list_node = call->positional[0];
    const std::string list = code_of(list_node);
    const std::string written = code_of(node);
    const std::string evaluated_once = bound_first_advice({list_node}, std::format("{}()", name));
    FreshNames fresh(ctx.function_tree, node);
    const std::string item = element_name(*key_of, node, fresh, ctx);

    if (name != "sorted") {
        const bool largest = name == "max";
        const std::string best = fresh.take({"best", "chosen"});
        return std::format(
            "A key function is not compiled: find the {} with a loop, and use '{}' in place of "
            "'{}':{}\nLike {}(), it keeps the first of equal keys; where the list is empty, it "
            "raises IndexError where {}() raises ValueError.{}",
            largest ? "largest" : "smallest", best, written,
            code_block({std::format("{} = {}[0]", best, list),
                        std::format("for {} in {}:", item, list),
                        std::format("    if {} {} {}:", key_of->of(item), largest ? ">" : "<",
                                    key_of->of(best)),
                        std::format("        {} = {}", best, item)}),
            name, name, evaluated_once);
    }
    const std::string result = fresh.take({"result", "ordered"});
    const std::string j = fresh.take({"j", "m"});
    const std::string k = fresh.take({"k", "n"});
    const std::string before = std::format("{}[{} - 1]", result, k);
    return std::format(
        "{} is not compiled: sort a copy with a loop, and use '{}' in place of '{}'. The loop "
        "is an insertion sort, which keeps elements of equal keys in their order, as sorted() "
        "does:{}{}",
        key_of->present ? "A key function" : "A descending sort", result, written,
        code_block(
            {std::format("{} = {}", result, tidy_code(std::format("({}).copy()", list))),
             std::format("for {} in range(1, len({})):", j, result),
             std::format("    {} = {}[{}]", item, result, j), std::format("    {} = {}", k, j),
             std::format("    while {} > 0 and {} {} {}:", k, key_of->of(before),
                         reverse.value_or(false) ? "<" : ">", key_of->of(item)),
             std::format("        {}[{}] = {}", result, k, before),
             std::format("        {} -= 1", k), std::format("    {}[{}] = {}", result, k, item)}),
        evaluated_once);
}

}  // namespace tarnivex::interpreter

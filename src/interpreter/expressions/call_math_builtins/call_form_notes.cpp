// The notes on the call forms that the built-ins refuse, and what compiles
// in their place: `round(x, n)` as the one-argument round of the scaled
// value, and a key function or a descending order as the loop that
// `max`, `min`, `sorted` or `list.sort` would run. Each note is built from
// the call as the user wrote it, and its code goes where its lead sentence
// says (`before_statement_lead`, `in_place_of_statement_lead`); where no
// code fits the call, the note says in words what to write.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/type_utils.hpp"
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
// lambda, the call of a named function, or the value itself without a key;
// as the parts that plain Python compares in order where the key is a
// tuple, and as the values that a call gives where the key's function
// returns several.
struct KeyWriter {
    nb::object lambda;      // the lambda, when the key is one
    std::string parameter;  // its parameter
    std::string function;   // the named function, when the key is one
    bool present = false;
    // How many values the key gives: more than one where it is the call of
    // a function that returns a tuple of them.
    std::size_t value_count = 1;
    // Whether the key calls a function, which the loop calls again at each
    // comparison where the built-in calls it once per element.
    bool calls = false;

    std::string of(std::string_view value) const {
        if (lambda.is_valid()) return substituted(lambda.attr(ast_fields::body), parameter, value);
        if (present) return std::format("{}({})", function, value);
        return std::string(value);
    }

    // The key's parts, compared in order: the elements of a tuple that the
    // lambda writes, or the key itself.
    std::vector<std::string> parts_of(std::string_view value) const {
        if (lambda.is_valid()) {
            nb::object body = lambda.attr(ast_fields::body);
            if (is_ast(body, AstKind::Tuple)) {
                std::vector<std::string> parts;
                for (nb::handle element : body.attr(ast_fields::elts)) {
                    parts.push_back(substituted(element, parameter, value));
                }
                return parts;
            }
        }
        return {of(value)};
    }
};

// Whether the function `callee` denotes is one of the host's built-ins that
// give a value and do nothing else.
bool is_pure_builtin(nb::handle callee, const ControlFlowContext& ctx) {
    if (!is_ast(callee, AstKind::Name)) return false;
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    nb::object function = try_resolve_name_to_object(text_of(callee.attr(ast_fields::id)), ctx);
    for (const char* name : {"abs", "len", "float", "int", "round", "min", "max", "sum"}) {
        if (function.is(builtins[name])) return true;
    }
    return false;
}

// Whether evaluating `node` calls a function other than such a built-in.
bool calls_a_function(nb::handle node, const ControlFlowContext& ctx) {
    bool found = false;
    for_each_node(node, [&](nb::handle each) {
        found = found || (is_ast(each, AstKind::Call) &&
                          !is_pure_builtin(each.attr(ast_fields::func), ctx));
    });
    return found;
}

// `element` is the type of the elements whose keys are taken, where known.
std::optional<KeyWriter> key_writer(nb::handle key, std::optional<nb::object> element,
                                    const ControlFlowContext& ctx) {
    KeyWriter writer;
    if (!key.is_valid() || (is_ast(key, AstKind::Constant) && key.attr(ast_fields::value).is_none())) {
        return writer;
    }
    writer.present = true;
    if (is_ast(key, AstKind::Lambda)) {
        nb::object arguments = key.attr(ast_fields::args);
        nb::list parameters(arguments.attr(ast_fields::args));
        if (nb::len(parameters) != 1 ||
            nb::len(nb::list(arguments.attr(ast_fields::posonlyargs))) != 0 ||
            nb::len(nb::list(arguments.attr(ast_fields::kwonlyargs))) != 0 ||
            nb::len(nb::list(arguments.attr(ast_fields::defaults))) != 0 ||
            !arguments.attr(ast_fields::vararg).is_none() ||
            !arguments.attr(ast_fields::kwarg).is_none()) {
            return std::nullopt;
        }
        nb::object body = key.attr(ast_fields::body);
        if (is_ast(body, AstKind::Tuple)) {
            for (nb::handle element : body.attr(ast_fields::elts)) {
                if (is_ast(element, AstKind::Starred)) return std::nullopt;
            }
            if (nb::len(nb::list(body.attr(ast_fields::elts))) == 0) return std::nullopt;
        }
        const std::string parameter = text_of(parameters[0].attr(ast_fields::arg));
        BoundTypes bound;
        if (element) bound.emplace(parameter, *element);
        if (is_ast(body, AstKind::Call)) {
            std::optional<std::size_t> count =
                returned_value_count(body.attr(ast_fields::func), ctx, bound);
            if (!count || *count == 0) return std::nullopt;
            writer.value_count = *count;
        }
        writer.lambda = nb::borrow(key);
        writer.parameter = parameter;
        writer.calls = calls_a_function(body, ctx);
        return writer;
    }
    // A function named by a name or a field chain, which the loop may read
    // again; any other expression plain Python evaluates once.
    if (is_ast(key, AstKind::Constant) || !reads_without_effects(key)) return std::nullopt;
    std::optional<std::size_t> count = returned_value_count(key, ctx);
    if (!count || *count == 0) return std::nullopt;
    writer.value_count = *count;
    writer.function = code_of(key);
    writer.calls = !is_pure_builtin(key, ctx);
    return writer;
}

// The test that `first` comes after `second` in the order of their parts,
// as plain Python compares tuples part by part: with `>` for an ascending
// order, `<` for a descending one.
std::string comes_after(const std::vector<std::string>& first,
                        const std::vector<std::string>& second, std::string_view op) {
    std::string test = std::format("({}) {} ({})", first.back(), op, second.back());
    for (std::size_t i = first.size() - 1; i-- > 0;) {
        test = std::format("({0}) {1} ({2}) or ({0}) == ({2}) and ({3})", first[i], op, second[i],
                           test);
    }
    return tidy_code(test);
}

// The names of the values of a key that gives several, and the line that
// binds them: "key_1, key_2 = key2(item)".
struct UnpackedKey {
    std::vector<std::string> names;
    std::string line;
};

UnpackedKey unpacked_key(const KeyWriter& key, std::string_view value, std::string_view stem,
                         FreshNames& fresh) {
    UnpackedKey unpacked;
    std::string targets;
    for (std::size_t i = 1; i <= key.value_count; ++i) {
        const std::string candidate = std::format("{}_{}", stem, i);
        unpacked.names.push_back(fresh.take({candidate}));
        targets += (i == 1 ? "" : ", ") + unpacked.names.back();
    }
    unpacked.line = std::format("{} = {}", targets, key.of(value));
    return unpacked;
}

// The loop variable of the note: the lambda's parameter where the function
// uses that name nowhere else.
std::string element_name(const KeyWriter& key, nb::handle node, FreshNames& fresh,
                         const ControlFlowContext& ctx) {
    if (key.lambda.is_valid() &&
        !FreshNames(ctx.function_tree, node, key.lambda).is_used(key.parameter)) {
        fresh.take({key.parameter});
        return key.parameter;
    }
    return fresh.take({"item", "element"});
}

// Appends to `lines` those of an insertion sort of the list `list`, in
// place: each element moves down past those that come after it, so that
// elements of equal keys keep their order, as the host's sort keeps them for
// either direction.
void append_insertion_sort(std::vector<std::string>& lines, std::string_view list,
                           const KeyWriter& key, bool descending, std::string_view item,
                           FreshNames& fresh) {
    const std::string j = fresh.take({"j", "m"});
    const std::string k = fresh.take({"k", "n"});
    const std::string before = std::format("{}[{} - 1]", list, k);
    const std::string_view op = descending ? "<" : ">";
    lines.push_back(std::format("for {} in range(1, len({})):", j, list));
    lines.push_back(std::format("    {} = {}[{}]", item, list, j));
    if (key.value_count == 1) {
        lines.push_back(std::format("    {} = {}", k, j));
        lines.push_back(std::format(
            "    while {}:",
            tidy_code(std::format("{} > 0 and ({})", k,
                                  comes_after(key.parts_of(before), key.parts_of(item), op)))));
    } else {
        UnpackedKey mine = unpacked_key(key, item, "key", fresh);
        UnpackedKey theirs = unpacked_key(key, before, "before", fresh);
        lines.push_back("    " + mine.line);
        lines.push_back(std::format("    {} = {}", k, j));
        lines.push_back(std::format("    while {} > 0:", k));
        lines.push_back("        " + theirs.line);
        lines.push_back(std::format("        if {}:", tidy_code(std::format(
                                                         "not ({})", comes_after(theirs.names,
                                                                                 mine.names, op)))));
        lines.push_back("            break");
    }
    lines.push_back(std::format("        {}[{}] = {}", list, k, before));
    lines.push_back(std::format("        {} -= 1", k));
    lines.push_back(std::format("    {}[{}] = {}", list, k, item));
}

// What the sort notes say of a key and a direction, as the subject of
// their first sentence.
std::string_view sort_subject(bool keyed) { return keyed ? "A key function" : "A descending sort"; }

std::string key_calls_caveat(const KeyWriter& key, std::string_view name) {
    if (!key.calls) return "";
    return std::format(
        "\nThe loop evaluates the key again at each comparison, where {}() evaluates it once per "
        "element: where the key has effects (a draw, a count), bind the keys to a list first.",
        name);
}

// The note with the loop `lines`, which `lead` says where to write, of the
// sort of `what` that the built-in `name` does.
std::string sort_note_with_code(const KeyWriter& key, std::string_view what,
                                std::string_view name, std::string_view lead,
                                const std::vector<std::string>& lines) {
    return std::format(
        "{} is not compiled: sort {} with a loop, an insertion sort, which keeps elements of "
        "equal keys in their order, as {}() does. {}{}{}",
        sort_subject(key.present), what, name, lead, code_block(lines),
        key_calls_caveat(key, name));
}

// The note in words, where no code fits the place of the call.
std::string sort_note_in_words(bool keyed, std::string_view what) {
    return std::format(
        "{} is not compiled: sort {} with a loop, before the statement and where the call is "
        "evaluated, as an insertion sort, which keeps elements of equal keys in their order, as "
        "the built-in does: move each element down past those {}.",
        sort_subject(keyed), what,
        keyed ? "whose key is greater than its own (less, for reverse=True), comparing tuples "
                "part by part"
              : "less than it");
}

std::optional<bool> reverse_flag(nb::handle value) {
    if (!is_ast(value, AstKind::Constant) || !PyBool_Check(value.attr(ast_fields::value).ptr())) {
        return std::nullopt;
    }
    return truth_of(value.attr(ast_fields::value));
}

}  // namespace

std::optional<std::string> round_digits_note(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call || call->positional.empty()) return std::nullopt;
    nb::object digits;
    if (call->positional.size() == 2 && call->keywords.empty()) digits = call->positional[1];
    if (call->positional.size() == 1 && call->keywords.size() == 1 &&
        call->keywords[0].first == "ndigits") {
        digits = call->keywords[0].second;
    }
    if (!digits.is_valid()) return std::nullopt;
    const nb::object& number = call->positional[0];
    const std::string x = code_of(number);
    const std::string written = code_of(node);
    constexpr std::string_view lead = "'round' takes only the number here.";
    std::optional<nb::object> type = known_type_of(number, ctx);
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(digits);
    const bool literal = constant && constant->kind == DefaultKind::int_literal;
    const std::int64_t count = literal ? integer_of(constant->value) : -1;
    // A number that is refused itself, or whose type the note does not know,
    // gets words.
    bool refused_inside = false;
    for_each_node(number, [&](nb::handle each) {
        refused_inside = refused_inside || is_ast(each, AstKind::GeneratorExp) ||
                         is_ast(each, AstKind::ListComp) || is_ast(each, AstKind::Lambda);
    });
    const std::string halves =
        "it can differ from round(x, n) in the last digit kept where x, written in decimal, ends "
        "in a 5 right after it, since round(x, n) rounds the decimal value and the scaled value "
        "is itself rounded";
    if (type && is_scalar_int_or_bool(*type) && literal && count >= 0) {
        return std::format("{} Of an int, '{}' is the int itself: use '{}' in place of '{}'.",
                           lead, written, x, written);
    }
    if (!refused_inside && type && is_scalar_float(*type) && literal && count >= 0 && count <= 15) {
        if (count == 0) {
            return std::format(
                "{} Use '{}' in place of '{}'; it gives the same, but for inf and nan, which "
                "round() refuses with an error, and 0.0 where round() keeps the sign of a "
                "negative number as -0.0.",
                lead, tidy_code(std::format("float(round({}))", x)), written);
        }
        const std::string scale = "1" + std::string(static_cast<std::size_t>(count), '0');
        std::string example;
        if (count == 2) {
            example =
                " (round(2.675, 2) gives 2.67, since 2.675 is stored a little below it; "
                "round(2.675 * 100) / 100 gives 2.68)";
        }
        return std::format(
            "{} Use '{}' in place of '{}': it rounds the scaled value half to even; {}{}. "
            "Where the result is zero, it gives 0.0 where round(x, n) keeps the sign of a "
            "negative x as -0.0.",
            lead,
            tidy_code(std::format("round(({}) * {}) / {}", x, scale, scale)), written, halves,
            example);
    }
    return std::format(
        "{} For a float x and n from 0 to 15 digits, round the scaled value, as 'round(x * 100) "
        "/ 100' keeps two digits; {}. Of an int, round(x, n) with n of 0 or more is the int "
        "itself.",
        lead, halves);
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
        } else if (keyword == "reverse" && name == "sorted" && reverse_flag(value)) {
            reverse = reverse_flag(value);
        } else {
            return std::nullopt;
        }
    }
    const nb::object& list_node = call->positional[0];
    std::optional<KeyWriter> key_of = key_writer(key, known_element_type_of(list_node, ctx), ctx);
    if (!key_of) {
        if (name == "sorted") return sort_note_in_words(true, "a copy");
        return std::nullopt;
    }
    if (!key_of->present && !reverse.value_or(false)) return std::nullopt;
    const std::string list = code_of(list_node);
    const std::string written = code_of(node);
    if (!runs_with_its_statement(ctx.function_tree, node)) {
        if (name == "sorted") return sort_note_in_words(key_of->present, "a copy");
        return std::nullopt;
    }
    FreshNames fresh(ctx.function_tree, node);

    if (name != "sorted") {
        const bool largest = name == "max";
        const std::string best = fresh.take({"best", "chosen"});
        const std::string item = element_name(*key_of, node, fresh, ctx);
        const std::string_view op = largest ? ">" : "<";
        std::vector<std::string> lines{std::format("{} = {}[0]", best, list),
                                       std::format("for {} in {}:", item, list)};
        if (key_of->value_count == 1) {
            lines.push_back(std::format(
                "    if {}:", comes_after(key_of->parts_of(item), key_of->parts_of(best), op)));
        } else {
            UnpackedKey mine = unpacked_key(*key_of, item, "key", fresh);
            UnpackedKey theirs = unpacked_key(*key_of, best, "best", fresh);
            lines.push_back("    " + mine.line);
            lines.push_back("    " + theirs.line);
            lines.push_back(std::format("    if {}:", comes_after(mine.names, theirs.names, op)));
        }
        lines.push_back(std::format("        {} = {}", best, item));
        std::string bound = bound_first_advice({list_node}, std::format("{}()", name));
        return std::format(
            "A key function is not compiled: find the {} with a loop, which keeps the first of "
            "equal keys, as {}() does. {}{}\nWhere the list is empty, the loop raises IndexError "
            "where {}() raises ValueError.{}{}",
            largest ? "largest" : "smallest", name, before_statement_lead(best, written),
            code_block(lines), name, bound.empty() ? "" : "\n" + bound.substr(1),
            key_calls_caveat(*key_of, name));
    }

    std::optional<nb::object> iterated = known_type_of(list_node, ctx);
    const RangeCall range = is_range_call(list_node);
    if (!range.is_range && iterated && !is_list(*iterated)) {
        return sort_note_in_words(key_of->present, "a copy");
    }
    const std::string result = fresh.take({"result", "ordered"});
    const std::string item = element_name(*key_of, node, fresh, ctx);
    std::vector<std::string> lines;
    if (range.is_range) {
        const std::string each = fresh.take({"i", "value"});
        lines = {std::format("{}: list[int] = []", result),
                 std::format("for {} in {}:", each, list),
                 std::format("    {}.append({})", result, each)};
    } else {
        lines = {std::format("{} = {}", result, tidy_code(std::format("({}).copy()", list)))};
    }
    append_insertion_sort(lines, result, *key_of, reverse.value_or(false), item, fresh);
    return sort_note_with_code(*key_of, "a copy", "sorted", before_statement_lead(result, written),
                               lines);
}

std::optional<std::string> sort_method_note(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call || !call->positional.empty()) return std::nullopt;
    nb::object key;
    std::optional<bool> reverse;
    for (const auto& [keyword, value] : call->keywords) {
        if (keyword == "key") {
            key = value;
        } else if (keyword == "reverse" && reverse_flag(value)) {
            reverse = reverse_flag(value);
        } else {
            return std::nullopt;
        }
    }
    nb::object list_node = node.attr(ast_fields::func).attr(ast_fields::value);
    std::optional<KeyWriter> key_of = key_writer(key, known_element_type_of(list_node, ctx), ctx);
    if (!key_of) return sort_note_in_words(true, "the list in place");
    if (!key_of->present) {
        if (!reverse.value_or(false)) return std::nullopt;
    }
    std::optional<nb::object> statement;
    if (!ctx.function_tree.is_none()) statement = parent_node(ctx.function_tree, node);
    if (!statement || !is_ast(*statement, AstKind::Expr)) {
        return sort_note_in_words(key_of->present, "the list in place");
    }
    FreshNames fresh(ctx.function_tree, node);
    std::vector<std::string> lines;
    std::string list = code_of(list_node);
    if (!reads_without_effects(list_node)) {
        const std::string bound = fresh.take({"items", "values"});
        lines.push_back(std::format("{} = {}", bound, list));
        list = bound;
    }
    const std::string item = element_name(*key_of, node, fresh, ctx);
    append_insertion_sort(lines, list, *key_of, reverse.value_or(false), item, fresh);
    return sort_note_with_code(*key_of, "the list in place", "list.sort",
                               in_place_of_statement_lead(code_of(*statement)), lines);
}

}  // namespace tarnivex::interpreter

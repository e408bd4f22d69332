// The notes on the call forms that the built-ins refuse, and what compiles
// in their place: `round(x, n)` as the one-argument round of the scaled
// value, and a key function or a descending order as the loops that `max`,
// `min`, `sorted` or `list.sort` would run, which call the key once per
// element, in order, and keep the keys in lists. Each note's code is a
// rewrite of the user's function (error_helpers/note_rewrite.hpp), placed
// where its lead sentence says; where no code fits the call, the note says
// in words what to write.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <functional>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/comprehension_notes.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/world_boundary/world_call_reach.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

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

nb::object name_node(std::string_view id) { return NoteRewrite::name(id); }

// ---- Keys ---------------------------------------------------------------------------------

// How the note writes the key of a value: the body of a one-parameter
// lambda, the call of a named function, or the value itself without a key;
// as the parts that plain Python compares in order where the key is a
// tuple, and the values that a call gives where the key's function returns
// several.
struct KeyWriter {
    nb::object lambda;      // the lambda, when the key is one
    std::string parameter;  // its parameter
    nb::object function;    // the function's node, when the key names one
    bool present = false;
    // How many values a call of the key gives (more than one where the
    // key's function returns a tuple of them), and the number of parts that
    // are compared in order.
    std::size_t value_count = 1;
    std::size_t part_count = 1;
    // The type of each part, where known.
    std::vector<nb::object> part_types;

    nb::object whole(nb::handle value) const {
        if (lambda.is_valid()) {
            return NoteRewrite::substituted(lambda.attr(ast_fields::body), parameter, value);
        }
        if (present) {
            return NoteRewrite::expression("KEY(VALUE)", {{"KEY", function}, {"VALUE", nb::borrow(value)}});
        }
        return nb::borrow(value);
    }

    // The parts, compared in order, of the key of `value`, where the key is
    // a tuple that the lambda writes (one key of one value otherwise).
    std::vector<nb::object> parts(nb::handle value) const {
        nb::object key = whole(value);
        if (value_count == 1 && is_ast(key, AstKind::Tuple)) {
            std::vector<nb::object> elements;
            for (nb::handle element : key.attr(ast_fields::elts)) {
                elements.push_back(nb::borrow(element));
            }
            return elements;
        }
        return {key};
    }
};

// `element` is the type of the elements whose keys are taken, where known.
std::optional<KeyWriter> key_writer(nb::handle key, std::optional<nb::object> element,
                                    const ControlFlowContext& ctx) {
    KeyWriter writer;
    if (!key.is_valid() || (is_ast(key, AstKind::Constant) && key.attr(ast_fields::value).is_none())) {
        return writer;
    }
    writer.present = true;
    std::string bound_name = "item";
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
            for (nb::handle part : body.attr(ast_fields::elts)) {
                if (is_ast(part, AstKind::Starred)) return std::nullopt;
            }
            writer.part_count = nb::len(nb::list(body.attr(ast_fields::elts)));
            if (writer.part_count == 0) return std::nullopt;
        }
        writer.lambda = nb::borrow(key);
        writer.parameter = text_of(parameters[0].attr(ast_fields::arg));
        bound_name = writer.parameter;
    } else {
        // A function named by a name or a field chain, which the loop may
        // read again; any other expression plain Python evaluates once.
        if (is_ast(key, AstKind::Constant) || !reads_without_effects(key)) return std::nullopt;
        writer.function = nb::borrow(key);
    }
    // What the key gives: several values where a call returns a tuple.
    BoundTypes bound;
    if (element) bound.emplace(bound_name, *element);
    nb::object applied = writer.whole(name_node(bound_name));
    if (is_ast(applied, AstKind::Call)) {
        std::optional<std::size_t> count =
            returned_value_count(applied.attr(ast_fields::func), ctx, bound);
        if (count && *count > 1) {
            if (writer.part_count > 1) return std::nullopt;
            writer.value_count = writer.part_count = *count;
        }
    }
    std::vector<nb::object> types;
    if (writer.value_count > 1) {
        if (auto found = known_value_types_of(applied, ctx, bound)) types = *found;
    } else {
        for (const nb::object& part : writer.parts(name_node(bound_name))) {
            std::optional<nb::object> type = known_type_of(part, ctx, bound);
            if (!type) {
                types.clear();
                break;
            }
            types.push_back(*type);
        }
    }
    if (types.size() == writer.part_count) writer.part_types = types;
    return writer;
}

// Whether some part of the key is a float, whose NaN the comparisons of a
// sort do not order.
bool has_float_part(const KeyWriter& key) {
    for (const nb::object& type : key.part_types) {
        if (is_scalar_float(type)) return true;
    }
    return false;
}

// `a` op `b`, the tuples of their parts compared as plain Python compares
// tuples: the first parts that differ decide.
nb::object compared_in_order(const std::vector<nb::object>& a, const std::vector<nb::object>& b,
                             std::string_view op, std::size_t from = 0) {
    if (from + 1 == a.size()) {
        return NoteRewrite::expression(std::format("A {} B", op), {{"A", a[from]}, {"B", b[from]}});
    }
    return NoteRewrite::expression(
        std::format("A {} B or A == B and REST", op),
        {{"A", a[from]}, {"B", b[from]}, {"REST", compared_in_order(a, b, op, from + 1)}});
}

// The names of the lists that keep the keys' parts, and of the variables
// that hold one key's parts.
struct KeyNames {
    std::vector<std::string> lists;
    std::vector<std::string> locals;
};

KeyNames key_names(const KeyWriter& key, NoteRewrite& rewrite) {
    KeyNames names;
    for (std::size_t i = 1; i <= key.part_count; ++i) {
        if (key.part_count == 1) {
            names.lists.push_back(rewrite.names().take({"keys", "key_list"}));
            names.locals.push_back(rewrite.names().take({"key", "item_key"}));
        } else {
            names.lists.push_back(rewrite.names().take({std::format("keys_{}", i)}));
            names.locals.push_back(rewrite.names().take({std::format("key_{}", i)}));
        }
    }
    return names;
}

// The declarations of the key lists: `keys: list[float] = []`; nothing
// where a part's type is not known.
std::optional<nb::list> key_list_declarations(const KeyWriter& key, const KeyNames& names) {
    if (key.part_types.size() != key.part_count) return std::nullopt;
    nb::list lines;
    for (std::size_t i = 0; i < key.part_count; ++i) {
        std::optional<std::string> written = annotation_text(key.part_types[i]);
        if (!written) return std::nullopt;
        for (nb::handle line : NoteRewrite::statements(
                 std::format("KEYS: list[{}] = []", *written), {{"KEYS", name_node(names.lists[i])}})) {
            lines.append(line);
        }
    }
    return lines;
}

// The statements that append the key of `item` (a name) to the key lists:
// where the key calls a world class's method, each call's result is bound
// first and the worlds synced, since a world call's result is read once
// delivered. Nothing where that cannot be written.
std::optional<nb::list> key_appends(const KeyWriter& key, const KeyNames& names,
                                    std::string_view item, std::optional<nb::object> element,
                                    NoteRewrite& rewrite) {
    BoundTypes bound;
    if (element) bound.emplace(std::string(item), *element);
    std::optional<DeliveredFirst> delivered =
        with_world_calls_delivered(key.whole(name_node(item)), bound, rewrite);
    if (!delivered) return std::nullopt;
    nb::list lines = delivered->lines;
    nb::object key_of_item = delivered->expression;
    if (key.value_count > 1) {
        std::string targets;
        CodeParts parts{{"KEY", key_of_item}};
        for (std::size_t i = 0; i < key.part_count; ++i) {
            targets += std::format("{}PART{}", i == 0 ? "" : ", ", i);
        }
        std::string code = std::format("{} = KEY", targets);
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < key.part_count; ++i) tokens.push_back(std::format("PART{}", i));
        for (std::size_t i = 0; i < key.part_count; ++i) {
            parts.emplace_back(tokens[i], name_node(names.locals[i]));
        }
        for (nb::handle line : NoteRewrite::statements(code, parts)) lines.append(line);
        for (std::size_t i = 0; i < key.part_count; ++i) {
            lines.append(NoteRewrite::statements(
                "KEYS.append(PART)",
                {{"KEYS", name_node(names.lists[i])}, {"PART", name_node(names.locals[i])}})[0]);
        }
        return lines;
    }
    std::vector<nb::object> parts;
    if (is_ast(key_of_item, AstKind::Tuple) && key.part_count > 1) {
        for (nb::handle part : key_of_item.attr(ast_fields::elts)) parts.push_back(nb::borrow(part));
    } else {
        parts.push_back(key_of_item);
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        lines.append(NoteRewrite::statements(
            "KEYS.append(PART)", {{"KEYS", name_node(names.lists[i])}, {"PART", parts[i]}})[0]);
    }
    return lines;
}

std::vector<nb::object> names_at(const std::vector<std::string>& lists, nb::handle index) {
    std::vector<nb::object> read;
    for (const std::string& list : lists) {
        read.push_back(NoteRewrite::expression("LIST[INDEX]",
                                               {{"LIST", name_node(list)}, {"INDEX", nb::borrow(index)}}));
    }
    return read;
}

std::vector<nb::object> names_of(const std::vector<std::string>& names) {
    std::vector<nb::object> read;
    for (const std::string& each : names) read.push_back(name_node(each));
    return read;
}

// The loop variable of the note: the lambda's parameter where the function
// uses that name nowhere else.
std::string element_name(const KeyWriter& key, nb::handle node, NoteRewrite& rewrite) {
    const ControlFlowContext& ctx = rewrite.context();
    if (key.lambda.is_valid() &&
        !FreshNames(ctx.function_tree, node, key.lambda).is_used(key.parameter)) {
        return rewrite.names().claim(key.parameter);
    }
    return rewrite.names().take({"item", "element"});
}

// ---- The elements walked ------------------------------------------------------------------

// The loops that collect into the new list `items` the elements that an
// iterable which is no list walks (a range, a generator expression, a
// partial slice), each bound to `item` first and `each(item)` run after it
// is appended; nothing for any other iterable, or where the elements' type
// is not known. `differences` gets what the loops of a generator's clauses
// say where they differ from them (`ClauseLoops`).
std::optional<nb::list> collecting_loops(nb::handle iterable, std::string_view items,
                                         std::string_view item, NoteRewrite& rewrite,
                                         const std::function<std::optional<nb::list>()>& each,
                                         std::optional<nb::object>& element_type,
                                         std::string& differences) {
    const ControlFlowContext& ctx = rewrite.context();
    CodeParts names{{"ITEMS", name_node(items)}, {"ITEM", name_node(item)}};
    std::optional<nb::list> after = each();
    if (!after) return std::nullopt;
    auto body_with = [&](nb::handle element) {
        CodeParts parts = names;
        parts.emplace_back("ELEMENT", nb::borrow(element));
        nb::list body = NoteRewrite::statements("ITEM = ELEMENT\nITEMS.append(ITEM)", parts);
        for (nb::handle line : *after) body.append(line);
        return body;
    };
    std::optional<nb::list> loops;
    if (is_range_call(iterable).is_range) {
        element_type = known_element_type_of(iterable, ctx);
        const std::string index = rewrite.names().take({"i", "value"});
        loops = NoteRewrite::statements("for INDEX in RANGE:\n    pass",
                                        {{"INDEX", name_node(index)}, {"RANGE", nb::borrow(iterable)}});
        nb::object(loops->operator[](0)).attr(ast_fields::body) = body_with(name_node(index));
    } else if (std::optional<nb::object> range = partial_slice_indices(iterable, ctx)) {
        element_type = known_element_type_of(iterable.attr(ast_fields::value), ctx);
        const std::string index = rewrite.names().take({"i", "index"});
        loops = NoteRewrite::statements("for INDEX in RANGE:\n    pass",
                                        {{"INDEX", name_node(index)}, {"RANGE", *range}});
        nb::object element = NoteRewrite::expression(
            "XS[INDEX]", {{"XS", iterable.attr(ast_fields::value)}, {"INDEX", name_node(index)}});
        nb::object(loops->operator[](0)).attr(ast_fields::body) = body_with(element);
    } else if (is_ast(iterable, AstKind::GeneratorExp)) {
        element_type = comprehension_value_type(iterable, ctx);
        std::optional<ClauseLoops> clauses = clause_loops(iterable, rewrite, body_with);
        if (clauses) {
            loops = clauses->statements;
            differences = clauses->differences;
        }
    } else {
        return std::nullopt;
    }
    if (!loops || !element_type) return std::nullopt;
    std::optional<std::string> written = annotation_text(*element_type);
    if (!written) return std::nullopt;
    nb::list lines = NoteRewrite::statements(std::format("ITEMS: list[{}] = []", *written), names);
    for (nb::handle loop : *loops) lines.append(loop);
    return lines;
}

// The type of the elements that the built-in walks in `iterable`, where
// known: a list's, a range's ints, a generator expression's values, a
// slice's list's.
std::optional<nb::object> walked_element_type(nb::handle iterable, const ControlFlowContext& ctx) {
    if (is_ast(iterable, AstKind::GeneratorExp)) return comprehension_value_type(iterable, ctx);
    if (is_ast(iterable, AstKind::Subscript) &&
        is_ast(iterable.attr(ast_fields::slice), AstKind::Slice)) {
        return known_element_type_of(iterable.attr(ast_fields::value), ctx);
    }
    return known_element_type_of(iterable, ctx);
}

// Whether the iterable is walked by a loop of its own rather than read as a
// list.
bool is_collected(nb::handle iterable, const ControlFlowContext& ctx) {
    return is_range_call(iterable).is_range || is_ast(iterable, AstKind::GeneratorExp) ||
           partial_slice_indices(iterable, ctx).has_value();
}

void extend(nb::list& lines, const nb::list& more) {
    for (nb::handle line : more) lines.append(line);
}

// The order of a sort: ascending, descending, or descending where the
// variable `flag` (a name of a Bool or an Int, which the sort reads once)
// is true.
struct Direction {
    bool descending = false;
    nb::object flag;

    bool reversed() const { return descending || flag.is_valid(); }
};

// The direction that `reverse=<value>` gives: a literal True or False, or a
// name whose type is Bool or Int; nothing for any other value, whose note
// gives words.
std::optional<Direction> direction_of(nb::handle value, const ControlFlowContext& ctx) {
    if (is_ast(value, AstKind::Constant) && PyBool_Check(value.attr(ast_fields::value).ptr())) {
        return Direction{truth_of(value.attr(ast_fields::value)), nb::object()};
    }
    if (!is_ast(value, AstKind::Name)) return std::nullopt;
    std::optional<nb::object> type = known_type_of(value, ctx);
    if (!type || !(is_scalar_bool(*type) || is_scalar_int(*type))) return std::nullopt;
    return Direction{false, nb::borrow(value)};
}

// The lines of an insertion sort of the list `list`, in place, by the keys
// kept in the lists of `names` (by the elements themselves where there is
// no key): each element moves down past those that come after it, with its
// key, so that elements of equal keys keep their order, as the host's sort
// keeps them for either direction.
nb::list insertion_sort(std::string_view list, const KeyWriter& key, const KeyNames& names,
                        const Direction& direction, std::string_view item, NoteRewrite& rewrite) {
    const std::string j = rewrite.names().take({"j", "m"});
    const std::string k = rewrite.names().take({"k", "n"});
    CodeParts parts{{"LIST", name_node(list)}, {"ITEM", name_node(item)}, {"J", name_node(j)},
                    {"K", name_node(k)}};
    nb::object before = NoteRewrite::expression("K - 1", parts);
    std::vector<nb::object> mine;
    std::vector<nb::object> theirs;
    if (key.present) {
        mine = names_of(names.locals);
        theirs = names_at(names.lists, before);
    } else {
        mine = {name_node(item)};
        theirs = {NoteRewrite::expression("LIST[K - 1]", parts)};
    }
    nb::object ascending = compared_in_order(mine, theirs, "<");
    nb::object descending = compared_in_order(theirs, mine, "<");
    if (direction.flag.is_valid()) {
        parts.emplace_back("AFTER", NoteRewrite::expression("DESCENDING if FLAG else ASCENDING",
                                                            {{"DESCENDING", descending},
                                                             {"FLAG", direction.flag},
                                                             {"ASCENDING", ascending}}));
    } else {
        parts.emplace_back("AFTER", direction.descending ? descending : ascending);
    }
    std::string read_keys, move_keys, put_keys;
    // The tokens of the key lists and locals, which the parts borrow.
    std::vector<std::string> tokens;
    if (key.present) {
        for (std::size_t i = 0; i < names.lists.size(); ++i) {
            tokens.push_back(std::format("KEYS{}", i));
            tokens.push_back(std::format("KEY{}", i));
        }
        for (std::size_t i = 0; i < names.lists.size(); ++i) {
            const std::string& list_token = tokens[2 * i];
            const std::string& local_token = tokens[2 * i + 1];
            parts.emplace_back(list_token, name_node(names.lists[i]));
            parts.emplace_back(local_token, name_node(names.locals[i]));
            read_keys += std::format("    {} = {}[J]\n", local_token, list_token);
            move_keys += std::format("        {0}[K] = {0}[K - 1]\n", list_token);
            put_keys += std::format("    {}[K] = {}\n", list_token, local_token);
        }
    }
    const CodeParts& filled = parts;
    return NoteRewrite::statements(
        std::format("for J in range(1, len(LIST)):\n"
                    "    ITEM = LIST[J]\n"
                    "{}"
                    "    K = J\n"
                    "    while K > 0 and AFTER:\n"
                    "        LIST[K] = LIST[K - 1]\n"
                    "{}"
                    "        K -= 1\n"
                    "    LIST[K] = ITEM\n"
                    "{}",
                    read_keys, move_keys, put_keys),
        filled);
}

// What the sort notes say of a key and a direction, as the subject of
// their first sentence.
std::string_view sort_subject(bool keyed, bool flagged = false) {
    if (keyed) return "A key function";
    return flagged ? "A 'reverse' argument" : "A descending sort";
}

std::string nan_caveat(const KeyWriter& key, std::optional<nb::object> element, bool keyed) {
    const bool floats = keyed ? has_float_part(key) : element && is_scalar_float(*element);
    if (!floats) return "";
    return std::format("\nWhere a {} is NaN, which no order holds, the order can differ from the "
                       "built-in's.",
                       keyed ? "key" : "value");
}

// The note in words, where no code fits the place of the call.
std::string sort_note_in_words(bool keyed, std::string_view what, bool flagged = false) {
    return std::format(
        "{} is not compiled: sort {} with a loop, before the statement and where the call is "
        "evaluated, as an insertion sort, which keeps elements of equal keys in their order, as "
        "the built-in does: {}.",
        sort_subject(keyed, flagged), what,
        keyed     ? "take the key of each element once, in order, into a list, then move each "
                    "element, with its key, down past those whose key is greater than its own (less, "
                    "for reverse=True), comparing tuples part by part"
        : flagged ? "move each element down past those less than it where 'reverse' is true, "
                    "greater than it where it is false"
                  : "move each element down past those less than it");
}

std::string extreme_note_in_words(std::string_view name) {
    return std::format(
        "A key function is not compiled: find the {} with a loop where the call is evaluated, "
        "which takes the key of each element once, in order, and keeps the first of equal keys, "
        "as {}() does.",
        name == "max" ? "largest" : "smallest", name);
}

// A value that the notes may read where the built-in read it once, before
// its loop: a constant (negated or not) or a name, which no call of the
// loop's can change.
bool reads_as_written(nb::handle value) {
    nb::handle read = value;
    if (is_ast(read, AstKind::UnaryOp) && is_ast(read.attr(ast_fields::op), AstKind::USub)) {
        read = read.attr(ast_fields::operand);
    }
    return is_ast(read, AstKind::Name) ||
           (is_ast(read, AstKind::Constant) && !read.attr(ast_fields::value).is_none());
}

// Whether `value`, a `default=` or a `start` of a built-in over elements of
// type `element`, is of the elements' type, so that the code that gives it
// where there are none gives what the built-in gives.
bool typed_as_elements(nb::handle value, const std::optional<nb::object>& element,
                       const ControlFlowContext& ctx) {
    if (!element) return false;
    std::optional<nb::object> type = known_type_of(value, ctx);
    std::optional<std::string> written = type ? annotation_text(*type) : std::nullopt;
    return written && written == annotation_text(*element);
}

// ... and reads as written where the code reads it, after its loop.
bool has_element_type(nb::handle value, const std::optional<nb::object>& element,
                      const ControlFlowContext& ctx) {
    return reads_as_written(value) && typed_as_elements(value, element, ctx);
}

// Whether `part`, of the function that `ctx` compiles, may make a world call
// (code of the user's that may leave one pending) where it is evaluated.
bool may_make_world_call(nb::handle part, const ControlFlowContext& ctx) {
    return first_world_reach(NoteRewrite::statements("PART", {{"PART", nb::borrow(part)}}), ctx)
        .has_value();
}

// `part` bound to `variable` by a line of its own onto `lines`, with
// sync_worlds() after it where it may make a world call: the code reads
// the values after it, and they may be what that world holds, as they are
// where Python evaluates the call.
void bind_delivered(nb::list& lines, nb::handle variable, nb::handle part, NoteRewrite& rewrite) {
    extend(lines, NoteRewrite::statements("VARIABLE = PART", {{"VARIABLE", nb::borrow(variable)},
                                                              {"PART", nb::borrow(part)}}));
    if (may_make_world_call(part, rewrite.context())) {
        extend(lines, NoteRewrite::statements("sync_worlds()"));
    }
}

// The words that say to call sync_worlds() after binding `part`, a part
// that the call evaluates before it walks the values, where that part may
// make a world call; nothing where it may not.
std::string delivered_after_binding(nb::handle part, const ControlFlowContext& ctx) {
    if (!may_make_world_call(part, ctx)) return "";
    return " Call sync_worlds() after that line: the values are walked after it, and a world "
           "call that it makes has run by then, as it has where Python evaluates the call.";
}

// The sentence on a default that does more than read a name or a constant,
// which the built-in evaluates before it walks the values, whether or not
// there are any; nothing for one that does not.
std::string default_evaluated_first(std::string_view name, nb::handle fallback,
                                    std::string_view written, const ControlFlowContext& ctx) {
    if (!fallback.is_valid() || reads_as_written(fallback)) return "";
    return std::format(
        " {}() evaluates '{}' before it walks the values, whether or not there are any: bind it "
        "to a variable first, and give the variable where there are none.{}",
        name, written, delivered_after_binding(fallback, ctx));
}

std::string default_note_in_words(std::string_view name, std::string_view values,
                                  nb::handle fallback, std::string_view fallback_written,
                                  const ControlFlowContext& ctx) {
    return std::format(
        "{0}() takes no default here: where the call is evaluated, give '{1}' where '{2}' holds "
        "no values, and else {0}() of a list of them.{3}",
        name, fallback_written, values,
        default_evaluated_first(name, fallback, fallback_written, ctx));
}

// The default of a call over a list read into a variable ahead of the
// code's loop, where it does more than read a name or a constant, as the
// built-in evaluates it before it walks the values: the line that binds it
// goes to `lines`, and the variable is what the code gives where there are
// none. (Values that loops collect are walked from the first iterable,
// which the call evaluated before the default: those notes give words.)
nb::object default_read_first(nb::handle fallback, nb::list& lines, NoteRewrite& rewrite) {
    if (reads_as_written(fallback)) return nb::borrow(fallback);
    nb::object variable = name_node(rewrite.names().take({"fallback", "given"}));
    bind_delivered(lines, variable, fallback, rewrite);
    return variable;
}

// The code of `max(xs, key=f)` and `min(xs, key=f)`, with `default=d`
// where `fallback` is given; `several` where the call compares its
// arguments (`max(a, b, key=f)`), which `iterable` lists.
std::optional<std::string> extreme_note(nb::handle node, std::string_view name, nb::handle iterable,
                                        const KeyWriter& key, const ControlFlowContext& ctx,
                                        nb::handle fallback = nb::handle(), bool several = false) {
    NoteRewrite rewrite(ctx, node);
    if (!rewrite.possible()) return std::nullopt;
    const bool largest = name == "max";
    const std::string item = element_name(key, node, rewrite);
    KeyNames names = key_names(key, rewrite);
    std::optional<nb::list> declarations = key_list_declarations(key, names);
    if (!declarations) return std::nullopt;
    std::optional<nb::object> element = walked_element_type(iterable, ctx);
    nb::list lines;
    nb::object chosen_from;
    std::string empty_what = "list";
    std::string differences;
    // The default as the code gives it: itself, or the variable it is read
    // into first.
    nb::object fallback_given = nb::borrow(fallback);
    if (is_collected(iterable, ctx)) {
        if (fallback.is_valid() && !reads_as_written(fallback)) return std::nullopt;
        const std::string items = rewrite.names().take({"items", "values"});
        std::optional<nb::object> element_type;
        std::optional<nb::list> collected = collecting_loops(
            iterable, items, item, rewrite,
            [&] { return key_appends(key, names, item, element, rewrite); }, element_type,
            differences);
        if (!collected) return std::nullopt;
        extend(lines, *declarations);
        extend(lines, *collected);
        chosen_from = name_node(items);
        empty_what = is_range_call(iterable).is_range ? "range"
                     : is_ast(iterable, AstKind::GeneratorExp) ? "generator"
                                                               : "slice";
    } else {
        std::optional<nb::object> type = known_type_of(iterable, ctx);
        if (type && !is_list(*type)) return std::nullopt;
        chosen_from = nb::borrow(iterable);
        if (!reads_without_effects(iterable)) {
            chosen_from = name_node(rewrite.names().take({"items", "values"}));
            bind_delivered(lines, chosen_from, iterable, rewrite);
        }
        if (fallback.is_valid()) fallback_given = default_read_first(fallback, lines, rewrite);
        std::optional<nb::list> appends = key_appends(key, names, item, element, rewrite);
        if (!appends) return std::nullopt;
        extend(lines, *declarations);
        nb::list loop = NoteRewrite::statements(
            "for ITEM in ITEMS:\n    pass", {{"ITEM", name_node(item)}, {"ITEMS", chosen_from}});
        nb::object(loop[0]).attr(ast_fields::body) = *appends;
        extend(lines, loop);
    }
    const std::string best = rewrite.names().take({"best", "chosen"});
    const std::string j = rewrite.names().take({"j", "m"});
    CodeParts parts{{"BEST", name_node(best)}, {"J", name_node(j)}};
    parts.emplace_back("BEATS", compared_in_order(names_at(names.lists, name_node(j)),
                                                  names_at(names.lists, name_node(best)),
                                                  largest ? ">" : "<"));
    parts.emplace_back("KEYS", name_node(names.lists[0]));
    extend(lines, NoteRewrite::statements("BEST = 0\n"
                                          "for J in range(1, len(KEYS)):\n"
                                          "    if BEATS:\n"
                                          "        BEST = J",
                                          parts));
    CodeParts chosen{
        {"ITEMS", chosen_from}, {"BEST", name_node(best)}, {"KEYS", name_node(names.lists[0])}};
    if (fallback.is_valid()) chosen.emplace_back("FALLBACK", fallback_given);
    std::optional<PlacedCode> placed = rewrite.replace(
        NoteRewrite::expression(
            fallback.is_valid() ? "ITEMS[BEST] if len(KEYS) > 0 else FALLBACK" : "ITEMS[BEST]",
            chosen),
        lines);
    if (!placed) return std::nullopt;
    const std::string empty =
        fallback.is_valid() || several
            ? std::string()
            : std::format(
                  "\nWhere the {} is empty, it raises IndexError where {}() raises "
                  "ValueError.",
                  empty_what, name);
    return std::format(
        "A key function is not compiled: find the {} with a loop that takes the key of each "
        "{} once, in order, and keeps the first of equal keys, as {}() does. {}{}{}{}",
        largest ? "largest" : "smallest", several ? "argument" : "element", name, placed->text(),
        differences, empty,
        key.part_count > 1 && has_float_part(key)
            ? "\nWhere a part of a key is NaN, the first parts that differ can differ from those "
              "that the built-in finds."
            : "");
}

// The code of `max(xs, default=d)` and `min(xs, default=d)`: the built-in
// of a list of the values where it holds some, the default where it holds
// none.
std::optional<std::string> extreme_default_note(nb::handle node, std::string_view name,
                                                nb::handle iterable, nb::handle fallback,
                                                const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    if (!rewrite.possible()) return std::nullopt;
    std::optional<nb::object> element = walked_element_type(iterable, ctx);
    if (!element || !is_scalar_numeric(*element) || !typed_as_elements(fallback, element, ctx)) {
        return std::nullopt;
    }
    nb::list lines;
    nb::object values = nb::borrow(iterable);
    nb::object fallback_given = nb::borrow(fallback);
    std::string differences;
    if (is_collected(iterable, ctx)) {
        if (!reads_as_written(fallback)) return std::nullopt;
        const std::string items = rewrite.names().take({"values", "items"});
        const std::string item = rewrite.names().take({"item", "element"});
        std::optional<nb::object> element_type;
        std::optional<nb::list> collected = collecting_loops(
            iterable, items, item, rewrite, [] { return std::optional<nb::list>(nb::list()); },
            element_type, differences);
        if (!collected) return std::nullopt;
        extend(lines, *collected);
        values = name_node(items);
    } else {
        std::optional<nb::object> type = known_type_of(iterable, ctx);
        if (!type || !is_list(*type)) return std::nullopt;
        if (!reads_without_effects(iterable)) {
            values = name_node(rewrite.names().take({"values", "items"}));
            bind_delivered(lines, values, iterable, rewrite);
        }
        fallback_given = default_read_first(fallback, lines, rewrite);
    }
    std::optional<PlacedCode> placed = rewrite.replace(
        NoteRewrite::expression(std::format("{}(VALUES) if len(VALUES) > 0 else FALLBACK", name),
                                {{"VALUES", values}, {"FALLBACK", fallback_given}}),
        lines);
    if (!placed) return std::nullopt;
    std::string use = placed->has_lines() ? placed->text() : placed->use_sentence() + ".";
    if (!placed->has_lines()) use[0] = 'U';
    return std::format(
        "{}() takes no default here: give the default where there are no values. {}{}", name, use,
        differences);
}

// The code of `sorted(xs, key=f, reverse=...)`.
std::optional<std::string> sorted_note(nb::handle node, nb::handle iterable, const KeyWriter& key,
                                       const Direction& direction, const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    if (!rewrite.possible()) return std::nullopt;
    std::optional<nb::object> type = known_type_of(iterable, ctx);
    const bool collected = is_collected(iterable, ctx);
    if (!collected && type && !is_list(*type)) return std::nullopt;
    const std::string result = rewrite.names().take({"result", "ordered"});
    const std::string item = element_name(key, node, rewrite);
    KeyNames names;
    nb::list lines;
    std::optional<nb::object> element = walked_element_type(iterable, ctx);
    std::string differences;
    if (collected) {
        std::optional<nb::object> element_type;
        std::optional<nb::list> collecting = collecting_loops(
            iterable, result, item, rewrite, [] { return std::optional<nb::list>(nb::list()); },
            element_type, differences);
        if (!collecting) return std::nullopt;
        element = element_type;
        extend(lines, *collecting);
    } else {
        extend(lines, NoteRewrite::statements(
                          "RESULT = ITERABLE.copy()",
                          {{"RESULT", name_node(result)}, {"ITERABLE", nb::borrow(iterable)}}));
    }
    if (key.present) {
        names = key_names(key, rewrite);
        std::optional<nb::list> declarations = key_list_declarations(key, names);
        std::optional<nb::list> appends = key_appends(key, names, item, element, rewrite);
        if (!declarations || !appends) return std::nullopt;
        extend(lines, *declarations);
        nb::list loop = NoteRewrite::statements(
            "for ITEM in RESULT:\n    pass", {{"ITEM", name_node(item)}, {"RESULT", name_node(result)}});
        nb::object(loop[0]).attr(ast_fields::body) = *appends;
        extend(lines, loop);
    }
    extend(lines, insertion_sort(result, key, names, direction, item, rewrite));
    std::optional<PlacedCode> placed = rewrite.replace(name_node(result), lines);
    if (!placed) return std::nullopt;
    return std::format(
        "{} is not compiled: sort a copy with a loop, an insertion sort{}, which keeps elements "
        "of equal keys in their order, as sorted() does. {}{}{}",
        sort_subject(key.present, direction.flag.is_valid()),
        key.present ? " by the keys taken once per element, in order" : "", placed->text(),
        differences, nan_caveat(key, element, key.present));
}

}  // namespace

std::optional<std::string> array_extreme_note(nb::handle node, std::string_view name,
                                              nb::handle array_type,
                                              const ControlFlowContext& ctx) {
    if (!is_scalar_ndarray(array_type) || ndarray_rank(array_type) != 1) return std::nullopt;
    const std::string dtype = ndarray_dtype(array_type);
    if (dtype != "float64" && dtype != "int64") return std::nullopt;
    std::optional<PlainCall> call = plain_call(node);
    if (!call || call->positional.size() != 1 || !call->keywords.empty()) return std::nullopt;
    NoteRewrite rewrite(ctx, node);
    const std::string method = std::format("ARRAY.{}()", name);
    std::optional<PlacedCode> placed =
        rewrite.replace(NoteRewrite::expression(method, {{"ARRAY", call->positional[0]}}));
    if (!placed) return std::nullopt;
    std::string note = std::format(
        "Compiled code takes the {0} of an array by the array's own method: {1}. Of an empty "
        "array, both raise ValueError.",
        name, placed->use_sentence());
    if (dtype == "float64") {
        note += std::format(
            " Where the array holds a NaN, the method gives nan, where {0}() gives what its "
            "comparisons in the order of the elements leave; and where the {1} stands as both "
            "0.0 and -0.0, the method may give either, where {0}() gives the first.",
            name, name == "max" ? "largest value" : "smallest value");
    }
    return note;
}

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
    constexpr std::string_view lead = "'round' takes only the number here.";
    std::optional<nb::object> type = known_type_of(number, ctx);
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(digits);
    const bool literal = constant && constant->kind == DefaultKind::int_literal;
    const std::int64_t count = literal ? integer_of(constant->value) : -1;
    const std::string differs =
        "it can differ from round(x, n) in the last digit kept where x, written in decimal, ends "
        "in a 5 right after it, and in its last digits where |x| times 10**n is 2**52 or more, "
        "since round(x, n) rounds the decimal value and the scaled value is itself rounded; it "
        "raises OverflowError for inf and where |x| times 10**n overflows (|x| past about "
        "1.8e308 / 10**n), and ValueError for nan, where round(x, n) gives x; and where the "
        "result is zero, it gives 0.0 where round(x, n) keeps the sign of a negative x as -0.0";
    NoteRewrite rewrite(ctx, node);
    if (type && is_scalar_int_or_bool(*type) && literal && count >= 0) {
        std::optional<PlacedCode> placed = rewrite.replace(NoteRewrite::expression("X", {{"X", number}}));
        if (placed) {
            return std::format("{} Of an int, '{}' is the int itself: {}.", lead, placed->written,
                               placed->use_sentence());
        }
    }
    if (type && is_scalar_float(*type) && literal && count == 0) {
        std::optional<PlacedCode> placed =
            rewrite.replace(NoteRewrite::expression("float(round(X))", {{"X", number}}));
        if (placed) {
            std::string use = placed->use_sentence();
            use[0] = 'U';
            return std::format(
                "{} {}; it gives the same, but raises OverflowError for inf and ValueError for "
                "nan, where round(x, 0) gives them, and gives 0.0 where round(x, 0) keeps the sign "
                "of a negative number as -0.0.",
                lead, use);
        }
    }
    nb::object scale = NoteRewrite::expression(
        literal && count >= 1 && count <= 15 ? "1" + std::string(static_cast<std::size_t>(count), '0')
                                             : "100");
    nb::object scaled =
        NoteRewrite::expression("round(X * SCALE) / SCALE", {{"X", number}, {"SCALE", scale}});
    if (type && is_scalar_float(*type) && literal && count >= 1 && count <= 15) {
        std::optional<PlacedCode> placed = rewrite.replace(scaled);
        if (placed) {
            std::string use = placed->use_sentence();
            use[0] = 'U';
            return std::format(
                "{} {}: it rounds the scaled value half to even; {}{}.", lead, use, differs,
                count == 2 ? " (round(2.675, 2) gives 2.67, since 2.675 is stored a little below "
                             "it; round(2.675 * 100) / 100 gives 2.68)"
                           : "");
        }
    }
    // The user's own number in words, where no code fits.
    const std::string x = rewrite.written(number);
    // The scaled value written around the user's own text, in parentheses
    // where it is more than a name, a field or a call.
    const std::string operand = reads_without_effects(number) || is_ast(number, AstKind::Call)
                                    ? x
                                    : std::format("({})", x);
    if (literal && count >= 1 && count <= 15) {
        const std::string power = "1" + std::string(static_cast<std::size_t>(count), '0');
        return std::format(
            "{} For a float, round the scaled value: 'round({} * {}) / {}' rounds '{}' to {} "
            "digits; {}. Of an int, round(x, n) with n of 0 or more is the int itself.",
            lead, operand, power, power, x, count, differs);
    }
    return std::format(
        "{} For a float x and n from 0 to 15 digits, round the scaled value, as 'round({} * 100) "
        "/ 100' keeps two digits of '{}'; {}. Of an int, round(x, n) with n of 0 or more is the "
        "int itself.",
        lead, operand, x, differs);
}

std::optional<std::string> key_function_note(nb::handle node, std::string_view name,
                                             const ControlFlowContext& ctx) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call || call->positional.empty()) return std::nullopt;
    nb::object key;
    nb::object reverse;
    nb::object fallback;
    for (const auto& [keyword, value] : call->keywords) {
        if (keyword == "key") {
            key = value;
        } else if (keyword == "reverse" && name == "sorted") {
            reverse = value;
        } else if (keyword == "default" && name != "sorted") {
            fallback = value;
        } else {
            return std::nullopt;
        }
    }
    // Several values that max() or min() compares by a key: the loop walks a
    // list of them, made in their order.
    const bool several = call->positional.size() > 1;
    if (several && (name == "sorted" || !key.is_valid() || fallback.is_valid())) {
        return std::nullopt;
    }
    nb::object iterable = call->positional[0];
    if (several) {
        nb::list values;
        for (const nb::object& value : call->positional) values.append(value);
        iterable = NoteRewrite::expression("[VALUE]", {{"VALUE", values[0]}});
        iterable.attr(ast_fields::elts) = values;
    }
    std::optional<Direction> direction = Direction{};
    if (reverse.is_valid()) direction = direction_of(reverse, ctx);
    std::optional<KeyWriter> key_of = key_writer(key, walked_element_type(iterable, ctx), ctx);
    if (!key_of || !direction) {
        if (name == "sorted") {
            return sort_note_in_words(!key_of || key_of->present, "a copy", reverse.is_valid());
        }
        return extreme_note_in_words(name);
    }
    if (name != "sorted") {
        if (!key_of->present) {
            if (!fallback.is_valid()) return std::nullopt;
            if (std::optional<std::string> note =
                    extreme_default_note(node, name, iterable, fallback, ctx)) {
                return note;
            }
            NoteRewrite rewrite(ctx, node);
            return default_note_in_words(name, rewrite.written(iterable), fallback,
                                         rewrite.written(fallback), ctx);
        }
        if (!fallback.is_valid() ||
            typed_as_elements(fallback, walked_element_type(iterable, ctx), ctx)) {
            if (std::optional<std::string> note =
                    extreme_note(node, name, iterable, *key_of, ctx, fallback, several)) {
                return note;
            }
        }
        return extreme_note_in_words(name) +
               default_evaluated_first(
                   name, fallback,
                   fallback.is_valid() ? NoteRewrite(ctx, node).written(fallback) : std::string(),
                   ctx);
    }
    if (!key_of->present && !direction->reversed()) return std::nullopt;
    if (std::optional<std::string> note = sorted_note(node, iterable, *key_of, *direction, ctx)) {
        return note;
    }
    return sort_note_in_words(key_of->present, "a copy", direction->flag.is_valid());
}

std::optional<std::string> sum_start_note(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call) return std::nullopt;
    nb::object values;
    nb::object start;
    if (call->positional.size() == 2 && call->keywords.empty()) {
        values = call->positional[0];
        start = call->positional[1];
    } else if (call->positional.size() == 1 && call->keywords.size() == 1 &&
               call->keywords[0].first == "start") {
        values = call->positional[0];
        start = call->keywords[0].second;
    } else {
        return std::nullopt;
    }
    NoteRewrite rewrite(ctx, node);
    const std::string words = std::format(
        "'sum' takes only the values here: where the call is evaluated, add the values of '{}' "
        "to '{}' with a loop, from the start, for ints; for floats, collect the start and then "
        "the values in a list and take sum() of it, which gives sum()'s own result.{}",
        rewrite.written(values), rewrite.written(start),
        may_make_world_call(start, ctx)
            ? " Take the start by a line of its own, and call sync_worlds() after it: the values "
              "are walked after it, and a world call that it makes has run by then, as it has "
              "where Python evaluates the call."
            : "");
    std::optional<nb::object> element = walked_element_type(values, ctx);
    const bool generator = is_ast(values, AstKind::GeneratorExp);
    if (!rewrite.possible() || !element || !has_element_type(start, element, ctx) ||
        !(is_scalar_int(*element) || is_scalar_float(*element)) ||
        (!generator && is_collected(values, ctx))) {
        return words;
    }
    if (!generator) {
        std::optional<nb::object> type = known_type_of(values, ctx);
        if (!type || !is_list(*type)) return words;
    }
    const bool floats = is_scalar_float(*element);
    std::optional<PlacedCode> placed;
    std::string differences;
    if (!floats && !generator) {
        // Of ints, the start and the list's sum add up exactly as sum() adds.
        placed = rewrite.replace(
            NoteRewrite::expression("START + sum(VALUES)", {{"START", start}, {"VALUES", values}}));
    } else {
        const std::string total = rewrite.names().take(
            floats ? std::initializer_list<std::string_view>{"values", "collected"}
                   : std::initializer_list<std::string_view>{"total", "running"});
        CodeParts parts{{"TOTAL", name_node(total)}, {"START", start}};
        nb::list lines = NoteRewrite::statements(
            floats ? "TOTAL: list[float] = [START]" : "TOTAL = START", parts);
        if (generator) {
            std::optional<ClauseLoops> loops = clause_loops(values, rewrite, [&](nb::handle value) {
                return NoteRewrite::statements(
                    floats ? "TOTAL.append(VALUE)" : "TOTAL += VALUE",
                    {{"TOTAL", name_node(total)}, {"VALUE", nb::borrow(value)}});
            });
            if (!loops) return words;
            extend(lines, loops->statements);
            differences = loops->differences;
        } else {
            extend(lines,
                   NoteRewrite::statements("TOTAL.extend(VALUES)",
                                           {{"TOTAL", name_node(total)}, {"VALUES", values}}));
        }
        placed =
            rewrite.replace(NoteRewrite::expression(floats ? "sum(TOTAL)" : "TOTAL", parts), lines);
    }
    if (!placed) return words;
    std::string use = placed->has_lines() ? placed->text() : placed->use_sentence() + ".";
    if (!placed->has_lines()) use[0] = 'U';
    // sum() adds the values to a start of -0.0 itself, where the list's sum
    // adds it to 0.
    nb::handle literal = start;
    if (is_ast(literal, AstKind::UnaryOp)) literal = literal.attr(ast_fields::operand);
    const bool may_be_negative_zero =
        !is_ast(literal, AstKind::Constant) ||
        (literal.is(start) ? false : !truth_of(literal.attr(ast_fields::value)));
    return std::format(
        "'sum' takes only the values here: {} {}{}{}",
        floats ? "collect the start and then the values in a list and take its sum, which adds "
                 "them as sum() adds them to the start."
               : "add the values to the start.",
        use, differences,
        floats && may_be_negative_zero
            ? "\nWhere the start is -0.0 and every value is -0.0, or there is none, it gives 0.0 "
              "where sum() gives -0.0."
            : "");
}

std::optional<std::string> sort_method_note(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<PlainCall> call = plain_call(node);
    if (!call || !call->positional.empty()) return std::nullopt;
    nb::object key;
    nb::object reverse;
    for (const auto& [keyword, value] : call->keywords) {
        if (keyword == "key") {
            key = value;
        } else if (keyword == "reverse") {
            reverse = value;
        } else {
            return std::nullopt;
        }
    }
    nb::object list_node = node.attr(ast_fields::func).attr(ast_fields::value);
    std::optional<nb::object> element = known_element_type_of(list_node, ctx);
    std::optional<KeyWriter> key_of = key_writer(key, element, ctx);
    std::optional<Direction> direction = Direction{};
    if (reverse.is_valid()) direction = direction_of(reverse, ctx);
    if (!key_of || !direction) {
        return sort_note_in_words(!key_of || key_of->present, "the list in place",
                                  reverse.is_valid());
    }
    if (!key_of->present && !direction->reversed()) return std::nullopt;
    const std::string words =
        sort_note_in_words(key_of->present, "the list in place", direction->flag.is_valid());
    NoteRewrite rewrite(ctx, node);
    if (!rewrite.possible()) return words;
    nb::list lines;
    std::string list;
    if (reads_without_effects(list_node)) {
        // The list's own name, or a name bound to it where it is a field.
        if (is_ast(list_node, AstKind::Name)) {
            list = text_of(list_node.attr(ast_fields::id));
        }
    }
    if (list.empty()) {
        list = rewrite.names().take({"items", "values"});
        extend(lines, NoteRewrite::statements(
                          "ITEMS = LIST", {{"ITEMS", name_node(list)}, {"LIST", list_node}}));
    }
    const std::string item = element_name(*key_of, node, rewrite);
    KeyNames names;
    if (key_of->present) {
        names = key_names(*key_of, rewrite);
        std::optional<nb::list> declarations = key_list_declarations(*key_of, names);
        std::optional<nb::list> appends = key_appends(*key_of, names, item, element, rewrite);
        if (!declarations || !appends) return words;
        extend(lines, *declarations);
        nb::list loop = NoteRewrite::statements(
            "for ITEM in LIST:\n    pass", {{"ITEM", name_node(item)}, {"LIST", name_node(list)}});
        nb::object(loop[0]).attr(ast_fields::body) = *appends;
        extend(lines, loop);
    }
    extend(lines, insertion_sort(list, *key_of, names, *direction, item, rewrite));
    std::optional<PlacedCode> placed = rewrite.replace_statement(lines);
    if (!placed) return words;
    return std::format(
        "{} is not compiled: sort the list in place with a loop, an insertion sort{}, which keeps "
        "elements of equal keys in their order, as list.sort does. {}{}",
        sort_subject(key_of->present, direction->flag.is_valid()),
        key_of->present ? " by the keys taken once per element, in order" : "", placed->text(),
        nan_caveat(*key_of, element, key_of->present));
}

}  // namespace tarnivex::interpreter

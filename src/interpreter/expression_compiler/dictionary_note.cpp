// The list that a dictionary's note writes in its place. Only a display
// whose keys are every index of a list once, as plain ints or as the members
// of one enum numbered from 1, becomes a list; the values keep their code and
// are put in the order of their keys.
#include "interpreter/expression_compiler/dictionary_note.hpp"

#include <algorithm>
#include <cstdint>
#include <format>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kWords =
    "A list is indexed by an Int, never by an enum member or another key: keep the values in a "
    "list and index it with an Int (with 'int(m.value) - 1' for a member 'm' of an enum whose "
    "values are 1 to n), or write a function that returns the value of each key with 'if' "
    "statements.";

// What the display's keys are, where they index a list: the position of
// each key (the key of each position once), and the enum class of the keys
// where they are its members.
struct KeyedPositions {
    std::vector<std::int64_t> position_of_key;
    nb::object enum_class;  // None for plain ints
};

std::optional<std::int64_t> int_constant(nb::handle key) {
    if (!is_ast(key, AstKind::Constant)) return std::nullopt;
    nb::object value = key.attr(ast_fields::value);
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) return std::nullopt;
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0) return std::nullopt;
    return number;
}

// The positions of `keys`: the ints 0 to n - 1, or the members of one enum
// whose values are the ints 1 to n, each once and all of them.
std::optional<KeyedPositions> keyed_positions(nb::handle keys, const ControlFlowContext& ctx) {
    KeyedPositions found{.position_of_key = {}, .enum_class = nb::none()};
    for (nb::handle key : keys) {
        if (key.is_none()) return std::nullopt;  // a `**` entry
        if (std::optional<std::int64_t> number = int_constant(key)) {
            if (!found.enum_class.is_none()) return std::nullopt;
            found.position_of_key.push_back(*number);
            continue;
        }
        std::optional<QualifiedName> name = extract_qualified_name(key);
        if (!name) return std::nullopt;
        nb::object member = try_resolve_name_to_object(name->qualified_name, ctx);
        if (!nb::isinstance(member, typing_objects().enum_base)) return std::nullopt;
        nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(member.ptr()));
        if (found.enum_class.is_none()) {
            if (!found.position_of_key.empty()) return std::nullopt;
            found.enum_class = nb::borrow(cls);
        } else if (!found.enum_class.is(cls)) {
            return std::nullopt;
        }
        nb::object value = member.attr("value");
        if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) return std::nullopt;
        found.position_of_key.push_back(integer_of(value) - 1);
    }
    const std::int64_t count = static_cast<std::int64_t>(found.position_of_key.size());
    if (count == 0) return std::nullopt;
    if (!found.enum_class.is_none() &&
        count != static_cast<std::int64_t>(nb::len(nb::list(nb::iter(found.enum_class))))) {
        return std::nullopt;
    }
    std::vector<std::int64_t> sorted = found.position_of_key;
    std::ranges::sort(sorted);
    for (std::int64_t i = 0; i < count; ++i) {
        if (sorted[static_cast<std::size_t>(i)] != i) return std::nullopt;
    }
    return found;
}

// The first read `name[key]` in the function, where the dictionary is bound
// to `name`.
std::optional<nb::object> first_read_of(nb::handle function_tree, const std::string& name) {
    if (function_tree.is_none()) return std::nullopt;
    for (const nb::object& node : walk_nodes(function_tree)) {
        if (!is_ast(node, AstKind::Subscript)) continue;
        nb::object base = node.attr(ast_fields::value);
        if (is_ast(base, AstKind::Name) && text_of(base.attr(ast_fields::id)) == name) {
            return node;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string dictionary_note(nb::handle node, const ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Dict)) return std::string(kWords);
    std::optional<KeyedPositions> keyed = keyed_positions(node.attr(ast_fields::keys), ctx);
    if (!keyed) return std::string(kWords);

    nb::list values = nb::borrow<nb::list>(node.attr(ast_fields::values));
    // The list puts the values in the order of their keys: plain Python
    // evaluates them in the order written, which differs only for values
    // with effects.
    if (!std::ranges::is_sorted(keyed->position_of_key)) {
        for (nb::handle value : values) {
            if (!reads_without_effects(value)) return std::string(kWords);
        }
    }
    std::vector<std::string> in_order(keyed->position_of_key.size());
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        in_order[static_cast<std::size_t>(keyed->position_of_key[i])] = code_of(values[i]);
    }
    std::string display = "[";
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        display += (i == 0 ? "" : ", ") + in_order[i];
    }
    display += "]";

    // The variable that a plain or annotated assignment of the display sets.
    std::optional<std::string> variable;
    if (!ctx.function_tree.is_none()) {
        if (std::optional<nb::object> statement = parent_node(ctx.function_tree, node)) {
            nb::object target;
            if (is_ast(*statement, AstKind::Assign) &&
                nb::len(nb::object(statement->attr(ast_fields::targets))) == 1) {
                target = statement->attr(ast_fields::targets)[0];
            } else if (is_ast(*statement, AstKind::AnnAssign)) {
                target = statement->attr(ast_fields::target);
            }
            if (target.is_valid() && is_ast(target, AstKind::Name)) {
                variable = text_of(target.attr(ast_fields::id));
            }
        }
    }
    const std::string code = variable ? std::format("{} = {}", *variable, display) : display;
    std::optional<nb::object> read;
    if (variable) read = first_read_of(ctx.function_tree, *variable);

    if (keyed->enum_class.is_none()) {
        // The list and the dictionary agree on the keys the display holds;
        // the note says where they part.
        // Without a variable, the list is named as a user would bind it.
        const std::string list = variable.value_or("xs");
        return std::format(
            "A list is indexed by an Int, and the keys are the Ints 0 to {0}: keep the values in "
            "a list in the order of their keys, which is read with the same index:{1}\n"
            "It differs from the dictionary at a key the dictionary does not hold: a negative "
            "index reads the list from its end and one past it raises IndexError, where the "
            "dictionary raises KeyError for both. A key added later must be the next index, "
            "added with '{2}.append(v)', and '{2}.get(k, d)' is written '{2}[k] if 0 <= k and k "
            "< len({2}) else d'{3}.",
            in_order.size() - 1, code_block({code}), list,
            variable ? "" : " (for the list bound to 'xs')");
    }
    const std::string enum_name = text_attr(keyed->enum_class, "__name__");
    std::string reading;
    if (read) {
        nb::object key = read->attr(ast_fields::slice);
        const std::string written = code_of(key);
        const bool bare = is_ast(key, AstKind::Name) || is_ast(key, AstKind::Attribute) ||
                          is_ast(key, AstKind::Call) || is_ast(key, AstKind::Subscript);
        reading = std::format("'{0}[int({1}.value) - 1]' in place of '{0}[{2}]'", *variable,
                              bare ? written : "(" + written + ")", written);
    } else {
        reading = "'int(m.value) - 1' as the index for a member 'm'";
    }
    return std::format(
        "A list is indexed by an Int, never by an enum member, and the members of '{0}' have the "
        "values 1 to {1}: keep the values in a list in the order of those values:{2}\n"
        "and read it with {3}. Or write a function that returns the value of each member with "
        "'if' statements.",
        enum_name, in_order.size(), code_block({code}), reading);
}

}  // namespace tarnivex::interpreter

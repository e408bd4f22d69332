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
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kWords =
    "The list that the message offers is read at an int, for an enum at its member's number: "
    "keep the values in a list and index it with an int (with 'int(m.value) - 1' for a member "
    "'m' of an enum whose values are 1 to n), or write a function that returns the value of "
    "each key with 'if' statements.";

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

// The builtin `len` called with `node` alone.
bool is_len_of(nb::handle call, nb::handle node, const ControlFlowContext& ctx) {
    if (!is_ast(call, AstKind::Call) || nb::len(nb::object(call.attr(ast_fields::keywords))) != 0) {
        return false;
    }
    nb::list arguments(call.attr(ast_fields::args));
    nb::object callee = call.attr(ast_fields::func);
    static const nb::handle builtin_len = process_lifetime_attr("builtins", "len");
    return nb::len(arguments) == 1 && arguments[0].is(node) && is_ast(callee, AstKind::Name) &&
           try_resolve_name_to_object(text_of(callee.attr(ast_fields::id)), ctx).is(builtin_len);
}

// The key and the default of `holder.get(k, d)`, where `holder` is the call
// and `read` the dictionary it is called on.
std::optional<std::pair<nb::object, nb::object>> get_call(nb::handle holder, nb::handle read,
                                                          const ControlFlowContext& ctx) {
    if (!is_ast(holder, AstKind::Attribute) || !holder.attr(ast_fields::value).is(read) ||
        text_of(holder.attr(ast_fields::attr)) != "get") {
        return std::nullopt;
    }
    std::optional<nb::object> call = parent_node(ctx.function_tree, holder);
    if (!call || !is_ast(*call, AstKind::Call) || !call->attr(ast_fields::func).is(holder) ||
        nb::len(nb::object(call->attr(ast_fields::keywords))) != 0) {
        return std::nullopt;
    }
    nb::list arguments(call->attr(ast_fields::args));
    if (nb::len(arguments) != 2 || is_ast(arguments[0], AstKind::Starred) ||
        is_ast(arguments[1], AstKind::Starred)) {
        return std::nullopt;
    }
    return std::pair{nb::object(arguments[0]), nb::object(arguments[1])};
}

// How the list stands in for the dictionary at a read of it, `list` (a node
// of the list: its variable, or the display): the index that a key is read
// at, and the code of `.get(k, d)`.
struct ListReads {
    bool by_member = false;  // keyed by an enum's members, read at `int(k.value) - 1`
    std::int64_t count = 0;  // the keys, one per element

    // Whether a store at `key` keeps to the elements the list holds: any
    // member, where every member is a key; an int only where it is a key
    // the display holds, written as a constant, or an Int modulo such a
    // constant (`n % 2`, which Python's `%` keeps from 0 to 1 whatever the
    // sign of `n`). At any other key the dictionary would gain an entry
    // where the list raises IndexError.
    bool stores_in_place(nb::handle key, const ControlFlowContext& ctx) const {
        if (by_member) return true;
        if (std::optional<std::int64_t> index = int_constant(key)) {
            return *index >= 0 && *index < count;
        }
        if (!is_ast(key, AstKind::BinOp) || !is_ast(key.attr(ast_fields::op), AstKind::Mod)) {
            return false;
        }
        std::optional<std::int64_t> divisor = int_constant(key.attr(ast_fields::right));
        std::optional<nb::object> dividend = known_type_of(key.attr(ast_fields::left), ctx);
        return divisor && *divisor >= 1 && *divisor <= count && dividend &&
               is_scalar_int(*dividend);
    }

    nb::object index(nb::handle key) const {
        if (!by_member) return nb::borrow(key);
        return NoteRewrite::expression("int(KEY.value) - 1", {{"KEY", nb::borrow(key)}});
    }
    nb::object subscript(nb::handle list, nb::handle key, nb::handle context) const {
        nb::object read = NoteRewrite::expression(
            "LIST[INDEX]", {{"LIST", nb::borrow(list)}, {"INDEX", index(key)}});
        read.attr("ctx") = context;
        return read;
    }
    // `.get(key, fallback)`, where every member is a key, or the key's
    // index is tested; nothing where the rewrite would evaluate the key
    // again or the default where Python does not (or not where it does).
    std::optional<nb::object> got(nb::handle list, nb::handle key, nb::handle fallback) const {
        if (!reads_without_effects(fallback)) return std::nullopt;
        if (by_member) {
            static const nb::handle load = process_lifetime_attr("ast", "Load");
            return subscript(list, key, load());
        }
        if (!reads_without_effects(key)) return std::nullopt;
        return NoteRewrite::expression("LIST[KEY] if 0 <= KEY and KEY < len(LIST) else FALLBACK",
                                       {{"LIST", nb::borrow(list)},
                                        {"KEY", nb::borrow(key)},
                                        {"FALLBACK", nb::borrow(fallback)}});
    }
};

// The rewrite of the reads of `variable`, which the statement `statement`
// assigns the dictionary to, as reads of the list: each `variable[k]`, and
// `variable.get(k, d)`; `len(variable)` as it stands. False where the
// function does anything else with the variable (a store at a key that the
// list does not hold among them), or assigns it again.
bool rewrite_reads(nb::handle statement, const std::string& variable, const ListReads& reads,
                   NoteRewrite& rewrite, const ControlFlowContext& ctx) {
    for (const nb::object& node : walk_nodes(ctx.function_tree)) {
        if (is_ast(node, AstKind::arg) && text_of(node.attr(ast_fields::arg)) == variable) {
            return false;
        }
        if (!is_ast(node, AstKind::Name) || text_of(node.attr(ast_fields::id)) != variable) {
            continue;
        }
        std::optional<nb::object> holder = parent_node(ctx.function_tree, node);
        if (!holder) return false;
        if (holder->is(statement)) continue;
        if (is_ast(node.attr(ast_fields::ctx), AstKind::Store)) return false;
        if (is_ast(*holder, AstKind::Subscript) && holder->attr(ast_fields::value).is(node)) {
            if (!is_ast(holder->attr(ast_fields::ctx), AstKind::Load) &&
                !(is_ast(holder->attr(ast_fields::ctx), AstKind::Store) &&
                  reads.stores_in_place(holder->attr(ast_fields::slice), ctx))) {
                return false;
            }
            if (reads.by_member) {
                rewrite.also_replace(*holder, reads.subscript(node, holder->attr(ast_fields::slice),
                                                              holder->attr(ast_fields::ctx)));
            }
            continue;
        }
        if (is_len_of(*holder, node, ctx)) continue;
        std::optional<std::pair<nb::object, nb::object>> get = get_call(*holder, node, ctx);
        if (!get) return false;
        std::optional<nb::object> got = reads.got(node, get->first, get->second);
        if (!got) return false;
        rewrite.also_replace(*parent_node(ctx.function_tree, *holder), *got);
    }
    return true;
}

// The rewrite that puts the list `list` in place of the display `node`:
// where it is assigned to a variable (a plain name, or one annotated
// `dict[K, V]`, which becomes `list[V]`), with the reads of the variable
// rewritten; where the display is read at once, that read. Nothing
// elsewhere.
std::optional<PlacedCode> list_in_place(nb::handle node, nb::handle list, const ListReads& reads,
                                        const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> holder = parent_node(ctx.function_tree, node);
    if (!holder) return std::nullopt;
    if (is_ast(*holder, AstKind::Subscript) && holder->attr(ast_fields::value).is(node)) {
        if (!reads.by_member) return NoteRewrite(ctx, node).replace(list);
        return NoteRewrite(ctx, *holder)
            .replace(reads.subscript(list, holder->attr(ast_fields::slice),
                                     holder->attr(ast_fields::ctx)));
    }
    if (std::optional<std::pair<nb::object, nb::object>> get = get_call(*holder, node, ctx)) {
        nb::object call = *parent_node(ctx.function_tree, *holder);
        NoteRewrite rewrite(ctx, call);
        if (reads.by_member) {
            std::optional<nb::object> got = reads.got(list, get->first, get->second);
            if (!got) return std::nullopt;
            return rewrite.replace(*got);
        }
        nb::object values = NoteRewrite::name(rewrite.names().take({"values", "listed"}));
        std::optional<nb::object> got = reads.got(values, get->first, get->second);
        if (!got) return std::nullopt;
        return rewrite.replace(
            *got, NoteRewrite::statements("VALUES = LIST",
                                          {{"VALUES", values}, {"LIST", nb::borrow(list)}}));
    }
    nb::object target;
    if (is_ast(*holder, AstKind::Assign) &&
        nb::len(nb::object(holder->attr(ast_fields::targets))) == 1) {
        target = holder->attr(ast_fields::targets)[0];
    } else if (is_ast(*holder, AstKind::AnnAssign) && holder->attr(ast_fields::value).is(node)) {
        target = holder->attr(ast_fields::target);
    }
    if (!target.is_valid() || !is_ast(target, AstKind::Name)) return std::nullopt;
    NoteRewrite rewrite(ctx, node);
    if (is_ast(*holder, AstKind::AnnAssign)) {
        nb::object annotation = holder->attr(ast_fields::annotation);
        if (!is_ast(annotation, AstKind::Subscript)) return std::nullopt;
        nb::object parts = annotation.attr(ast_fields::slice);
        if (!is_ast(parts, AstKind::Tuple) ||
            nb::len(nb::object(parts.attr(ast_fields::elts))) != 2) {
            return std::nullopt;
        }
        rewrite.also_replace(
            annotation,
            NoteRewrite::expression("list[VALUE]", {{"VALUE", parts.attr(ast_fields::elts)[1]}}));
    }
    if (!rewrite_reads(*holder, text_of(target.attr(ast_fields::id)), reads, rewrite, ctx)) {
        return std::nullopt;
    }
    return rewrite.replace(list);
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
    std::vector<nb::object> in_order(keyed->position_of_key.size());
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        in_order[static_cast<std::size_t>(keyed->position_of_key[i])] = values[i];
    }
    // "[V0, V1, ...]", each value a placeholder; the parts borrow the
    // tokens' texts, which must not move.
    std::vector<std::string> tokens;
    tokens.reserve(in_order.size());
    CodeParts parts;
    std::string display = "[";
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        tokens.push_back(std::format("V{}", i));
        parts.emplace_back(tokens.back(), in_order[i]);
        display += (i == 0 ? "" : ", ") + tokens.back();
    }
    nb::object list = NoteRewrite::expression(display + "]", parts);
    const ListReads reads{.by_member = !keyed->enum_class.is_none(),
                          .count = static_cast<std::int64_t>(in_order.size())};
    std::optional<PlacedCode> placed = list_in_place(node, list, reads, ctx);

    if (!reads.by_member) {
        // The list and the dictionary agree on the keys the display holds;
        // the note says where they part.
        constexpr std::string_view differs =
            "It differs from the dictionary at a key the dictionary does not hold: a negative "
            "index reads the list from its end and one past it raises IndexError, where the "
            "dictionary raises KeyError for both; a key added later must be the next index, "
            "added with the list's 'append'.";
        const std::string lead = std::format(
            "A list is indexed by an int, and the keys are the ints 0 to {}: keep the values in "
            "a list in the order of their keys, which is read with the same index",
            in_order.size() - 1);
        if (placed) return std::format("{}. {}\n{}", lead, placed->text(), differs);
        return std::format(
            "{}, '{}', and '.get(k, d)' as 'xs[k] if 0 <= k and k < len(xs) else d' for the "
            "list 'xs'.\n{}",
            lead, code_of(list), differs);
    }
    const std::string lead = std::format(
        "The list that the message offers is read at an int, for an enum at its member's "
        "number, and the members of '{}' have the values 1 to {}: keep the values in a list in "
        "the order of those values, read at 'int(m.value) - 1' for a member 'm'",
        text_attr(keyed->enum_class, "__name__"), in_order.size());
    constexpr std::string_view or_function =
        "Or write a function that returns the value of each member with 'if' statements.";
    if (placed) return std::format("{}. {}\n{}", lead, placed->text(), or_function);
    return std::format("{}, '{}'. {}", lead, code_of(list), or_function);
}

}  // namespace tarnivex::interpreter

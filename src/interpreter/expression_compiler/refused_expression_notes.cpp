// The notes on the expressions that the compilers refuse
// (refused_expression_notes.hpp): each note with code a rewrite of the
// function, its lines built as nodes from copies of the user's, placed and
// checked by a compile (error_helpers/note_rewrite.hpp); words where that
// cannot be.
#include "interpreter/expression_compiler/refused_expression_notes.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/comparisons.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_full_slice(nb::handle node) {
    return is_ast(node, AstKind::Slice) && node.attr(ast_fields::lower).is_none() &&
           node.attr(ast_fields::upper).is_none() && node.attr(ast_fields::step).is_none();
}

// The name of the host's built-in that `callee` names in the function's
// module (`len`, `max`), or nothing.
std::optional<std::string> builtin_named(nb::handle callee, const ControlFlowContext& ctx) {
    if (!is_ast(callee, AstKind::Name)) return std::nullopt;
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    std::string name = text_of(callee.attr(ast_fields::id));
    std::optional<nb::object> builtin = find_entry(builtins, host_text(name));
    if (!builtin || !try_resolve_name_to_object(name, ctx).is(*builtin)) return std::nullopt;
    return name;
}

// Whether `value`, a column of an array (a view of it) or a name that holds
// one, is only read where it stands under `parent`: an element read, the
// shape or a reduction, a built-in of the host that takes it, a loop over
// it, or an operand of arithmetic or a comparison, each of which makes a
// value of its own. Anything else may write through the view or hand it on
// (a store at an index, an augmented assignment, a method that changes it,
// a call of the user's, another name, a return).
bool read_where_it_stands(nb::handle value, nb::handle parent, const ControlFlowContext& ctx) {
    if (is_ast(parent, AstKind::Subscript)) {
        return parent.attr(ast_fields::value).is(value) &&
               is_ast(parent.attr(ast_fields::ctx), AstKind::Load);
    }
    if (is_ast(parent, AstKind::Attribute)) {
        static const std::set<std::string, std::less<>> reads{
            "shape", "sum", "max", "min", "mean", "prod", "argmax", "argmin", "any", "all", "copy"};
        return reads.contains(text_of(parent.attr(ast_fields::attr)));
    }
    if (is_ast(parent, AstKind::For)) return parent.attr(ast_fields::iter).is(value);
    if (is_ast(parent, AstKind::BinOp) || is_ast(parent, AstKind::UnaryOp) ||
        is_ast(parent, AstKind::Compare)) {
        return true;
    }
    return is_ast(parent, AstKind::Call) &&
           builtin_named(parent.attr(ast_fields::func), ctx).has_value();
}

// Whether the function only reads the column `column`: where it stands, or,
// bound to a name by the statement whose value it is (`c = a[:, j]`, the
// name given in `holder`), wherever it reads the name, which it binds
// nowhere else. A view held by a name also shows each later change of the
// array: there the array must be a name that the function only reads where
// it stands too, or binds anew, which leaves the array it held as it was.
bool column_only_read(nb::handle column, const ControlFlowContext& ctx, std::string& holder) {
    std::optional<nb::object> parent = parent_node(ctx.function_tree, column);
    if (!parent) return false;
    nb::object target;
    if (is_ast(*parent, AstKind::Assign) && parent->attr(ast_fields::value).is(column) &&
        nb::len(nb::object(parent->attr(ast_fields::targets))) == 1) {
        target = parent->attr(ast_fields::targets)[0];
    } else if (is_ast(*parent, AstKind::AnnAssign) && parent->attr(ast_fields::value).is(column)) {
        target = parent->attr(ast_fields::target);
    }
    if (!target.is_valid()) return read_where_it_stands(column, *parent, ctx);
    if (!is_ast(target, AstKind::Name)) return false;
    holder = text_of(target.attr(ast_fields::id));
    nb::object array = column.attr(ast_fields::value);
    if (!is_ast(array, AstKind::Name)) return false;
    const std::string array_name = text_of(array.attr(ast_fields::id));
    for (const nb::object& node : walk_nodes(ctx.function_tree)) {
        if (node.is(target)) continue;
        if (is_ast(node, AstKind::arg) && text_of(node.attr(ast_fields::arg)) == holder) {
            return false;
        }
        if (!is_ast(node, AstKind::Name)) continue;
        const std::string name = text_of(node.attr(ast_fields::id));
        if (name != holder && name != array_name) continue;
        std::optional<nb::object> read_in = parent_node(ctx.function_tree, node);
        if (!read_in) return false;
        if (is_ast(node.attr(ast_fields::ctx), AstKind::Load)) {
            if (!read_where_it_stands(node, *read_in, ctx)) return false;
        } else if (name == holder || !is_ast(node.attr(ast_fields::ctx), AstKind::Store) ||
                   is_ast(*read_in, AstKind::AugAssign)) {
            return false;
        }
    }
    return true;
}

// `NP.zeros(N)` of the dtype of the array type `array_type`, or nothing for
// a dtype it does not write.
std::optional<std::string> zeros_code(nb::handle array_type) {
    const std::string dtype = ndarray_dtype(array_type);
    if (dtype == "float64") return "NP.zeros(N)";
    if (dtype == "int64") return "NP.zeros(N, dtype=NP.int64)";
    if (dtype == "bool_") return "NP.zeros(N, dtype=NP.bool_)";
    return std::nullopt;
}

// ---- An assignment expression -------------------------------------------------------------

std::string named_expression_note(nb::handle node, const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    nb::object target = node.attr(ast_fields::target);
    nb::object value = node.attr(ast_fields::value);
    const std::string written = rewrite.written(node);
    if (std::optional<PlacedCode> placed = rewrite.replace(
            NoteRewrite::expression("TARGET", {{"TARGET", target}}),
            NoteRewrite::statements("TARGET = VALUE", {{"TARGET", target}, {"VALUE", value}}))) {
        return std::format(
            "An assignment expression ('{}') is not compiled: assign the variable by a statement "
            "of its own. {}",
            written, placed->text());
    }
    return std::format(
        "An assignment expression ('{0}') is not compiled: assign '{1} = {2}' by a statement of "
        "its own, where it runs each time the expression would run, and read '{1}' in the "
        "expression's place.",
        written, rewrite.written(target), rewrite.written(value));
}

// ---- An unpacking with `*` --------------------------------------------------------------

// Whether `callee` names the built-in max() or min() where the call stands:
// "max" or "min", nothing otherwise.
std::optional<std::string> extreme_builtin(nb::handle callee, const ControlFlowContext& ctx) {
    if (!is_ast(callee, AstKind::Name) || chain_starts_in_scope(callee, ctx) != false) {
        return std::nullopt;
    }
    std::optional<std::string> name = builtin_named(callee, ctx);
    if (name != "max" && name != "min") return std::nullopt;
    return name;
}

// The note on `*values` (`node`): an argument of a call that compiled code
// cannot pass as a number of arguments unknown until it runs, or a part of
// a list display. The one argument of max() or min() is the list itself,
// which the built-in goes through, but where the list holds fewer than two
// values; any other call takes the values one by one, words.
std::string starred_note(nb::handle node, const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    nb::object values = node.attr(ast_fields::value);
    const std::string written = rewrite.written(node);
    const std::string list = rewrite.written(values);
    std::optional<nb::object> parent;
    if (!ctx.function_tree.is_none()) parent = parent_node(ctx.function_tree, node);
    if (parent && is_ast(*parent, AstKind::List)) {
        return std::format(
            "A list display unpacks no list with '*' ('{}') in compiled code: join lists with "
            "'+' in its place ('[a] + xs + [b]' for '[a, *xs, b]'), or copy a list with "
            "'xs.copy()' for '[*xs]'.",
            written);
    }
    const std::string lead = std::format(
        "An argument unpacked with '*' ('{}') is not compiled: compiled code passes the "
        "arguments of a call one by one, as many as the call writes.",
        written);
    if (!parent || !is_ast(*parent, AstKind::Call)) {
        return std::format("{} Write the values that it takes one by one.", lead);
    }
    nb::object call = *parent;
    nb::object callee = call.attr(ast_fields::func);
    const std::string called = rewrite.written(callee);
    std::optional<std::string> extreme = extreme_builtin(callee, ctx);
    if (extreme && nb::len(nb::object(call.attr(ast_fields::args))) == 1 &&
        nb::len(nb::object(call.attr(ast_fields::keywords))) == 0) {
        const std::string differs = std::format(
            "Where '{0}' holds fewer than two values it differs: of one value, {1}({2}) goes "
            "through that value itself (TypeError for a number), where {1}({0}) gives the value; "
            "of none, {1}({2}) raises TypeError, where {1}({0}) raises ValueError.",
            list, *extreme, written);
        if (std::optional<PlacedCode> placed = NoteRewrite(ctx, call).replace(
                NoteRewrite::expression("F(VALUES)", {{"F", callee}, {"VALUES", values}}))) {
            return std::format("{} {}() of the list itself goes through the same values: {}. {}",
                               lead, *extreme, placed->use_sentence(), differs);
        }
        return std::format(
            "{} {}() of the list itself goes through the same values: pass '{}' "
            "as its one argument. {}",
            lead, *extreme, list, differs);
    }
    const std::string example =
        is_ast(values, AstKind::Name) ? std::format(" ('{0}[0]', '{0}[1]', ...)", list) : "";
    return std::format(
        "{} Pass each value of '{}' to '{}' as an argument of its own{}, which gives the same "
        "where '{}' holds just those values.",
        lead, list, called, example, list);
}

// Texts joined as the indices of a subscript are ("i, j").
std::string comma_joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) {
        if (!joined.empty()) joined += ", ";
        joined += text;
    }
    return joined;
}

// ---- A number stored into a part of an array ---------------------------------------------

// Whether `node`, the array that a number is stored into, is the same array
// each time the note's loop reads it again: a name, a field of such, or an
// element of such at an index read without effects. The loop changes only
// the array's elements, which none of these reads.
bool read_again_alike(nb::handle node) {
    if (is_ast(node, AstKind::Name)) return true;
    if (is_ast(node, AstKind::Attribute)) return read_again_alike(node.attr(ast_fields::value));
    if (!is_ast(node, AstKind::Subscript)) return false;
    nb::object index = node.attr(ast_fields::slice);
    return !is_ast(index, AstKind::Slice) && reads_without_effects(index) &&
           read_again_alike(node.attr(ast_fields::value));
}

// A rank in words, as "two" in "two-dimensional".
std::string dimensions_in_words(std::int64_t rank) {
    static constexpr std::array<std::string_view, 4> words{"two", "three", "four", "five"};
    if (rank >= 2 && rank < 2 + static_cast<std::int64_t>(words.size())) {
        return std::string(words[static_cast<std::size_t>(rank - 2)]);
    }
    return std::to_string(rank);
}

// How plain Python stores a number into an array of another kind: as it
// stands (an int or a bool into an array of floats, a bool into an array of
// ints, which share their storage), as its truth into an array of bools,
// or as NumPy converts a float into an array of ints, once, before anything
// is stored: cut toward zero, and failing on NaN, an infinity or a number
// past the range of int64 even where the part holds no element.
enum class FillConversion { as_it_stands, truth, to_int64 };

// The note on `stmt`, which stores a number of the runtime type `runtime`
// into the part `target` of an array (`array` at `indices`, fewer than its
// rank), which plain Python spreads over the part's elements: a loop per
// dimension that the indices leave, over the part's own lengths, so that
// an index past the array fails where the store does, even where the part
// holds nothing. Nothing where `stmt` stores no number or the array is no
// array of numbers read alike each time.
std::optional<std::string> part_fill_note(nb::handle stmt, nb::handle target, nb::handle array,
                                          const std::vector<nb::object>& indices,
                                          std::string_view runtime, const ControlFlowContext& ctx) {
    if (runtime != type_names::Int && runtime != type_names::Float && runtime != type_names::Bool) {
        return std::nullopt;
    }
    if (!is_ast(stmt, AstKind::Assign) || !read_again_alike(array)) return std::nullopt;
    std::optional<nb::object> type = known_type_of(array, ctx);
    if (!type || !is_scalar_ndarray(*type)) return std::nullopt;
    const std::int64_t rank = ndarray_rank(*type);
    const auto given = static_cast<std::int64_t>(indices.size());
    if (given == 0 || given >= rank) return std::nullopt;
    for (const nb::object& index : indices) {
        if (is_ast(index, AstKind::Slice) || is_ast(index, AstKind::Starred)) return std::nullopt;
    }
    const std::string dtype = ndarray_dtype(*type);
    const FillConversion conversion =
        dtype == "int64" && runtime == type_names::Float  ? FillConversion::to_int64
        : dtype == "bool_" && runtime != type_names::Bool ? FillConversion::truth
                                                          : FillConversion::as_it_stands;
    const NumpyName np = numpy_name(ctx);
    NoteRewrite rewrite(ctx, stmt);
    const std::string written_array = rewrite.written(array);
    const std::string written_target = rewrite.written(target);
    const std::string written_value = rewrite.written(stmt.attr(ast_fields::value));
    const std::int64_t loops = rank - given;

    // The placeholder names outlive the parts and do not move.
    std::vector<std::string> placeholders;
    placeholders.reserve(static_cast<std::size_t>(rank));
    CodeParts parts;
    nb::list lines;
    // Python evaluates the value, the array, then the index, once: each
    // that is more than a constant or a name is bound to a variable first,
    // in that order (the array where an index is, which may call code that
    // runs after the array is read).
    auto plain = [](nb::handle node) {
        return is_ast(node, AstKind::Name) ||
               (reads_without_effects(node) && !is_ast(node, AstKind::Attribute));
    };
    auto bound_first = [&](nb::handle node, std::initializer_list<std::string_view> names) {
        if (plain(node)) return nb::borrow(node);
        nb::object variable = NoteRewrite::name(rewrite.names().take(names));
        for (nb::handle line : NoteRewrite::statements(
                 "VARIABLE = NODE", {{"VARIABLE", variable}, {"NODE", nb::borrow(node)}})) {
            lines.append(line);
        }
        return variable;
    };
    const bool converted_once = conversion == FillConversion::to_int64;
    parts.emplace_back(
        "VALUE",
        bound_first(stmt.attr(ast_fields::value),
                    converted_once ? std::initializer_list<std::string_view>{"value", "number"}
                                   : std::initializer_list<std::string_view>{"fill", "value"}));
    const bool index_bound =
        std::ranges::any_of(indices, [&](const nb::object& index) { return !plain(index); });
    parts.emplace_back("ARRAY",
                       index_bound ? bound_first(array, {"grid", "part"}) : nb::borrow(array));
    std::vector<std::string> place;
    std::vector<std::string> written_indices;
    for (std::size_t at = 0; at < indices.size(); ++at) {
        placeholders.push_back(std::format("I{}", at));
        parts.emplace_back(placeholders.back(), bound_first(indices[at], {"row", "i"}));
        place.push_back(placeholders.back());
        written_indices.push_back(rewrite.written(indices[at]));
    }
    std::string code;
    std::string first_range = std::format("len(ARRAY[{}])", comma_joined(place));
    if (converted_once) {
        parts.emplace_back("NP", NoteRewrite::name(np.name));
        parts.emplace_back("WIDTH", NoteRewrite::name(rewrite.names().take({"width", "count"})));
        parts.emplace_back("STORED", NoteRewrite::name(rewrite.names().take({"fill", "stored"})));
        code +=
            std::format("WIDTH = {}\nSTORED = NP.array([VALUE], dtype=NP.int64)[0]\n", first_range);
        first_range = "WIDTH";
    }
    std::string indent;
    for (std::int64_t level = 0; level < loops; ++level) {
        placeholders.push_back(std::format("J{}", level));
        parts.emplace_back(placeholders.back(),
                           NoteRewrite::name(rewrite.names().take(
                               level == 0 ? std::initializer_list<std::string_view>{"j", "col"}
                                          : std::initializer_list<std::string_view>{"m", "p"})));
        code += std::format(
            "{}for {} in range({}):\n", indent, placeholders.back(),
            level == 0 ? first_range : std::format("len(ARRAY[{}])", comma_joined(place)));
        place.push_back(placeholders.back());
        indent += "    ";
    }
    code += std::format("{}ARRAY[{}] = {}", indent, comma_joined(place),
                        converted_once                        ? "STORED"
                        : conversion == FillConversion::truth ? "bool(VALUE)"
                                                              : "VALUE");
    for (nb::handle line : NoteRewrite::statements(code, parts)) lines.append(line);

    std::vector<std::string> letters;
    for (std::int64_t level = 0; level < rank; ++level) {
        static constexpr std::array<std::string_view, 6> names{"i", "j", "m", "n", "p", "q"};
        letters.emplace_back(level < 6 ? std::string(names[static_cast<std::size_t>(level)])
                                       : std::format("i{}", level));
    }
    const std::string part_words = loops == 1
                                       ? std::format("the row '{}'", written_target)
                                       : std::format("'{}', a {}-dimensional part", written_target,
                                                     dimensions_in_words(loops));
    const std::string lead = std::format(
        "In plain Python, this stores the number into each element of {} of the "
        "{}-dimensional array '{}'; compiled code stores a number only into one element "
        "('{}[{}]')",
        part_words, dimensions_in_words(rank), written_array, written_array, comma_joined(letters));
    const std::string whose = loops == 1 ? "the row's" : "its";
    const std::string with_loops = loops == 1 ? "a loop" : "a loop per dimension";
    const std::string conversion_words =
        conversion == FillConversion::truth
            ? std::format(
                  ", each element given 'bool({})', which plain Python stores into an array of "
                  "bools (False for zero, True for any other number, NaN too)",
                  written_value)
        : converted_once
            ? std::format(
                  ", the number converted once, after the {} length is read and before the "
                  "loop, by '{}.array([{}], dtype={}.int64)[0]'{}, as plain Python converts it "
                  "to store it into an array of ints: cut toward zero, and ValueError for NaN or "
                  "OverflowError for an infinity or a number past the range of int64, even "
                  "where {} holds nothing",
                  loops == 1 ? "row's" : "part's", np.name, written_value, np.name, np.import_words,
                  loops == 1 ? "the row" : "the part")
            : "";
    // The code names NumPy as the module reaches it; where it reaches it by
    // no name, words.
    std::optional<PlacedCode> placed;
    if (np.import.empty() || !converted_once) placed = rewrite.replace_statement(lines);
    if (placed) {
        return std::format("{}: store it into each of {} elements with {}{}. {}", lead, whose,
                           with_loops, conversion_words, placed->text());
    }
    return std::format(
        "{}: store it into each of {} elements with {} over 'range(len({}[{}]))'{}, each index "
        "bound to a variable first where it is more than a constant or a name{}.",
        lead, whose, with_loops, written_array, comma_joined(written_indices),
        loops == 1 ? "" : " and the lengths within it", conversion_words);
}

// The note on `node`, a slice that takes the whole row `index` of the
// two-dimensional array `array` (`h[k, :]`, `h[k][:]`): where a number is
// stored into it, the loop that stores the number into each of the row's
// elements; else the row itself in its place. Nothing where neither
// compiles.
std::optional<std::string> whole_row_note(nb::handle node, nb::handle array, nb::handle index,
                                          const ControlFlowContext& ctx) {
    std::optional<nb::object> stmt;
    if (!ctx.function_tree.is_none()) stmt = parent_node(ctx.function_tree, node);
    if (stmt && is_ast(*stmt, AstKind::Assign) &&
        nb::len(nb::object(stmt->attr(ast_fields::targets))) == 1 &&
        stmt->attr(ast_fields::targets)[0].is(node)) {
        std::optional<nb::object> value_type = known_type_of(stmt->attr(ast_fields::value), ctx);
        if (value_type && optional_int(*value_type, keys::list_level, 0) == 0) {
            if (std::optional<std::string> note =
                    part_fill_note(*stmt, node, array, {nb::borrow(index)},
                                   optional_str(*value_type, keys::eo_runtime_type, ""), ctx)) {
                return note;
            }
        }
    }
    std::optional<PlacedCode> placed = NoteRewrite(ctx, node).replace(
        NoteRewrite::expression("A[I]", {{"A", nb::borrow(array)}, {"I", nb::borrow(index)}}));
    if (!placed) return std::nullopt;
    std::string use = placed->use_sentence();
    use[0] = 'U';
    return std::format(
        "A slice of an array is not compiled, and none is needed here: a two-dimensional array "
        "read at one index is its row. {}.",
        use);
}

}  // namespace

std::optional<std::string> unsupported_expression_note(nb::handle node,
                                                       const ControlFlowContext& ctx) {
    const std::string kind = type_name_of(node);
    if (kind == "NamedExpr") return named_expression_note(node, ctx);
    if (kind == "Starred") return starred_note(node, ctx);
    if (kind == "Slice") return array_slice_note(node, ctx);
    if (kind == "Lambda") {
        NoteRewrite rewrite(ctx, node);
        std::string name = "the function";
        if (!ctx.function_tree.is_none()) {
            std::optional<nb::object> place = parent_node(ctx.function_tree, node);
            if (place && is_ast(*place, AstKind::Assign) &&
                nb::len(nb::object(place->attr(ast_fields::targets))) == 1 &&
                is_ast(place->attr(ast_fields::targets)[0], AstKind::Name)) {
                name = std::format("'{}'", code_of(place->attr(ast_fields::targets)[0]));
            }
        }
        return std::format(
            "A lambda ('{}') is not compiled here: compiled code holds no function as a value. "
            "Define {} with 'def' at the top of the module, with the variables that the lambda "
            "reads as parameters, and call it by its name where the lambda is called; a lambda "
            "that sorted(), max(), min() or list.sort() takes as its key is told of in that "
            "call's note.",
            rewrite.written(node), name);
    }
    if (kind == "Yield" || kind == "YieldFrom") {
        return std::string(
            "A 'yield' is not compiled: a compiled function is no generator. Collect the values "
            "in a list with 'append' and return the list.");
    }
    if (kind == "Await") {
        return std::string(
            "An 'await' is not compiled: compiled code runs no coroutines. Call a plain function "
            "of the model instead.");
    }
    return std::nullopt;
}

std::string array_slice_note(nb::handle slice, const ControlFlowContext& ctx) {
    NoteRewrite words_rewrite(ctx, slice);
    const NumpyName np = numpy_name(ctx);
    std::optional<nb::object> subscript;
    std::vector<nb::object> indices;
    if (!ctx.function_tree.is_none()) {
        std::optional<nb::object> parent = parent_node(ctx.function_tree, slice);
        if (parent && is_ast(*parent, AstKind::Tuple)) {
            for (nb::handle index : parent->attr(ast_fields::elts))
                indices.push_back(nb::borrow(index));
            parent = parent_node(ctx.function_tree, *parent);
        } else {
            indices.push_back(nb::borrow(slice));
        }
        if (parent && is_ast(*parent, AstKind::Subscript)) subscript = parent;
    }
    // A slice written to (`a[:, 0] = v`) is no value that code can take
    // the place of.
    const bool written_to = subscript && !is_ast(subscript->attr(ast_fields::ctx), AstKind::Load);
    const std::string words = std::format(
        "A slice of an array ('{}') is not compiled: compiled code {} an array at one index per "
        "dimension. {}",
        subscript ? words_rewrite.written(*subscript) : words_rewrite.written(slice),
        written_to ? "writes" : "reads",
        written_to ? std::string("Write each element that the slice takes at its indices in a "
                                 "loop over 'range(...)'.")
                   : std::format("Read the elements that the slice takes at their indices in a "
                                 "loop over 'range(...)', and use them there, or collect them "
                                 "into an array made with {}.zeros{}.",
                                 np.name, np.import_words));
    if (!subscript || indices.size() != 2) return words;
    nb::object array = subscript->attr(ast_fields::value);
    std::optional<nb::object> type = known_type_of(array, ctx);
    if (!type || !is_scalar_ndarray(*type) || ndarray_rank(*type) != 2 ||
        !reads_without_effects(array)) {
        return words;
    }
    NoteRewrite rewrite(ctx, *subscript);
    const std::string written = rewrite.written(*subscript);
    // A row: the array read at its one index.
    if (!is_ast(indices[0], AstKind::Slice) && is_full_slice(indices[1])) {
        return whole_row_note(*subscript, array, indices[0], ctx).value_or(words);
    }
    // A column: an array of its own, made element by element.
    std::optional<std::string> zeros = zeros_code(*type);
    if (written_to || !is_full_slice(indices[0]) || is_ast(indices[1], AstKind::Slice) ||
        !np.import.empty() || !zeros || !reads_without_effects(indices[1])) {
        return words;
    }
    const std::string array_written = rewrite.written(array);
    std::string holder;
    if (!column_only_read(*subscript, ctx, holder)) {
        return std::format(
            "A slice of an array ('{0}') is not compiled: compiled code reads an array at one "
            "index per dimension. The slice is a view of '{1}'{2}, and the function may write "
            "through it or hand it on, which changes '{1}' too{3}, where an array made of its "
            "elements would keep the two apart: read and write the elements at their indices in "
            "'{1}' itself ('{1}[k, {4}]' for the row k), in a loop over 'range({1}.shape[0])'.",
            written, array_written, holder.empty() ? "" : std::format(", held by '{}'", holder),
            holder.empty()
                ? ""
                : std::format(", or change '{0}' while '{1}' holds it, which shows in '{1}'",
                              array_written, holder),
            rewrite.written(indices[1]));
    }
    CodeParts parts{{"COLUMN", NoteRewrite::name(rewrite.names().take({"column", "values"}))},
                    {"K", NoteRewrite::name(rewrite.names().take({"k", "j", "m"}))},
                    {"NP", NoteRewrite::name(np.name)},
                    {"A", array},
                    {"J", indices[1]}};
    parts.emplace_back("N", NoteRewrite::expression("A.shape[0]", parts));
    nb::list lines = NoteRewrite::statements(std::format("COLUMN = {}\n"
                                                         "for K in range(A.shape[0]):\n"
                                                         "    COLUMN[K] = A[K, J]",
                                                         *zeros),
                                             parts);
    std::optional<PlacedCode> placed =
        rewrite.replace(NoteRewrite::expression("COLUMN", parts), lines);
    if (!placed) return words;
    return std::format(
        "A slice of an array is not compiled: make the column '{}' an array of its own, element "
        "by element. {}\nUnlike the slice, which is a view of '{}', the column is a copy: a "
        "change of '{}' after it is made does not show in it; and where '{}' has no rows, the "
        "column is empty whatever '{}' is, where the slice raises IndexError for an index past "
        "the columns.",
        written, placed->text(), array_written, array_written, array_written,
        rewrite.written(indices[1]));
}

std::optional<std::string> tuple_note(nb::handle node, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> test = parent_node(ctx.function_tree, node);
    if (!test || !is_ast(*test, AstKind::Compare)) return std::nullopt;
    nb::list ops(test->attr(ast_fields::ops));
    nb::list comparators(test->attr(ast_fields::comparators));
    if (nb::len(ops) != 1 || !comparators[0].is(node) ||
        !(is_ast(ops[0], AstKind::In) || is_ast(ops[0], AstKind::NotIn))) {
        return std::nullopt;
    }
    for (nb::handle element : node.attr(ast_fields::elts)) {
        if (is_ast(element, AstKind::Starred)) return std::nullopt;
    }
    const bool negated = is_ast(ops[0], AstKind::NotIn);
    nb::object sought = test->attr(ast_fields::left);
    NoteRewrite rewrite(ctx, node);
    nb::object values = NoteRewrite::expression("[]");
    values.attr(ast_fields::elts) = nb::list(node.attr(ast_fields::elts));
    const std::string lead = std::format(
        "Here the tuple '{}' only holds the values among which '{}' looks for '{}'",
        rewrite.written(node), negated ? "not in" : "in", rewrite.written(sought));
    // Compiled 'in' looks through a list of numbers, bools, enum members or
    // objects that compare by identity; among lists, or objects that compare
    // by value, a loop looks as 'in' does: it finds the value itself first,
    // which == of a list, or of an object whose class has its own __eq__,
    // does not.
    const std::optional<nb::object> sought_type = known_type_of(sought, ctx);
    const bool list = sought_type && optional_int(*sought_type, keys::list_level, 0) > 0;
    const std::string element_class =
        sought_type && is_scalar_object(*sought_type)
            ? optional_str(*sought_type, keys::instance_type, "")
            : std::string();
    const ClassFacts classes(ctx.dataclass_registry);
    const bool by_value = !element_class.empty() && is_user_class_name(element_class) &&
                          !classes.compares_by_identity(element_class);
    if (list || by_value) {
        const bool identity_first = list || classes.has_user_eq(element_class);
        const std::string looked = std::format(
            "{}: look for '{}' in a loop over a list of them that {}, as 'in' does",
            lead, rewrite.written(sought),
            identity_first ? std::format("tests each value's identity with '{}' first, then "
                                         "compares it with ==",
                                         rewrite.written(sought))
                           : "compares each with == (which finds an object equal to itself "
                             "first)");
        NoteRewrite loop(ctx, *test);
        if (std::optional<PlacedCode> placed =
                membership_loop(loop, sought, values, negated, identity_first)) {
            return std::format("{}. {}", looked, placed->text());
        }
        return looked + ".";
    }
    // A NaN is found in the tuple where an element is that very float
    // object; compiled 'in' compares Floats as numbers.
    bool may_be_itself = false;
    for (nb::handle element : node.attr(ast_fields::elts)) {
        may_be_itself = may_be_itself || !is_ast(element, AstKind::Constant);
    }
    const std::string nan =
        sought_type && is_scalar_float(*sought_type) && !is_ast(sought, AstKind::Constant) &&
                may_be_itself
            ? std::format(" But for a NaN: 'in' finds a NaN '{}' in the tuple where an element is "
                          "that very float object, and compiled 'in', where a Float has no "
                          "identity, finds no NaN in a list.",
                          rewrite.written(sought))
            : std::string();
    if (std::optional<PlacedCode> placed = rewrite.replace(values)) {
        return std::format("{}, which a list does as well: {}.{}", lead, placed->use_sentence(),
                           nan);
    }
    return std::format("{}, which a list of them does as well.{}", lead, nan);
}

std::optional<nb::object> partial_slice_indices(nb::handle node, const ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Subscript)) return std::nullopt;
    nb::object slice = node.attr(ast_fields::slice);
    nb::object list = node.attr(ast_fields::value);
    if (!is_ast(slice, AstKind::Slice) || !slice.attr(ast_fields::step).is_none() ||
        !reads_without_effects(list)) {
        return std::nullopt;
    }
    std::optional<nb::object> type = known_type_of(list, ctx);
    if (type && !is_list(*type)) return std::nullopt;
    auto literal = [](nb::handle bound) -> std::optional<std::int64_t> {
        std::optional<ExtractedConstant> constant = extract_constant_from_ast(bound);
        if (!constant || constant->kind != DefaultKind::int_literal) return std::nullopt;
        return integer_of(constant->value);
    };
    nb::object lower = slice.attr(ast_fields::lower);
    nb::object upper = slice.attr(ast_fields::upper);
    std::optional<std::int64_t> start =
        lower.is_none() ? std::optional<std::int64_t>(0) : literal(lower);
    std::optional<std::int64_t> stop = upper.is_none() ? std::nullopt : literal(upper);
    if (!start || (!upper.is_none() && !stop)) return std::nullopt;
    CodeParts parts{{"XS", list}};
    std::string start_code = std::to_string(*start);
    if (*start < 0) start_code = std::format("max(len(XS) - {}, 0)", -*start);
    std::string stop_code = "len(XS)";
    if (stop && *stop >= 0) stop_code = std::format("min({}, len(XS))", *stop);
    if (stop && *stop < 0) stop_code = std::format("len(XS) - {}", -*stop);
    return NoteRewrite::expression(std::format("range({}, {})", start_code, stop_code), parts);
}

std::string list_slice_note(nb::handle node, const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    const std::string k = rewrite.names().take({"k", "j", "m"});
    const std::string words = std::format(
        "A part of a list ('{}') is not compiled: collect the elements that it takes into a new "
        "list with a loop over their indices, 'for {} in range(...)', bounded as the slice "
        "bounds them: a negative bound counts from the end, and a bound past an end stops there.",
        rewrite.written(node), k);
    nb::object list = node.attr(ast_fields::value);
    std::optional<nb::object> indices = partial_slice_indices(node, ctx);
    std::optional<nb::object> element = known_element_type_of(list, ctx);
    std::optional<std::string> written = element ? annotation_text(*element) : std::nullopt;
    if (!indices || !written || !rewrite.possible()) return words;
    CodeParts parts{{"PART", NoteRewrite::name(rewrite.names().take({"part", "taken"}))},
                    {"K", NoteRewrite::name(k)},
                    {"XS", list},
                    {"RANGE", *indices}};
    nb::list lines = NoteRewrite::statements(std::format("PART: list[{}] = []\n"
                                                         "for K in RANGE:\n"
                                                         "    PART.append(XS[K])",
                                                         *written),
                                             parts);
    std::optional<PlacedCode> placed =
        rewrite.replace(NoteRewrite::expression("PART", parts), lines);
    if (!placed) return words;
    return std::format(
        "A part of a list is not compiled: collect it into a new list with a loop over the "
        "indices it takes. {}",
        placed->text());
}

std::optional<std::string> axis_reduction_note(nb::handle node, std::string_view reduction,
                                               nb::handle array, const ControlFlowContext& ctx) {
    nb::object axis;
    for (nb::handle keyword : node.attr(ast_fields::keywords)) {
        nb::object name = keyword.attr(ast_fields::arg);
        if (!name.is_none() && text_of(name) == "axis") axis = keyword.attr(ast_fields::value);
    }
    nb::list positional(node.attr(ast_fields::args));
    // The axis follows the array among a function's arguments, and comes
    // first among a method's.
    const bool method = is_ast(node.attr(ast_fields::func), AstKind::Attribute) &&
                        node.attr(ast_fields::func).attr(ast_fields::value).is(array);
    const std::size_t axis_position = method ? 0 : 1;
    if (!axis.is_valid() && nb::len(positional) > axis_position) axis = positional[axis_position];
    if (!axis.is_valid()) return std::nullopt;
    NoteRewrite rewrite(ctx, node);
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(axis);
    std::optional<nb::object> type = known_type_of(array, ctx);
    const std::string written_array = rewrite.written(array);
    const std::string k = rewrite.names().take({"k", "j", "m"});
    const NumpyName np = numpy_name(ctx);
    const std::string words = std::format(
        "'{0}' reduces '{1}' along an axis, which compiled code does not: take the {2} of each "
        "row, '{1}[{3}].{2}()', in a loop over 'range({1}.shape[0])' into an array made with "
        "{5}.zeros{6}, for axis 1; for axis 0, the {2} of each column's elements '{1}[{3}, {4}]' "
        "over the rows {3}, in a loop over 'range({1}.shape[1])'.",
        rewrite.written(node), written_array, reduction, k, rewrite.names().take({"j", "col"}),
        np.name, np.import_words);
    const bool row_reduction =
        constant && constant->kind == DefaultKind::int_literal &&
        (integer_of(constant->value) == 1 || integer_of(constant->value) == -1);
    const bool known_reduction =
        reduction == "max" || reduction == "min" || reduction == "sum" || reduction == "mean";
    if (!row_reduction || !known_reduction || !type || !is_scalar_ndarray(*type) ||
        ndarray_rank(*type) != 2 || ndarray_dtype(*type) != "float64" || !np.import.empty() ||
        !reads_without_effects(array) || nb::len(positional) > axis_position + 1) {
        return words;
    }
    CodeParts parts{{"RESULT", NoteRewrite::name(rewrite.names().take({"reduced", "per_row"}))},
                    {"K", NoteRewrite::name(k)},
                    {"NP", NoteRewrite::name(np.name)},
                    {"A", nb::borrow(array)}};
    nb::list lines = NoteRewrite::statements(std::format("RESULT = NP.zeros(A.shape[0])\n"
                                                         "for K in range(A.shape[0]):\n"
                                                         "    RESULT[K] = A[K].{}()",
                                                         reduction),
                                             parts);
    std::optional<PlacedCode> placed =
        rewrite.replace(NoteRewrite::expression("RESULT", parts), lines);
    if (!placed) return words;
    return std::format(
        "A reduction along an axis is not compiled: take the {} of each row of '{}' in a loop. {}",
        reduction, written_array, placed->text());
}

std::optional<std::string> row_slice_store_note(nb::handle target, const ControlFlowContext& ctx) {
    nb::object row = target.attr(ast_fields::value);
    if (!is_full_slice(target.attr(ast_fields::slice)) || !is_ast(row, AstKind::Subscript)) {
        return std::nullopt;
    }
    nb::object array = row.attr(ast_fields::value);
    nb::object index = row.attr(ast_fields::slice);
    std::optional<nb::object> type = known_type_of(array, ctx);
    if (is_ast(index, AstKind::Slice) || is_ast(index, AstKind::Tuple) || !type ||
        !is_scalar_ndarray(*type) || ndarray_rank(*type) != 2) {
        return std::nullopt;
    }
    return whole_row_note(target, array, index, ctx);
}

std::optional<std::string> row_fill_note(nb::handle stmt, nb::handle value_type,
                                         const ControlFlowContext& ctx) {
    if (!is_ast(stmt, AstKind::Assign)) return std::nullopt;
    nb::list targets = nb::borrow<nb::list>(stmt.attr(ast_fields::targets));
    if (nb::len(targets) != 1 || !is_ast(targets[0], AstKind::Subscript)) return std::nullopt;
    if (optional_int(value_type, keys::list_level, 0) != 0) return std::nullopt;
    nb::object target = targets[0];
    nb::object index = target.attr(ast_fields::slice);
    std::vector<nb::object> indices;
    if (is_ast(index, AstKind::Tuple)) {
        for (nb::handle part : index.attr(ast_fields::elts)) indices.push_back(nb::borrow(part));
    } else {
        indices.push_back(index);
    }
    return part_fill_note(stmt, target, target.attr(ast_fields::value), indices,
                          optional_str(value_type, keys::eo_runtime_type, ""), ctx);
}

}  // namespace tarnivex::interpreter

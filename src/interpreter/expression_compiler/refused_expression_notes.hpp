// The notes on expressions that the compilers refuse and a function can say
// another way: an assignment expression bound by a statement of its own, a
// slice of a list or an array read element by element, a reduction of an
// array along an axis as a loop over its rows, a number stored into a row
// or another part of an array as a loop over the part's elements, the list
// itself as the one argument of `max(*xs)`; and the words on the others (a lambda, a `yield`,
// an `await`, any other `*values`). Each note with code is a rewrite of the
// function (error_helpers/note_rewrite.hpp), words where none fits. Worked
// out only for the refusal.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The note on the expression `node` of a kind that the expression
// dispatcher does not compile (`n := ...`, a lambda, a slice inside an
// array's subscript, `yield`, `await`, `*values`); nothing for another kind.
std::optional<std::string> unsupported_expression_note(nb::handle node,
                                                       const ControlFlowContext& ctx);

// The note beside the fixed refusal of the tuple display `node` where it
// holds the values that `in` or `not in` looks through (`day % 7 in (4,
// 5)`): the list of the same values, which does the same, where that
// compiles; nothing in any other place.
std::optional<std::string> tuple_note(nb::handle node, const ControlFlowContext& ctx);

// The note on the slice `slice` inside an array's subscript: a row of a
// two-dimensional array read at its one index (or, where a number is stored
// into it, filled by a loop), a column made an array of its own element by
// element; words for any other slice.
std::string array_slice_note(nb::handle slice, const ControlFlowContext& ctx);

// The indices that the slice `node` (`xs[a:b]`) of a list read without
// effects takes, as a `range(...)` over the list's length, where its bounds
// are int constants or absent and it has no step; nothing otherwise.
std::optional<nb::object> partial_slice_indices(nb::handle node, const ControlFlowContext& ctx);

// The note on the partial slice `node` (`xs[-3:]`) of a list: a list that a
// loop collects from the indices the slice takes, where its bounds are int
// constants; words otherwise.
std::string list_slice_note(nb::handle node, const ControlFlowContext& ctx);

// The note on the reduction `node` of an array along an axis
// (`a.max(axis=1)`, `np.sum(a, axis=1)`), `reduction` its name: the
// reduction of each row in a loop for axis 1 of a two-dimensional array of
// floats, words otherwise; nothing where the call gives no axis.
std::optional<std::string> axis_reduction_note(nb::handle node, std::string_view reduction,
                                               nb::handle array, const ControlFlowContext& ctx);

// The note on the statement `stmt`, `a[i] = v` (or `a[i, j] = v`), refused
// where `a` is an array of more dimensions than the indices and `v`, of
// `value_type`, a number, which fills that part of `a` in plain Python: a
// loop per dimension left that stores `v`, converted as plain Python
// stores it, into each of the part's elements; nothing for any other
// statement.
std::optional<std::string> row_fill_note(nb::handle stmt, nb::handle value_type,
                                         const ControlFlowContext& ctx);

// The note on the store target `target`, `a[i][:]`, refused as a slice
// assignment where `a` is a two-dimensional array: the row `a[i]` in its
// place, which plain Python stores into alike, or the loop that stores a
// number into each of its elements; nothing for any other target.
std::optional<std::string> row_slice_store_note(nb::handle target, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// What the for-loop compiler prepares before a loop is emitted: the bounds of
// a `range()` call as Int temporaries, the list that a list or `enumerate()`
// loop walks with its element type, and the loop variables, defined in the
// scope that holds the `for` statement (or reused when a variable of that name
// and type is visible there).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/error_helpers/note_rewrite.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// ---- Range bounds -----------------------------------------------------------
// Each bound becomes one scalar Int temporary in the current block. An
// integer literal, possibly negated, is folded into a LOAD_CONST that value
// coercion may never retype; any other bound is compiled as an expression and
// must be a scalar Int. A stop or step written as a bare name is copied with
// MV_TMP, so the loop uses the value the name had when the loop started.

std::int64_t compile_range_start(nb::handle start_node, ControlFlowContext& ctx);
std::int64_t compile_range_stop(nb::handle stop_node, ControlFlowContext& ctx);

struct RangeStep {
    std::int64_t temp;
    // The step's value when it is known at compile time (omitted: 1), a host
    // integer; a constant 0 is reported here like any other value.
    std::optional<nb::object> constant_value;

    bool is_constant() const { return constant_value.has_value(); }
};
RangeStep compile_range_step(nb::handle step_node, ControlFlowContext& ctx);

// A LOAD_CONST of the integer `value` into a new temporary that value coercion
// never retypes: the structural constants of loops (0, 1, -1, folded bounds).
// `storage_class` empty records the Int type without a storage class.
std::int64_t load_loop_constant(ControlFlowContext& ctx, nb::handle value,
                                std::string_view storage_class);

// ---- Lists walked by loops ------------------------------------------------

// Compiles the iterable of a list or `enumerate()` loop, refusing anything
// but a list of a known element type at `iter_node`, and returns the
// temporary to walk (a snapshot when the iterable is a bare name) with the
// elements' type record.
std::pair<std::int64_t, nb::object> compile_list_iterable(nb::handle iter_node,
                                                          ControlFlowContext& ctx);

// ---- Loop variables ---------------------------------------------------------
// A visible variable of the name is reused when its type agrees with the
// loop's; otherwise the name is defined in the current scope with a new
// temporary of storage class "local". A disagreement is the type-mismatch
// error at `for_node`.

// The Int variable of a `range()` loop or the index of an `enumerate()` loop.
// A variable that the loop introduces receives `start_temp` by a MOVE, so it
// holds a value even after a loop that runs zero times; an existing variable
// is left as it is, since the loop writes it only when an iteration begins.
std::int64_t setup_loop_variable(nb::handle loop_var_name, std::int64_t start_temp,
                                 nb::handle for_node, ControlFlowContext& ctx);

// The variable that receives the elements of type `element_type`; emits
// nothing.
std::int64_t setup_list_loop_variable(nb::handle loop_var_name, nb::handle element_type,
                                      nb::handle for_node, ControlFlowContext& ctx);

// ---- Notes that rewrite a loop ---------------------------------------------

// A loop variable of the user's that a note's rewrite of the loop
// (NoteRewrite::replace_loop_head) assigns in the loop's first lines, with
// the type of its values where it is known.
struct RewrittenLoopVariable {
    std::string name;
    std::optional<nb::object> type;
};

// A loop's rewrite (NoteRewrite::replace_loop_head on `rewrite`, made for
// `for_node`) whose first lines assign `variables`. Assigned in the body
// alone, such a variable lives only in the body: each that the function
// reads after the loop, and that no variable visible at the loop stands
// for, is assigned the zero of its type before the loop (and before
// `lines_before`), and `after_code` says, on a line of its own, what it
// holds after a loop that runs no round, where plain Python raises
// UnboundLocalError ("" where no variable needs it). Nothing where the
// rewrite gives no code, where such a variable's zero is not known (a type
// other than Int, Float or Bool), or where the loop stands in the body of
// another loop, whose later rounds would find the zero where plain Python
// keeps the value that an earlier round left.
struct RewrittenLoop {
    PlacedCode placed;
    std::string after_code;
};
std::optional<RewrittenLoop> replace_loop_head_keeping_variables(
    NoteRewrite& rewrite, nb::handle for_node, const std::vector<RewrittenLoopVariable>& variables,
    nb::handle target, nb::handle iterable, const nb::list& first_lines,
    const nb::list& lines_before = nb::list());

}  // namespace tarnivex::interpreter

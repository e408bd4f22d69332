// Comparisons: `==`, `!=`, `is`, `is not`, the ordering operators and the
// membership tests `in` / `not in`, one operator per comparison, each giving a
// new Bool temporary. Equality between user objects goes to generated
// equality; identity, ordering and membership have operand rules of their own.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Compiles an `ast.Compare` with its operands through `compile_expr`; returns
// the one result temporary.
TempList compile_compare(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// Returns when `<`, `<=`, `>`, `>=` may order the two operand types (numbers,
// objects of one orderable class, flat lists of int/bool or float elements or
// of one orderable class); otherwise raises the located reason at `node`.
void check_ordering_operands(nb::handle left_type, nb::handle right_type, nb::handle node,
                             const ControlFlowContext& ctx);

// The located ordering refusal.
[[noreturn]] void order_error(nb::handle node, const ControlFlowContext& ctx, std::string_view msg);

// `x in xs` / `x not in xs` (`op` an `ast.In` or `ast.NotIn` node) over a flat
// list; the value is coerced to the list's element type. `value_type` is not
// consulted: the coercion reads the value's type from the context.
TempList compile_list_membership(nb::handle node, nb::handle op, std::int64_t value_temp,
                                 std::int64_t list_temp, nb::handle value_type,
                                 nb::handle list_type, ControlFlowContext& ctx);

// The code of a loop that looks for `value` among the elements of `values`
// (nodes of the function that `rewrite` rewrites) as `in` does, in place of
// the rewrite's node (`not` of it for `not in`): each element compared with
// ==, where `identity_first` after a test of whether it is the value itself
// (which `in` makes first, and == of a list or of an object of a class with
// its own __eq__ does not); `value` and `values` read once, in Python's
// order. Nothing where the rewritten function does not compile.
std::optional<PlacedCode> membership_loop(NoteRewrite& rewrite, nb::object value,
                                          nb::object values, bool negated, bool identity_first);

}  // namespace tarnivex::interpreter

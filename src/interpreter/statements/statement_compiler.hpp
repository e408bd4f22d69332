// The statement compiler: the dispatcher that turns a function body into
// instruction records (compiling `pass`, expression statements and returns
// itself), the value-coercion service through which every store, pass,
// return or combination brings a value to the type expected there, and the
// truth-value checks of conditions.
//
// statement_compiler.cpp holds the dispatcher with the statements it compiles
// itself (expression statements, returns, asserts), assignments.cpp the
// assignment statements, value_coercion.cpp the checks and casts,
// producer_retyping.cpp the in-place retyping of fresh producers,
// truth_values.cpp the truth-value checks, refused_statement_notes.cpp the
// notes on a refused `raise` and `match`.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "interpreter/expression_compiler.hpp"
#include "interpreter/support/deferred_text.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;
struct AssignmentTargetInfo;
struct SourceContext;

// Compiles the statements of the host sequence `stmts` in order. A ValueError
// raised by one of them gets that statement's location note (unless it or a
// note of it is located already) and ends the compilation.
void compile_statements(nb::handle stmts, ControlFlowContext& ctx);
void compile_statement(nb::handle stmt, ControlFlowContext& ctx);

// The declared outputs of the signature of the function that `ctx`
// compiles, an empty list when it declares none.
nb::list declared_outputs(const ControlFlowContext& ctx);

// Compiles an expression statement's value or an assignment's direct
// right-hand side, granting the one-shot world-call permission to a call
// (`recv.m(...)`, `Plant.step(w, x)`, `STEP(w, x)`) or a subscript standing
// there.
TempList compile_world_aware_rhs(nb::handle value_node, ControlFlowContext& ctx,
                                 std::optional<std::int64_t> num_expected_temps = std::nullopt);

// The branches of `compile_statement` for `ast.Assign`, `ast.AnnAssign` and
// `ast.AugAssign`.
void compile_assign(nb::handle stmt, ControlFlowContext& ctx);
void compile_annotated_assign(nb::handle stmt, ControlFlowContext& ctx);
void compile_augmented_assign(nb::handle stmt, ControlFlowContext& ctx);

// Writes the value held in `value_temp` to the analysed target: coerced to
// the target's type, then moved, stored or passed to `__setitem__`. Errors are
// located at the assignment statement `stmt_node`.
void finalize_assignment(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                         ControlFlowContext& ctx, nb::handle stmt_node);

// Whether a value of `value_type` may be used as `expected_type` just as it
// is: accepted by the coercion service and needing no CAST.
bool is_accepted_without_conversion(nb::handle value_type, nb::handle expected_type);

// Brings the value in `temp` to `expected_type` and returns the temporary to
// use from then on: `temp` itself when its producer was retyped or no
// conversion is needed, a CAST's result otherwise. Errors are located at
// `error_node` and name the value by `error_context_name` ("value" when empty),
// which is made only for an error.
std::int64_t handle_typemismatch_if_needed(std::int64_t temp, nb::handle expected_type,
                                           ControlFlowContext& ctx, nb::handle error_node,
                                           DeferredText error_context_name = {});

// The check-and-cast half of the service, without the retyping attempt.
std::int64_t cast_val_if_needed(std::int64_t temp, nb::handle expected_type,
                                ControlFlowContext& ctx, nb::handle error_node,
                                DeferredText error_context_name = {});

// Retypes the producer of `temp` in place so that it yields `target_type_info`;
// true when it now does. A retypable producer that cannot take the target type
// answers false, or raises when `fail_on_incompatible` is set.
bool try_backpatch_temp_type(std::int64_t temp, nb::handle target_type_info,
                             ControlFlowContext& ctx, nb::handle error_node,
                             DeferredText error_context_name = {},
                             bool fail_on_incompatible = false);

// Refuses, at `error_node`, a value that may not be read as a truth value: a
// list whose element type is still unknown, an enum value (with the caller's
// `enum_error_message`, whose "{type_desc}" names the type, when given), a
// "QV!Generator", an array, and, when `dataclass_registry` is given, an object
// whose class defines __bool__ or __len__, with a note of what Python's truth
// test runs in place of the tested value: `tested_node` where given (the
// argument of `bool()`), else the operand of a `not` at `error_node`, else
// `error_node`. `temp_types` is the host map of temporary types. With the
// context of the function's compile, the note's code is a rewrite of the
// function (error_helpers/note_rewrite.hpp).
void validate_can_interpret_as_bool(
    std::int64_t temp, nb::handle temp_types, nb::handle error_node, const SourceContext& where,
    std::optional<std::string_view> enum_error_message = std::nullopt,
    nb::handle dataclass_registry = nb::handle(), nb::handle tested_node = nb::handle(),
    const ControlFlowContext* ctx = nullptr);

// A new Bool temporary written by a CAST of `temp`, once the value passed
// `validate_can_interpret_as_bool` (errors located at `node`): the truth of
// a value that is not a scalar Int or Bool, for conditions, `not` and the
// operands of `and`/`or`.
std::int64_t emit_truth_value_cast(std::int64_t temp, ControlFlowContext& ctx, nb::handle node);

// The temporary a conditional jump tests for the condition in
// `condition_temp`: the condition itself when it is a scalar Int or Bool,
// otherwise `emit_truth_value_cast` of it.
std::int64_t ensure_condition_is_bool(std::int64_t condition_temp, ControlFlowContext& ctx,
                                      nb::handle condition_node);

}  // namespace tarnivex::interpreter

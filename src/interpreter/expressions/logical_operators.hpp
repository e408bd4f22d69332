// Short-circuit `and` / `or`: the operands are evaluated in labelled blocks,
// each but the last tested for truth by a conditional jump, and the deciding
// operand's value is moved into one result temporary of the operands' common
// type. The result is an operand's value, not a Bool.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// `values` is the `ast.BoolOp`'s operand list, `node` the `BoolOp`.
TempList compile_and_op(nb::handle values, ControlFlowContext& ctx, nb::handle node);
TempList compile_or_op(nb::handle values, ControlFlowContext& ctx, nb::handle node);
// `op` is "AND" or "OR".
TempList compile_logical_op(nb::handle values, ControlFlowContext& ctx, nb::handle node,
                            std::string_view op);

// The Bool a jump tests for the value in `temp`: `temp` itself when it is a
// scalar Bool, otherwise a CAST of it (an Int included) after the value passed
// the truth-value check, reported at `node`.
std::int64_t emit_cast_to_bool(std::int64_t temp, ControlFlowContext& ctx, nb::handle node);

// Whether moving a value of `source_type` into `target_type` would turn the None
// literal into a non-optional object: short-circuiting never takes that path,
// so a TRAP stands there instead.
bool should_emit_trap(nb::handle source_type, nb::handle target_type);

}  // namespace tarnivex::interpreter

// Unary operators: `-` and `+` on scalar numbers and `not` on any value that
// may stand as a truth value. Bitwise inversion (`~`) is refused.
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Compiles an `ast.UnaryOp`, its operand through `compile_expr`; returns the
// one result temporary.
TempList compile_unaryop(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

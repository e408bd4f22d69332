// Conversions written as calls of a type: `int(x)`, `float(x)` and `bool(x)`
// compile to one CAST into a new temporary of the target type, even when the
// value has that type already.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// `cast_type` is "int", "float" or "bool". `int()` and `float()` take a
// scalar number; `bool()` takes every value that may be read as a truth
// value. Returns the one new temporary.
TempList compile_cast_call(nb::handle node, std::string_view cast_type,
                           const CompileExpr& compile_expr, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

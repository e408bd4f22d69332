// Conditional expressions `x if c else y`: the condition's jump, one block per
// branch moving its value into a shared result temporary, and a merge block
// where compilation goes on. The result has the branches' common type.
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Compiles the `ast.IfExp`; returns the one result temporary.
TempList compile_ifexp(nb::handle ifexp_node, ControlFlowContext& ctx);

// Whether a branch value that cannot be retyped passes through a CAST typed
// once the common type is known: a scalar Int, Float or Bool.
bool may_need_numeric_cast(nb::handle type_info);

}  // namespace tarnivex::interpreter

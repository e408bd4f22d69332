// Literals: None, True/False, integers and floats, each loaded into one new
// temporary. Integer constants and the None literal are loaded by producers
// that a later coercion may retype in place.
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Compiles the `ast.Constant` `node` (which may be synthetic, without a
// location); any other literal kind is refused at the node.
TempList compile_constant(nb::handle node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

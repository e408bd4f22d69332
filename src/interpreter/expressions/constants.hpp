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

// Loads the literal `value` as `compile_constant` loads a node holding it; a
// value of another kind is refused at `error_node`, which may be None (no
// location).
TempList compile_constant_value(nb::handle value, nb::handle error_node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

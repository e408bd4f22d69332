// Literals: None, True/False, integers and floats, each loaded into one new
// temporary. Integer constants and the None literal are loaded by producers
// that a later coercion may retype in place.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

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

// The class registry's type record of the signalling object type
// `instance_type`: "QV!NoneType" for the None literal, "QV!EmptyList" for the
// empty list display.
nb::object special_object_type(const ControlFlowContext& ctx, std::string_view instance_type);

}  // namespace tarnivex::interpreter

// tarnivex.interpreter.expressions.constants
#include "interpreter/expressions/constants.hpp"

#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the compiler for literal constants to Python, forwarding the node and the context
// without any conversion of its own.
TARNIVEX_SUBMODULE("expressions.constants", m) {
    m.def("compile_constant", &compile_constant, nb::arg("node"), nb::arg("ctx"));
}

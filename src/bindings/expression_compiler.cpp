// tarnivex.interpreter.expression_compiler
#include "interpreter/expression_compiler.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Binds the entry point for compiling one expression within a context; num_expected_temps defaults
// to None, so callers may leave it out.
TARNIVEX_SUBMODULE("expression_compiler", m) {
    m.def("compile_expression", &compile_expression, nb::arg("expr"), nb::arg("ctx"),
          nb::arg("num_expected_temps").none() = nb::none());
}

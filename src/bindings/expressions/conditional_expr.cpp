// tarnivex.interpreter.expressions.conditional_expr
#include "interpreter/expressions/conditional_expr.hpp"

#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the conditional expression compiler and its numeric cast check to Python; the check
// needs just a type, without a context.
TARNIVEX_SUBMODULE("expressions.conditional_expr", m) {
    m.def("compile_ifexp", &compile_ifexp, nb::arg("ifexp_node"), nb::arg("ctx"));
    m.def("_may_need_numeric_cast", &may_need_numeric_cast, nb::arg("type_info"));
}

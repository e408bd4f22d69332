// tarnivex.interpreter.expressions.call_list_methods
#include "interpreter/expressions/call_list_methods.hpp"

#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("expressions.call_list_methods", m) {
    m.def("_emit_list_copy", &_emit_list_copy, nb::arg("list_type"), nb::arg("list_temp"),
          nb::arg("ctx"));
}

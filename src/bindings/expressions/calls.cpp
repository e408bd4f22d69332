// tarnivex.interpreter.expressions.calls
#include "interpreter/expressions/calls.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("expressions.calls", m) {
    m.def("_try_resolve_name_to_object", &_try_resolve_name_to_object, nb::arg("name"),
          nb::arg("ctx"));
}

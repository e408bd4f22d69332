// tarnivex.interpreter.expressions.dunder_calls
#include "interpreter/expressions/dunder_calls.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("expressions.dunder_calls", m) {
    m.def("user_dunder_class", &user_dunder_class, nb::arg("type_info"), nb::arg("ctx"),
          nb::arg("dunder"));
}

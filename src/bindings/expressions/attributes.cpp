// tarnivex.interpreter.expressions.attributes
#include "interpreter/expressions/attributes.hpp"

#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Binds two ways to compile an attribute access. compile_attribute gets a Python callback, wrapped
// by compile_expr_from_host into the form the C++ compiler takes, while compile_attribute_on_temp
// starts from an object already held in a temp and needs no callback.
TARNIVEX_SUBMODULE("expressions.attributes", m) {
    m.def(
        "compile_attribute",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_attribute(node, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
    m.def("compile_attribute_on_temp", &compile_attribute_on_temp, nb::arg("node"),
          nb::arg("obj_temp"), nb::arg("ctx"));
}

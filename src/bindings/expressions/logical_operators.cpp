// tarnivex.interpreter.expressions.logical_operators
#include "interpreter/expressions/logical_operators.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the compilers for `and` and `or` to Python, plus the shared logical compiler that is
// told the operator as text, and two helpers for casting to bool and for traps.
TARNIVEX_SUBMODULE("expressions.logical_operators", m) {
    m.def("compile_and_op", &compile_and_op, nb::arg("values"), nb::arg("ctx"), nb::arg("node"));
    m.def("compile_or_op", &compile_or_op, nb::arg("values"), nb::arg("ctx"), nb::arg("node"));
    // The keyword seen by Python is `operator`, a reserved word in C++, so the lambda's own
    // parameter has to be called something else.
    m.def(
        "_compile_logical_op",
        [](nb::handle values, ControlFlowContext& ctx, nb::handle node, const std::string& op) {
            return compile_logical_op(values, ctx, node, op);
        },
        nb::arg("values"), nb::arg("ctx"), nb::arg("node"), nb::arg("operator"));
    m.def("_emit_cast_to_bool", &emit_cast_to_bool, nb::arg("temp"), nb::arg("ctx"),
          nb::arg("node"));
    // This check takes two types and no context.
    m.def("_should_emit_trap", &should_emit_trap, nb::arg("source_type"), nb::arg("target_type"));
}

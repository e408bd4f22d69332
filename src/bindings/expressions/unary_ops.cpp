// tarnivex.interpreter.expressions.unary_ops
#include "interpreter/expressions/unary_ops.hpp"

#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Exposes the unary operator compiler to Python, wrapping the host's compile_expr object as a C++
// callback and passing the context by reference, so that operand compilation can call back into
// the host.
TARNIVEX_SUBMODULE("expressions.unary_ops", m) {
    m.def(
        "compile_unaryop",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_unaryop(node, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
}

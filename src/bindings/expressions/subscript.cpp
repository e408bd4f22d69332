// tarnivex.interpreter.expressions.subscript
#include "interpreter/expressions/subscript.hpp"

#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Exposes the subscript compilers to Python. Each lambda wraps the host's compile_expr object with
// compile_expr_from_host, because the C++ compilers take a callback and not a bare Python object.
// The context is passed by reference, so a change made to it while compiling is visible to the
// host afterwards.
TARNIVEX_SUBMODULE("expressions.subscript", m) {
    m.def(
        "compile_subscript",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_subscript(node, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
    // array_temp is a plain 64-bit integer here; a value that does not convert raises TypeError
    // before the lambda runs, so the compiler is not entered.
    m.def(
        "_compile_ndarray_shape_get",
        [](nb::handle node, std::int64_t array_temp, nb::object compile_expr,
           ControlFlowContext& ctx) {
            return compile_ndarray_shape_get(node, array_temp,
                                             compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("array_temp"), nb::arg("compile_expr"), nb::arg("ctx"));
    m.def(
        "_compile_subscript_of",
        [](nb::handle node, std::int64_t list_temp, nb::object compile_expr,
           ControlFlowContext& ctx) {
            return compile_subscript_of(node, list_temp,
                                        compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("list_temp"), nb::arg("compile_expr"), nb::arg("ctx"));
}

// tarnivex.interpreter.expressions.call_cast_helper
#include "interpreter/expressions/call_cast_helper.hpp"

#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Binds the compiler for cast calls, with the target given as text in cast_type and a Python
// callback supplied for compiling expressions.
TARNIVEX_SUBMODULE("expressions.call_cast_helper", m) {
    m.def(
        "compile_cast_call",
        [](nb::handle node, std::string_view cast_type, nb::object compile_expr,
           ControlFlowContext& ctx) {
            // The callback is wrapped anew on each call, and the wrapper is a temporary that lives
            // until compile_cast_call returns.
            return compile_cast_call(node, cast_type,
                                     compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("cast_type"), nb::arg("compile_expr"), nb::arg("ctx"));
}

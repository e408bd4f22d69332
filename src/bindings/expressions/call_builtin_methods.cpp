// tarnivex.interpreter.expressions.call_builtin_methods
#include "interpreter/expressions/call_builtin_methods.hpp"

#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Binds the compiler for method calls on builtin instances. The receiver comes in as obj_temp,
// already compiled, and the callback is there for expressions that still need compiling.
TARNIVEX_SUBMODULE("expressions.call_builtin_methods", m) {
    m.def(
        "compile_builtin_method_call",
        [](nb::handle node, std::string_view instance_type, std::string_view method_name,
           std::int64_t obj_temp, nb::object compile_expr, ControlFlowContext& ctx) {
            // The two names are views into the caller's Python strings, valid for this call.
            // compile_expr is owned by the lambda, so it can be moved into the wrapper.
            return compile_builtin_method_call(node, instance_type, method_name, obj_temp,
                                               compile_expr_from_host(std::move(compile_expr)),
                                               ctx);
        },
        nb::arg("node"), nb::arg("instance_type"), nb::arg("method_name"), nb::arg("obj_temp"),
        nb::arg("compile_expr"), nb::arg("ctx"));
}

// tarnivex.interpreter.expressions.call_list_methods
#include "interpreter/expressions/call_list_methods.hpp"

#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Exposes the compilation of list method calls, and of a list copy, to Python. The list arrives as
// the number of a temporary, so the caller must have compiled the receiver before calling in.
TARNIVEX_SUBMODULE("expressions.call_list_methods", m) {
    m.def(
        "compile_list_method_call",
        [](nb::handle node, std::string_view method_name, std::int64_t list_temp,
           nb::object compile_expr, ControlFlowContext& ctx) {
            // The Python callback is wrapped for the compiler, which can then have expressions
            // under `node` compiled by the caller's own function.
            return compile_list_method_call(node, method_name, list_temp,
                                            compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("method_name"), nb::arg("list_temp"), nb::arg("compile_expr"),
        nb::arg("ctx"));
    m.def("_emit_list_copy", &emit_list_copy, nb::arg("list_type"), nb::arg("list_temp"),
          nb::arg("ctx"));
}

// tarnivex.interpreter.expressions.call_heap
#include "interpreter/expressions/call_heap.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/call_arguments.hpp"
#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;

// Exposes the heap-call compiler to Python as a submodule. The wrapper converts the Python builtin
// type, expression callback and source details into their C++ forms, then forwards them with the
// caller's context and returns the compiler's result to Python.
TARNIVEX_SUBMODULE("expressions.call_heap", m) {
    m.def(
        "compile_heap_call",
        [](nb::handle builtin_type, nb::handle node, nb::object compile_expr, std::string func_name,
           nb::object source_lines, std::optional<std::string> filename, ControlFlowContext& ctx) {
            // The three source details are merged into one source context here. `source_lines` and
            // `filename` may be None, as their `.none()` marks say; nanobind turns None away for
            // the object arguments that lack the mark.
            return compile_heap_call(
                builtin_type_from_host(builtin_type), node,
                compile_expr_from_host(std::move(compile_expr)),
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                ctx);
        },
        nb::arg("builtin_type"), nb::arg("node"), nb::arg("compile_expr"), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("ctx"));
    m.def("_element_type", &element_type, nb::arg("list_type"));
}

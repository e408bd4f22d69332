// tarnivex.interpreter.expressions.comparisons
#include "interpreter/expressions/comparisons.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::compile_expr_from_host;

// Exposes the compilation of comparisons to Python, with its helpers for ordering checks, ordering
// errors and list membership. Only the main entry needs a Python callback for operands; the
// membership helper receives operands that are already temporaries, along with their types.
TARNIVEX_SUBMODULE("expressions.comparisons", m) {
    m.def(
        "compile_compare",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_compare(node, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"));
    m.def("_check_ordering_operands", &check_ordering_operands, nb::arg("left_type"),
          nb::arg("right_type"), nb::arg("node"), nb::arg("ctx"));
    m.def(
        "_order_error",
        [](nb::handle node, const ControlFlowContext& ctx, const std::string& msg) {
            // The lambda returns nothing, so Python would see None if `order_error` ever came
            // back.
            order_error(node, ctx, msg);
        },
        nb::arg("node"), nb::arg("ctx"), nb::arg("msg"));
    // Value comes before list in both the temporaries and the types; callers must keep the two
    // pairs in step.
    m.def("_compile_list_membership", &compile_list_membership, nb::arg("node"), nb::arg("op"),
          nb::arg("value_temp"), nb::arg("list_temp"), nb::arg("value_type"), nb::arg("list_type"),
          nb::arg("ctx"));
}

// tarnivex.interpreter.statements.for_loop_helpers
#include "interpreter/statements/for_loop_helpers.hpp"

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the building blocks of for-loop compilation: compiling range bounds and step, compiling
// a list iterable, and setting up the loop variable. Results with several parts come back as
// tuples, and a list's element type can be passed on to _setup_list_loop_variable.
TARNIVEX_SUBMODULE("statements.for_loop_helpers", m) {
    // start_node may be None because range(n) has no start; stop_node below may not, since a range
    // call always has a stop.
    m.def("_compile_range_start", &compile_range_start, nb::arg("start_node").none(),
          nb::arg("ctx"));
    m.def("_compile_range_stop", &compile_range_stop, nb::arg("stop_node"), nb::arg("ctx"));
    m.def(
        "_compile_range_step",
        [](nb::handle step_node, ControlFlowContext& ctx) {
            RangeStep step = compile_range_step(step_node, ctx);
            // An empty constant_value becomes None. A step in temp 5 without a constant value
            // gives 5 first and None last.
            return nb::make_tuple(step.temp, step.is_constant(),
                                  step.constant_value.value_or(nb::none()));
        },
        nb::arg("step_node").none(), nb::arg("ctx"));
    m.def(
        "_compile_list_iterable",
        [](nb::handle iter_node, ControlFlowContext& ctx) {
            auto [list_temp, element_type] = compile_list_iterable(iter_node, ctx);
            return nb::make_tuple(list_temp, element_type);
        },
        nb::arg("iter_node"), nb::arg("ctx"));
    m.def("_setup_loop_variable", &setup_loop_variable, nb::arg("loop_var_name"),
          nb::arg("start_temp"), nb::arg("for_node"), nb::arg("ctx"));
    m.def("_setup_list_loop_variable", &setup_list_loop_variable, nb::arg("loop_var_name"),
          nb::arg("element_type"), nb::arg("for_node"), nb::arg("ctx"));
}

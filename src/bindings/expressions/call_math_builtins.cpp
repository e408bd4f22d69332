// tarnivex.interpreter.expressions.call_math_builtins
#include "interpreter/expressions/call_math_builtins.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/records.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("expressions.call_math_builtins", m) {
    m.def(
        "generate_call_bi_instruction",
        [](std::string_view qualified_name, nb::handle return_types, nb::list arg_temps,
           nb::object get_temp, nb::handle temp_types, nb::handle /*instructions*/,
           nb::handle apply_labels_callback, ControlFlowContext& ctx) {
            TempAllocator allocate = [get_temp] { return integer_of(get_temp()); };
            return generate_call_bi_instruction(qualified_name, return_types, std::move(arg_temps),
                                                allocate, temp_types, apply_labels_callback, ctx);
        },
        nb::arg("qualified_name"), nb::arg("return_types"), nb::arg("arg_temps"),
        nb::arg("get_temp"), nb::arg("temp_types"), nb::arg("instructions").none(),
        nb::arg("apply_labels_callback").none(), nb::arg("ctx"));
}

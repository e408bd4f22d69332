// tarnivex.interpreter.statements.for_loop
#include "interpreter/statements/for_loop.hpp"

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the for-loop compiler and the two tests that recognize range and enumerate calls, whose
// result structs become tuples read by position.
TARNIVEX_SUBMODULE("statements.for_loop", m) {
    m.def("compile_for_loop", &compile_for_loop, nb::arg("for_node"), nb::arg("ctx"));
    m.def(
        "_is_range_call",
        [](nb::handle iter_node) {
            RangeCall range = is_range_call(iter_node);
            return nb::make_tuple(range.is_range, range.start_node, range.stop_node,
                                  range.step_node);
        },
        nb::arg("iter_node"));
    m.def(
        "_is_enumerate_call",
        [](nb::handle iter_node) {
            // The two flags are separate so that a caller can tell an enumerate call that is not
            // valid from an iterable that is not enumerate at all.
            EnumerateCall call = is_enumerate_call(iter_node);
            return nb::make_tuple(call.is_enumerate, call.list_node, call.is_valid);
        },
        nb::arg("iter_node"));
}

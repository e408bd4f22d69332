// tarnivex.interpreter.statements.while_loop
#include "interpreter/statements/while_loop.hpp"

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the compilers for while loops, break and continue to Python, each taking its own node
// and the context that the statement is compiled in.
TARNIVEX_SUBMODULE("statements.while_loop", m) {
    m.def("compile_while_loop", &compile_while_loop, nb::arg("while_node"), nb::arg("ctx"));
    m.def("compile_break", &compile_break, nb::arg("break_node"), nb::arg("ctx"));
    m.def("compile_continue", &compile_continue, nb::arg("continue_node"), nb::arg("ctx"));
}

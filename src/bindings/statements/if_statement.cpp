// tarnivex.interpreter.statements.if_statement
#include "interpreter/statements/if_statement.hpp"

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the if-statement compiler to Python, which must pass both the node and the context,
// neither of them None.
TARNIVEX_SUBMODULE("statements.if_statement", m) {
    m.def("compile_if_statement", &compile_if_statement, nb::arg("if_node"), nb::arg("ctx"));
}

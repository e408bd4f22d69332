// tarnivex.interpreter.statements.assert_helpers
#include "interpreter/statements/assert_helpers.hpp"

#include <nanobind/stl/string.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes assert message extraction and f-string literal formatting to Python, both working on a
// syntax node and a shared context.
TARNIVEX_SUBMODULE("statements.assert_helpers", m) {
    m.def("extract_assert_message", &extract_assert_message, nb::arg("assert_node"),
          nb::arg("ctx"));
    // error_node may be None, but it has no default, so the caller must pass it explicitly.
    m.def("_format_fstring_literal", &format_fstring_literal, nb::arg("node"), nb::arg("ctx"),
          nb::arg("error_node").none());
}

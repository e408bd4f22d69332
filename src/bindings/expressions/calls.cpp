// tarnivex.interpreter.expressions.calls
#include "interpreter/expressions/calls.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("expressions.calls", m) {
    m.def(
        "_extract_qualified_name",
        [](nb::handle node) -> nb::tuple {
            std::optional<QualifiedName> name = _extract_qualified_name(node);
            if (!name) return nb::make_tuple(nb::none(), nb::none());
            return nb::make_tuple(name->qualified_name, name->base_name);
        },
        nb::arg("node").none());
    m.def("_try_resolve_name_to_object", &_try_resolve_name_to_object, nb::arg("name"),
          nb::arg("ctx"));
}

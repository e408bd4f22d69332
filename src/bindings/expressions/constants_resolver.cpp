// tarnivex.interpreter.expressions.constants_resolver
#include "interpreter/expressions/constants_resolver.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

// Exposes the lookup and compilation of named constants to Python. One entry reports the value and
// type of a resolved name, the other compiles the name in the given context.
TARNIVEX_SUBMODULE("expressions.constants_resolver", m) {
    m.def(
        "_try_resolve_constant",
        [](std::string_view name, ControlFlowContext& ctx) -> nb::object {
            std::optional<ResolvedConstant> constant = try_resolve_constant(name, ctx);
            // An unresolved name gives a bare None, while a resolved one gives a tuple. A constant
            // whose value is None therefore comes back as (None, type) and stays distinct from a
            // failed lookup.
            if (!constant) return nb::none();
            return nb::make_tuple(constant->value, constant->type_info);
        },
        nb::arg("name"), nb::arg("ctx"));
    // Callers pass all eleven arguments; only the name, the temporary types
    // and the context are read.
    m.def(
        "try_compile_constant",
        [](nb::handle, std::string_view name_to_resolve, nb::handle, nb::handle, nb::handle,
           nb::handle temp_types, nb::handle, nb::handle, nb::handle, nb::handle,
           ControlFlowContext& ctx) {
            // The unused arguments are marked `.none()` so callers may pass None for them;
            // `temp_types` and `ctx` are used and must be real objects.
            return try_compile_constant(name_to_resolve, temp_types, ctx);
        },
        nb::arg("node").none(), nb::arg("name_to_resolve"), nb::arg("compile_expr").none(),
        nb::arg("get_temp").none(), nb::arg("instructions").none(), nb::arg("temp_types"),
        nb::arg("apply_labels_callback").none(), nb::arg("func_name").none(),
        nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("ctx"));
}

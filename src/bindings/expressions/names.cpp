// tarnivex.interpreter.expressions.names
#include "interpreter/expressions/names.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/records.hpp"

using namespace tarnivex::interpreter;

// Exposes the compilation of a name expression to Python. The wrapper adapts an optional Python
// scope lookup to the C++ callback form, builds the source context and forwards both with the
// parameter table.
TARNIVEX_SUBMODULE("expressions.names", m) {
    m.def(
        "compile_name",
        [](nb::handle node, nb::handle param_name_to_temp, nb::object scope_lookup,
           std::string func_name, nb::handle source_lines, std::optional<std::string> filename,
           ControlFlowContext* ctx) {
            // When Python passes None, the lookup stays default-constructed, so `compile_name`
            // receives an empty one.
            ScopeLookup lookup;
            if (!scope_lookup.is_none()) {
                // A host lookup answers None or the pair (temporary, type).
                lookup = [scope_lookup](nb::handle name) -> std::optional<std::int64_t> {
                    nb::object binding = scope_lookup(name);
                    if (binding.is_none()) return std::nullopt;
                    // Only the temporary is kept: an answer of (7, type) becomes 7, and the type
                    // is dropped here.
                    return integer_of(binding[0]);
                };
            }
            // `source_lines` is a handle without ownership, so borrowing it takes a reference for
            // the context to hold.
            SourceContext where{std::move(func_name), nb::borrow(source_lines),
                                std::move(filename)};
            return compile_name(node, param_name_to_temp, lookup, where, ctx);
        },
        nb::arg("node"), nb::arg("param_name_to_temp"), nb::arg("scope_lookup").none(),
        nb::arg("func_name"), nb::arg("source_lines").none(), nb::arg("filename").none(),
        nb::arg("ctx").none() = nb::none());
}

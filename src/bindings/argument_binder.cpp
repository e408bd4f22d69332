// tarnivex.interpreter.argument_binder
#include "interpreter/argument_binder.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/call_arguments.hpp"
#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;
using namespace nb::literals;

// Lets Python build parameter specifications and run argument binding, converting host values at
// the boundary and leaving the binding itself to C++. A caller makes ParamSpec records, then
// passes them to bind_arguments with the call's positional and keyword nodes. There the two Python
// callables and the location triple are wrapped in their C++ forms before the C++ function of the
// same name takes over. Loading a single default is bound directly, with no adapter in between.
TARNIVEX_SUBMODULE("argument_binder", m) {
    nb::class_<ParamSpec>(m, "ParamSpec")
        .def(
            "__init__",
            [](ParamSpec* spec, std::string name, nb::object type_info,
               nb::handle default_value) {
                // The cast is tried by hand on a plain handle, so that a wrong object raises a
                // TypeError naming its type instead of nanobind's general message about
                // incompatible arguments.
                DefaultValue value;
                if (!nb::try_cast<DefaultValue>(default_value, value)) {
                    raise_type_error("ParamSpec(): default_value must be a DefaultValue, not " +
                                     type_name_of(default_value));
                }
                // nanobind hands __init__ raw storage, so the object is built in place. This comes
                // after the type check, so a rejected default leaves nothing half built. The last
                // member keeps a reference to the caller's own object beside the C++ value.
                new (spec) ParamSpec{std::move(name), std::move(type_info), std::move(value),
                                     nb::borrow(default_value)};
            },
            "name"_a, "type_info"_a, "default_value"_a)
        .def_ro("name", &ParamSpec::name)
        .def_ro("type_info", &ParamSpec::type_info)
        // The very object given; a default the compiler made is shown anew.
        .def_prop_ro("default_value", [](const ParamSpec& spec) {
            return spec.default_object.is_valid() ? spec.default_object
                                                  : nb::cast(spec.default_value);
        });

    m.def(
        "bind_arguments",
        [](const ParamSpecs& params, nb::handle positional_nodes, nb::handle keyword_nodes,
           nb::object compile_expr, ControlFlowContext& ctx, std::string func_name,
           nb::object source_lines, std::optional<std::string> filename, nb::object cast_value_func,
           nb::handle call_node) {
            // A compile_expr result that is not a list reaches the binder as an empty optional,
            // distinct from an empty list of temporaries. A cast_value_func of None becomes an
            // empty callable.
            return bind_arguments(
                params, positional_nodes, keyword_nodes,
                compile_argument_from_host(std::move(compile_expr)), ctx,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                coerce_value_from_host(std::move(cast_value_func)), call_node);
        },
        "params"_a, "positional_nodes"_a, "keyword_nodes"_a, "compile_expr"_a, "ctx"_a,
        "func_name"_a, "source_lines"_a.none(), "filename"_a.none(),
        "cast_value_func"_a.none() = nb::none(), "call_node"_a.none() = nb::none());
    m.def("_load_default", &load_default, "default_value"_a.none(), "expected_type_info"_a.none(),
          "ctx"_a, "error_node"_a.none() = nb::none());
}

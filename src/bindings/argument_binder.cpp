// tarnivex.interpreter.argument_binder
#include "interpreter/argument_binder.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/call_arguments.hpp"
#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;
using namespace nb::literals;

TARNIVEX_SUBMODULE("argument_binder", m) {
    nb::class_<ParamSpec>(m, "ParamSpec")
        .def(nb::init<std::string, nb::object, DefaultValue>(), "name"_a, "type_info"_a,
             "default_value"_a)
        .def_ro("name", &ParamSpec::name)
        .def_ro("type_info", &ParamSpec::type_info)
        .def_ro("default_value", &ParamSpec::default_value);

    m.def(
        "bind_arguments",
        [](const ParamSpecs& params, nb::handle positional_nodes, nb::handle keyword_nodes,
           nb::object compile_expr, ControlFlowContext& ctx, std::string func_name,
           nb::object source_lines, std::optional<std::string> filename, nb::object cast_value_func,
           nb::handle call_node) {
            return bind_arguments(
                params, positional_nodes, keyword_nodes,
                compile_expr_from_host(std::move(compile_expr)), ctx,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                coerce_value_from_host(std::move(cast_value_func)), call_node);
        },
        "params"_a, "positional_nodes"_a, "keyword_nodes"_a, "compile_expr"_a, "ctx"_a,
        "func_name"_a, "source_lines"_a.none(), "filename"_a.none(),
        "cast_value_func"_a.none() = nb::none(), "call_node"_a.none() = nb::none());
    m.def("_load_default", &_load_default, "default_value"_a.none(), "expected_type_info"_a.none(),
          "ctx"_a, "error_node"_a.none() = nb::none());
}

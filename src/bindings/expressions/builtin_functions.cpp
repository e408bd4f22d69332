// tarnivex.interpreter.expressions.builtin_functions
#include "interpreter/expressions/builtin_functions.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// The tables themselves are built by the surface module when it is imported,
// not when the extension loads: building them imports NumPy and the modelling
// package.
TARNIVEX_SUBMODULE("expressions.builtin_functions", m) {
    m.attr("BuiltinType") = builtin_type_class();
    m.def(
        "detect_builtin",
        [](nb::handle obj) -> nb::object {
            std::optional<RecognisedBuiltin> builtin = detect_builtin(obj);
            if (!builtin) return nb::none();
            return nb::make_tuple(builtin->qualified_name, builtin_type_member(builtin->category));
        },
        nb::arg("obj").none());
    m.def("get_call_bi_name", &get_call_bi_name, nb::arg("qualified_name"));
    m.def("_builtin_functions", &builtin_functions);
    m.def("_dist_factory_names", &dist_factory_names);
    m.def("_dist_kernel_names", &dist_kernel_names);
    m.def("_discrete_dist_class", [] { return nb::borrow(discrete_dist_class()); });
}

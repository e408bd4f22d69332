// tarnivex.interpreter.type_mangling
#include "interpreter/type_mangling.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("type_mangling", m) {
    m.def("type_token", &type_token, nb::arg("t"));
    m.def("mangle", &mangle, nb::arg("base_name"), nb::arg("param_specs").none());
    m.def("base_of", &base_of, nb::arg("mangled_name"));
    // The same rule as the native replacement, for callers that want the pattern.
    m.attr("_UNSAFE") = nb::module_::import_("re").attr("compile")("[^A-Za-z0-9_]");
}

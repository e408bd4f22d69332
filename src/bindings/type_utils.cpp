// tarnivex.interpreter.type_utils
#include "bindings/submodules.hpp"
#include "interpreter/type_utils.hpp"

#include <nanobind/stl/string.h>

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("type_utils", m) {
    m.def("format_type_info", &format_type_info, nb::arg("type_info"));
    m.attr("BOOL_TYPE_INFO") = bool_type_info();
}

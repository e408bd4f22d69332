// tarnivex.interpreter.function_formatters
#include "bindings/submodules.hpp"
#include "interpreter/function_formatters.hpp"

#include <nanobind/stl/string.h>

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("function_formatters", m) {
    m.def("_format_type", &format_type, nb::arg("type_dict"));
    m.def("_format_type_with_storage", &format_type_with_storage, nb::arg("type_dict"));
    m.def("_temp_annotation", &temp_annotation, nb::arg("temp").none(),
          nb::arg("temp_types").none());
}

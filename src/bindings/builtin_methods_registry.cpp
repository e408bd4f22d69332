// tarnivex.interpreter.builtin_methods_registry
#include "interpreter/builtin_methods_registry.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// Publishes the tables of built-in methods and object types as module attributes, each computed
// once at module initialisation, and binds the C++ queries on an instance type and method name
// directly, without adapters.
TARNIVEX_SUBMODULE("builtin_methods_registry", m) {
    m.attr("BUILTIN_METHODS_LIST") = builtin_methods_list();
    m.attr("BUILTIN_METHODS") = builtin_methods();
    m.attr("BUILTIN_OBJECT_TYPES") = builtin_object_types();
    m.def("is_builtin_object_type", &is_builtin_object_type, nb::arg("instance_type"));
    m.def("get_builtin_method_signature", &get_builtin_method_signature, nb::arg("instance_type"),
          nb::arg("method_name"));
    m.def("has_builtin_method", &has_builtin_method, nb::arg("instance_type"),
          nb::arg("method_name"));
}

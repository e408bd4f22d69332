// The methods of the built-in object types (the two random generators): their
// parameter types, result types and parameter names, in constant host tables
// built once and shared by every caller.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The host tables, created on first use and kept for the life of the process:
// the list of (key, signature) pairs, the map from key to the same signature
// records, and the set of built-in object types. A key is the instance type,
// "." and the method name, such as "QV!Generator.uniform".
nb::handle builtin_methods_list();
nb::handle builtin_methods();
nb::handle builtin_object_types();

bool is_builtin_object_type(std::string_view instance_type);
// The table's own signature record (`inputs`, `outputs`, `param_names`), or
// None when the type has no such method.
nb::object get_builtin_method_signature(std::string_view instance_type,
                                        std::string_view method_name);
bool has_builtin_method(std::string_view instance_type, std::string_view method_name);

}  // namespace tarnivex::interpreter

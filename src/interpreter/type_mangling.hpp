// Type-directed names of overloads: a function or method is registered under
// its base name followed, per parameter, by "$" and the parameter's type token.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// A token of ASCII letters, digits and underscores naming everything that
// changes how a parameter compiles.
std::string type_token(nb::handle type_info);
// `base_name`, then "$" + token per parameter type record of the sequence
// `param_specs` (None or empty: the base name alone).
std::string mangle(std::string_view base_name, nb::handle param_specs);
// The text before the first "$", or the whole name.
std::string_view base_of(std::string_view mangled_name);

}  // namespace tarnivex::interpreter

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
// Whether two different parameter types get the same token: their names
// differ only in characters the token replaces, or a class and an enum share
// a name. Two functions told apart only by such types would share one
// mangled name.
bool same_token_for_different_types(nb::handle a, nb::handle b);
// `base_name`, then "$" + token per parameter type record of the sequence
// `param_specs` (None or empty: the base name alone).
std::string mangle(std::string_view base_name, nb::handle param_specs);
// The text before the first "$", or the whole name.
std::string_view base_of(std::string_view mangled_name);

}  // namespace tarnivex::interpreter

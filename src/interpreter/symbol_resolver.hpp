// On-demand resolution of the names that a function body uses but the
// registries do not know yet: dataclass methods, functions and dataclasses of
// the module of a reference function, handed to the program driver's
// callbacks (functions, methods) or registered (dataclasses).
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The object that the plain or dotted `symbol_name` denotes in
// `module_globals` (a name-to-object mapping): the first part looked up
// there, each further part followed as an attribute. None when a part is
// missing or an object on the way is None; the host's built-in names are not
// consulted.
nb::object resolve_qualified_name(std::string_view symbol_name, nb::handle module_globals);

// A host function or a method bound to one: callable, with a `__code__`.
bool is_function(nb::handle object);

}  // namespace tarnivex::interpreter

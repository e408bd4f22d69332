// How the listing reads a program object and its registries: by the host's
// attribute protocol and the interned names of support/members.hpp, so the
// program driver and test doubles serve alike.
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/support/members.hpp"

namespace tarnivex::interpreter {

inline nb::object member(nb::handle owner, const AttributeName& name) {
    return nb::getattr(owner, name);
}

inline nb::object function_registry_of(nb::handle prog) {
    return member(prog, members::_function_registry);
}

// registry.<method>(func_name)
inline nb::object registry_call(nb::handle registry, const AttributeName& method,
                                nb::handle func_name) {
    return member(registry, method)(func_name);
}

}  // namespace tarnivex::interpreter

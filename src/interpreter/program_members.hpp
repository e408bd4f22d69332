// The members of a program object and of its registries that the listing
// reads. The listing reaches them by the host's attribute protocol, so the
// program driver and test doubles serve alike.
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace members {
#define TARNIVEX_MEMBER(name) \
    inline Key name { #name }
// The program object.
TARNIVEX_MEMBER(_function_registry);
TARNIVEX_MEMBER(_constant_registry);
TARNIVEX_MEMBER(_dataclass_registry);
// FunctionRegistry.
TARNIVEX_MEMBER(has_function);
TARNIVEX_MEMBER(get_signature);
TARNIVEX_MEMBER(get_param_names);
TARNIVEX_MEMBER(get_instructions);
TARNIVEX_MEMBER(get_temp_types);
TARNIVEX_MEMBER(_function_name_to_index);
// ConstantRegistry.
TARNIVEX_MEMBER(int_constants);
TARNIVEX_MEMBER(float_constants);
TARNIVEX_MEMBER(string_constants);
TARNIVEX_MEMBER(get_string);
// DataclassRegistry.
TARNIVEX_MEMBER(get_class_index);
TARNIVEX_MEMBER(_class_field_names);
TARNIVEX_MEMBER(get_field_type);
// BasicBlock.
TARNIVEX_MEMBER(label);
TARNIVEX_MEMBER(instructions);
TARNIVEX_MEMBER(next_blocks);
TARNIVEX_MEMBER(is_live);
#undef TARNIVEX_MEMBER
}  // namespace members

inline nb::object member(nb::handle owner, const Key& name) {
    return nb::getattr(owner, name.handle());
}

inline nb::object function_registry_of(nb::handle prog) {
    return member(prog, members::_function_registry);
}

// registry.<method>(func_name)
inline nb::object registry_call(nb::handle registry, const Key& method, nb::handle func_name) {
    return member(registry, method)(func_name);
}

}  // namespace tarnivex::interpreter

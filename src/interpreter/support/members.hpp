// The documented members of the objects that the compiler reaches by the
// host's attribute protocol rather than through C++ types: the program object
// and its registries (so that the program driver, a Python subclass of a
// registry and the tests' doubles serve alike), the engine's data model and
// the blocks of a compiled function. Interned once, read as
// `registry.attr(members::has_class_by_type)(cls)`; no other file spells one
// of these names as a string literal.
#pragma once

#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace members {
#define TARNIVEX_MEMBER(name) \
    inline AttributeName name { #name }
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
TARNIVEX_MEMBER(_enum_registry);
TARNIVEX_MEMBER(_type_bindings);
TARNIVEX_MEMBER(_class_name_to_index);
TARNIVEX_MEMBER(_classes);
TARNIVEX_MEMBER(_class_field_names);
TARNIVEX_MEMBER(_class_field_types);
TARNIVEX_MEMBER(_resolve_name_to_type);
TARNIVEX_MEMBER(add_dataclasses);
TARNIVEX_MEMBER(has_class);
TARNIVEX_MEMBER(has_class_by_type);
TARNIVEX_MEMBER(get_canonical_name);
TARNIVEX_MEMBER(get_class_index);
TARNIVEX_MEMBER(get_class_index_by_type);
TARNIVEX_MEMBER(get_field_type);
TARNIVEX_MEMBER(get_field_default);
TARNIVEX_MEMBER(make_object_type);
TARNIVEX_MEMBER(make_special_object_type);
TARNIVEX_MEMBER(get_field_index);
TARNIVEX_MEMBER(field_is_final);
TARNIVEX_MEMBER(class_fields);
TARNIVEX_MEMBER(is_class_const);
TARNIVEX_MEMBER(is_class_bundle);
TARNIVEX_MEMBER(class_contains_bundle);
TARNIVEX_MEMBER(class_has_final_fields);
TARNIVEX_MEMBER(is_world_class);
TARNIVEX_MEMBER(_world_class_indices);
TARNIVEX_MEMBER(has_user_eq);
TARNIVEX_MEMBER(has_user_hash);
TARNIVEX_MEMBER(eq_reaches_cycle);
TARNIVEX_MEMBER(has_user_dunder);
TARNIVEX_MEMBER(order_info);
TARNIVEX_MEMBER(order_ineligibility_reason);
// EnumRegistry.
TARNIVEX_MEMBER(is_registered);
TARNIVEX_MEMBER(register_enum);
// BasicBlock.
TARNIVEX_MEMBER(label);
TARNIVEX_MEMBER(instructions);
TARNIVEX_MEMBER(next_blocks);
TARNIVEX_MEMBER(is_live);
// The engine module and its DataModel.
TARNIVEX_MEMBER(DataModel);
TARNIVEX_MEMBER(USE_PCG64_DXSM);
TARNIVEX_MEMBER(add_enums);
TARNIVEX_MEMBER(add_enum_objects);
TARNIVEX_MEMBER(add_generator_object);
TARNIVEX_MEMBER(add_class);
TARNIVEX_MEMBER(add_field);
TARNIVEX_MEMBER(class_index);
TARNIVEX_MEMBER(set_class_order_info);
TARNIVEX_MEMBER(set_class_scaffold_count);
TARNIVEX_MEMBER(finalize_definitions);
#undef TARNIVEX_MEMBER
}  // namespace members

}  // namespace tarnivex::interpreter

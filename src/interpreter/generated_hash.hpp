// Generated hashing: `deep_hash(x)`, the value hash under which values that
// `==` finds equal hash alike. A primitive is mixed on the spot by one
// built-in call; an object of a user class or a list becomes a call of a hash
// function generated as Velquin source, materialised in the program's
// synthetic hash module and compiled like a user function.
//
// Hashing follows generated equality step for step: the same classes, the
// same compared fields in the same order, the same form per class (a
// delegator to the user's `__hash__` for a class with a user `__eq__`, a
// guarded body for a class whose equality reaches a cycle) and the same
// refusals.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/expression_compiler.hpp"
#include "interpreter/generated_eq.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
struct BuiltinCompilerArgs;

// ---- Names ---------------------------------------------------------------------

// Every generated hash function's name (the class's, its body's, the
// lists') begins with `kHashFamilyPrefix`.
inline constexpr std::string_view kHashFamilyPrefix = "_qv_hash_";
inline constexpr std::string_view kHashPrefix = "_qv_hash__";
inline constexpr std::string_view kHashBodyPrefix = "_qv_hash_body__";
inline constexpr std::string_view kListHashPrefix = "_qv_hash_list__";
inline constexpr std::string_view kListHashOptPrefix = "_qv_hash_list_opt__";

namespace generated_hash {
std::string list_base_name(std::string_view class_name, bool elem_nullable);
std::string prim_list_base_name(std::string_view elem_name, std::int64_t level);
std::string nested_list_base_name(std::string_view elem_name, std::int64_t level,
                                  bool elem_nullable);

// The registry's synthetic hash module, created at first need.
nb::object module_for(nb::handle registry);
}  // namespace generated_hash

// ---- Source templates (generated_hash_templates.cpp) ------------------------

// The field-wise hash of a class without a user `__eq__`, defined under
// `def_name` (default "_qv_hash__" + class). Refuses fields that cannot be
// hashed.
std::string build_class_hash_source(std::string_view class_name, nb::handle registry,
                                    std::optional<std::string_view> def_name = std::nullopt);
std::string build_list_hash_source(std::string_view class_name, bool elem_nullable);
namespace generated_hash {
std::string build_prim_list_source(std::string_view elem_name, std::int64_t level);
std::string build_nested_list_source(std::string_view class_name, std::int64_t level,
                                     bool elem_nullable);
std::string build_user_delegator_source(std::string_view class_name, bool guarded);
std::string build_guard_wrapper_source(std::string_view class_name);
}  // namespace generated_hash

// ---- Planning (generated_hash_planning.cpp) ---------------------------------

namespace generated_hash {
// The lead-in of the located refusals of a request for the class's hash.
std::string lead_in(std::string_view class_name);
// Refuses, with a ValueError, a class with a user `__eq__` that defines no
// `__hash__`: its hash must be the user's, to agree with its equality.
void refuse_user_eq_without_hash(const ClassFacts& facts, std::string_view class_name);
}  // namespace generated_hash

// Makes sure the hash function of the class, and every generated function
// that this hash reaches, exists in the program; returns the name to call:
// "_qv_hash__" + class, or with `want_list` the flat-list helper of that
// element nullability. Value errors come located at `node`.
std::string ensure_hash_functions(std::string_view class_name, ControlFlowContext& ctx,
                                  nb::handle node, std::optional<bool> want_list = std::nullopt);
namespace generated_hash {
// The helpers of levels 1 to `level` of a list of "int", "bool" or "float",
// lowest first; returns the name of the deepest.
std::string ensure_prim_list_fn(std::string_view elem_name, std::int64_t level,
                                ControlFlowContext& ctx, nb::handle node);
// The same for a nested list of primitives, which has no element class.
std::string ensure_prim_nested_fn(const NestedListSpec& spec, ControlFlowContext& ctx,
                                  nb::handle node);
// The element class's functions and flat helper, then the helpers of levels 2
// to `spec.level`, lowest first; returns the name of the deepest.
std::string ensure_nested_list_fn(const NestedListSpec& spec, ControlFlowContext& ctx,
                                  nb::handle node);
}  // namespace generated_hash

// ---- Lowering (generated_hash.cpp) -------------------------------------------

// `deep_hash(x)`: one Int result temporary. Refuses, located at the call,
// keyword arguments, a count other than one, a context without
// `register_function`, and every operand that is neither a primitive, a user
// object nor a (nested) list of these.
TempList compile_deep_hash_call(nb::handle node, const BuiltinCompilerArgs& args);

// The mix of a primitive value into the running hash 0: a LOAD_CONST of 0
// compiled at `node`'s location and one CALL_BI of "tarnivex.hash_mix"
// ("tarnivex.hash_mix_float" for a Float) on (zero, value).
nb::list emit_mix_of_temp(std::int64_t arg_temp, std::string_view runtime_type, nb::handle node,
                          const BuiltinCompilerArgs& args);

}  // namespace tarnivex::interpreter

// Bare names: a parameter, then a variable of an open scope, then a constant
// of the function's module. Parameters and variables are temporaries already,
// so reading them emits nothing.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// The temporary bound to a name in the open scopes, or nothing.
using ScopeLookup = std::function<std::optional<std::int64_t>(nb::handle name)>;

// The temporary of the parameter `name` in the host mapping
// `param_name_to_temp`, or nothing.
std::optional<std::int64_t> parameter_temp(nb::handle param_name_to_temp, nb::handle name);

// Whether `name` is a parameter or a variable of the open scopes: a name
// that hides any module-level meaning it may have.
bool check_name_exists_in_scope(nb::handle name, const ControlFlowContext& ctx);

// Whether the attribute chain `node` (`a.b.c`, or the bare name `a`) starts
// at a name that `check_name_exists_in_scope` finds; nothing when the chain
// does not start at a name.
std::optional<bool> chain_starts_in_scope(nb::handle node, const ControlFlowContext& ctx);

// The list display of the members of the enum class `enum_class`, reached
// through `written` (the name the code gives the class), as iterating the
// class gives them: in the order of their definition, aliases left out
// ("[Color.RED, Color.GREEN]").
std::string enum_members_display(std::string_view written, nb::handle enum_class);

// Refuses the read of `name` at `node`, which neither a parameter nor an open
// scope binds, as used before its definition. With the context (and its
// function's tree), a note says why where plain Python would differ: the
// name is assigned before the read only in a branch or loop body, which is
// a scope of its own; or the function assigns it, which hides the module's
// name of that spelling; or the module binds it to what a function cannot
// read. `assigned_through`: the name is the object of an attribute
// assignment, which changes what the module holds.
[[noreturn]] void refuse_undefined_name(nb::handle node, std::string_view name,
                                        const SourceContext& where, const ControlFlowContext* ctx,
                                        bool assigned_through = false);

// `param_name_to_temp` is a host mapping from parameter name to temporary;
// `scope_lookup` may be empty. An unresolved name is the use-before-definition
// error located at `node`.
TempList compile_name(nb::handle node, nb::handle param_name_to_temp,
                      const ScopeLookup& scope_lookup, const SourceContext& where,
                      ControlFlowContext* ctx);

}  // namespace tarnivex::interpreter

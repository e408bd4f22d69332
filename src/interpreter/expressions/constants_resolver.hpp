// Module constants and enum members: a name that is neither a parameter nor a
// variable may stand for an `int`, `float` or `bool` of the function's module
// (a global, an attribute chain such as `math.pi`, a built-in name) or for a
// member of a user enum. It is resolved against the live module when the
// function is compiled and loaded as a constant.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/calls.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// A resolved constant: the value, and for an enum member the enum's type
// record (None for a plain constant).
struct ResolvedConstant {
    nb::object value;
    nb::object type_info;
};
// What `name` denotes in the module of the function being compiled, when it
// is a constant; the first use of an enum member registers its enum.
std::optional<ResolvedConstant> try_resolve_constant(std::string_view name,
                                                     ControlFlowContext& ctx);

// Loads the constant `name_to_resolve` into one new temporary, typed in
// `temp_types` (an enum member as its enum); nothing, and nothing emitted,
// when the name is no constant.
std::optional<TempList> try_compile_constant(std::string_view name_to_resolve,
                                             nb::handle temp_types, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// `EnumClass(i)`: the member of a user enum whose value is the integer `i`.
// Enum values live as their integer values, so the call is one CAST of the
// Int or Bool argument into a new temporary of the enum type; the enum class
// is registered with the program's enum registry on its first such call.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

struct BuiltinCompilerArgs;

// `enum_class` is the class object the callee denotes; `enum_qualified_name`
// the callee's name as written ("Color", "module.Color"), under which a new
// class is registered and which the messages quote. The result is typed with
// the class's own `__name__`. Returns the one new temporary.
TempList compile_enum_constructor_call(nb::handle node, nb::handle enum_class,
                                       std::string_view enum_qualified_name,
                                       const BuiltinCompilerArgs& args);

}  // namespace tarnivex::interpreter

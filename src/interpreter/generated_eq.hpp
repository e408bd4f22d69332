// Generated equality: `==` and `!=` between user objects, flat lists of them
// and nested lists, compiled as calls of equality functions that are generated
// as source text, registered through the driver's `register_function`
// callback and compiled like user functions.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Offered every `==` and `!=` (`op` is an `ast.Eq` or `ast.NotEq` node) once
// both operands are compiled and typed. Returns the result temporaries when it
// compiled the comparison itself, nothing when it declines: always when the
// context has no `register_function` callback, which leaves the comparison to
// the caller's plain `EQ`/`NE`.
std::optional<TempList> compile_object_equality(nb::handle node, nb::handle op,
                                                std::int64_t left_temp, std::int64_t right_temp,
                                                nb::handle left_type, nb::handle right_type,
                                                ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

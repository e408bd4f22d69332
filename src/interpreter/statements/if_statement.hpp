// The if-statement compiler. An `if` whose whole condition is a call of the
// modelling package's `implements` (optionally under one `not`) is decided
// while compiling, from the declared type of its first argument, and only the
// selected branch is compiled; every other `if` becomes a conditional jump
// over labelled blocks, each branch in a scope of its own. `elif` arrives as
// an `if` nested in the else branch.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

void compile_if_statement(nb::handle if_node, ControlFlowContext& ctx);

// The note on the call `call_node` of a method that `class_name` lacks, on a
// receiver that an earlier `if not implements(receiver, P):` without `else`
// tested, whose branch ends in a return: the code after that `if` is
// compiled whatever the test selects, and belongs under its `else:`.
// Nothing where no such test comes before the call.
std::optional<std::string> negated_implements_note(nb::handle call_node,
                                                   std::string_view class_name,
                                                   const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

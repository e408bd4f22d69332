// The if-statement compiler. An `if` whose whole condition is a call of the
// modelling package's `implements` (optionally under one `not`) is decided
// while compiling, from the declared type of its first argument, and only the
// selected branch is compiled; every other `if` becomes a conditional jump
// over labelled blocks, each branch in a scope of its own. `elif` arrives as
// an `if` nested in the else branch.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

void compile_if_statement(nb::handle if_node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

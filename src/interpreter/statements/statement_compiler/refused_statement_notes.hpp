// The notes on the statements that the dispatcher refuses and that a
// function can say another way: a `raise` as an `assert` of the condition
// under which the function goes on, a `match` as an `if` chain. Each is a
// rewrite of the function (error_helpers/note_rewrite.hpp) where one fits,
// and words otherwise. Worked out only for the refusal.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The note on the `ast.Raise` `stmt`.
std::string raise_note(nb::handle stmt, const ControlFlowContext& ctx);

// The note on the `ast.Match` `stmt`.
std::string match_note(nb::handle stmt, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// The notes on the statements that the dispatcher refuses: a `raise` as an
// `assert` of the condition under which the function goes on, a `match` as
// an `if` chain, each a rewrite of the function
// (error_helpers/note_rewrite.hpp) where one fits, and words otherwise; and
// the words on the other statements that a function cannot hold. Worked
// out only for the refusal.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The note on the `ast.Raise` `stmt`.
std::string raise_note(nb::handle stmt, const ControlFlowContext& ctx);

// The note on the `ast.Match` `stmt`.
std::string match_note(nb::handle stmt, const ControlFlowContext& ctx);

// The note on another statement that no compiled function holds (`with`,
// `try`, a nested `def` or `class`, `del`, `global`, `nonlocal`, `async
// for`, a `type` statement): what the construct is, in the user's words,
// and what to write instead; nothing for a statement it does not know.
std::optional<std::string> unsupported_statement_note(nb::handle stmt,
                                                      const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

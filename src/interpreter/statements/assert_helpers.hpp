// The message of an `assert` statement, fixed at compile time: a string
// literal, or a simple f-string whose placeholders stay in the text as their
// expressions' source in braces (they are never evaluated).
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The message of the `ast.Assert` node; refusals are located at the node.
std::string extract_assert_message(nb::handle assert_node, ControlFlowContext& ctx);

// The text of the f-string `node` (an `ast.JoinedStr`); refusals are located
// at `error_node`.
std::string format_fstring_literal(nb::handle node, ControlFlowContext& ctx, nb::handle error_node);

}  // namespace tarnivex::interpreter

// The notes on a list comprehension and a generator expression, which the
// expression dispatcher refuses: the loop that builds the list, and for a
// generator expression that `sum`, `any` or `all` reduces, the loop that
// reduces it. Worked out only for the refusal.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The note on the `ast.ListComp` or `ast.GeneratorExp` `node`; nothing for
// an asynchronous one, or for any other node.
std::optional<std::string> comprehension_note(nb::handle node, const ControlFlowContext& ctx);

// The lines that collect the values of the comprehension or generator
// expression `node` into a new list named `list`, declared with the type of
// the values; nothing where that type is unknown or a clause is
// asynchronous.
std::optional<std::vector<std::string>> collecting_loop(nb::handle node, std::string_view list,
                                                        const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

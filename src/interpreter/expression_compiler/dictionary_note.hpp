// The note on a dictionary, which the expression dispatcher refuses: a list
// is indexed by an Int, so the note gives the list of the dictionary's values
// where its keys are the Ints 0 to n - 1, or all the members of an enum whose
// values are 1 to n (read at `int(m.value) - 1`), and words otherwise.
// Worked out only for the refusal.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The note on the `ast.Dict` or `ast.DictComp` `node`.
std::string dictionary_note(nb::handle node, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// Operand lists: once a function's blocks are complete, every instruction
// record gets `operand_list`, its integer operands flattened in the fixed
// order of its op's row, so that the engine reads operands by position.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Sets `operand_list` on every record of every block of the block structure
// (a record whose `blocks` holds the function's BasicBlocks; None is no
// work). Raises ValueError naming a malformed record; the records converted
// before it keep their lists.
void add_operand_lists_to_instructions(nb::handle block_structure);

// The operand list of one record (for a RETURN, its `temps` list itself).
nb::object operand_list_of(nb::handle instruction);

}  // namespace tarnivex::interpreter

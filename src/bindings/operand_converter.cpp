// tarnivex.interpreter.operand_converter
#include "interpreter/operand_converter.hpp"

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("operand_converter", m) {
    // The function registry is accepted for the driver's call and not read:
    // call operands are spread as they stand.
    m.def(
        "add_operand_lists_to_instructions",
        [](nb::handle block_structure, nb::handle) {
            add_operand_lists_to_instructions(block_structure);
        },
        nb::arg("block_structure").none(), nb::arg("function_signatures").none() = nb::none());
}

// tarnivex.interpreter.function_formatters
#include "interpreter/function_formatters.hpp"

#include <nanobind/stl/string.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// Exposes the text formatters for types, instructions, functions and their metadata to Python,
// binding each C++ function directly under an underscored name.
TARNIVEX_SUBMODULE("function_formatters", m) {
    m.def("_format_type", &format_type, nb::arg("type_dict"));
    m.def("_format_type_with_storage", &format_type_with_storage, nb::arg("type_dict"));
    // Both arguments must be given but may be None; without the none() mark nanobind would reject
    // None with TypeError.
    m.def("_temp_annotation", &temp_annotation, nb::arg("temp").none(),
          nb::arg("temp_types").none());
    // Only the instruction and its index are required, so one instruction can be formatted without
    // a temp table, label map or program at hand.
    m.def("_format_instruction", &format_instruction, nb::arg("instr"), nb::arg("index"),
          nb::arg("temp_types").none() = nb::none(), nb::arg("label_to_index").none() = nb::none(),
          nb::arg("prog").none() = nb::none());
    m.def("_format_function_instructions", &format_function_instructions, nb::arg("prog"),
          nb::arg("func_name"), nb::arg("include_details") = true);
    m.def("_get_label_to_block", &get_label_to_block, nb::arg("block_structure").none());
    m.def("_get_all_instructions", &get_all_instructions, nb::arg("block_structure").none());
    m.def("_get_function_metadata", &get_function_metadata, nb::arg("prog"), nb::arg("func_name"));
    m.def("_format_function_metadata", &format_function_metadata, nb::arg("prog"),
          nb::arg("func_name"));
}

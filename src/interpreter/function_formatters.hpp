// Readable views of compiled functions: type and temporary annotations, one
// line per instruction record, the numbered listing of a registered function's
// blocks, and the function metadata report.
//
// Everything here reads a program's registries and the records they hold and
// changes nothing. The program object is reached only through its members
// `_function_registry`, `_constant_registry` and `_dataclass_registry`, so any
// object that offers them (the program driver, a test double) will do.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The type text of a record, never with a storage label ("Int", "list[Float]").
std::string format_type(nb::handle type_info);
// The type text preceded by the record's storage label ("SSA: Int",
// "Parameter: Object(Point)"); the bare type text when it has no storage class.
std::string format_type_with_storage(nb::handle type_info);

// The entry of `temp` in a temporary-type table: a `TempTypeSequence` (or any
// list, read by position: only an integer from 0 below its length is in it) or
// a map from temporary index to type. Nothing when the table is None or empty.
std::optional<nb::object> temp_type_entry(nb::handle temp_types, nb::handle temp);
// " (SSA: Int)" for a temporary that has a type entry, else "".
std::string temp_annotation(nb::handle temp, nb::handle temp_types);

// One listing line for an instruction record: "  [{index}] {op} {detail}".
// `temp_types`, `label_to_index` and `prog` may each be None.
std::string format_instruction(nb::handle instr, std::int64_t index, nb::handle temp_types,
                               nb::handle label_to_index, nb::handle prog);

// The numbered listing of a registered function's blocks, or the text saying
// that there is nothing to list.
std::string format_function_instructions(nb::handle prog, nb::handle func_name,
                                         bool include_details);
// Block label to block, a later block replacing an earlier one of its label.
nb::dict get_label_to_block(nb::handle block_structure);
// (block label, index within the block, record) for every instruction.
nb::list get_all_instructions(nb::handle block_structure);

// The `FunctionMetadata` record of a registered function, or None when the
// registry does not know it or lacks its signature or parameter names.
nb::object get_function_metadata(nb::handle prog, nb::handle func_name);
// The metadata report as text.
std::string format_function_metadata(nb::handle prog, nb::handle func_name);

}  // namespace tarnivex::interpreter

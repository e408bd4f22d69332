// Emission of built-in calls: one CALL_BI naming a native built-in ("QV!"
// followed by its qualified name) in the string pool, with its argument
// temporaries and one new, typed result temporary per result type.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// A source of fresh temporary indices (the context's `get_temp`).
using TempAllocator = std::function<std::int64_t()>;

// Takes one temporary per record of `return_types` from `get_temp`, types it
// in `temp_types` as a copy of its record with storage "ssa", builds the
// CALL_BI with `arg_temps` (the caller's list itself), hands the record to
// `apply_labels_callback` when one is given and adds it through the context.
// Returns the record's `result_temps` list.
nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, const TempAllocator& get_temp,
                                      nb::handle temp_types, nb::handle apply_labels_callback,
                                      ControlFlowContext& ctx);

// The same with the context's own allocator and temporary types.
nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// The compile driver: turns one function's syntax tree and signature into its
// block structure and the types of its temporaries. It numbers and types the
// parameters, opens a control-flow context, compiles the body, closes the
// blocks (implicit return, operand lists, fall-through edges, reachability,
// liveness), rejects a function with outputs that can fall off its end,
// completes the storage classes and runs the closing validation passes.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Returns the host pair (block structure, temporary-type map).
nb::tuple generate_instructions(nb::handle func_ast, nb::handle signature,
                                nb::handle dataclass_registry, nb::handle func_name,
                                nb::handle const_registry, nb::handle source_lines,
                                std::optional<std::string> filename, nb::handle func_obj,
                                nb::handle function_signatures, nb::handle resolve_symbol,
                                nb::handle param_names, nb::handle register_function);

// Appends each block's fall-through successor: the next block in the list, or
// "End" after the last one.
void compute_fall_through(nb::handle blocks);

// Walks the successors from `entry_label`: (true, visited labels) when "End"
// cannot be reached, (false, labels visited so far) as soon as it is.
std::pair<bool, nb::set> analyze_reachability(nb::handle blocks, nb::handle label_to_block,
                                              std::string_view entry_label = "entry");

}  // namespace tarnivex::interpreter

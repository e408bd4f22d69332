// The compile driver: turns one function's syntax tree and signature into its
// block structure and the types of its temporaries. It numbers and types the
// parameters, opens a control-flow context, compiles the body, closes the
// blocks (implicit return, operand lists, fall-through edges, reachability,
// liveness), rejects a function with outputs that can fall off its end,
// completes the storage classes and runs the closing validation passes.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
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

class ControlFlowContext;

// Compiles `tree`, a rewrite of the function that `ctx` compiles, as the
// check of the code that a note offers (error_helpers/note_rewrite.hpp):
// against the same signature and registries, running nothing of the user's
// and leaving the program as it was. The driver's callbacks are not called:
// the functions that the rewrite calls are registered by the check's own
// (instruction_generator/note_check_callbacks.hpp) and taken out again with
// the constants it registered; annotations are evaluated inertly, and where
// a class or an enum would be registered the check gives up
// (support/note_check.hpp); its world effects are not recorded, and its
// refusals offer no code of their own (`checks_note_code`). Nothing when it
// compiles; else the node at which it was refused; None where it could not
// run (registries of a caller's own classes) or no located refusal named a
// node of the code. An interruption (a host error that is no Exception, a
// KeyboardInterrupt) goes on up once the registries are cut back.
std::optional<nb::object> refusal_of_rewritten_function(const ControlFlowContext& ctx,
                                                        nb::handle tree);

// A context for a note on a refusal in the function at `index` of the
// program's function registry, compiled before and named `display_name` in
// its messages: its tree, signature, source and parameters as its compile
// had them, the registries and the callback for generated functions of
// `compiling`, the context of the compile under way. Nothing of it is
// compiled. Its resolver resolves no name: a check of a rewrite that calls
// nothing new asks for no name that the function's own compile did not
// register, and one that does is refused, so its note gives words.
nb::object note_context_of(std::int64_t index, const std::string& display_name,
                           const ControlFlowContext& compiling);

// Appends each block's fall-through successor: the next block in the list, or
// "End" after the last one.
void compute_fall_through(nb::handle blocks);

// Walks the successors from `entry_label`: (true, visited labels) when "End"
// cannot be reached, (false, labels visited so far) as soon as it is.
std::pair<bool, nb::set> analyze_reachability(nb::handle blocks, nb::handle label_to_block,
                                              std::string_view entry_label = "entry");

}  // namespace tarnivex::interpreter

// The for-loop compiler. A `for` statement walks `range(...)`, `enumerate()`
// of one list, or a list; each form is lowered into the same block skeleton:
// what is evaluated once before the loop, a head block that tests and leaves
// to the exit label, the body in a scope of its own, a continue block that
// advances and jumps back, and the exit block. Every form counts with a hidden
// temporary and moves the current value into the user's variable at the top of
// each iteration, so after the loop the variable holds the last value the loop
// ran with and nothing the body does to it changes the walk.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

void compile_for_loop(nb::handle for_node, ControlFlowContext& ctx);

// The range form, recognised by the callee's plain name "range": positional
// start/stop/step (one argument is the stop) or the keywords "start", "stop"
// and "step". Absent values are None.
struct RangeCall {
    bool is_range = false;
    nb::object start_node = nb::none();
    nb::object stop_node = nb::none();
    nb::object step_node = nb::none();
};
RangeCall is_range_call(nb::handle iter_node);

// The enumerate form, recognised by the callee's plain name "enumerate"; it
// is valid with exactly one positional argument and no keywords.
struct EnumerateCall {
    bool is_enumerate = false;
    nb::object list_node = nb::none();
    bool is_valid = false;
};
EnumerateCall is_enumerate_call(nb::handle iter_node);

// The names of a target that unpacks each element into plain names
// (`for a, b in pairs:`); nothing for any other target.
std::optional<std::vector<std::string>> unpacked_names(nb::handle target);

// The rounds of a loop over the indices of zipped lists, as code of a
// note's template: the length of the shortest list (`len(L0)`,
// `min(len(L0), len(L1))`), where `tokens` stand for the lists and `codes`
// are the lists' code, each list's length read once however often it is
// zipped; and "length" or "lengths", what the code reads, for the note's
// sentence that the range reads it once, before the loop.
struct ZippedRounds {
    std::string count;
    std::string_view read;
};
ZippedRounds zipped_rounds(const std::vector<std::string>& tokens,
                           const std::vector<std::string>& codes);

// The arguments of `node` where it calls the host's own built-in `builtin`
// by its name, without keywords or unpacking; nothing for any other node.
std::optional<std::vector<nb::object>> builtin_call_arguments(nb::handle node, nb::handle builtin,
                                                              const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

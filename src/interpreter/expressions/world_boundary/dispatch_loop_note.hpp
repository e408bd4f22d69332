// The note on a read refused in a loop that calls a world class's method on
// each element of a list (`for p in ps: b = min(p.cap, 2.0); p.run(b)`):
// the call of one round runs only at sync_worlds(), and the list may hold
// one object twice, whose read in a later round plain Python makes after
// that call. The note's code reads what the calls need of every element
// first, into lists, and makes the calls in a second loop. It is a rewrite
// of the function (error_helpers/note_rewrite.hpp), checked with the world
// rules as well (`ControlFlowContext::world_rules_check`).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// The note on the read at `refused`, in the function of the note's context
// `ctx`, of state of the world class `class_name` that the call on line
// `call_line` may hold: code where the read is of the element of a loop
// (`for p in ps`, or `for i in range(len(ps))` reading `ps[i]`) whose
// body ends in that call on its element, and words that say what to write
// where the loop is such but no code fits or checks out; nothing for a read
// in any other place.
std::optional<std::string> dispatch_loop_note(const ControlFlowContext& ctx, nb::handle refused,
                                              std::int64_t call_line, std::string_view class_name);

}  // namespace tarnivex::interpreter

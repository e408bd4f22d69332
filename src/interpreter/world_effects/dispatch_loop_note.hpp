// The note on a read refused in a loop that calls a world class's method on
// each element of a list (`for p in ps: b = min(p.cap, 2.0); p.run(b)`):
// the call of one round runs only at sync_worlds(), and the list may hold
// one object twice, whose read in a later round plain Python makes after
// that call. The note's code calls sync_worlds() after the call in each
// round, which keeps plain Python's result whatever the list holds; it is a
// rewrite of the function (error_helpers/note_rewrite.hpp), checked with the
// world rules as well (`ControlFlowContext::world_rules_check`). Words after
// it say the two loops that let the calls run together (the reads kept in
// lists first, the calls in a second loop, one sync_worlds() after it), and
// that they change the result where the list holds one object twice. The
// words are dispatch_loop_wording.hpp's.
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
// body ends in that call on its element, with the words of the two loops
// where the split does what the loop does for a list that holds each object
// once; words where the module reaches no sync_worlds(); nothing where the
// code is refused too, or for a read in any other place.
std::optional<std::string> dispatch_loop_note(const ControlFlowContext& ctx, nb::handle refused,
                                              std::int64_t call_line, std::string_view class_name);

}  // namespace tarnivex::interpreter

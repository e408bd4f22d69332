// The while-loop compiler, and `break` and `continue` for loops of every kind.
//
// Each loop announces itself on the context's loop stack while its test and
// body are compiled; `break` jumps to the innermost loop's after label,
// `continue` to its start label (the head of a while loop, the advance of a for
// loop). A loop's else body is compiled after its loop context is gone, so
// `break` skips it and `break` or `continue` written in it act on the
// enclosing loop.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

void compile_while_loop(nb::handle while_node, ControlFlowContext& ctx);
void compile_break(nb::handle break_node, ControlFlowContext& ctx);
void compile_continue(nb::handle continue_node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

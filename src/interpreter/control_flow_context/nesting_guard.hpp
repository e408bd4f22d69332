// The bound on how deeply one function's compile recurses. The statement and
// expression compilers call one another once per level of the syntax tree,
// and the host accepts trees far deeper than the native stack can follow (a
// chain of fifty thousand `+`, a tree built by hand), so each statement and
// expression level they enter is counted on the context, and a tree deeper
// than the bound is refused with a located error instead of overflowing the
// stack. The bound keeps the deepest compile within a small part of a
// thread's usual stack; where the stack is smaller than that (a thread made
// with a small stack, a build with larger frames) the same refusal comes as
// soon as the stack left runs short.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "interpreter/control_flow_context.hpp"

namespace tarnivex::interpreter {

inline constexpr std::int64_t kMaxNestingDepth = 1000;

// One level of the context's nesting depth, held for as long as the guard
// lives; the node is the context's `compiling_node` meanwhile, and `own`
// (the node of this level itself, where `node` is an enclosing one that
// refusals are located at) its `emitting_node`. Entering a level beyond the
// bound, or with too little stack left, raises a located ValueError at
// `node` and holds nothing.
class NestingGuard {
public:
    NestingGuard(ControlFlowContext& ctx, nb::handle node, nb::handle own = nb::handle())
        : ctx_(ctx), enclosing_node_(ctx.compiling_node), enclosing_own_(ctx.emitting_node) {
        if (ctx.nesting_depth >= kMaxNestingDepth || stack_is_short()) refuse(ctx, node);
        ++ctx.nesting_depth;
        ctx.compiling_node = node;
        ctx.emitting_node = own.is_valid() ? own : node;
    }
    ~NestingGuard() {
        --ctx_.nesting_depth;
        ctx_.compiling_node = enclosing_node_;
        ctx_.emitting_node = enclosing_own_;
    }

    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static bool stack_is_short();
    [[noreturn]] static void refuse(const ControlFlowContext& ctx, nb::handle node);

    ControlFlowContext& ctx_;
    nb::handle enclosing_node_;
    nb::handle enclosing_own_;
};

}  // namespace tarnivex::interpreter

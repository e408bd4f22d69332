// Scopes and loop contexts held for the length of one nested compile: the
// branches and loop bodies of the structured statements each get a scope of
// their own, and a loop's jump targets stay on the loop stack while its test
// and body are compiled. Both are taken off again when the compile fails, so
// the context stays balanced on the error path. What is known along the paths
// (`ControlFlowContext::path_facts`, control_flow_context/path_facts.hpp) is
// joined here where the paths of those statements meet.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"

namespace tarnivex::interpreter {

// Runs `compile` inside a new child scope of the current one.
template <typename Compile>
void in_new_scope(ControlFlowContext& ctx, Compile&& compile) {
    ctx.push_scope();
    try {
        std::forward<Compile>(compile)();
    } catch (...) {
        ctx.pop_scope();
        throw;
    }
    ctx.pop_scope();
}

// Compiles the host statement list `stmts` in a scope of its own.
inline void compile_statements_in_new_scope(nb::handle stmts, ControlFlowContext& ctx) {
    in_new_scope(ctx, [&] { compile_statements(stmts, ctx); });
}

// Adds to `join` the path the compile is on, when its block is still open: a
// path that ended in a return, `break` or `continue` reaches nothing.
inline void add_current_path(PathJoin& join, const ControlFlowContext& ctx) {
    if (ctx.has_open_block()) join.add(ctx.path_facts);
}

// Compiles a loop: `compile` lays out its head and body with the loop whose
// `break` leaves to `after_label` and whose `continue` goes to
// `loop_start_label` innermost on the loop stack, and leaves the block where
// the loop runs out current, with the facts known there; it returns false
// when the loop never runs out (`while True:`), so only a `break` leaves it.
// Then the loop's else body, if any, is compiled from there (in the
// enclosing scope: its names stay visible after the loop) and
// `after_label`'s block is started; what is known after the loop is joined
// over the paths that reach it: running out (through the else body) and
// each `break`.
//
// The body starts from what the loop's entry knew, less what the loop may
// change: its back edges bring what the body left, and what is known of
// variables holding no None does not hold for a variable that the loop
// writes (`forget_facts_of_names_written`).
template <typename Compile>
void compile_loop(ControlFlowContext& ctx, nb::handle loop_node, std::string after_label,
                  std::string loop_start_label, Compile&& compile) {
    forget_facts_of_names_written(loop_node, ctx);
    // Where the else body of a loop that never runs out starts, and what
    // holds after a loop that nothing leaves, both outside the loop, whose
    // record is gone by then.
    const PathFacts head = ctx.path_facts;
    ctx.push_loop(after_label, std::move(loop_start_label));
    ctx.loop_paths.emplace_back();
    bool runs_out = false;
    try {
        runs_out = std::forward<Compile>(compile)();
    } catch (...) {
        ctx.loop_paths.pop_back();
        ctx.pop_loop();
        throw;
    }
    LoopPaths paths = std::move(ctx.loop_paths.back());
    ctx.loop_paths.pop_back();
    ctx.pop_loop();
    PathJoin after = std::move(paths.breaks);

    // `break` and `continue` written in the else body belong to the
    // enclosing loop.
    nb::object orelse = loop_node.attr(ast_fields::orelse);
    if (nb::len(orelse) > 0) {
        if (!runs_out) ctx.path_facts = head;
        compile_statements(orelse, ctx);
        if (runs_out) add_current_path(after, ctx);
        ctx.start_block(after_label);
    } else if (runs_out) {
        after.add(ctx.path_facts);
    }
    ctx.path_facts = std::move(after).result(head);
}

// Adds the path the compile is on to the innermost loop's `break` facts.
inline void note_break(ControlFlowContext& ctx) {
    if (!ctx.loop_paths.empty()) ctx.loop_paths.back().breaks.add(ctx.path_facts);
}

}  // namespace tarnivex::interpreter

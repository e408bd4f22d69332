// Scopes and loop contexts held for the length of one nested compile: the
// branches and loop bodies of the structured statements each get a scope of
// their own, and a loop's jump targets stay on the loop stack while its test
// and body are compiled. Both are taken off again when the compile fails, so
// the context stays balanced on the error path. The world call results not
// yet delivered (`ControlFlowContext::undelivered_world_results`) are joined
// here where the paths of those statements meet.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/statements/statement_compiler.hpp"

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

// Runs `compile` with the loop whose `break` leaves to `after_label` and whose
// `continue` goes to `loop_start_label` innermost on the loop stack.
//
// The world call results not yet delivered are those of the loop's entry at
// its head, in its body and after it. A result is bound only to a fresh
// variable, declared in the scope of the call, so the loop can deliver the
// results of the variables visible outside it, but never add one: the
// back edge and every exit bring at most what the entry had for them, and
// the entry's path itself reaches the head and, with zero iterations, the
// exit.
template <typename Compile>
void in_loop(ControlFlowContext& ctx, std::string after_label, std::string loop_start_label,
             Compile&& compile) {
    const std::map<std::int64_t, std::int64_t> entry = ctx.undelivered_world_results;
    ctx.push_loop(std::move(after_label), std::move(loop_start_label));
    try {
        std::forward<Compile>(compile)();
    } catch (...) {
        ctx.pop_loop();
        throw;
    }
    ctx.pop_loop();
    ctx.undelivered_world_results = entry;
}

// Compiles a loop's else body, in the current scope. It runs when the loop
// runs out; a `break` skips it, bringing at most what the loop began with
// (the state after `in_loop`).
inline void compile_loop_else(nb::handle orelse, ControlFlowContext& ctx) {
    const std::map<std::int64_t, std::int64_t> skipped = ctx.undelivered_world_results;
    compile_statements(orelse, ctx);
    ctx.undelivered_world_results.insert(skipped.begin(), skipped.end());
}

// The world call results not yet delivered where the paths of a branching
// statement meet: a variable's result is undelivered there when it is on
// any path that reaches the meeting point. A path that ends in a return,
// `break` or `continue` leaves no open block and reaches nothing.
class WorldResultJoin {
public:
    // Adds the path the compile is on, when its block is still open.
    void add_current_path(const ControlFlowContext& ctx) {
        if (ctx.has_open_block()) add(ctx.undelivered_world_results);
    }
    void add(const std::map<std::int64_t, std::int64_t>& path) {
        reached_ = true;
        joined_.insert(path.begin(), path.end());
    }
    // Makes the joined state the context's; `unreached` when no path reaches
    // the meeting point (the code after it is never run).
    void apply(ControlFlowContext& ctx, const std::map<std::int64_t, std::int64_t>& unreached) {
        ctx.undelivered_world_results = reached_ ? std::move(joined_) : unreached;
    }

private:
    bool reached_ = false;
    std::map<std::int64_t, std::int64_t> joined_;
};

}  // namespace tarnivex::interpreter

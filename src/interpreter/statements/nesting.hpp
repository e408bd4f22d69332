// Scopes and loop contexts held for the length of one nested compile: the
// branches and loop bodies of the structured statements each get a scope of
// their own, and a loop's jump targets stay on the loop stack while its test
// and body are compiled. Both are taken off again when the compile fails, so
// the context stays balanced on the error path.
#pragma once

#include <nanobind/nanobind.h>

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
template <typename Compile>
void in_loop(ControlFlowContext& ctx, std::string after_label, std::string loop_start_label,
             Compile&& compile) {
    ctx.push_loop(std::move(after_label), std::move(loop_start_label));
    try {
        std::forward<Compile>(compile)();
    } catch (...) {
        ctx.pop_loop();
        throw;
    }
    ctx.pop_loop();
}

}  // namespace tarnivex::interpreter

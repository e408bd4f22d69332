// While loops, `break` and `continue`.
#include "interpreter/statements/while_loop.hpp"

#include <string>
#include <string_view>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/statements/nesting.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"

namespace tarnivex::interpreter {

namespace {

enum class LoopJump { break_, continue_ };

// A condition that plain Python never finds false: a constant whose truth
// is true (`while True:`, `while 1:`). Such a loop is left only by `break`.
bool is_always_true(nb::handle test) {
    return is_ast(test, AstKind::Constant) &&
           PyObject_IsTrue(test.attr(ast_fields::value).ptr()) == 1;
}

// A JUMP marked with its kind to the innermost loop's target; no block is
// current afterwards.
void compile_loop_jump(nb::handle node, ControlFlowContext& ctx, LoopJump kind) {
    const bool is_break = kind == LoopJump::break_;
    const LoopContext* loop = ctx.innermost_loop();
    if (loop == nullptr) {
        ctx.refuse_at(node, is_break ? "Break statement not inside a loop"
                                     : "Continue statement not inside a loop");
    }
    std::string target = is_break ? loop->after_label : loop->loop_start_label;
    if (is_break) note_break(ctx);
    ctx.add_jump(target, is_break ? "break" : "continue");
}

}  // namespace

void compile_while_loop(nb::handle while_node, ControlFlowContext& ctx) {
    // Every label is taken before nested code, which numbers its own after these.
    LabelGenerator& labels = ctx.labels();
    std::string loop_label = labels.next_while_label();
    std::string after_label = labels.next_after_while_label();
    const bool has_else = nb::len(nb::object(while_node.attr(ast_fields::orelse))) > 0;
    std::string exit_label = has_else ? labels.next_else_label() : after_label;

    compile_loop(ctx, while_node, after_label, loop_label, [&] {
        // The block before the loop falls through into the head.
        ctx.start_block(loop_label);
        nb::object test = while_node.attr(ast_fields::test);
        std::int64_t condition = compile_expression(test, ctx, 1).front();
        condition = ensure_condition_is_bool(condition, ctx, test);
        ctx.add_conditional_jump(Op::JUMP_IF_FALSE, condition, exit_label);
        ConditionExits exits = condition_exits(test, ctx);

        ctx.start_block(loop_label + "_body");
        ctx.path_facts = std::move(exits.when_true);
        compile_statements_in_new_scope(while_node.attr(ast_fields::body), ctx);
        if (ctx.has_open_block()) ctx.add_jump(loop_label);
        ctx.start_block(exit_label);
        ctx.path_facts = std::move(exits.when_false);
        return !is_always_true(test);
    });
}

void compile_break(nb::handle break_node, ControlFlowContext& ctx) {
    compile_loop_jump(break_node, ctx, LoopJump::break_);
}

void compile_continue(nb::handle continue_node, ControlFlowContext& ctx) {
    compile_loop_jump(continue_node, ctx, LoopJump::continue_);
}

}  // namespace tarnivex::interpreter

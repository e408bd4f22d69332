// If statements lowered for run time.
#include "interpreter/statements/if_statement.hpp"

#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/statements/nesting.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/host_errors.hpp"

namespace tarnivex::interpreter {

void compile_if_statement(nb::handle if_node, ControlFlowContext& ctx) {
    // All labels first: nested statements, conditional expressions in the
    // condition and range loops in the branches number theirs after these, and
    // the after label pairs with this statement's if label.
    LabelGenerator& labels = ctx.labels();
    std::string if_label = labels.next_if_label();
    nb::object orelse = if_node.attr("orelse");
    const bool has_else = nb::len(orelse) > 0;
    std::string else_label = has_else ? labels.next_else_label() : std::string();
    std::string after_if_label = labels.next_after_if_label();

    if (ctx.current() == nullptr)
        raise_internal_error("if statement compiled without a current block");
    nb::object test = if_node.attr("test");
    std::int64_t condition = compile_expression(test, ctx, 1).front();
    condition = ensure_condition_is_bool(condition, ctx, test);
    ctx.add_conditional_jump(Op::JUMP_IF_FALSE, condition, has_else ? else_label : after_if_label);

    // Created right after the jumping block: its fall-through successor.
    ctx.start_block(if_label);
    compile_statements_in_new_scope(if_node.attr("body"), ctx);
    if (has_else) {
        // A body that returned, broke or continued has no open block to leave.
        if (ctx.has_open_block()) ctx.add_jump(after_if_label);
        ctx.start_block(else_label);
        compile_statements_in_new_scope(orelse, ctx);
    }
    ctx.start_block(after_if_label);
}

}  // namespace tarnivex::interpreter

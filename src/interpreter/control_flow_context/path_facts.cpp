// The path facts: their join, what a condition's outcome tells, what an
// assignment tells, and what a loop's head cannot know.
//
// A condition writes no variable, so what its outcome tells holds once it is
// evaluated: `x is not None` true and `x is None` false rule None out for the
// optional object `x`, and so does `x` itself true (the truth of an object is
// that it is not None). `not` swaps the exits. `and` and `or` record their
// exits as they compile their operands, each operand from the exit of the one
// before that leads to it.
#include "interpreter/control_flow_context/path_facts.hpp"

#include <algorithm>
#include <format>
#include <optional>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The temporary of the parameter or variable that the name node reads.
std::optional<std::int64_t> variable_temp(nb::handle name_node, const ControlFlowContext& ctx) {
    nb::object name = name_node.attr(ast_fields::id);
    if (std::optional<nb::object> parameter = find_entry(ctx.param_name_to_temp, name)) {
        return integer_of(*parameter);
    }
    if (std::optional<VariableBinding> variable = ctx.lookup_variable(name)) {
        return variable->temp_index;
    }
    return std::nullopt;
}

// The variable that `node` names when it is a name of a user object whose
// type admits None: the only variables a condition can tell anything of.
std::optional<std::int64_t> optional_object_variable(nb::handle node,
                                                     const ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Name)) return std::nullopt;
    std::optional<std::int64_t> temp = variable_temp(node, ctx);
    if (!temp) return std::nullopt;
    std::optional<nb::object> type_info = ctx.temp_type(*temp);
    if (!type_info || !is_scalar_object(*type_info) ||
        !optional_bool(*type_info, keys::eo_can_be_none, false) ||
        optional_str(*type_info, keys::instance_type, "").starts_with(type_names::ReservedPrefix)) {
        return std::nullopt;
    }
    return temp;
}

bool is_none_literal(nb::handle node) {
    return is_ast(node, AstKind::Constant) && node.attr(ast_fields::value).is_none();
}

bool is_not(nb::handle node) {
    return is_ast(node, AstKind::UnaryOp) && is_ast(node.attr(ast_fields::op), AstKind::Not);
}

// The optional object that holds one once the comparison or name `test` has
// evaluated to `outcome`.
std::optional<std::int64_t> object_held_when(nb::handle test, bool outcome,
                                             const ControlFlowContext& ctx) {
    if (is_ast(test, AstKind::Compare)) {
        nb::list ops(test.attr(ast_fields::ops));
        nb::list comparators(test.attr(ast_fields::comparators));
        if (nb::len(ops) != 1 || nb::len(comparators) != 1) return std::nullopt;
        const bool is_not_operator = is_ast(ops[0], AstKind::IsNot);
        if (!is_not_operator && !is_ast(ops[0], AstKind::Is)) return std::nullopt;
        // `x is not None` true, or `x is None` false.
        if (outcome != is_not_operator) return std::nullopt;
        nb::object left = test.attr(ast_fields::left);
        nb::object right = comparators[0];
        nb::handle subject = is_none_literal(right)  ? left
                             : is_none_literal(left) ? right
                                                     : nb::handle();
        if (!subject.is_valid()) return std::nullopt;
        return optional_object_variable(subject, ctx);
    }
    if (outcome) return optional_object_variable(test, ctx);
    return std::nullopt;
}

}  // namespace

ConditionExits condition_exits(nb::handle test, const ControlFlowContext& ctx) {
    if (is_not(test)) {
        ConditionExits operand = condition_exits(test.attr(ast_fields::operand), ctx);
        return {std::move(operand.when_false), std::move(operand.when_true)};
    }
    if (ctx.short_circuit_exits && ctx.short_circuit_exits->first.is(test)) {
        return ctx.short_circuit_exits->second;
    }
    ConditionExits exits{ctx.path_facts, ctx.path_facts};
    if (std::optional<std::int64_t> held = object_held_when(test, true, ctx)) {
        exits.when_true.learn_holds_object(*held);
    }
    if (std::optional<std::int64_t> held = object_held_when(test, false, ctx)) {
        exits.when_false.learn_holds_object(*held);
    }
    return exits;
}

void record_condition_exits(nb::handle node, ConditionExits exits, ControlFlowContext& ctx) {
    ctx.short_circuit_exits.emplace(nb::borrow(node), std::move(exits));
}

void note_variable_value(std::int64_t target_temp, std::int64_t value_temp,
                         ControlFlowContext& ctx) {
    std::optional<nb::object> value_type = ctx.temp_type(value_temp);
    const bool may_be_none =
        !value_type || !is_scalar_object(*value_type) || ctx.may_hold_none(value_temp) ||
        optional_str(*value_type, keys::instance_type, "") == type_names::NoneType;
    if (!may_be_none) ctx.path_facts.learn_holds_object(target_temp);
}

namespace {

bool is_loop(nb::handle node) { return is_ast(node, AstKind::For) || is_ast(node, AstKind::While); }

// Reads, in one walk of `loop_node`, the names that the target and body of
// it and of every loop nested in it write, into `ctx.loop_writes`. A name
// that a nested loop's test, iterable or else body writes belongs to the
// loop around it.
void read_loop_writes(nb::handle loop_node, ControlFlowContext& ctx) {
    struct Frame {
        nb::handle loop;
        std::set<std::string> names;
        std::size_t enclosing;  // the frame of the loop around it
    };
    std::vector<Frame> frames;
    struct Visit {
        nb::handle node;
        std::size_t frame;
        bool leaving;  // the loop whose frame is `frame` is done
    };
    auto enter_loop = [&](nb::handle loop, std::size_t enclosing, std::vector<Visit>& stack) {
        frames.push_back({loop, {}, enclosing});
        const std::size_t frame = frames.size() - 1;
        stack.push_back({loop, frame, true});
        // Pushed in reverse, so the parts are walked in the order they stand.
        std::vector<Visit> parts;
        if (is_ast(loop, AstKind::For)) {
            parts.push_back({loop.attr(ast_fields::target), frame, false});
            parts.push_back({loop.attr(ast_fields::iter), enclosing, false});
        } else {
            parts.push_back({loop.attr(ast_fields::test), enclosing, false});
        }
        for (nb::handle statement : loop.attr(ast_fields::body)) parts.push_back({statement, frame, false});
        for (nb::handle statement : loop.attr(ast_fields::orelse)) {
            parts.push_back({statement, enclosing, false});
        }
        stack.insert(stack.end(), parts.rbegin(), parts.rend());
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<Visit> stack;
    enter_loop(loop_node, kNone, stack);
    while (!stack.empty()) {
        Visit visit = stack.back();
        stack.pop_back();
        if (visit.leaving) {
            Frame& frame = frames[visit.frame];
            ctx.loop_writes[frame.loop.ptr()].assign(frame.names.begin(), frame.names.end());
            if (frame.enclosing != kNone) {
                frames[frame.enclosing].names.insert(frame.names.begin(), frame.names.end());
            }
            continue;
        }
        if (visit.frame == kNone) continue;  // outside the loop read
        if (is_loop(visit.node)) {
            enter_loop(visit.node, visit.frame, stack);
            continue;
        }
        if (is_ast(visit.node, AstKind::Name) &&
            is_ast(visit.node.attr(ast_fields::ctx), AstKind::Store)) {
            frames[visit.frame].names.insert(text_of(visit.node.attr(ast_fields::id)));
            continue;
        }
        std::vector<nb::handle> children;
        for_each_child_node(visit.node, [&](nb::handle child) { children.push_back(child); });
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back({*child, visit.frame, false});
        }
    }
}

}  // namespace

void forget_facts_of_names_written(nb::handle loop_node, ControlFlowContext& ctx) {
    // Nothing to forget, and no walk of the loop.
    if (!ctx.path_facts.knows_held_objects()) return;
    // One walk serves the loop and every loop nested in it.
    if (!ctx.loop_writes.contains(loop_node.ptr())) read_loop_writes(loop_node, ctx);
    std::set<std::int64_t> written;
    for (const std::string& name : ctx.loop_writes[loop_node.ptr()]) {
        nb::str host_name = host_text(name);
        if (std::optional<nb::object> parameter = find_entry(ctx.param_name_to_temp, host_name)) {
            written.insert(integer_of(*parameter));
        } else if (std::optional<VariableBinding> variable = ctx.lookup_variable(host_name)) {
            written.insert(variable->temp_index);
        }
    }
    ctx.path_facts.forget_held_objects(written);
}

}  // namespace tarnivex::interpreter

// What a condition tells of the values that variables hold, and what a loop
// may change of it: the facts behind `PathFacts::known_not_none`.
//
// A variable or parameter whose declared type admits None holds none where
// a condition that took its outcome rules None out: `x is not None` true,
// `x is None` false, `x` itself true (the truth of an object is that it is
// not None), and their combinations under `not`, `and` and `or`. A condition
// writes no variable, so what it tells holds once it is evaluated.
#include "interpreter/statements/statement_compiler.hpp"

#include <cstdint>
#include <optional>
#include <set>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

using TempSet = std::set<std::int64_t>;

// The temporary of the parameter or variable that the name node reads.
std::optional<std::int64_t> variable_temp(nb::handle name_node, const ControlFlowContext& ctx) {
    nb::object name = name_node.attr(ast_fields::id);
    if (std::optional<std::int64_t> parameter = parameter_temp(ctx.param_name_to_temp, name)) {
        return parameter;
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

TempSet united(TempSet first, const TempSet& second) {
    first.insert(second.begin(), second.end());
    return first;
}

TempSet intersected(TempSet first, const TempSet& second) {
    std::erase_if(first, [&](std::int64_t temp) { return !second.contains(temp); });
    return first;
}

// The variables that hold no None once `test` has evaluated to `outcome`.
TempSet not_none_when(nb::handle test, bool outcome, const ControlFlowContext& ctx) {
    if (is_ast(test, AstKind::UnaryOp) && is_ast(test.attr(ast_fields::op), AstKind::Not)) {
        return not_none_when(test.attr(ast_fields::operand), !outcome, ctx);
    }
    if (is_ast(test, AstKind::BoolOp)) {
        // `a and b` is true when both are, false when `a` is, or `a` is true
        // and `b` false; `or` the other way round.
        const bool short_circuit_outcome = is_ast(test.attr(ast_fields::op), AstKind::Or);
        TempSet decided;  // what holds when the operator gives `outcome`
        TempSet passed;   // what holds on the way past the operands so far
        bool first = true;
        for (nb::handle value : test.attr(ast_fields::values)) {
            TempSet stops = not_none_when(value, short_circuit_outcome, ctx);
            TempSet goes_on = not_none_when(value, !short_circuit_outcome, ctx);
            if (outcome == short_circuit_outcome) {
                decided = first ? stops : intersected(decided, united(passed, stops));
            } else {
                decided = united(decided, goes_on);
            }
            passed = united(passed, goes_on);
            first = false;
        }
        return decided;
    }
    if (is_ast(test, AstKind::Compare)) {
        nb::list ops(test.attr(ast_fields::ops));
        nb::list comparators(test.attr(ast_fields::comparators));
        if (nb::len(ops) != 1 || nb::len(comparators) != 1) return {};
        const bool is_not = is_ast(ops[0], AstKind::IsNot);
        if (!is_not && !is_ast(ops[0], AstKind::Is)) return {};
        // `x is not None` true, or `x is None` false.
        if (outcome != is_not) return {};
        nb::object left = test.attr(ast_fields::left);
        nb::object right = comparators[0];
        nb::handle subject = is_none_literal(right)  ? left
                             : is_none_literal(left) ? right
                                                     : nb::handle();
        if (!subject.is_valid()) return {};
        if (std::optional<std::int64_t> temp = optional_object_variable(subject, ctx)) {
            return {*temp};
        }
        return {};
    }
    if (outcome) {
        if (std::optional<std::int64_t> temp = optional_object_variable(test, ctx)) return {*temp};
    }
    return {};
}

}  // namespace

void assume_condition(nb::handle test, bool outcome, ControlFlowContext& ctx) {
    TempSet known = not_none_when(test, outcome, ctx);
    ctx.path_facts.known_not_none.insert(known.begin(), known.end());
}

void note_variable_write(std::int64_t target_temp, std::int64_t value_temp,
                         ControlFlowContext& ctx) {
    std::optional<nb::object> value_type = ctx.temp_type(value_temp);
    const bool holds_none =
        !value_type || !is_scalar_object(*value_type) || ctx.may_hold_none(value_temp) ||
        optional_str(*value_type, keys::instance_type, "") == type_names::NoneType;
    if (holds_none) {
        ctx.path_facts.known_not_none.erase(target_temp);
    } else {
        ctx.path_facts.known_not_none.insert(target_temp);
    }
}

void forget_facts_of_names_written(nb::handle loop_node, ControlFlowContext& ctx) {
    std::set<std::int64_t>& known = ctx.path_facts.known_not_none;
    if (known.empty()) return;
    auto forget_stores = [&](nb::handle node) {
        for_each_node(node, [&](nb::handle inner) {
            if (!is_ast(inner, AstKind::Name) ||
                !is_ast(inner.attr(ast_fields::ctx), AstKind::Store)) {
                return;
            }
            if (std::optional<std::int64_t> temp = variable_temp(inner, ctx)) known.erase(*temp);
        });
    };
    if (is_ast(loop_node, AstKind::For)) forget_stores(loop_node.attr(ast_fields::target));
    for (nb::handle statement : loop_node.attr(ast_fields::body)) forget_stores(statement);
}

}  // namespace tarnivex::interpreter

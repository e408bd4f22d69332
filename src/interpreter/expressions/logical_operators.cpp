// Short-circuit `and` / `or`.
//
// Layout for operands 0 to n-1 of expression P ("AND1", "OR2", ...): operand 0
// in the block current on entry and operand i in block P_Ei, each but the last
// followed by its truth test and a conditional jump to P_Ai; the last moves its
// value into the result and jumps to the join block P_J; block P_Ai converts
// and moves operand i. A conversion thus runs only on the path where its
// operand is the result.
//
// Each operand after the first runs only where the ones before it did not
// decide the value, so it is compiled from the path facts at their exit that
// leads to it; the operator's own exits join the exits of the operands that
// can decide it, and are recorded for a condition that tests it.
#include "interpreter/expressions/logical_operators.hpp"

#include <format>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The note on operands of no common type where numbers or bools meet lists
// or objects (`x > 0 and heap`): each list's and object's truth test written
// out, which gives a bool as the other operands do. Nothing where no operand
// is a number or bool, or one is a value of another kind.
std::optional<std::string> truth_test_note(const std::vector<nb::object>& operand_types,
                                           nb::handle node, std::string_view op,
                                           const ControlFlowContext& ctx) {
    // An object is true unless None, but where its class says otherwise.
    auto tests_as_not_none = [&](nb::handle type) {
        nb::object cls = ctx.dataclass_registry.attr(members::_resolve_name_to_type)(
            required(type, keys::instance_type));
        return !cls.is_none() && !find_class_attribute(cls, "__bool__") &&
               !find_class_attribute(cls, "__len__");
    };
    nb::list values(node.attr(ast_fields::values));
    // "V0 > 3 or V1 is not None", each operand a placeholder.
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < operand_types.size(); ++i) tokens.push_back(std::format("V{}", i));
    CodeParts parts;
    std::string joined;
    std::vector<std::string> tested;
    bool has_number = false;
    NoteRewrite rewrite(ctx, node);
    for (std::size_t i = 0; i < operand_types.size(); ++i) {
        const nb::object& type = operand_types[i];
        parts.emplace_back(tokens[i], values[i]);
        std::string part;
        if (is_scalar_numeric(type)) {
            has_number = true;
            part = tokens[i];
        } else if (is_list(type)) {
            tested.push_back(rewrite.written(values[i]));
            part = std::format("len({}) > 0", tokens[i]);
        } else if (is_user_defined_object(type) && tests_as_not_none(type)) {
            tested.push_back(rewrite.written(values[i]));
            part = std::format("{} is not None", tokens[i]);
        } else {
            return std::nullopt;
        }
        joined += (joined.empty() ? "" : (op == "AND" ? " and " : " or ")) + part;
    }
    if (!has_number || tested.empty()) return std::nullopt;
    nb::object rewritten = NoteRewrite::expression(joined, parts);
    const std::string written = rewrite.written(node);
    std::optional<PlacedCode> placed = rewrite.replace(rewritten);
    return std::format(
        "Write the truth test of {} out{}. As the test of an 'if' or 'while' it means the "
        "same; as a value it is True or False, where plain Python's '{}' gives the operand "
        "that decides it.",
        quoted_list(tested),
        placed ? ": " + placed->use_sentence() : std::format(", as '{}' writes it", code_of(rewritten)),
        written);
}

nb::dict common_operand_type(const std::vector<nb::object>& operand_types, nb::handle node,
                             std::string_view op, const ControlFlowContext& ctx) {
    nb::list types;
    for (const nb::object& type : operand_types) types.append(type);
    nb::dict common;
    try {
        common = find_common_type(
            types, [&] { return std::format("{} operation operands", op); }, node,
            ctx.source_context());
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        // A new error with the same text, caused by the one handled here.
        try {
            raise_value_error_from(text_of(error.value()), error.value());
        } catch (nb::python_error& refusal) {
            if (std::optional<std::string> note = truth_test_note(operand_types, node, op, ctx)) {
                add_note(refusal.value(), *note);
            }
            throw;
        }
    }
    // `or` yields its first true operand: an object that cannot be None makes
    // the result one that cannot be None either.
    if (op == "OR" && is_scalar_object(common)) {
        for (const nb::object& type : operand_types) {
            if (object_certainly_not_none(type)) {
                set_bool(common, keys::eo_can_be_none, false);
                break;
            }
        }
    }
    return common;
}

// Moves operand `temp` (the `which` operand, for messages) into the result
// and jumps to the join block, or traps where short-circuiting makes the move
// impossible.
void move_into_result(std::int64_t temp, nb::handle operand_type, nb::handle operand_node,
                      std::int64_t result, nb::handle result_type, DeferredText which,
                      const std::string& join_label, std::string_view op, ControlFlowContext& ctx) {
    if (should_emit_trap(operand_type, result_type)) {
        std::string message = std::format(
            "Unreachable: casting None to non-optional type in {} operation {}", op, which.str());
        ctx.emit(Op::TRAP, {ctx.constants().register_string(message)});
        return;
    }
    std::int64_t converted = handle_typemismatch_if_needed(
        temp, result_type, ctx, operand_node,
        [&] { return std::format("{} operation {}", op, which.str()); });
    ctx.emit(Op::MOVE, {converted, result});
    ctx.add_jump(join_label);
}

}  // namespace

TempList compile_and_op(nb::handle values, ControlFlowContext& ctx, nb::handle node) {
    return compile_logical_op(values, ctx, node, "AND");
}

TempList compile_or_op(nb::handle values, ControlFlowContext& ctx, nb::handle node) {
    return compile_logical_op(values, ctx, node, "OR");
}

TempList compile_logical_op(nb::handle values, ControlFlowContext& ctx, nb::handle node,
                            std::string_view op) {
    const std::size_t count = nb::len(values);
    if (count < 2) raise_value_error(std::format("{} requires at least 2 operands", op));

    const bool is_and = op == "AND";
    const Op jump_op = is_and ? Op::JUMP_IF_FALSE : Op::JUMP_IF_TRUE;
    LabelGenerator& labels = ctx.labels();
    const std::string prefix =
        std::format("{}{}", op, is_and ? labels.next_and_id() : labels.next_or_id());
    auto evaluation_label = [&](std::size_t i) { return std::format("{}_E{}", prefix, i); };
    auto assign_label = [&](std::size_t i) { return std::format("{}_A{}", prefix, i); };
    const std::string join_label = prefix + "_J";

    // Allocated first, written once per path.
    const std::int64_t result = ctx.get_temp();
    std::vector<std::int64_t> operand_temps;
    std::vector<nb::object> operand_types;
    // The exits where an operand decided the value: its false exit for
    // `and`, its true exit for `or`.
    PathJoin decided;
    ConditionExits exits;
    for (std::size_t i = 0; i < count; ++i) {
        nb::object value_node = values[i];
        if (i > 0) ctx.start_block(evaluation_label(i));
        std::int64_t temp = compile_expression(value_node, ctx, 1).front();
        operand_temps.push_back(temp);
        operand_types.push_back(*ctx.temp_type(temp));
        exits = condition_exits(value_node, ctx);
        decided.add(is_and ? exits.when_false : exits.when_true);
        if (i + 1 < count) {
            ctx.add_conditional_jump(jump_op, emit_cast_to_bool(temp, ctx, value_node),
                                     assign_label(i));
            ctx.path_facts = is_and ? exits.when_true : exits.when_false;
        }
    }
    // The last operand's other exit is the operator's.
    (is_and ? exits.when_false : exits.when_true) = std::move(decided).result(ctx.path_facts);
    ctx.path_facts = exits.joined();

    nb::dict result_type = common_operand_type(operand_types, node, op, ctx);
    ctx.set_temp_type(result, copy_type_info_with_storage(result_type, type_names::Local));

    // The last operand, still in its own evaluation block.
    move_into_result(operand_temps.back(), operand_types.back(), values[count - 1], result,
                     result_type, "last operand", join_label, op, ctx);
    for (std::size_t i = 0; i + 1 < count; ++i) {
        ctx.start_block(assign_label(i));
        move_into_result(
            operand_temps[i], operand_types[i], values[i], result, result_type,
            [&] { return std::format("operand {}", i); }, join_label, op, ctx);
    }
    ctx.start_block(join_label);
    record_condition_exits(node, std::move(exits), ctx);
    return {result};
}

std::int64_t emit_cast_to_bool(std::int64_t temp, ControlFlowContext& ctx, nb::handle node) {
    std::optional<nb::object> type = ctx.temp_type(temp);
    if (!type) raise_value_error(std::format("Temp {} has no type info", temp));
    if (is_scalar_bool(*type)) return temp;
    return emit_truth_value_cast(temp, ctx, node);
}

bool should_emit_trap(nb::handle source_type, nb::handle target_type) {
    return is_scalar_object(source_type) &&
           optional_str(source_type, keys::instance_type, "") == type_names::NoneType &&
           is_scalar_object(target_type) &&
           !optional_bool(target_type, keys::eo_can_be_none, false) &&
           optional_str(target_type, keys::instance_type, "") != type_names::NoneType;
}

}  // namespace tarnivex::interpreter

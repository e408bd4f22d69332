// The container methods of user classes. Whether a class defines one is the
// class registry's answer; the method itself is an ordinary registered
// function, resolved on demand and called with CALL. The receiver must be
// statically non-None, and the index is compiled once and converted to Int.
#include "interpreter/expressions/dunder_calls.hpp"

#include <format>
#include <string>
#include <string_view>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The host's own words when `__len__` returns a negative number.
constexpr std::string_view kNegativeLengthMessage = "__len__() should return >= 0";

bool class_defines(const ControlFlowContext& ctx, std::string_view class_name,
                   std::string_view dunder) {
    return truth_of(ctx.dataclass_registry.attr(members::has_user_dunder)(host_text(class_name),
                                                                          host_text(dunder)));
}

std::string method_of(std::string_view class_name, std::string_view dunder) {
    return std::format("{}.{}", class_name, dunder);
}

bool is_slice_or_tuple(nb::handle index_node) {
    return is_ast(index_node, AstKind::Slice) || is_ast(index_node, AstKind::Tuple);
}

// The index converted to Int for `method` (class name, ".", method name).
std::int64_t index_as_int(std::int64_t index_temp, nb::handle index_node, std::string_view method,
                          ControlFlowContext& ctx) {
    return handle_typemismatch_if_needed(index_temp, make_type_info(type_names::Int), ctx,
                                         index_node,
                                         [&] { return std::format("index for '{}'", method); });
}

}  // namespace

std::optional<std::string> user_dunder_class(nb::handle type_info, ControlFlowContext& ctx,
                                             std::string_view dunder) {
    if (!is_user_defined_object(type_info)) return std::nullopt;
    std::string class_name = optional_str(type_info, keys::instance_type, "");
    if (!class_defines(ctx, class_name, dunder)) return std::nullopt;
    return class_name;
}

void require_non_none_receiver(nb::handle type_info, std::string_view inst, std::string_view dunder,
                               nb::handle node, const ControlFlowContext& ctx) {
    if (!optional_bool(type_info, keys::eo_can_be_none, false)) return;
    ctx.refuse_at(
        node, std::format("Cannot call {} on a possibly-None '{}'. Guard with 'is None' and use a "
                          "statically non-optional value.",
                          dunder, inst));
}

void ensure_method(std::string_view qualified, ControlFlowContext& ctx, nb::handle node) {
    resolve_method_on_demand(qualified, ctx);
    if (!ctx.functions().has_function(qualified)) {
        ctx.refuse_at(node, std::format("Cannot resolve method '{}'", qualified));
    }
}

TempList compile_user_len_call(std::string_view inst, nb::handle arg_type, std::int64_t arg_temp,
                               nb::handle node, ControlFlowContext& ctx) {
    require_non_none_receiver(arg_type, inst, "__len__", node, ctx);
    std::string method = method_of(inst, "__len__");
    ensure_method(method, ctx, node);
    TempList result = generate_call_instruction(method, {arg_temp}, node, ctx);

    // The host's len() refuses a negative length; so does the run.
    LabelGenerator& labels = ctx.labels();
    std::string trap_label = labels.next_basic_block_label();
    std::string checked_label = labels.next_basic_block_label();
    std::int64_t zero = ctx.new_temp(make_type_info(type_names::Int));
    ctx.emit(Op::LOAD_CONST, {ctx.constants().register_int(0), zero});
    std::int64_t not_negative = ctx.new_temp(make_type_info(type_names::Bool));
    ctx.emit(Op::GE, {result.front(), zero, not_negative});
    ctx.add_conditional_jump(Op::JUMP_IF_TRUE, not_negative, checked_label);
    ctx.start_block(trap_label);
    ctx.emit(Op::TRAP, {ctx.constants().register_string(kNegativeLengthMessage)});
    ctx.start_block(checked_label);
    return result;
}

TempList compile_user_getitem(std::string_view inst, nb::handle base_type, std::int64_t base_temp,
                              nb::handle node, const CompileExpr& compile_expr,
                              ControlFlowContext& ctx) {
    require_non_none_receiver(base_type, inst, "__getitem__", node, ctx);
    nb::object index_node = node.attr(ast_fields::slice);
    std::string method = method_of(inst, "__getitem__");
    if (is_slice_or_tuple(index_node)) {
        ctx.refuse_at(
            node, std::format("'{}' supports a single int index only (no slices or multi-indexing)",
                              method));
    }
    TempList index_temps = compile_expr(index_node);
    if (index_temps.size() != 1) {
        ctx.refuse_at(index_node,
                      std::format("Subscript index must be a single value, got {} value(s)",
                                  index_temps.size()));
    }
    std::int64_t index = index_as_int(index_temps.front(), index_node, method, ctx);
    ensure_method(method, ctx, node);
    return generate_call_instruction(method, {base_temp, index}, node, ctx);
}

AssignmentTargetInfo analyze_user_setitem_target(nb::handle target, std::int64_t base_temp,
                                                 nb::handle base_type,
                                                 CompileExpression compile_expression,
                                                 ControlFlowContext& ctx, nb::handle stmt_node) {
    std::string inst = optional_str(base_type, keys::instance_type, "");
    if (!class_defines(ctx, inst, "__setitem__")) {
        ctx.refuse_at(
            stmt_node,
            std::format("'{}' does not support item assignment (define __setitem__(self, i: "
                        "int, value: T) -> None on the class)",
                        inst));
    }
    require_non_none_receiver(base_type, inst, "__setitem__", stmt_node, ctx);
    nb::object index_node = target.attr(ast_fields::slice);
    std::string method = method_of(inst, "__setitem__");
    if (is_slice_or_tuple(index_node)) {
        ctx.refuse_at(
            stmt_node,
            std::format("'{}' supports a single int index only (no slices or multi-indexing)",
                        method));
    }
    std::int64_t index_temp = compile_expression(index_node, ctx, 1).front();
    index_temp = index_as_int(index_temp, index_node, method, ctx);
    ensure_method(method, ctx, stmt_node);

    nb::object signature =
        ctx.functions().get(FunctionRegistry::Column::signature, host_text(method));
    nb::object value_type = required(signature, keys::inputs)[2];

    AssignmentTargetInfo info;
    info.kind = target_kinds::UserSubscript;
    info.obj_temp = base_temp;
    info.obj_class = inst;
    info.index_temp = index_temp;
    info.element_type = value_type.attr("copy")();
    return info;
}

TempList compile_user_getitem_read_for_augassign(const AssignmentTargetInfo& target_info,
                                                 nb::handle stmt_node, ControlFlowContext& ctx) {
    const std::string& inst = *target_info.obj_class;
    if (!class_defines(ctx, inst, "__getitem__")) {
        ctx.refuse_at(stmt_node,
                      std::format("augmented assignment x[i] op= v on '{}' requires __getitem__ in "
                                  "addition to __setitem__ (it expands to a read-modify-write)",
                                  inst));
    }
    std::string method = method_of(inst, "__getitem__");
    ensure_method(method, ctx, stmt_node);
    return generate_call_instruction(method, {*target_info.obj_temp, *target_info.index_temp},
                                     stmt_node, ctx);
}

void compile_user_setitem_write(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                                nb::handle stmt_node, ControlFlowContext& ctx) {
    std::string method = method_of(*target_info.obj_class, "__setitem__");
    std::int64_t value =
        handle_typemismatch_if_needed(value_temp, target_info.element_type, ctx, stmt_node,
                                      [&] { return std::format("value for '{}'", method); });
    generate_call_instruction(method, {*target_info.obj_temp, *target_info.index_temp, value},
                              stmt_node, ctx);
}

}  // namespace tarnivex::interpreter

// The special methods of user classes that operators and built-ins call:
// the container methods, and the user `__eq__` and `__hash__` that `==`,
// `!=` and `deep_hash()` call on `self` inside a world class (elsewhere the
// generated equality and hashing call them). Whether a class defines one is
// the class registry's answer; the method itself is an ordinary registered
// function, resolved on demand and called with CALL. The receiver must be
// statically non-None, and the index is compiled once and converted to Int.
//
// On a world class these are world calls like any other call of its
// methods: through the bare name `self` synchronous self calls (CALL_SELF);
// through any other receiver asynchronous ones, which pass the world rules.
// `v = s[k]` and `s[k] = v` stand where a world call may; `len(s)`,
// `s[k] op= v` and `s[k]` inside an expression need the result at once and
// are refused, with the form that compiles.
#include "interpreter/expressions/dunder_calls.hpp"

#include <format>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/function_registry.hpp"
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

// `s[1:2]` has a Slice node as its index and `s[1, 2]` a Tuple node. The test is on the syntax
// alone: a name bound to a tuple passes it and is left to the conversion to Int.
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

// Only a self call has an opcode of its own. An asynchronous world call uses CALL like a call on
// an ordinary object; what sets it apart is the gate before it and the note after it.
Op call_op(WorldCallKind world_call) {
    return world_call == WorldCallKind::self_call ? Op::CALL_SELF : Op::CALL;
}

// The parameters of the registered method `method` after its receiver.
ParamSpecs parameters_after_receiver(std::string_view method, const ControlFlowContext& ctx) {
    // The method must be registered by now, since its signature is read from the function
    // registry; callers run `ensure_method` first. For `__setitem__(self, i, value)` the result is
    // `i` and `value`, the same order in which the callers list the arguments that cross.
    ParamSpecs params = build_function_param_specs(method, ctx.functions()).params;
    // Erasing from an empty list would be undefined behaviour, so a method without parameters
    // yields an empty list.
    if (!params.empty()) params.erase(params.begin());
    return params;
}

// What the call of a container method on the receiver of the subscript
// `target` is to the worlds (a target analysed elsewhere has no node: no
// self call).
WorldCallKind subscript_world_call(std::string_view class_name, nb::handle target,
                                   const ControlFlowContext& ctx) {
    nb::object receiver = target.is_none() ? nb::none() : target.attr(ast_fields::value);
    return world_call_kind(class_name, receiver, ctx);
}

// The value node that the assignment `stmt` writes into its target `target`:
// the statement's value, or the element of a tuple or list display that
// unpacks into it. The statement itself where no node of the value is
// written (a call's results unpacked), which the world gate takes for a value
// that is neither a clone nor an empty list.
nb::object assigned_value_node(nb::handle stmt, nb::handle target) {
    // An augmented assignment ends here: what it writes is the computed update, for which the
    // source has no node.
    if (!is_ast(stmt, AstKind::Assign)) return nb::borrow(stmt);
    nb::object value = stmt.attr(ast_fields::value);
    nb::object written = nb::borrow(stmt.attr(ast_fields::targets)[0]);
    // Targets are compared by node identity, not by their text. In `s[0], s[0] = a, b` the two
    // targets read alike but are separate nodes, so each finds its own value.
    if (written.is(target)) return value;
    if (!is_ast(written, AstKind::Tuple) ||
        !(is_ast(value, AstKind::Tuple) || is_ast(value, AstKind::List))) {
        return nb::borrow(stmt);
    }
    nb::object targets = written.attr(ast_fields::elts);
    nb::object values = value.attr(ast_fields::elts);
    // Elements pair up by position only when both sides have the same length. For `a, s[0] = x, y`
    // the loop matches at i = 1 and returns `y`. A target nested deeper, as in `a, (b, s[0]) = x,
    // y`, matches no element and falls through to the statement itself.
    if (nb::len(targets) != nb::len(values)) return nb::borrow(stmt);
    for (std::size_t i = 0; i < nb::len(targets); ++i) {
        if (targets[i].is(target)) return values[i];
    }
    return nb::borrow(stmt);
}

}  // namespace

// The type record is tested first, so the registry is asked only about user objects. Callers use
// the returned name to build the qualified method name.
std::optional<std::string> user_dunder_class(nb::handle type_info, ControlFlowContext& ctx,
                                             std::string_view dunder) {
    if (!is_user_defined_object(type_info)) return std::nullopt;
    std::string class_name = optional_str(type_info, keys::instance_type, "");
    if (!class_defines(ctx, class_name, dunder)) return std::nullopt;
    return class_name;
}

// A record without the flag counts as non-None. The entry points for `len`, item read and item
// write run this before they emit the call, so the call itself carries no None check.
void require_non_none_receiver(nb::handle type_info, std::string_view inst, std::string_view dunder,
                               nb::handle node, const ControlFlowContext& ctx) {
    if (!optional_bool(type_info, keys::eo_can_be_none, false)) return;
    ctx.refuse_at(
        node, std::format("Cannot call {} on a possibly-None '{}'. Guard with 'is None' and use a "
                          "statically non-optional value.",
                          dunder, inst));
}

// Resolving may register the method or leave it unknown, so the registry is asked afterwards
// rather than a result of the resolution. Run this before anything that reads the method's
// signature or calls it; a repeated call for a registered method passes the same check again.
void ensure_method(std::string_view qualified, ControlFlowContext& ctx, nb::handle node) {
    resolve_method_on_demand(qualified, ctx);
    if (!ctx.functions().has_function(qualified)) {
        ctx.refuse_at(node, std::format("Cannot resolve method '{}'", qualified));
    }
}

// The receiver is `self`, so the call goes out as CALL_SELF without the gate and note of
// asynchronous calls. With `__hash__` there is nothing after the receiver and the conversion loop
// doesn't run; with `__eq__` it converts the one operand to the declared parameter type.
TempList compile_self_special_method_call(std::string_view class_name, std::string_view dunder,
                                          std::int64_t self_temp,
                                          std::span<const std::int64_t> arg_temps, nb::handle node,
                                          ControlFlowContext& ctx) {
    const std::string method = method_of(class_name, dunder);
    ensure_method(method, ctx, node);
    const ParamSpecs params = parameters_after_receiver(method, ctx);
    // A mismatch is an internal error, not a refusal of the user's code: the caller chose the
    // arguments. The check also keeps `arg_temps[i]` in range below, where the loop runs over the
    // parameters.
    if (params.size() != arg_temps.size()) {
        raise_internal_error(std::format("'{}' takes {} argument(s) after its receiver, not {}",
                                         method, params.size(), arg_temps.size()));
    }
    TempList args{self_temp};
    for (std::size_t i = 0; i < params.size(); ++i) {
        args.push_back(handle_typemismatch_if_needed(
            arg_temps[i], params[i].type_info, ctx, node,
            [&] { return std::format("argument '{}' of '{}'", params[i].name, method); }));
    }
    return generate_call_instruction(method, args, node, ctx, Op::CALL_SELF);
}

// Emits the call and then a range check that splits the current block. On return the context
// stands in the checked block, so code compiled next runs only after a non-negative length. An
// asynchronous receiver is refused before anything is emitted here.
TempList compile_user_len_call(std::string_view inst, nb::handle arg_type, std::int64_t arg_temp,
                               nb::handle node, ControlFlowContext& ctx) {
    require_non_none_receiver(arg_type, inst, "__len__", node, ctx);
    std::string method = method_of(inst, "__len__");
    nb::object receiver = node.attr(ast_fields::args)[0];
    const WorldCallKind world_call = world_call_kind(inst, receiver, ctx);
    if (world_call == WorldCallKind::asynchronous) {
        const std::string message =
            std::format("len() of a @separate_world_class object ('{0}') other than 'self' "
                        "calls '{1}' as a world call, which runs only at the next "
                        "sync_worlds(), while len() needs its result at once.",
                        inst, method);
        const std::string inside = std::format("Inside '{}', len(self) runs at once.", inst);
        // Prefers a rewrite of the user's own code that delivers the result first. Where none can
        // be built, the general advice below is given instead, with a variable name picked by
        // `FreshNames`.
        if (std::optional<std::string> code = delivered_first_code(
                ctx, node, NoteRewrite::expression("X.__len__()", {{"X", receiver}}))) {
            ctx.refuse_at(node, message, std::format("{}\n{}", *code, inside));
        }
        const std::string n = FreshNames(ctx.function_tree, node).take({"n", "size"});
        ctx.refuse_at(
            node, message,
            std::format("Call the method by name as the right-hand side of an assignment to a new "
                        "variable, '{0} = {1}', and call sync_worlds() before using '{0}'. {2}",
                        n, code_of(NoteRewrite::expression("X.__len__()", {{"X", receiver}})),
                        inside));
    }
    ensure_method(method, ctx, node);
    TempList result = generate_call_instruction(method, {arg_temp}, node, ctx, call_op(world_call));

    // The host's len() refuses a negative length; so does the run.
    LabelGenerator& labels = ctx.labels();
    // Both labels are reserved up front because the jump names the checked block before that block
    // is started.
    std::string trap_label = labels.next_basic_block_label();
    std::string checked_label = labels.next_basic_block_label();
    std::int64_t zero = ctx.new_temp(make_type_info(type_names::Int));
    ctx.emit(Op::LOAD_CONST, {ctx.constants().register_int(0), zero});
    std::int64_t not_negative = ctx.new_temp(make_type_info(type_names::Bool));
    // Computes `length >= 0`. A length of 0 gives true and jumps to the checked block; -1 gives
    // false and goes on into the trap block, which has to be started right after the jump.
    ctx.emit(Op::GE, {result.front(), zero, not_negative});
    ctx.add_conditional_jump(Op::JUMP_IF_TRUE, not_negative, checked_label);
    ctx.start_block(trap_label);
    ctx.emit(Op::TRAP, {ctx.constants().register_string(kNegativeLengthMessage)});
    ctx.start_block(checked_label);
    // The temporary of the call itself, written before the split and thus set in the checked
    // block.
    return result;
}

// The order matters: the receiver and the form of the index are checked first, then the world
// rules, and only then is the index compiled. On an asynchronous receiver the index node goes
// through the gate before any code exists for it.
TempList compile_user_getitem(std::string_view inst, nb::handle base_type, std::int64_t base_temp,
                              nb::handle node, const CompileExpr& compile_expr,
                              ControlFlowContext& ctx, bool world_call_allowed) {
    require_non_none_receiver(base_type, inst, "__getitem__", node, ctx);
    nb::object index_node = node.attr(ast_fields::slice);
    std::string method = method_of(inst, "__getitem__");
    if (is_slice_or_tuple(index_node)) {
        ctx.refuse_at(
            node, std::format("'{}' supports a single int index only (no slices or multi-indexing)",
                              method));
    }
    const WorldCallKind world_call = world_call_kind(inst, node.attr(ast_fields::value), ctx);
    std::optional<FusedArguments> fused;
    ParamSpecs crossing_params;
    if (world_call == WorldCallKind::asynchronous) {
        // The result would arrive only at the next sync, so a subscript inside a larger expression
        // can't use it. The refusal carries rewritten code if there is some, else a sentence that
        // names a new variable.
        if (!world_call_allowed) {
            std::optional<std::string> code = delivered_first_code(ctx, node);
            if (!code) {
                const std::string v = FreshNames(ctx.function_tree, node).take({"v", "item"});
                code = std::format(
                    "'{0}' calls '{1}' on a @separate_world_class object other than 'self'. "
                    "Write '{2} = {0}' as a statement of its own, call sync_worlds(), then use "
                    "'{2}'.",
                    code_of(node), method, v);
            }
            refuse_misplaced_world_call(ctx, node, method, code);
        }
        // Needed ahead of the common call further down, because the parameter list on the next
        // line comes from the registered signature.
        ensure_method(method, ctx, node);
        crossing_params = parameters_after_receiver(method, ctx);
        nb::list positional;
        positional.append(index_node);
        fused = pass_world_call_gate(crossing_params, positional, nb::dict(), method, node, ctx);
        // Read back from the list, so that if the gate put another node in place of the index,
        // that node is the one compiled.
        index_node = positional[0];
    }
    TempList index_temps = compile_expr(index_node);
    // An expression may compile to several temporaries, for instance a call with several results,
    // but `__getitem__` takes exactly one index.
    if (index_temps.size() != 1) {
        ctx.refuse_at(index_node,
                      std::format("Subscript index must be a single value, got {} value(s)",
                                  index_temps.size()));
    }
    std::int64_t index = index_as_int(index_temps.front(), index_node, method, ctx);
    ensure_method(method, ctx, node);
    TempList result =
        generate_call_instruction(method, {base_temp, index}, node, ctx, call_op(world_call));
    // `fused` is set only for an asynchronous call. The arguments noted leave out the receiver, as
    // `crossing_params` does, and hold the index after its conversion.
    if (fused) {
        const std::int64_t crossing_args[] = {index};
        note_asynchronous_world_call(inst, crossing_params, *fused, crossing_args, result, ctx);
    }
    return result;
}

// Prepares a target once for both halves of an assignment. The converted index is kept in
// `info.index_temp`, so in `s[f()] += 1` the read and the write share it and `f` is called once.
// The `__setitem__` method is registered here, which the write relies on.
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
    // The inputs include the receiver: 0 is `self`, 1 the index and 2 the value to store.
    nb::object value_type = required(signature, keys::inputs)[2];

    AssignmentTargetInfo info;
    info.kind = target_kinds::UserSubscript;
    info.obj_temp = base_temp;
    info.obj_class = inst;
    info.index_temp = index_temp;
    // A copy, so that setting a key on the target's element type leaves the method's registered
    // signature as it was.
    info.element_type = value_type.attr("copy")();
    // The node is kept because the later steps work out from it whether the receiver is `self`,
    // and which value node is written to it.
    info.target_node = nb::borrow(target);
    return info;
}

// Runs after the target was analysed and before the write. It reuses the object and index
// temporaries, so nothing of the subscript is compiled again. An asynchronous receiver is refused
// here, before the update is computed.
TempList compile_user_getitem_read_for_augassign(const AssignmentTargetInfo& target_info,
                                                 nb::handle stmt_node, ControlFlowContext& ctx) {
    const std::string& inst = *target_info.obj_class;
    // The analysis checked only for `__setitem__`; a class may define that without `__getitem__`.
    if (!class_defines(ctx, inst, "__getitem__")) {
        ctx.refuse_at(stmt_node,
                      std::format("augmented assignment x[i] op= v on '{}' requires __getitem__ in "
                                  "addition to __setitem__ (it expands to a read-modify-write)",
                                  inst));
    }
    std::string method = method_of(inst, "__getitem__");
    const WorldCallKind world_call = subscript_world_call(inst, target_info.target_node, ctx);
    if (world_call == WorldCallKind::asynchronous) {
        // The read's result is delivered only at the flush, and the write
        // needs it at once.
        static const nb::handle bin_op = process_lifetime_attr("ast", "BinOp");
        const std::string target = code_of(target_info.target_node);
        NoteRewrite rewrite(ctx, stmt_node);
        const std::string v = rewrite.names().take({"v", "item"});
        // The update as a plain expression, built from the statement's own operator and operand:
        // for `s[k] += 1` with the new name `v` it is `v + 1`. The suggested code is then `v =
        // s[k]`, `sync_worlds()`, `s[k] = v + 1`.
        nb::object update = bin_op(NoteRewrite::name(v), stmt_node.attr(ast_fields::op),
                                   stmt_node.attr(ast_fields::value));
        const std::string message = std::format(
            "'{0}' reads '{1}' with a @separate_world_class method call ('{2}') on an object "
            "other than 'self', whose result is delivered only at sync_worlds(), and needs it at "
            "once.",
            code_of(stmt_node), target, method);
        static const nb::handle sync_worlds =
            process_lifetime_attr("tarnivex.modelling", "sync_worlds");
        // The suggested code calls `sync_worlds` by its bare name, so it is offered only where
        // that name denotes this very function in the user's module. Under an alias, or where the
        // statement can't be replaced in place, the plain advice below is used.
        if (try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) {
            if (std::optional<PlacedCode> placed =
                    rewrite.replace_statement(NoteRewrite::statements(
                        "V = TARGET\nsync_worlds()\nTARGET = UPDATE",
                        {{"V", NoteRewrite::name(v)},
                         {"TARGET", target_info.target_node},
                         {"UPDATE", update}}))) {
                ctx.refuse_at(stmt_node, message,
                              std::format("Read the element into a new variable first, and "
                                          "deliver it: {}",
                                          placed->text()));
            }
        }
        ctx.refuse_at(stmt_node, message,
                      std::format("Read the element into a new variable first, '{0} = {1}', "
                                  "then call sync_worlds(), then write '{1} = {2}'.",
                                  v, target, code_of(update)));
    }
    // The target's analysis registered `__setitem__` only, so the read method needs its own
    // resolution.
    ensure_method(method, ctx, stmt_node);
    return generate_call_instruction(method, {*target_info.obj_temp, *target_info.index_temp},
                                     stmt_node, ctx, call_op(world_call));
}

// Completes what `analyze_user_setitem_target` began: object, index and class must be set in
// `target_info`, and the method is registered already, so it isn't resolved again. The value comes
// in compiled but not yet converted.
void compile_user_setitem_write(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                                nb::handle stmt_node, ControlFlowContext& ctx) {
    const std::string& inst = *target_info.obj_class;
    std::string method = method_of(inst, "__setitem__");
    const WorldCallKind world_call = subscript_world_call(inst, target_info.target_node, ctx);
    std::optional<FusedArguments> fused;
    ParamSpecs crossing_params;
    if (world_call == WorldCallKind::asynchronous) {
        // A statement of its own, as a world call may stand. The value is
        // compiled already, so a clone of it is no boundary copy: the gate
        // only checks what crosses.
        crossing_params = parameters_after_receiver(method, ctx);
        nb::list positional;
        // The gate wants one node per crossing argument, index then value. Without a target node
        // the statement stands in for the index.
        const bool written = !target_info.target_node.is_none();
        positional.append(written ? target_info.target_node.attr(ast_fields::slice)
                                  : nb::borrow(stmt_node));
        positional.append(assigned_value_node(stmt_node, target_info.target_node));
        fused =
            pass_world_call_gate(crossing_params, positional, nb::dict(), method, stmt_node, ctx);
    }
    // Converted to the declared type of the `value` parameter, so both the call and the note below
    // see the converted temporary.
    std::int64_t value =
        handle_typemismatch_if_needed(value_temp, target_info.element_type, ctx, stmt_node,
                                      [&] { return std::format("value for '{}'", method); });
    TempList result =
        generate_call_instruction(method, {*target_info.obj_temp, *target_info.index_temp, value},
                                  stmt_node, ctx, call_op(world_call));
    // The result of `__setitem__` has no use in an assignment; it is passed on only to the note
    // for an asynchronous call. The arguments follow the order of `crossing_params`: index, then
    // value.
    if (fused) {
        const std::int64_t crossing_args[] = {*target_info.index_temp, value};
        note_asynchronous_world_call(inst, crossing_params, *fused, crossing_args, result, ctx);
    }
}

}  // namespace tarnivex::interpreter

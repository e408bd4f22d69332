// Conditional expressions.
//
// Each branch is moved into the result before the other branch's type, and
// so the common type, is known. A branch whose producer may be retyped is
// retyped to the common type afterwards; a scalar number passes through a CAST
// whose destination is typed then. Any other branch value, and a retypable one
// whose producer did not take the common type, is brought to the common type
// by value coercion once it is known: refused when incompatible, and converted
// by a CAST placed ahead of the branch's MOVE when its representation changes.
#include "interpreter/expressions/conditional_expr.hpp"

#include <format>
#include <optional>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

struct Branch {
    nb::object node;
    std::int64_t temp;
    nb::object type;
    bool retypable;
    std::optional<std::int64_t> cast_temp;
    nb::object move;   // the MOVE into the result
    nb::object block;  // the block that holds it
};

Branch compile_branch(nb::object node, std::int64_t result, ControlFlowContext& ctx) {
    std::int64_t temp = compile_expression(node, ctx, 1).front();
    Branch branch{.node = node,
                  .temp = temp,
                  .type = *ctx.temp_type(temp),
                  .retypable = ctx.is_temp_retyping_allowed(temp),
                  .cast_temp = std::nullopt,
                  .move = nb::none(),
                  .block = nb::none()};
    std::int64_t moved = branch.temp;
    if (!branch.retypable && may_need_numeric_cast(branch.type)) {
        branch.cast_temp = ctx.get_temp();
        ctx.emit(Op::CAST, {branch.temp, *branch.cast_temp});
        moved = *branch.cast_temp;
    }
    branch.move = ctx.emit(Op::MOVE, {moved, result});
    branch.block = ctx.current_block;
    return branch;
}

Py_ssize_t position_of(nb::handle list, nb::handle item) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        if (PyList_GET_ITEM(list.ptr(), i) == item.ptr()) return i;
    }
    return -1;
}

// Brings a branch value that was moved unconverted to the common type, as
// every other combination of values does. The coercion runs in the branch's
// block; a CAST it appends there is moved ahead of the branch's MOVE, which
// then reads the converted value.
void coerce_moved_value(const Branch& branch, nb::handle common_type, std::string_view context,
                        ControlFlowContext& ctx) {
    if (types_match_including_const(*ctx.temp_type(branch.temp), common_type)) return;
    struct CurrentBlockRestore {
        ControlFlowContext& ctx;
        nb::object saved;
        ~CurrentBlockRestore() { ctx.current_block = saved; }
    } restore{ctx, ctx.current_block};
    ctx.current_block = branch.block;
    std::int64_t converted =
        handle_typemismatch_if_needed(branch.temp, common_type, ctx, branch.node, context);
    if (converted == branch.temp) return;

    nb::list& instructions = nb::cast<BasicBlock&>(branch.block).instructions;
    nb::object cast = instructions[nb::len(instructions) - 1];
    if (integer_of(required(cast, keys::temp)) != converted) {
        raise_internal_error("the conversion of a conditional branch is not its block's last");
    }
    if (PySequence_DelItem(instructions.ptr(), nb::len(instructions) - 1) < 0 ||
        PyList_Insert(instructions.ptr(), position_of(instructions, branch.move), cast.ptr()) < 0) {
        throw nb::python_error();
    }
    set_int(branch.move, keys::src_temp, converted);
    ctx.compile_info(branch.temp).consumers.remove(branch.move);
    ctx.compile_info(converted).consumers.append(branch.move);
}

void settle_branch(const Branch& branch, nb::handle common_type, std::string_view context,
                   ControlFlowContext& ctx) {
    if (branch.cast_temp) {
        ctx.set_temp_type(*branch.cast_temp, copy_type_info_with_storage(common_type));
        return;
    }
    if (branch.retypable && !types_match_exactly(branch.type, common_type)) {
        try_backpatch_temp_type(branch.temp, common_type, ctx, branch.node, context, true);
    }
    coerce_moved_value(branch, common_type, context, ctx);
}

// A name by which the function's module reaches the class `cls`, which the
// expression `made` makes objects of: the callee of a constructor call as
// written, the class's own name, or its name read through a module that
// the function's module imports. Nothing where none reaches it.
std::optional<std::string> name_in_module_of(nb::handle cls, nb::handle made,
                                             const ControlFlowContext& ctx) {
    if (is_ast(made, AstKind::Call)) {
        if (std::optional<QualifiedName> callee =
                extract_qualified_name(made.attr(ast_fields::func));
            callee && try_resolve_name_to_object(callee->qualified_name, ctx).is(cls)) {
            return callee->qualified_name;
        }
    }
    const std::string own = text_attr(cls, "__name__");
    if (try_resolve_name_to_object(own, ctx).is(cls)) return own;
    if (std::optional<nb::object> globals = defining_module_namespace(ctx.func_obj)) {
        for (auto [key, value] : nb::borrow<nb::dict>(*globals)) {
            if (!PyModule_Check(value.ptr())) continue;
            if (nb::getattr(value, own.c_str(), nb::none()).is(cls)) {
                return std::format("{}.{}", text_of(key), own);
            }
        }
    }
    return std::nullopt;
}

// The `if` statement in place of `statement`, which assigns the
// conditional expression to `target`, and of the statements after it, which
// each branch repeats after its own assignment: a rewrite of the function
// (error_helpers/note_rewrite.hpp).
std::optional<std::string> two_branches_code(nb::handle statement, nb::handle ifexp_node,
                                             nb::handle target, const ControlFlowContext& ctx) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    std::optional<std::pair<nb::list, Py_ssize_t>> listed =
        statement_list_of(ctx.function_tree, statement);
    if (!listed) return std::nullopt;
    nb::list rest;
    const auto& [statements, at] = *listed;
    for (Py_ssize_t i = at + 1; i < static_cast<Py_ssize_t>(nb::len(statements)); ++i) {
        rest.append(deepcopy(statements[i]));
    }
    auto branch = [&](nb::handle value) {
        nb::list lines = NoteRewrite::statements(
            "TARGET = VALUE", {{"TARGET", nb::borrow(target)}, {"VALUE", nb::borrow(value)}});
        for (nb::handle each : rest) lines.append(deepcopy(each));
        return lines;
    };
    nb::list lines = NoteRewrite::statements(
        "if TEST:\n    pass\nelse:\n    pass", {{"TEST", ifexp_node.attr(ast_fields::test)}});
    nb::object(lines[0]).attr("body") = branch(ifexp_node.attr(ast_fields::body));
    nb::object(lines[0]).attr("orelse") = branch(ifexp_node.attr(ast_fields::orelse));
    std::optional<PlacedCode> placed =
        NoteRewrite(ctx, statement).replace_statement_and_rest(lines);
    if (!placed) return std::nullopt;
    return placed->text();
}

// The note on a conditional expression whose branches make objects of two
// classes: an `if` statement whose branches each keep their own, and where
// the variable is declared with a Protocol, the parameter that a function
// compiled for one of the classes takes, named with the class that each
// branch's objects have.
std::string two_classes_note(nb::handle ifexp_node, const Branch& true_branch,
                             const Branch& false_branch, const ControlFlowContext& ctx) {
    // The user's code, quoted as written.
    NoteRewrite quoting(ctx, ifexp_node);
    const std::string test = quoting.written(ifexp_node.attr(ast_fields::test));
    const std::string when_true = quoting.written(ifexp_node.attr(ast_fields::body));
    const std::string when_false = quoting.written(ifexp_node.attr(ast_fields::orelse));
    std::optional<nb::object> statement;
    if (!ctx.function_tree.is_none()) statement = parent_node(ctx.function_tree, ifexp_node);
    // The variable that a plain or annotated assignment of the expression sets.
    nb::object target;
    nb::object annotation;
    if (statement && is_ast(*statement, AstKind::Assign) &&
        nb::len(nb::object(statement->attr(ast_fields::targets))) == 1) {
        target = statement->attr(ast_fields::targets)[0];
    } else if (statement && is_ast(*statement, AstKind::AnnAssign)) {
        target = statement->attr(ast_fields::target);
        annotation = statement->attr(ast_fields::annotation);
    }
    if (!target.is_valid() || !is_ast(target, AstKind::Name)) {
        return std::format(
            "A value has one class, and '{}' and '{}' make objects of two: write an 'if' "
            "statement whose branches each use their own object, the test of the 'if' being "
            "'{}'.",
            when_true, when_false, test);
    }
    const std::string name = text_of(target.attr(ast_fields::id));
    std::string note;
    if (std::optional<std::string> code = two_branches_code(*statement, ifexp_node, target, ctx)) {
        note = std::format(
            "A variable holds objects of one class, and '{0}' and '{1}' make objects of two: "
            "write an 'if' statement in its place, with the statements that use '{2}' repeated "
            "in each branch, after its assignment. {3}",
            when_true, when_false, name, *code);
    } else {
        note = std::format(
            "A variable holds objects of one class, and '{0}' and '{1}' make objects of two: "
            "write an 'if' statement in its place, whose test is '{2}', that assigns '{0}' to "
            "'{3}' in one branch and '{1}' in the other, and repeat the statements that use '{3}' "
            "in each branch, after its assignment.",
            when_true, when_false, test, name);
    }
    std::optional<QualifiedName> protocol;
    if (annotation.is_valid()) protocol = extract_qualified_name(annotation);
    if (protocol && is_protocol_class(try_resolve_name_to_object(protocol->qualified_name, ctx))) {
        // Each branch's class, by a name that the function's module gives
        // it, for the parameter's annotation.
        auto declared = [&](const Branch& branch) {
            nb::object cls = ctx.dataclass_registry.attr(members::_resolve_name_to_type)(
                nb::str(optional_str(branch.type, keys::instance_type, "").c_str()));
            std::optional<std::string> class_name =
                cls.is_none() ? std::nullopt : name_in_module_of(cls, branch.node, ctx);
            if (!class_name) {
                return std::format(
                    "with InterpreterImpl of the class of the objects that '{}' "
                    "makes",
                    code_of(branch.node));
            }
            return std::format(
                "'{}: Annotated[{}, InterpreterImpl({})]' where it uses the "
                "objects of '{}'",
                name, protocol->qualified_name, *class_name, code_of(branch.node));
        };
        note += std::format(
            "\nWhere a program uses only one of the classes, take the object as a parameter "
            "instead, declared {}, or {} (Annotated from typing, InterpreterImpl from "
            "tarnivex.modelling).",
            declared(true_branch), declared(false_branch));
    }
    return note;
}

}  // namespace

bool may_need_numeric_cast(nb::handle type_info) {
    if (optional_int(type_info, keys::list_level, 0) != 0) return false;
    std::string runtime = optional_str(type_info, keys::eo_runtime_type, "");
    return runtime == type_names::Int || runtime == type_names::Float ||
           runtime == type_names::Bool;
}

TempList compile_ifexp(nb::handle ifexp_node, ControlFlowContext& ctx) {
    LabelGenerator& labels = ctx.labels();
    const std::string if_label = labels.next_if_label();
    const std::string else_label = labels.next_else_label();
    const std::string merge_label = labels.next_after_if_label();
    const std::int64_t result = ctx.get_temp();
    if (ctx.current() == nullptr) {
        raise_internal_error("a conditional expression is compiled without a current block");
    }

    nb::object test = ifexp_node.attr(ast_fields::test);
    std::int64_t condition = compile_expression(test, ctx, 1).front();
    ctx.add_conditional_jump(Op::JUMP_IF_FALSE, ensure_condition_is_bool(condition, ctx, test),
                             else_label);
    // Each arm runs from the test's exit that leads to it; the paths meet
    // after the expression.
    ConditionExits exits = condition_exits(test, ctx);
    PathJoin after;

    ctx.start_block(if_label);
    ctx.path_facts = std::move(exits.when_true);
    Branch when_true = compile_branch(ifexp_node.attr(ast_fields::body), result, ctx);
    ctx.add_jump(merge_label);
    after.add(ctx.path_facts);
    ctx.start_block(else_label);
    ctx.path_facts = std::move(exits.when_false);
    Branch when_false = compile_branch(ifexp_node.attr(ast_fields::orelse), result, ctx);
    ctx.add_jump(merge_label);
    after.add(ctx.path_facts);
    ctx.path_facts = std::move(after).result(ctx.path_facts);

    nb::list branch_types;
    branch_types.append(when_true.type);
    branch_types.append(when_false.type);
    nb::dict common_type;
    try {
        common_type = find_common_type(branch_types, "Conditional expression branches", ifexp_node,
                                       ctx.source_context());
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_ValueError) && is_user_defined_object(when_true.type) &&
            is_user_defined_object(when_false.type)) {
            add_note(error.value(), two_classes_note(ifexp_node, when_true, when_false, ctx));
        }
        throw;
    }
    settle_branch(when_true, common_type, "true branch of conditional expression", ctx);
    settle_branch(when_false, common_type, "false branch of conditional expression", ctx);
    ctx.set_temp_type(result, copy_type_info_with_storage(common_type, type_names::Local));

    ctx.start_block(merge_label);
    return {result};
}

}  // namespace tarnivex::interpreter

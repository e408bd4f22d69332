// Assignment statements: plain, annotated and augmented assignments, and the
// write of a value into an analysed target.
//
// A plain or annotated assignment compiles its right-hand side first, then
// analyses each target and writes it, as the host evaluates them. An
// augmented assignment follows the host's order too: the target's object and
// index, the read of the current value, the right-hand side, the operation,
// the write; a right-hand side that draws from a shared generator or changes
// the target therefore sees what the host would show it.
//
// World method call results may only be bound to fresh variables: they are
// delivered at `sync_worlds()`, so nothing may store them elsewhere before.
#include "interpreter/statements/statement_compiler.hpp"

#include <format>
#include <optional>
#include <string>

#include "interpreter/assignment_compiler.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/names.hpp"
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

// Raised from finalize_assignment for attribute, list or array element and user `__setitem__`
// targets alike; variables have their own message in write_variable.
constexpr std::string_view kWorldResultIntoPlace =
    "A world method call result cannot be stored into a field or list/array element. Bind it to "
    "a fresh variable and call sync_worlds() first.";

// Asked of the class registry on every field write.

bool is_world_result(const ControlFlowContext& ctx, std::int64_t temp) {
    // PySet_Contains answers -1 when it fails, with the Python exception already set. Passing that
    // on keeps a failed lookup from being read as "not a world result".
    int found = PySet_Contains(ctx.world_result_temps.ptr(), nb::int_(temp).ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// The dataclass registry of the context, or the plain error naming what needs it.
nb::handle require_registry(const ControlFlowContext& ctx, std::string_view needed_for) {
    if (ctx.dataclass_registry.is_none()) {
        raise_value_error(std::format("dataclass_registry is required for {}", needed_for));
    }
    // The handle returned owns nothing: it stays valid only while the context holds its registry.
    return ctx.dataclass_registry;
}

// Whether the class named `class_name` is a `@dataclass(frozen=True)`: its
// objects refuse every field assignment after construction.
bool is_frozen_dataclass(nb::handle registry, nb::handle class_name) {
    // A name that the registry does not resolve, a class without `__dataclass_params__` (which the
    // standard dataclass decorator sets) and parameters without `frozen` all count as not frozen.
    nb::object cls = registry.attr(members::_resolve_name_to_type)(class_name);
    if (cls.is_none()) return false;
    std::optional<nb::object> params = optional_attr(cls, "__dataclass_params__");
    if (!params) return false;
    std::optional<nb::object> frozen = optional_attr(*params, "frozen");
    return frozen && truth_of(*frozen);
}

// The index temporaries as a host list that can go straight into an ARRAY_GET or ARRAY_SET record;
// None becomes an empty list, so callers need no test of their own.
nb::list index_temps_of(const AssignmentTargetInfo& target) {
    if (target.index_temps.is_none()) return nb::list();
    // This is the target's own list with a new reference, not a copy: whoever changed it would
    // change the target as well.
    return nb::borrow<nb::list>(target.index_temps);
}

// Both variable kinds end here. The target must carry a name and a temporary whose type is already
// in `temp_types`, because that type decides what the value is coerced to. An undelivered world
// result takes a separate path with its own move instruction and no coercion.
void write_variable(const AssignmentTargetInfo& target, std::int64_t value_temp,
                    ControlFlowContext& ctx, nb::handle stmt) {
    const std::string& name = *target.var_name;
    const bool existing = target.kind == target_kinds::ExistingVar;
    // Only an existing variable is looked up among the parameters, and this happens before any
    // coercion, so a refused write emits nothing.
    if (existing && parameter_temp(ctx.param_name_to_temp, host_text(name))) {
        ctx.refuse_at(
            stmt,
            std::format("Cannot assign to parameter '{}'. Function parameters are read-only.",
                        name),
            read_only_parameter_note(stmt, name, ctx));
    }
    const std::int64_t target_temp = *target.target_temp;
    nb::object expected_type = ctx.temp_types[nb::int_(target_temp)];

    if (is_world_result(ctx, value_temp)) {
        if (existing) {
            ctx.refuse_at(
                stmt, std::format("A world method call result must be bound to a fresh variable, "
                                  "not assigned to the existing variable '{}'.",
                                  name));
        }
        // The result is moved as it is delivered: a declared type must take
        // it without any conversion.
        nb::object result_type = ctx.temp_types[nb::int_(value_temp)];
        // The coercion service is not used here, since it could emit a CAST that reads the result
        // before it is delivered. The check only asks whether the types already fit and raises the
        // usual mismatch error if they do not.
        if (!is_accepted_without_conversion(result_type, expected_type)) {
            SourceContext where = ctx.source_context();
            raise_value_error(format_type_mismatch_error(
                where.func_name, where.source_lines, stmt, name, format_type_info(expected_type),
                format_type_info(result_type), where.filename));
        }
        // Once bound to its variable the temporary leaves the set, so is_world_result answers
        // false for it from here on. A negative answer means that the call failed with a Python
        // exception set.
        if (PySet_Discard(ctx.world_result_temps.ptr(), nb::int_(value_temp).ptr()) < 0) {
            throw nb::python_error();
        }
        ctx.emit(Op::MOVE_WORLD_RESULT, {value_temp, target_temp});
        // Readable only once a flush has delivered it: checked with the
        // program's world effects.
        ctx.compile_log.result_variables.push_back({target_temp, name});
        return;
    }
    // The form of this wording matters: for a taker that starts with "variable '", constness_note
    // cuts the name out by position, dropping the first 10 characters and the closing quote. With
    // "variable 'out'" that leaves "out".
    std::int64_t coerced = handle_typemismatch_if_needed(
        value_temp, expected_type, ctx, stmt, [&] { return std::format("variable '{}'", name); });
    // Coercion may hand back the target's own temporary, and then a MOVE would copy it onto
    // itself. The value is noted for the variable in either case.
    if (coerced != target_temp) ctx.emit(Op::MOVE, {coerced, target_temp});
    note_variable_value(target_temp, coerced, ctx);
}

// All refusals come before the slot lookup and the coercion, and STORE_FIELD comes last, so a
// refused write leaves no store behind. Augmented assignments of non-list fields pass through the
// same checks, as finalize_assignment sends them here too.
void write_field(const AssignmentTargetInfo& target, std::int64_t value_temp,
                 ControlFlowContext& ctx, nb::handle stmt) {
    nb::handle registry = require_registry(ctx, "field assignments");
    const std::string& field = *target.field_name;
    const std::string& class_name = *target.obj_class;
    // Constness is judged from the temporary that holds the object, so it depends on how the
    // object is reached here. The Final and frozen checks below ask about the class by name
    // instead.
    if (is_temp_const(*target.obj_temp, ctx.temp_types, registry)) {
        ctx.refuse_at(stmt, std::format("Cannot assign to field '{}' of a const object.", field));
    }
    nb::str class_text = host_text(class_name);
    nb::str field_text = host_text(field);
    if (truth_of(registry.attr(members::field_is_final)(class_text, field_text))) {
        ctx.refuse_at(
            stmt, std::format("Cannot assign to Final field '{}' of class '{}': Final fields are "
                              "assigned at construction and never rebound.",
                              field, class_name));
    }
    if (is_frozen_dataclass(registry, class_text)) {
        ctx.refuse_at(
            stmt, std::format("Cannot assign to field '{}' of class '{}': the class is a frozen "
                              "dataclass, whose fields are assigned at construction and never "
                              "rebound (plain Python raises FrozenInstanceError). Build a new "
                              "object with the changed field, or drop frozen=True.",
                              field, class_name));
    }
    // The slot gives both halves of the store: its type is what the value is coerced to, its index
    // is what the instruction addresses.
    FieldSlot slot = field_slot_at(stmt, class_name, field, ctx);
    std::int64_t coerced = handle_typemismatch_if_needed(
        value_temp, slot.type, ctx, stmt, [&] { return std::format("field '{}'", field); });
    ctx.emit(Op::STORE_FIELD, {*target.obj_temp, slot.index, coerced});
}

void write_element(const AssignmentTargetInfo& target, std::int64_t value_temp,
                   ControlFlowContext& ctx, nb::handle stmt) {
    // A set `ndarray_temp` selects the array form, which takes a whole list of index temporaries.
    // Without it the target must carry `list_temp` and a single `index_temp`, which are
    // dereferenced below without a test.
    if (target.ndarray_temp) {
        std::int64_t coerced = value_temp;
        // Only the coercion stands in the try block, so the row note can be added to a failed
        // conversion but not to an error from emitting the store.
        try {
            coerced = handle_typemismatch_if_needed(value_temp, target.element_type, ctx, stmt,
                                                    "ndarray element");
        } catch (nb::python_error& error) {
            // A number stored into a row, which plain Python spreads over
            // the row's elements.
            if (error.matches(PyExc_ValueError)) {
                // The note goes onto the exception already in flight, and the bare `throw` passes
                // that same exception on with its message and earlier notes. Where row_fill_note
                // has nothing to say, the error leaves unchanged.
                if (std::optional<std::string> note =
                        row_fill_note(stmt, ctx.temp_types[nb::int_(value_temp)], ctx)) {
                    add_note(error.value(), *note);
                }
            }
            throw;
        }
        ctx.emit(Op::ARRAY_SET, {*target.ndarray_temp, index_temps_of(target), coerced});
        return;
    }
    // "list element" and "ndarray element" are also the exact words that taker_in_words looks for,
    // so a change of either has to be made there too.
    std::int64_t coerced =
        handle_typemismatch_if_needed(value_temp, target.element_type, ctx, stmt, "list element");
    ctx.emit(Op::LIST_SET, {*target.list_temp, *target.index_temp, coerced});
}

// The current value of an augmented assignment's target, read through the
// temporaries its analysis compiled.
std::int64_t read_augmented_target(const AssignmentTargetInfo& target, ControlFlowContext& ctx,
                                   nb::handle stmt) {
    // A variable needs no load instruction: its own temporary serves as the left operand.
    if (target.kind == target_kinds::ExistingVar) {
        return *target.target_temp;
    }
    if (target.kind == target_kinds::Attribute) {
        require_registry(ctx, "augmented field assignments");
        FieldSlot slot = field_slot_at(stmt, *target.obj_class, *target.field_name, ctx);
        std::int64_t temp = ctx.get_temp();
        ctx.emit(Op::LOAD_FIELD, {*target.obj_temp, slot.index, temp});
        // The loaded temporary gets a type record from copy_type_info_with_storage instead of
        // sharing the slot's record. The element read below does the same with the element type.
        ctx.set_temp_type(temp, copy_type_info_with_storage(slot.type));
        return temp;
    }
    if (target.kind == target_kinds::UserSubscript) {
        // The read uses the object and key that the analysis compiled, and
        // compile_user_setitem_write later receives the same target, so neither is compiled a
        // second time.
        return compile_user_getitem_read_for_augassign(target, stmt, ctx).front();
    }
    if (target.kind == target_kinds::Subscript) {
        std::int64_t temp = ctx.get_temp();
        if (target.ndarray_temp) {
            ctx.emit(Op::ARRAY_GET, {*target.ndarray_temp, index_temps_of(target), temp});
        } else {
            ctx.emit(Op::LIST_GET, {*target.list_temp, *target.index_temp, temp});
        }
        ctx.set_temp_type(temp, copy_type_info_with_storage(target.element_type));
        return temp;
    }
    // Any other kind ends here, including a new variable, which has no current value to read. The
    // function relies on refuse_at throwing, as it has nothing to return.
    ctx.refuse_at(stmt, "Unsupported augmented assignment target type");
}

// `xs += ys` and `xs *= n` change the list in place; nothing is written back.
void compile_augmented_list(std::int64_t list_temp, nb::handle list_type, std::int64_t value_temp,
                            ControlFlowContext& ctx, nb::handle stmt) {
    nb::object op = stmt.attr(ast_fields::op);
    std::string op_name = type_name_of(op);
    // Asked before the operator is looked at, so a const list gets this message even for an
    // operator that lists do not support.
    if (is_temp_const(list_temp, ctx.temp_types, ctx.dataclass_registry)) {
        ctx.refuse_at(stmt, std::format("Cannot apply {}= to a const list.", op_name));
    }
    // The right-hand side is coerced to the full list type, not to the element type, so
    // LIST_EXTEND receives a list of the same type as the one it extends.
    if (is_ast(op, AstKind::Add)) {
        std::int64_t other =
            handle_typemismatch_if_needed(value_temp, list_type, ctx, stmt, "list += argument");
        ctx.emit(Op::LIST_EXTEND, {list_temp, other});
        return;
    }
    if (is_ast(op, AstKind::Mult)) {
        std::optional<nb::object> count_type = ctx.temp_type(value_temp);
        // Tested ahead of the coercion so that a Float count is refused here and never reaches a
        // possible conversion to Int. A Bool passes and is then brought to Int, so `xs *= True`
        // repeats with a count of 1. A temporary without a recorded type is reported as "unknown".
        if (!count_type || !is_scalar_int_or_bool(*count_type)) {
            ctx.refuse_at(
                stmt, "List *= requires an integer count, got " +
                          (count_type ? format_type_info(*count_type) : std::string("unknown")));
        }
        std::int64_t count = handle_typemismatch_if_needed(
            value_temp, make_type_info(type_names::Int), ctx, stmt, "list *= count");
        ctx.emit(Op::LIST_REPEAT_INPLACE, {list_temp, count});
        return;
    }
    ctx.refuse_at(stmt, std::format("Operator {}= is not supported for list types", op_name));
}

}  // namespace

// Target shapes that are not supported are refused before the right-hand side is compiled, so no
// instructions are emitted for them.
void compile_assign(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object target_nodes = stmt.attr(ast_fields::targets);
    // The host's tree gives `a = b = 1` two entries in `targets`, while `a, b = f()` has one
    // entry, a Tuple node, which is unfolded below.
    if (nb::len(target_nodes) != 1)
        ctx.refuse_at(stmt, "Multiple assignment targets not supported");
    nb::object target = target_nodes[0];
    nb::list targets;
    if (is_ast(target, AstKind::Tuple)) {
        for (nb::handle element : target.attr(ast_fields::elts)) {
            if (is_ast(element, AstKind::Tuple)) {
                ctx.refuse_at(stmt,
                              "Nested tuple unpacking is not supported. Use separate assignment "
                              "statements instead.");
            }
            targets.append(element);
        }
    } else {
        targets.append(target);
    }
    // The number of targets is passed as the number of values expected, 2 for `a, b = f()`. The
    // loop below runs over the values and indexes `targets` with the same counter, so there must
    // not be more values than targets.
    TempList values = compile_world_aware_rhs(stmt.attr(ast_fields::value), ctx,
                                              static_cast<std::int64_t>(nb::len(targets)));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each target is analysed only after the one before it has been written. In `i, xs[i] = 1,
        // 5` the index is therefore compiled after `i` has received 1, and the 5 goes to `xs[1]`,
        // as in plain Python.
        AssignmentTargetInfo info =
            analyze_assignment_target(targets[i], nb::none(), values[i], ctx, stmt);
        finalize_assignment(info, values[i], ctx, stmt);
    }
}

void compile_annotated_assign(nb::handle stmt, ControlFlowContext& ctx) {
    nb::object target = stmt.attr(ast_fields::target);
    if (is_ast(target, AstKind::Tuple)) {
        ctx.refuse_at(
            stmt,
            "Annotated assignment with tuple unpacking is not supported. Use regular tuple "
            "unpacking without type annotations: a, b = f()");
    }
    // Everything but a bare name stops here, so `xs[0]: int = 1` is refused just as `obj.field:
    // int = 1` is.
    if (!is_ast(target, AstKind::Name)) {
        ctx.refuse_at(
            stmt,
            "Annotated assignment to object fields is not supported. Use regular assignment "
            "syntax: obj.field = value");
    }
    nb::object value = stmt.attr(ast_fields::value);
    // The host's tree has None here only for a bare declaration such as `x: int`. An explicit `x:
    // T = None` carries a constant node and goes on.
    if (value.is_none()) {
        ctx.refuse_at(
            stmt,
            std::format("Annotated variable '{}' must be initialized with a value. Use 'x: int "
                        "= value' syntax.",
                        text_of(target.attr(ast_fields::id))));
    }
    std::int64_t value_temp = compile_world_aware_rhs(value, ctx, 1).front();
    // The annotation is handed to the analysis, while the conversion waits for
    // finalize_assignment, which coerces the value to the type of the target's temporary.
    AssignmentTargetInfo info =
        analyze_assignment_target(target, stmt.attr(ast_fields::annotation), value_temp, ctx, stmt);
    finalize_assignment(info, value_temp, ctx, stmt);
}

void compile_augmented_assign(nb::handle stmt, ControlFlowContext& ctx) {
    // No value temporary is passed, since the right-hand side is not compiled yet. The object and
    // index compiled here serve both the read and the write: in `xs[f()] += 1` the call to `f` is
    // compiled once, and LIST_GET and LIST_SET share its temporary.
    AssignmentTargetInfo target = analyze_assignment_target(
        stmt.attr(ast_fields::target), nb::none(), std::nullopt, ctx, stmt, false, true);
    ctx.ensure_current_block();
    std::int64_t left_temp = read_augmented_target(target, ctx, stmt);
    // Compiled without the world-call permission.
    std::int64_t value_temp = compile_expression(stmt.attr(ast_fields::value), ctx, 1).front();

    std::optional<nb::object> left_type = ctx.temp_type(left_temp);
    // A list takes this path wherever it was read from. For `obj.xs += ys` LOAD_FIELD fetches the
    // list and LIST_EXTEND changes it, with no STORE_FIELD after it; for a plain variable
    // write_variable is not reached.
    if (left_type && is_list(*left_type)) {
        compile_augmented_list(left_temp, *left_type, value_temp, ctx, stmt);
        return;
    }
    std::int64_t result =
        emit_numeric_binop(stmt.attr(ast_fields::op), stmt, left_temp, value_temp, ctx);
    // The result is written like any other value, so if the operation yields another type than the
    // target's, it has to pass the same coercion.
    finalize_assignment(target, result, ctx, stmt);
}

void finalize_assignment(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                         ControlFlowContext& ctx, nb::handle stmt_node) {
    const std::string& kind = target_info.kind;
    // A container's `__setitem__` would consume the value before it is delivered.
    if (is_world_result(ctx, value_temp) &&
        (kind == target_kinds::Attribute || kind == target_kinds::Subscript ||
         kind == target_kinds::UserSubscript)) {
        ctx.refuse_at(stmt_node, kWorldResultIntoPlace);
    }
    if (kind == target_kinds::Attribute)
        return write_field(target_info, value_temp, ctx, stmt_node);
    if (kind == target_kinds::NewVar || kind == target_kinds::ExistingVar) {
        return write_variable(target_info, value_temp, ctx, stmt_node);
    }
    if (kind == target_kinds::UserSubscript) {
        return compile_user_setitem_write(target_info, value_temp, stmt_node, ctx);
    }
    // The last of the five kinds handled. A target of any other kind would pass through without an
    // error and without a write, so a new kind needs its own branch here.
    if (kind == target_kinds::Subscript)
        return write_element(target_info, value_temp, ctx, stmt_node);
}

}  // namespace tarnivex::interpreter

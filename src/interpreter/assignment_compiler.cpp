// Assignment targets. The target's own subexpressions (the object of a field,
// the base and the index of an element) are compiled here, once: after the
// value of a plain or annotated assignment, before the read and the value of
// an augmented one.
#include "interpreter/assignment_compiler.hpp"

#include <format>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/dunder_calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/subscript.hpp"
#include "interpreter/ndarray_types.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The messages of assignment targets name a function without a name
// "unknown", as the expression entry's do.
[[noreturn]] void refuse_target_at(const ControlFlowContext& ctx, nb::handle node,
                                   std::string_view message) {
    raise_located_error(ctx.named_source_context(), node, message);
}

// Both variable kinds set just these three fields; the rest of the record keeps its empty
// defaults, so a reader must go by `kind` before it reads any other field.
AssignmentTargetInfo variable_target(std::string_view kind, std::int64_t temp,
                                     const std::string& name) {
    return AssignmentTargetInfo{.kind = std::string(kind), .target_temp = temp, .var_name = name};
}

// The one temporary of a target's subexpression, compiled into the current
// block.
std::int64_t compile_target_part(nb::handle node, ControlFlowContext& ctx) {
    return compile_expression(node, ctx, 1).front();
}

// This must match the start of the annotation parser's refusal, because `annotated_type`
// recognises that refusal by its text alone. If the wordings drift apart, the note for local
// variables is no longer added and nothing else shows it.
constexpr std::string_view kUnsupportedType = "Unsupported parameter type: ";

// The node of a `tuple[...]` (or `typing.Tuple[...]`) in an annotation.
std::optional<nb::object> tuple_subscript(nb::handle annotation) {
    // The walk covers the whole annotation, so a nested tuple is found too: in `list[tuple[int,
    // float]]` the inner subscript is returned. The visitor cannot stop the walk, so once
    // something is found each later visit returns at once and the first match stands.
    std::optional<nb::object> found;
    for_each_node(annotation, [&](nb::handle node) {
        if (found || !is_ast(node, AstKind::Subscript)) return;
        nb::object base = node.attr(ast_fields::value);
        // Only the last part of a dotted base counts: `typing.Tuple[int]` is judged by "Tuple". A
        // base that is neither a name nor an attribute gives None and is passed over.
        nb::object name = is_ast(base, AstKind::Name)        ? base.attr(ast_fields::id)
                          : is_ast(base, AstKind::Attribute) ? base.attr(ast_fields::attr)
                                                             : nb::none();
        if (!name.is_none() && (text_of(name) == "tuple" || text_of(name) == "Tuple")) {
            // The walk hands out a bare handle, so a reference is taken for the node to be owned
            // by the result.
            found = nb::borrow(node);
        }
    });
    return found;
}

// The note on a local variable's annotation that names no type a variable
// can have: a Protocol, whose place the class of the object takes; a tuple,
// whose parts take variables or lists of their own.
std::string local_annotation_note(nb::handle annotation, std::string_view name, nb::handle value,
                                  const ControlFlowContext& ctx) {
    const std::string lead = std::format("'{}' is a local variable, not a parameter:", name);
    std::optional<QualifiedName> written = extract_qualified_name(annotation);
    if (written && is_protocol_class(try_resolve_name_to_object(written->qualified_name, ctx))) {
        std::optional<QualifiedName> made;
        // A declaration without a value (`x: P`) has None here, which must be ruled out before the
        // node kind is tested. For `x: P = Box(1)` the name taken is `Box`.
        if (!value.is_none() && is_ast(value, AstKind::Call)) {
            made = extract_qualified_name(value.attr(ast_fields::func));
        }
        // The called name is suggested as a type only if it resolves to a dataclass. A call of a
        // plain function, as in `x: P = make()`, says nothing here about the class it returns and
        // gets the general wording further down.
        if (made && is_dataclass_class(try_resolve_name_to_object(made->qualified_name, ctx))) {
            // The declaration with the class, a rewrite of the function
            // (error_helpers/note_rewrite.hpp).
            std::optional<nb::object> statement;
            // Without a function tree there is nothing to rewrite; `statement` then stays empty
            // and the note names the class in words.
            if (!ctx.function_tree.is_none()) {
                statement = parent_node(ctx.function_tree, annotation);
            }
            // The rewrite replaces a whole statement, so the annotation's direct parent has to be
            // the annotated assignment itself.
            if (statement && is_ast(*statement, AstKind::AnnAssign)) {
                // The capitalised words of the template are placeholders for nodes of the
                // statement: `x: P = Box(1)` is offered as `x: Box = Box(1)`. When the rewrite
                // gives no placed code, control falls through to the wording below.
                if (std::optional<PlacedCode> placed =
                        NoteRewrite(ctx, *statement)
                            .replace_statement(NoteRewrite::statements(
                                "NAME: CLASS = VALUE",
                                {{"NAME", statement->attr(ast_fields::target)},
                                 {"CLASS", value.attr(ast_fields::func)},
                                 {"VALUE", nb::borrow(value)}}))) {
                    return std::format(
                        "{} its type is the class of the object it holds, which a Protocol does "
                        "not name: declare it with that class, or leave out the annotation. {}",
                        lead, placed->text());
                }
            }
            return std::format(
                "{} its type is the class of the object it holds, which a Protocol does not "
                "name: declare it with that class, '{}', or leave out the annotation.",
                lead, made->qualified_name);
        }
        return std::format(
            "{} its type is the class of the object it holds, which a Protocol does not name. "
            "Declare it with the dataclass of that object, or leave out the annotation.",
            lead);
    }
    if (std::optional<nb::object> tuple = tuple_subscript(annotation)) {
        nb::object parts = tuple->attr(ast_fields::slice);
        std::vector<std::string> part_types;
        // Two or more parts are written as a Tuple node in the slice, while `tuple[int]` has the
        // bare part there. In that case `part_types` stays empty and the note leaves out its
        // bracketed list of types.
        if (is_ast(parts, AstKind::Tuple)) {
            for (nb::handle part : parts.attr(ast_fields::elts))
                part_types.push_back(code_of(part));
        }
        // True when the tuple is the direct argument of the outermost subscript. The comparison is
        // by node identity, so a bare `tuple[int, float]`, where the tuple is the annotation
        // itself, gives false.
        const bool in_list =
            is_ast(annotation, AstKind::Subscript) && annotation.attr(ast_fields::slice).is(*tuple);
        std::vector<std::string> kept;
        for (const std::string& part : part_types) {
            // For `list[tuple[int, float]]` the advice becomes `list[int]` and `list[float]`, one
            // list for each part; for a bare tuple the parts are kept as they are, `int` and
            // `float`.
            kept.push_back(in_list ? std::format("list[{}]", part) : part);
        }
        return std::format(
            "{} a tuple is no type a variable can have (a function returns several values as "
            "'return a, b', which its caller unpacks as 'a, b = f()'). Keep the parts in {} of "
            "their own{}, or in {} of a dataclass with a field for each.",
            lead, in_list ? "lists" : "variables",
            kept.empty() ? "" : std::format(" ({})", quoted_list(kept)),
            in_list ? "a list" : "an object");
    }
    // Reached when the annotation is neither a Protocol nor holds a tuple; the note can then only
    // quote it as written.
    return std::format("{} '{}' names no type that a variable can have.", lead,
                       code_of(annotation));
}

// Analyses the name and subscript targets of one statement. It holds a reference to the context
// and an unowned handle to the statement, so an instance must not outlive either; it is made on
// the stack for a single target.
class TargetAnalysis {
public:
    TargetAnalysis(ControlFlowContext& ctx, nb::handle stmt_node)
        : ctx_(ctx), stmt_node_(stmt_node) {}

    // Decides in a fixed order: an annotation means a declaration, a name already bound means a
    // write to its temporary, and anything else is a new variable whose type comes from the value.
    // Each refusal throws, so a later branch may rely on the earlier ones having been ruled out.
    AssignmentTargetInfo name_target(nb::handle target, nb::handle annotation,
                                     std::optional<std::int64_t> value_temp, bool allow_new_var,
                                     bool allow_param_augassign) {
        nb::object name_object = target.attr(ast_fields::id);
        std::string name = text_of(name_object);
        bool is_parameter = parameter_temp(ctx_.param_name_to_temp, name_object).has_value();
        std::optional<VariableBinding> binding = ctx_.lookup_variable(name_object);

        // A null handle and Python's None both mean that there is no annotation, and the null
        // handle must be tested first.
        if (annotation.is_valid() && !annotation.is_none()) {
            // Parameters are tested before ordinary bindings, so that a redeclared parameter gets
            // its own message and not the one about variables.
            if (is_parameter) {
                SourceContext where = ctx_.named_source_context();
                raise_value_error(format_parameter_redeclaration_error(
                    where.func_name, where.source_lines, stmt_node_, name, where.filename));
            }
            if (binding) {
                report(
                    std::format("Variable '{}' is already declared. Type annotations can only "
                                "be used when first declaring a variable, not on "
                                "reassignments.",
                                name));
            }
            // The annotation alone sets the type here; `value_temp` is not read, so `x: list[int]
            // = []` can be declared although its value tells no element type.
            return declare(name_object, annotated_type(annotation, name));
        }

        if (binding) {
            // With `allow_param_augassign` a bound parameter passes as an existing variable, and
            // the caller takes over what the write to it means.
            if (is_parameter && !allow_param_augassign) {
                raise_located_error(
                    ctx_.named_source_context(), stmt_node_,
                    std::format("Cannot assign to parameter '{}'. Function parameters are "
                                "read-only.",
                                name),
                    read_only_parameter_note(stmt_node_, name, ctx_));
            }
            // The temporary made at the first declaration is reused, so the variable keeps its
            // recorded type and a reassignment does not infer a new one.
            return variable_target(target_kinds::ExistingVar, binding->temp_index, name);
        }
        if (!allow_new_var)
            refuse_undefined_name(stmt_node_, name, ctx_.named_source_context(), &ctx_);
        if (is_parameter) report(std::format("Cannot shadow parameter '{}'", name));
        // A missing value is a mistake of the calling compiler code and not of the user's program:
        // `value_temp` may be left out only where no new variable is allowed.
        if (!value_temp) raise_internal_error("a new variable needs the value to infer its type");

        nb::object value_type = ctx_.temp_types[nb::int_(*value_temp)];
        // This check and the two after it must come before the declaration. None, an empty list
        // and a placeholder list do not give a full type, and the scope's record made by `declare`
        // is not filled in later.
        if (is_none_signalling_value(value_type)) {
            report(
                std::format("Cannot infer type for variable '{0}' from None literal.\n"
                            "Did you intend to declare a new variable, or is '{0}' a typo?\n"
                            "If declaring a new variable, please provide a type annotation.\n"
                            "Example: {0}: ClassName | None = None",
                            name));
        }
        if (is_empty_list_signalling_value(value_type)) {
            report(
                std::format("Cannot infer type for variable '{0}' from empty list literal.\n"
                            "Did you intend to declare a new variable, or is '{0}' a typo?\n"
                            "If declaring a new variable, please provide a type annotation.\n"
                            "Examples: {0}: list[int] = [] or {0}: list[ClassName] = []",
                            name));
        }
        if (is_placeholder_list_type(value_type)) {
            report(
                std::format("Cannot infer list element type for variable '{0}'.\n"
                            "Please provide a type annotation (e.g., {0}: list[...] = ...).",
                            name));
        }
        return declare(name_object, extract_type_info(value_type));
    }

    // The base is compiled and its type checked before the index is compiled, which is also
    // Python's order for a subscript. The type of the base then picks the path: array, user
    // container or list.
    AssignmentTargetInfo subscript_target(nb::handle target) {
        nb::object index_node = target.attr(ast_fields::slice);
        // Refused before any part is compiled, so no code is emitted for a slice target.
        if (is_ast(index_node, AstKind::Slice)) {
            // A whole row of an array (`h[k][:]`) is the row itself.
            raise_located_error(ctx_.named_source_context(), stmt_node_,
                                "Slice assignment is not supported. Use list[i] = value with an "
                                "integer index.",
                                row_slice_store_note(target, ctx_).value_or(""));
        }
        nb::object base_node = target.attr(ast_fields::value);
        std::int64_t base_temp = compile_target_part(base_node, ctx_);
        std::optional<nb::object> found = ctx_.temp_type(base_temp);
        if (!found) refuse_target_at(ctx_, base_node, "Cannot determine type of subscript base");
        nb::object base_type = *found;
        // This stands before the choice by type, so that const arrays, const user containers and
        // const lists are all refused in one place.
        if (is_temp_const(base_temp, ctx_.temp_types, ctx_.dataclass_registry)) {
            refuse_target_at(ctx_, base_node,
                             "Cannot assign to an element of a const list or array.");
        }
        if (is_scalar_ndarray(base_type)) {
            return array_element_target(target, base_temp, base_type);
        }
        // The base temporary goes along with the target because its expression has been compiled
        // already; compiling it again would run its side effects twice.
        if (is_user_defined_object(base_type)) {
            return analyze_user_setitem_target(target, base_temp, base_type, &compile_expression,
                                               ctx_, stmt_node_);
        }
        // The result below needs an element type to coerce the value to, which a list with a still
        // unknown element type cannot give.
        if (is_placeholder_list_type(base_type)) {
            raise_placeholder_list_type_error(base_type, "list subscript assignment", base_node,
                                              ctx_.named_source_context());
        }
        if (!is_list(base_type)) {
            refuse_target_at(
                ctx_, base_node,
                "Cannot subscript-assign to non-list type " + format_type_info(base_type));
        }
        std::int64_t index_temp = compile_target_part(index_node, ctx_);
        // The check needs the type of the compiled index, so it can only follow the compilation;
        // the error points at the index and not at the whole statement.
        if (auto refusal = index_type_refusal(index_temp, IndexedValue::list, ctx_)) {
            refuse_target_at(ctx_, index_node, *refusal);
        }
        return AssignmentTargetInfo{.kind = std::string(target_kinds::Subscript),
                                    .list_temp = base_temp,
                                    .index_temp = index_temp,
                                    .element_type = element_type_of_list(base_type)};
    }

    [[noreturn]] void report(std::string_view message) const {
        refuse_target_at(ctx_, stmt_node_, message);
    }

private:
    // A new local of the innermost open scope, typed `type_info` ("local").
    AssignmentTargetInfo declare(nb::handle name, nb::handle type_info) {
        // The variable gets a temporary of its own, apart from the one holding the value, and a
        // copied type record marked as local storage. No store is emitted here: the caller still
        // has to write the value into `target_temp`.
        std::int64_t temp = ctx_.get_temp();
        nb::dict temp_info = copy_type_info_with_storage(type_info, type_names::Local);
        ctx_.set_temp_type(temp, temp_info);
        // The scope keeps its own record: later completions of the temporary's
        // type do not reach it.
        ctx_.current_scope().define(name, temp,
                                    copy_type_info_with_storage(temp_info, type_names::Local));
        return variable_target(target_kinds::NewVar, temp, text_of(name));
    }

    // Parses the annotation and, when it is refused, raises the refusal again at the statement
    // with its notes carried over.
    nb::object annotated_type(nb::handle annotation, std::string_view name) const {
        if (ctx_.func_obj.is_none()) {
            report("Cannot parse type annotation without function object context");
        }
        try {
            return parse_local_annotation(annotation, ctx_.func_obj, ctx_.dataclass_registry,
                                          {.text = std::format("Variable '{}'", name),
                                           .kind = AnnotationSubject::Kind::variable});
        } catch (nb::python_error& error) {
            // Only a ValueError is a refusal of the annotation; any other Python error passes
            // through unchanged.
            if (!error.matches(PyExc_ValueError)) throw;
            // The refusal is located here and keeps the notes that say what
            // to write instead.
            nb::object notes = nb::getattr(error.value(), "__notes__", nb::list());
            // Text and notes are taken from the first error now, because `report` raises a new
            // exception that has neither.
            const std::string refusal = text_of(error.value());
            try {
                // `report` does not return; it is called inside a try so that the new, located
                // error can be caught at once and given its notes.
                report("Invalid type annotation: " + refusal);
            } catch (nb::python_error& located) {
                for (nb::handle note : notes) add_note(located.value(), text_of(note));
                // The refusal speaks of parameters, as every declared type's does.
                if (nb::len(notes) == 0 && refusal.starts_with(kUnsupportedType)) {
                    // Added only when the parser sent no notes of its own, so that the two kinds
                    // of advice do not compete. An annotated assignment without a value passes
                    // None here, which the note allows for.
                    add_note(located.value(),
                             local_annotation_note(annotation, name,
                                                   stmt_node_.attr(ast_fields::value), ctx_));
                }
                // Rethrows the located error with its notes attached; the parser's own error ends
                // here.
                throw;
            }
        }
    }

    // The number of indices is checked against the array's type before any index is compiled. The
    // same count later sets the element type, since the type reached depends on how many indices
    // are given.
    AssignmentTargetInfo array_element_target(nb::handle target, std::int64_t base_temp,
                                              nb::handle base_type) {
        nb::list index_nodes = ndarray_index_nodes(target);
        const auto count = static_cast<std::int64_t>(nb::len(index_nodes));
        if (auto refusal = too_many_ndarray_indices(base_type, count))
            refuse_target_at(ctx_, target, *refusal);
        nb::list index_temps;
        for (nb::handle index_node : index_nodes) {
            // The indices are compiled in written order and each is checked before the next, so
            // the first bad one is the one reported.
            std::int64_t index_temp = compile_target_part(index_node, ctx_);
            if (auto refusal = index_type_refusal(index_temp, IndexedValue::array, ctx_)) {
                refuse_target_at(ctx_, index_node, *refusal);
            }
            index_temps.append(index_temp);
        }
        return AssignmentTargetInfo{.kind = std::string(target_kinds::Subscript),
                                    .ndarray_temp = base_temp,
                                    .index_temps = index_temps,
                                    .element_type = ndarray_index_result_type(base_type, count)};
    }

    ControlFlowContext& ctx_;
    nb::handle stmt_node_;
};

}  // namespace

// Chooses the analysis by the node kind of the target. The caller keeps the evaluation order: this
// call emits the code of the target's parts, so a value that must run first has to be compiled
// before it.
AssignmentTargetInfo analyze_assignment_target(nb::handle target, nb::handle annotation,
                                               std::optional<std::int64_t> value_temp,
                                               ControlFlowContext& ctx, nb::handle stmt_node,
                                               bool allow_new_var, bool allow_param_augassign) {
    // The parts of a target are compiled into the current block, so one has to be open before any
    // of them is reached.
    if (ctx.current() == nullptr) ctx.start_block("entry");
    TargetAnalysis analysis(ctx, stmt_node);
    if (is_ast(target, AstKind::Name)) {
        return analysis.name_target(target, annotation, value_temp, allow_new_var,
                                    allow_param_augassign);
    }
    if (is_ast(target, AstKind::Attribute)) {
        auto [obj_temp, obj_class] = compile_assign_target_object(target, ctx);
        // Only the object is compiled; the field itself is not read, and its name is passed on as
        // text for the write.
        return AssignmentTargetInfo{.kind = std::string(target_kinds::Attribute),
                                    .field_name = text_of(target.attr(ast_fields::attr)),
                                    .obj_temp = obj_temp,
                                    .obj_class = std::move(obj_class)};
    }
    if (is_ast(target, AstKind::Subscript)) return analysis.subscript_target(target);
    // `report` throws, so this path needs no return value.
    analysis.report("Unsupported assignment target type: " + type_name_of(target));
}

// A plain variable is used through the temporary it already has, without new code; a field or
// element is compiled into a temporary first. Both paths then apply the same two type checks, and
// the class name is empty when the type record carries none.
std::pair<std::int64_t, std::string> compile_assign_target_object(nb::handle target_attr,
                                                                  ControlFlowContext& ctx) {
    nb::object object_node = target_attr.attr(ast_fields::value);

    if (is_ast(object_node, AstKind::Name)) {
        nb::object name_object = object_node.attr(ast_fields::id);
        std::string name = text_of(name_object);
        // Parameters are looked up first and the scopes only when the name is no parameter.
        // Writing a field through a parameter is let through here, while assigning the parameter's
        // own name is refused in `name_target`.
        std::optional<std::int64_t> temp = parameter_temp(ctx.param_name_to_temp, name_object);
        if (!temp) {
            std::optional<VariableBinding> binding = ctx.lookup_variable(name_object);
            if (!binding) {
                refuse_undefined_name(object_node, name, ctx.named_source_context(), &ctx, true);
            }
            temp = binding->temp_index;
        }
        std::optional<nb::object> type = ctx.temp_type(*temp);
        if (!type)
            refuse_target_at(ctx, object_node,
                             std::format("Cannot determine type of variable '{}'", name));
        if (!is_scalar_object(*type)) {
            refuse_target_at(ctx, object_node,
                             std::format("Cannot assign to field on variable '{}' of type {}. "
                                         "Only scalar Object types supported.",
                                         name, format_type_info(*type)));
        }
        if (is_builtin_object_value(*type))
            refuse_builtin_object_attribute(target_attr, *type, ctx);
        return {*temp, optional_str(*type, keys::instance_type, "")};
    }

    // In `a.b.c = v` the part compiled here is `a.b`, and in `xs[i].f = v` it is `xs[i]`; the last
    // field is left to the write.
    if (is_ast(object_node, AstKind::Attribute) || is_ast(object_node, AstKind::Subscript)) {
        std::int64_t temp = compile_target_part(object_node, ctx);
        std::optional<nb::object> type = ctx.temp_type(temp);
        if (!type)
            refuse_target_at(ctx, object_node, "Cannot determine type of assignment target object");
        if (!is_scalar_object(*type)) {
            refuse_target_at(ctx, object_node,
                             std::format("Assignment target base returned {}, expected "
                                         "scalar Object",
                                         format_type_info(*type)));
        }
        if (is_builtin_object_value(*type))
            refuse_builtin_object_attribute(target_attr, *type, ctx);
        return {temp, optional_str(*type, keys::instance_type, "")};
    }

    // A node without a line number cannot be pointed at, so the error then falls back to the
    // attribute target around it.
    bool object_has_line = nb::hasattr(object_node, "lineno");
    refuse_target_at(ctx, object_has_line ? nb::handle(object_node) : target_attr,
                     "Assignment target object must be a variable, field access, or subscript");
}

// For a parameter `n`, the statement `n = n + 1` is shown as `local_n = n` followed by `local_n =
// local_n + 1`, with the later statements of the body renamed alike. Three cases fall back to
// words: no function tree, a statement not found in it, and a rewrite that gives no code.
std::string read_only_parameter_note(nb::handle stmt, std::string_view name,
                                     const ControlFlowContext& ctx) {
    auto words = [&](std::string_view before, std::string_view local) {
        return std::format(
            "A parameter is read-only in compiled code: copy '{0}' into a local variable before "
            "{1} ('{2} = {0}'), and read and write the local from there on in place of '{0}'. A "
            "caller's value changes no more than plain Python changes it.",
            name, before, local);
    };
    // Used only by the two early returns, before a rewrite exists that could be asked for a name.
    const std::string local_words = std::format("local_{}", name);
    if (ctx.function_tree.is_none()) return words("the statement", local_words);
    // The statement of the function's body that holds `stmt`: the parameter
    // keeps its value until it runs, on every path, so the copy is made
    // before it.
    nb::object body = ctx.function_tree.attr(ast_fields::body);
    nb::object top;
    for (nb::handle statement : body) {
        bool holds = false;
        // Nodes are compared by identity, since an equal-looking statement may stand elsewhere.
        // The walk goes into nested statements, so a change inside a loop or branch is found
        // through the loop or branch that holds it.
        for_each_node(statement, [&](nb::handle each) { holds = holds || each.is(stmt); });
        if (holds) {
            top = nb::borrow(statement);
            break;
        }
    }
    if (!top.is_valid()) return words("the statement", local_words);
    NoteRewrite rewrite(ctx, top);
    // `local_n` is only the wanted name; the name handed back is the one to use from here on, in
    // the code and in the words alike.
    const std::string local = rewrite.names().take({std::format("local_{}", name)});
    // In words, the statement of the function's body by its line, where the
    // change stands in a statement of its own (a branch, a loop).
    const std::optional<std::string> top_line = rewrite.line_of(top);
    // When the change is itself a statement of the body, its line is enough. When it sits deeper,
    // the words also say that the line is that of the enclosing statement, because the copy
    // belongs before that one.
    const std::string before =
        top_line ? (top.is(stmt) ? *top_line
                                 : std::format("{}, the statement of the function's body that "
                                               "holds the change",
                                               *top_line))
                 : std::string("the statement");
    // The copy is built apart from the renaming loop below, so its right side keeps the
    // parameter's name; renamed too, it would read `local_n = local_n`.
    nb::list lines = NoteRewrite::statements(
        "LOCAL = PARAMETER",
        {{"LOCAL", NoteRewrite::name(local)}, {"PARAMETER", NoteRewrite::name(name)}});
    nb::list statements(body);
    bool reached = false;
    for (nb::handle statement : statements) {
        // Turns true at the statement holding the change and stays true, so earlier statements are
        // left alone and go on reading the parameter.
        reached = reached || statement.is(top);
        if (!reached) continue;
        // The renaming changes nodes in place, so it works on a copy; otherwise the function tree
        // held by the context would be altered while a note is being written.
        NoteRewrite::Copy copy(statement);
        for_each_node(copy.root(), [&](nb::handle each) {
            // Reads and writes are both Name nodes and are both renamed. The field in `obj.n` and
            // the keyword in `f(n=1)` are plain text on other nodes, so they keep their name.
            if (is_ast(each, AstKind::Name) && text_of(each.attr(ast_fields::id)) == name) {
                each.attr(ast_fields::id) = host_text(local);
            }
        });
        lines.append(copy.root());
    }
    std::optional<PlacedCode> placed = rewrite.replace_statement_and_rest(lines);
    // The wording uses the same line and local name that the rewrite would have shown.
    if (!placed) return words(before, local);
    return std::format(
        "A parameter is read-only in compiled code: copy '{}' into a local variable and use the "
        "local from there on. {}",
        name, placed->text());
}

}  // namespace tarnivex::interpreter

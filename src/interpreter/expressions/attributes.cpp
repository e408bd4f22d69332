// Attribute expressions.
#include "interpreter/expressions/attributes.hpp"

#include <array>
#include <format>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/expressions/names.hpp"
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

// Whether `name` is bound anywhere in the function but at `except`; with
// `parameters`, a parameter counts.
bool assigned_elsewhere(std::string_view name, nb::handle except, bool parameters,
                        const ControlFlowContext& ctx) {
    for (const nb::object& each : walk_nodes(ctx.function_tree)) {
        if (each.is(except)) continue;
        if (parameters && is_ast(each, AstKind::arg) &&
            text_of(each.attr(ast_fields::arg)) == name) {
            return true;
        }
        if (is_ast(each, AstKind::Name) && text_of(each.attr(ast_fields::id)) == name &&
            !is_ast(each.attr(ast_fields::ctx), AstKind::Load)) {
            return true;
        }
    }
    return false;
}

// What a class body binds under a name, as a message names it: a "method",
// "static method" or "class method" for a function it defines, a
// "property", a "class variable" for a plain value and an "attribute" for
// any other descriptor.
std::string_view class_attribute_kind(nb::handle value) {
    if (PyObject_TypeCheck(value.ptr(), &PyStaticMethod_Type)) return "static method";
    if (PyObject_TypeCheck(value.ptr(), &PyClassMethod_Type)) return "class method";
    if (PyFunction_Check(value.ptr())) return "method";
    if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) return "property";
    if (has_attr(value.type(), "__get__")) return "attribute";
    return "class variable";
}

bool is_function_kind(std::string_view kind) { return kind.ends_with("method"); }

// The code of a method read as a value, `f = obj.m`, where the function
// uses `f` only to call it in the statements after the assignment: each
// call `f(...)` as `obj.m(...)`, in place of those statements, where `obj`
// is a name the function does not assign or, `through_class`, the path of
// the method's class; else with `f` holding the object (`f = obj`, then
// `f.m(...)`), which calls the method on the object the value was read
// from, as the value does. A rewrite of the function
// (error_helpers/note_rewrite.hpp); nothing in any other place.
std::optional<std::string> method_value_code(nb::handle node, const ControlFlowContext& ctx,
                                             bool through_class = false) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> statement = parent_node(ctx.function_tree, node);
    if (!statement || !is_ast(*statement, AstKind::Assign) ||
        nb::len(nb::object(statement->attr(ast_fields::targets))) != 1) {
        return std::nullopt;
    }
    nb::object target = statement->attr(ast_fields::targets)[0];
    if (!is_ast(target, AstKind::Name)) return std::nullopt;
    const std::string variable = text_of(target.attr(ast_fields::id));
    if (assigned_elsewhere(variable, target, true, ctx)) return std::nullopt;
    std::optional<std::pair<nb::list, Py_ssize_t>> listed =
        statement_list_of(ctx.function_tree, *statement);
    if (!listed) return std::nullopt;
    const auto& [siblings, at] = *listed;
    // Each use of the variable: the callee of a call, in a statement after
    // the assignment, in the same body.
    Py_ssize_t last = -1;
    std::size_t uses = 0;
    for (Py_ssize_t i = at + 1; i < static_cast<Py_ssize_t>(nb::len(siblings)); ++i) {
        for (const nb::object& each : walk_nodes(siblings[i])) {
            if (is_ast(each, AstKind::Name) && text_of(each.attr(ast_fields::id)) == variable) {
                last = i;
                ++uses;
            }
        }
    }
    std::size_t all_uses = 0;
    for (const nb::object& each : walk_nodes(ctx.function_tree)) {
        if (is_ast(each, AstKind::Name) && text_of(each.attr(ast_fields::id)) == variable) {
            ++all_uses;
        }
    }
    if (last < 0 || uses + 1 != all_uses) return std::nullopt;
    nb::object object = node.attr(ast_fields::value);
    const bool object_stays =
        through_class ||
        (is_ast(object, AstKind::Name) &&
         !assigned_elsewhere(text_of(object.attr(ast_fields::id)), nb::handle(), false, ctx));
    nb::object method = nb::borrow(node.attr(ast_fields::attr));
    nb::list lines;
    if (!object_stays) {
        lines = NoteRewrite::statements("VARIABLE = OBJECT",
                                        {{"VARIABLE", target}, {"OBJECT", object}});
    }
    nb::object receiver = object_stays ? object : NoteRewrite::name(variable);
    for (Py_ssize_t i = at + 1; i <= last; ++i) {
        NoteRewrite::Copy copy(siblings[i]);
        for (const nb::object& each : walk_nodes(siblings[i])) {
            if (!is_ast(each, AstKind::Name) || text_of(each.attr(ast_fields::id)) != variable) {
                continue;
            }
            std::optional<nb::object> call = parent_node(siblings[i], each);
            if (!call || !is_ast(*call, AstKind::Call) || !call->attr(ast_fields::func).is(each)) {
                return std::nullopt;
            }
            nb::object callee = NoteRewrite::expression(std::format("OBJECT.{}", text_of(method)),
                                                        {{"OBJECT", receiver}});
            NoteRewrite::put_in_place_of(copy.root(), copy.copied(each), callee);
        }
        lines.append(copy.root());
    }
    std::optional<PlacedCode> placed =
        NoteRewrite(ctx, *statement).replace_statements_through(siblings[last], lines);
    if (!placed) return std::nullopt;
    return placed->text();
}

// The note on a read of `attribute`, which the registered class `class_name`
// has no field of, where the class defines it otherwise: a property is not
// compiled, and is called as a method instead; a method is called where its
// result is needed; a class variable is read through the class, as a
// constant. Nothing for any other attribute. Where the code of the note is
// a rewrite of the function it is one (error_helpers/note_rewrite.hpp); a
// property's note says in words what to write, since its class changes.
std::optional<std::string> missing_field_note(nb::handle node, const std::string& class_name,
                                              const std::string& attribute,
                                              ControlFlowContext& ctx) {
    nb::object cls =
        ctx.dataclass_registry.attr(members::_resolve_name_to_type)(host_text(class_name));
    if (cls.is_none()) return std::nullopt;
    std::optional<ClassAttribute> found = find_class_attribute(cls, attribute.c_str());
    if (!found) return std::nullopt;
    NoteRewrite rewrite(ctx, node);
    const std::string written = rewrite.written(node);
    if (nb::isinstance(found->value, nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type)))) {
        return std::format(
            "'{0}' is a property of class '{1}', and properties are not compiled: write it as a "
            "method (without '@property'), and call that method where '{2}' reads it.",
            attribute, class_name, written);
    }
    if (PyFunction_Check(found->value.ptr())) {
        const std::string lead = std::format(
            "'{}' is a method of class '{}', not a field, and compiled code holds no method as a "
            "value: call it where its result is needed",
            attribute, class_name);
        if (std::optional<std::string> code = method_value_code(node, ctx)) {
            return std::format("{}. {}", lead, *code);
        }
        return std::format("{}, on the object that '{}' reads it from.", lead, written);
    }
    const std::string through_class =
        std::format("{}.{}", text_attr(cls, "__qualname__"), attribute);
    if (try_resolve_constant(through_class, ctx)) {
        const std::string lead = std::format(
            "'{}' is a class variable of '{}', not a field of its objects: read it through the "
            "class",
            attribute, class_name);
        // Through the class, the read is of that class's value: where a
        // subclass has its own, and the object may be of that subclass, it
        // is not.
        bool overridden = false;
        std::vector<nb::object> pending{cls};
        while (!pending.empty() && !overridden) {
            nb::object each = std::move(pending.back());
            pending.pop_back();
            for (nb::handle sub : each.attr("__subclasses__")()) {
                std::optional<nb::object> value = optional_attr(sub, attribute.c_str());
                overridden = overridden || !value || !value->is(found->value);
                pending.push_back(nb::borrow(sub));
            }
        }
        if (!overridden && reads_without_effects(node.attr(ast_fields::value)) &&
            !is_ast(node.attr(ast_fields::ctx), AstKind::Store)) {
            if (std::optional<PlacedCode> placed =
                    rewrite.replace(NoteRewrite::expression(through_class))) {
                return std::format("{}: {}.", lead, placed->use_sentence());
            }
        }
        return std::format("{}, '{}'.", lead, through_class);
    }
    return std::nullopt;
}

// Refuses `Pen.grow` read as a value where the chain names a dataclass of
// the module and a function that its class body defines (a method, a static
// or a class method): plain Python reads the function, which compiled code
// cannot hold. A name that the module binds to it is called as the method
// (`calls/method_aliases`), but a variable of the function may be anything
// the function assigns it, passed or kept, so the note calls the method
// through its class where the value is called. The refusal's first line is
// that of any other name of the module that a function cannot read (the
// chain's first name is no variable of the function), and the note says why
// the method is none either. Nothing for any other chain.
void refuse_method_read_through_class(nb::handle node, const ControlFlowContext& ctx) {
    std::optional<QualifiedName> path = extract_qualified_name(node.attr(ast_fields::value));
    if (!path) return;
    nb::object cls = try_resolve_name_to_object(path->qualified_name, ctx);
    if (!PyType_Check(cls.ptr()) || !is_dataclass_class(cls)) return;
    const std::string attribute = text_of(node.attr(ast_fields::attr));
    std::optional<ClassAttribute> found = find_class_attribute(cls, attribute.c_str());
    if (!found) return;
    const std::string_view kind = class_attribute_kind(found->value);
    if (!is_function_kind(kind)) return;
    if (assigned_elsewhere(path->base_name, nb::handle(), true, ctx)) return;
    const std::string written = NoteRewrite(ctx, node).written(node);
    const std::string lead = std::format(
        "'{0}' is the {1} '{2}' of class '{3}', and compiled code holds no function or method "
        "as a value: call '{0}' itself where the value is called",
        written, kind, attribute, text_attr(cls, "__qualname__"));
    std::optional<std::string> code = method_value_code(node, ctx, true);
    nb::object first_name = node.attr(ast_fields::value);
    while (is_ast(first_name, AstKind::Attribute)) first_name = first_name.attr(ast_fields::value);
    const SourceContext where = ctx.source_context();
    raise_value_error_with_note(
        format_uninitialized_error(where.func_name, where.source_lines, first_name, path->base_name,
                                   where.filename),
        code ? std::format("{}. {}", lead, *code)
             : std::format("{}, with the arguments of that call.", lead));
}

}  // namespace

bool is_builtin_object_value(nb::handle type) {
    return is_scalar_object(type) &&
           optional_str(type, keys::instance_type, "").starts_with(type_names::ReservedPrefix);
}

void refuse_builtin_object_attribute(nb::handle node, nb::handle type,
                                     const ControlFlowContext& ctx) {
    const std::string attribute = text_of(node.attr(ast_fields::attr));
    const std::string base = code_of(node.attr(ast_fields::value));
    const std::string instance_type = optional_str(type, keys::instance_type, "");
    // The class registry's own refusal of the reserved class name; the notes
    // say what the name stands for, where the attribute stands and what the
    // value offers.
    std::string named;
    std::string offered;
    if (instance_type == type_names::NDArray) {
        std::vector<std::string> called;
        for (std::string_view method : ndarray_reduction_methods()) {
            called.push_back(std::format("{}()", method));
        }
        static constexpr std::array<std::string_view, 3> kIndexes = {"i", "i, j", "i, j, k"};
        const std::int64_t rank = optional_int(type, keys::ndarray_rank, 1);
        const std::string_view index = kIndexes[rank >= 1 && rank <= 3 ? rank - 1 : 0];
        named = "an array";
        offered = std::format(
            "Of an array, compiled code uses its elements by index ('{0}[{1}]'), one dimension of "
            "its shape ('{0}.shape[k]'), its length ('len({0})') and its methods {2}.",
            base, index, quoted_list(called));
    } else if (instance_type == type_names::Generator ||
               instance_type == type_names::NativeGenerator) {
        named = "a random generator";
        offered = std::format(
            "Of a random generator, compiled code calls its methods random(), uniform(low, high) "
            "and choice(...), as '{}.random()'.",
            base);
    } else if (instance_type == type_names::NoneType) {
        named = "None";
        offered = "None has no attributes: read the attribute of an object of a dataclass.";
    } else {
        named = "a built-in value";
    }
    const std::string subject =
        named == "None" ? named : std::format("'{}' is {}, and it", base, named);
    const std::string located = format_error_with_context(
        ctx.source_context(), node,
        std::format("{} has no attribute '{}' that Velquin compiles ('{}' is the compiler's name "
                    "of its type).",
                    subject, attribute, instance_type));
    try {
        raise_value_error_with_note(std::format("Unknown class '{}'", instance_type), located);
    } catch (nb::python_error& error) {
        if (!offered.empty()) add_note(error.value(), offered);
        throw;
    }
}

TempList compile_attribute(nb::handle node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx) {
    // A chain from a name out of scope may name a module constant; the dotted
    // name is spelled out only then.
    if (chain_starts_in_scope(node, ctx) == false) {
        std::string qualified_name = extract_qualified_name(node)->qualified_name;
        if (auto temps = try_compile_constant(qualified_name, ctx.temp_types, ctx)) return *temps;
        refuse_method_read_through_class(node, ctx);
    }
    nb::object base_node = node.attr(ast_fields::value);
    std::int64_t obj_temp =
        single_operand_value(compile_expr(base_node), base_node, "Field access", ctx);
    return compile_attribute_on_temp(node, obj_temp, ctx);
}

TempList compile_attribute_on_temp(nb::handle node, std::int64_t obj_temp,
                                   ControlFlowContext& ctx) {
    std::optional<nb::object> obj_type = ctx.temp_type(obj_temp);
    if (!obj_type) ctx.refuse_at(node, "Cannot determine type of object");
    std::string attribute = text_of(node.attr(ast_fields::attr));

    if (attribute == "value" && is_scalar_enum(*obj_type)) {
        nb::list return_types;
        return_types.append(make_type_info(type_names::Int));
        nb::list arg_temps;
        arg_temps.append(obj_temp);
        nb::list results = generate_call_bi_instruction("value", return_types, arg_temps, ctx);
        return {integer_of(results[0])};
    }
    if (attribute == "shape" && is_scalar_ndarray(*obj_type)) {
        ctx.refuse_at(node,
                      "Bare `.shape` is not supported (Velquin has no tuple type). Use "
                      "indexed access `a.shape[k]` to read one dimension.");
    }
    if (!is_scalar_object(*obj_type)) {
        ctx.refuse_at(
            node, "Field access on " + format_type_info(*obj_type) + ", expected scalar Object");
    }
    if (is_builtin_object_value(*obj_type)) refuse_builtin_object_attribute(node, *obj_type, ctx);
    std::string instance_type = optional_str(*obj_type, keys::instance_type, "");
    std::optional<FieldSlot> found_field;
    try {
        found_field = field_slot_at(node, instance_type, attribute, ctx);
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_ValueError)) {
            if (std::optional<std::string> note =
                    missing_field_note(node, instance_type, attribute, ctx)) {
                add_note(error.value(), *note);
            }
        }
        throw;
    }
    const FieldSlot& field = *found_field;
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LOAD_FIELD, {obj_temp, field.index, result});
    ctx.set_temp_type(result, copy_type_info_with_storage(field.type));
    return {result};
}

FieldSlot field_slot(nb::handle dataclass_registry, nb::handle class_name, nb::handle field_name) {
    nb::object type =
        dataclass_registry.attr(members::get_field_type)(class_name, field_name);
    std::int64_t index = integer_of(
        dataclass_registry.attr(members::get_field_index)(class_name, field_name));
    return {std::move(type), index};
}

FieldSlot field_slot_at(nb::handle node, std::string_view class_name, std::string_view field_name,
                        const ControlFlowContext& ctx) {
    try {
        return field_slot(ctx.dataclass_registry, host_text(class_name), host_text(field_name));
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ValueError) ||
            !message_starts_with(error.value(), std::format("Field '{}'", field_name))) {
            throw;
        }
        nb::object cls =
            ctx.dataclass_registry.attr(members::_resolve_name_to_type)(host_text(class_name));
        const std::string name(class_name.substr(
            class_name.rfind('.') == std::string_view::npos ? 0 : class_name.rfind('.') + 1));
        // A read of what the class defines otherwise is told as what it is.
        const std::string field_text(field_name);
        std::optional<ClassAttribute> defined = cls.is_none() || !is_ast(node, AstKind::Attribute)
                                                    ? std::nullopt
                                                    : find_class_attribute(cls, field_text.c_str());
        if (defined) {
            const std::string_view kind = class_attribute_kind(defined->value);
            std::string read;
            if (is_function_kind(kind)) {
                read =
                    std::format("the {} '{}' of the class '{}' as a value", kind, field_name, name);
            } else if (kind == "class variable") {
                read = std::format("the class variable '{}' of '{}' through an object", field_name,
                                   name);
            } else {
                read = std::format("the {} '{}' of the class '{}'", kind, field_name, name);
            }
            add_note(error.value(),
                     format_error_with_context(
                         ctx.source_context(), node,
                         std::format("'{}' reads {}, not a field.", code_of(node), read)));
            throw;
        }
        std::vector<std::string> fields;
        static const nb::handle dataclass_fields = process_lifetime_attr("dataclasses", "fields");
        static const nb::handle is_dataclass = process_lifetime_attr("dataclasses", "is_dataclass");
        if (!cls.is_none() && truth_of(is_dataclass(cls))) {
            for (nb::handle field : dataclass_fields(cls)) {
                fields.push_back(text_of(field.attr("name")));
            }
        }
        std::string declared =
            fields.empty() ? std::format("'{}' declares no fields", name)
                           : std::format("the fields of '{}' are {}", name, quoted_list(fields));
        static const nb::handle close_matches =
            process_lifetime_attr("difflib", "get_close_matches");
        nb::list candidates;
        for (const std::string& field : fields) candidates.append(host_text(field));
        nb::list near(close_matches(host_text(field_name), candidates, 1));
        if (nb::len(near) == 1) declared += std::format(" (did you mean '{}'?)", text_of(near[0]));
        const std::string written = is_ast(node, AstKind::Attribute)
                                        ? std::format("'{}' reads", code_of(node))
                                        : std::string("this statement writes");
        add_note(error.value(),
                 format_error_with_context(
                     ctx.source_context(), node,
                     std::format("{} the field '{}' of an object of the class '{}', which declares "
                                 "no such field: {}.",
                                 written, field_name, name, declared)));
        throw;
    }
}

}  // namespace tarnivex::interpreter

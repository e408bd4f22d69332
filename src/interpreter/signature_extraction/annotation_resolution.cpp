// Annotations written as text: the declared type of an annotated local
// variable, evaluated in the namespace of the function's module; and the
// standalone resolution of an annotation to its canonical type record against
// a scratch registry of the process.
#include "interpreter/signature_extraction.hpp"

#include <format>
#include <vector>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/note_check.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

nb::handle host_eval() {
    static const nb::handle eval = process_lifetime_attr("builtins", "eval");
    return eval;
}

// The namespace of a local annotation: the module's globals (empty when the
// module cannot be found), with `list` bound to the built-in list type in a
// copy when the module does not bind it. The module's dict is never changed.
nb::object local_annotation_namespace(nb::handle func) {
    nb::object base = defining_module_namespace(func).value_or(nb::dict());
    nb::str list_name("list");
    int has_list = PySequence_Contains(base.ptr(), list_name.ptr());
    if (has_list < 0) throw nb::python_error();
    if (has_list == 1) return base;
    nb::dict with_list;
    with_list.update(base);
    with_list[list_name] = nb::handle(reinterpret_cast<PyObject*>(&PyList_Type));
    return with_list;
}

// Which wrappers a walk for dataclasses looks through.
enum class Wrappers {
    // Optional and list element types: a local annotation.
    optional_and_lists,
    // Also the wrapped type of Annotated and every member of a union: a
    // standalone resolution.
    all
};

// Registers, in `registry`, the dataclasses that `tp` names through the given
// wrappers, so that typing meets them registered.
void register_named_dataclasses(nb::handle tp, nb::handle registry, Wrappers wrappers) {
    const TypingObjects& typing = typing_objects();
    bool through_all = wrappers == Wrappers::all;
    // The types still to look through, the next one last: a list of its own,
    // since an alias can nest deeper than the native stack.
    std::vector<nb::object> pending{nb::borrow(tp)};
    while (!pending.empty()) {
        nb::object base = unwrap_optional(pending.back()).first;
        pending.pop_back();
        nb::object origin = typing_origin(base);
        if (through_all && is_union_origin(origin)) {
            nb::tuple members = typing_args(base);
            for (std::size_t i = members.size(); i-- > 0;) {
                if (!members[i].is(typing.none_type)) pending.push_back(nb::borrow(members[i]));
            }
            continue;
        }
        if (origin.is(reinterpret_cast<PyObject*>(&PyList_Type)) ||
            (through_all && origin.is(typing.annotated_form))) {
            nb::tuple args = typing_args(base);
            if (args.size() > 0) pending.push_back(nb::borrow(args[0]));
            continue;
        }
        if (is_dataclass_class(base) && !truth_of(registry.attr(members::has_class_by_type)(base))) {
            nb::list roots;
            roots.append(base);
            registry.attr(members::add_dataclasses)(roots);
        }
    }
}

// The native module that holds the process's scratch registry.
nb::handle scratch_holder() {
    static const nb::handle holder =
        nb::module_::import_("tarnivex.interpreter._native.signature_extraction").release();
    return holder;
}

nb::object new_dataclass_registry() {
    static const nb::handle registry_class =
        process_lifetime_attr("tarnivex.interpreter.dataclass_registry", "DataclassRegistry");
    return registry_class();
}

// A standalone resolution against one registry: the dataclasses the
// annotation names are registered, then it is typed and put in normal form.
nb::dict resolve_against(nb::handle annotation, nb::handle registry) {
    register_referenced_dataclasses(annotation, registry);
    nb::dict type_info = infer_parameter_type(annotation, registry.attr(members::_enum_registry), registry,
                                              /*top_level=*/true, /*allow_union=*/true);
    return canonical_type_info(type_info);
}

}  // namespace

nb::object scratch_registry() {
    nb::object registry = scratch_holder().attr("_scratch_registry_singleton");
    if (registry.is_none()) {
        registry = new_dataclass_registry();
        scratch_holder().attr("_scratch_registry_singleton") = registry;
    }
    return registry;
}

void register_referenced_dataclasses(nb::handle tp, nb::handle registry) {
    register_named_dataclasses(tp, registry, Wrappers::all);
}

nb::dict annotation_eval_namespace() {
    nb::dict scope;
    scope.update(nb::module_::import_("tarnivex.modelling").attr("__dict__"));
    nb::module_ numpy = nb::module_::import_("numpy");
    nb::module_ typing = nb::module_::import_("typing");
    scope["np"] = numpy;
    scope["numpy"] = numpy;
    scope["list"] = nb::handle(reinterpret_cast<PyObject*>(&PyList_Type));
    scope["typing"] = typing;
    scope["Optional"] = typing.attr("Optional");
    scope["Annotated"] = typing.attr("Annotated");
    scope["Union"] = typing.attr("Union");
    scope["int"] = nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type));
    scope["float"] = nb::handle(reinterpret_cast<PyObject*>(&PyFloat_Type));
    scope["bool"] = nb::handle(reinterpret_cast<PyObject*>(&PyBool_Type));
    return scope;
}

nb::dict resolve_annotation(nb::handle annotation_in, nb::handle type_bindings) {
    nb::object annotation = nb::borrow(annotation_in);
    if (PyUnicode_Check(annotation.ptr())) {
        nb::dict local_scope;
        if (!type_bindings.is_none() && truth_of(type_bindings)) local_scope.update(type_bindings);
        try {
            nb::dict scope = annotation_eval_namespace();
            annotation = host_eval()(annotation, scope, local_scope);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) throw;
            raise_value_error_from(
                std::format("resolve_annotation: cannot evaluate type expression {}: {}",
                            repr_of(annotation_in), text_of(nb::str(error.value()))),
                error.value());
        }
    }
    const TypingObjects& typing = typing_objects();
    if (annotation.is(typing.final_form)) {
        raise_value_error("resolve_annotation: bare Final is not a type — write Final[SomeType]");
    }
    if (typing_origin(annotation).is(typing.final_form)) annotation = typing_args(annotation)[0];

    // The scratch registry keeps what earlier resolutions registered. When a
    // resolution fails against it, the failure may come from one of those (a
    // class of the same name from another module), so the resolution is made
    // once more against a new registry, which replaces the scratch registry
    // when it succeeds; a failure there is the annotation's own.
    bool created = scratch_holder().attr("_scratch_registry_singleton").is_none();
    nb::object registry = scratch_registry();
    try {
        return resolve_against(annotation, registry);
    } catch (nb::python_error& error) {
        if (created || !(error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError))) {
            throw;
        }
    }
    nb::object fresh = new_dataclass_registry();
    nb::dict type_info = resolve_against(annotation, fresh);
    scratch_holder().attr("_scratch_registry_singleton") = fresh;
    return type_info;
}

nb::dict canonical_type_info(nb::handle type_info) {
    nb::dict canonical;
    set(canonical, keys::eo_runtime_type, required(type_info, keys::eo_runtime_type));
    nb::object instance_type = find(type_info, keys::instance_type).value_or(host_text(""));
    set(canonical, keys::instance_type, instance_type);
    set(canonical, keys::list_level, find(type_info, keys::list_level).value_or(nb::int_(0)));
    set_bool(canonical, keys::eo_can_be_none,
             optional_bool(type_info, keys::eo_can_be_none, false));
    set_bool(canonical, keys::is_const, optional_bool(type_info, keys::is_const, false));
    if (instance_type.equal(host_text(type_names::NDArray))) {
        std::optional<nb::object> dtype = find(type_info, keys::ndarray_dtype);
        if (!dtype || dtype->is_none()) {
            raise_assertion_error("QV!NDArray TypeInfo is missing its required ndarray_dtype");
        }
        set(canonical, keys::ndarray_dtype, *dtype);
        set_int(canonical, keys::ndarray_rank, optional_int(type_info, keys::ndarray_rank, 1));
    }
    if (required(canonical, keys::eo_runtime_type).equal(host_text(type_names::Union))) {
        std::optional<nb::object> members = find(type_info, keys::eo_union_members);
        if (!members || members->is_none()) {
            raise_assertion_error("Union TypeInfo is missing its required eo_union_members");
        }
        nb::list canonical_members;
        for (nb::handle member : *members) canonical_members.append(canonical_type_info(member));
        set(canonical, keys::eo_union_members, canonical_members);
    }
    return canonical;
}

nb::dict parse_local_annotation(nb::handle annotation_node, nb::handle func,
                                nb::handle dataclass_registry, const AnnotationSubject& subject) {
    if (dataclass_registry.is_none()) {
        raise_value_error("dataclass_registry is required for parsing local annotations");
    }
    if (note_check_running()) {
        // A note's check runs nothing of the user's: an annotation that is
        // more than names and typing's forms gives the check up.
        std::optional<nb::object> value =
            inert_annotation_value(annotation_node, local_annotation_namespace(func), nb::none());
        if (!value) give_up_note_check();
        register_named_dataclasses(*value, dataclass_registry, Wrappers::optional_and_lists);
        return infer_parameter_type(*value, dataclass_registry.attr(members::_enum_registry),
                                    dataclass_registry, /*top_level=*/true, /*allow_union=*/false,
                                    subject);
    }
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    nb::object text;
    try {
        text = unparse(annotation_node);
    } catch (nb::python_error& error) {
        // The host's printer recurses once per level of the annotation.
        if (!error.matches(PyExc_RecursionError)) throw;
        raise_value_error(
            "Type annotation is nested too deeply to read. Give a part of it a name with a type "
            "alias at module level.");
    }

    nb::object annotation;
    try {
        nb::object scope = local_annotation_namespace(func);
        annotation = host_eval()(text, scope, scope);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        raise_value_error_with_context(std::format("Cannot evaluate type annotation '{}': {}",
                                                   text_of(text), text_of(nb::str(error.value()))),
                                       error.value());
    }

    register_named_dataclasses(annotation, dataclass_registry, Wrappers::optional_and_lists);
    return infer_parameter_type(annotation, dataclass_registry.attr(members::_enum_registry),
                                dataclass_registry, /*top_level=*/true, /*allow_union=*/false,
                                subject);
}

}  // namespace tarnivex::interpreter

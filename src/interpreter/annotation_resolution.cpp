// Annotations written as text: the declared type of an annotated local
// variable, evaluated in the namespace of the function's module.
#include <format>

#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/typing_objects.hpp"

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

// Registers the dataclasses that a local annotation names directly, through
// `Optional[...]` and list element types only; the typing step then finds them
// registered.
void register_local_dataclasses(nb::handle tp, nb::handle dataclass_registry) {
    nb::object base = unwrap_optional(tp).first;
    if (typing_origin(base).is(reinterpret_cast<PyObject*>(&PyList_Type))) {
        nb::tuple args = typing_args(base);
        if (args.size() > 0) register_local_dataclasses(args[0], dataclass_registry);
        return;
    }
    if (is_dataclass_class(base) && !truth_of(dataclass_registry.attr("has_class_by_type")(base))) {
        nb::list roots;
        roots.append(base);
        dataclass_registry.attr("add_dataclasses")(roots);
    }
}

}  // namespace

nb::dict parse_local_annotation(nb::handle annotation_node, nb::handle func,
                                nb::handle dataclass_registry) {
    if (dataclass_registry.is_none()) {
        raise_value_error("dataclass_registry is required for parsing local annotations");
    }
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    nb::object text = unparse(annotation_node);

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

    register_local_dataclasses(annotation, dataclass_registry);
    return infer_parameter_type(annotation, dataclass_registry.attr("_enum_registry"),
                                dataclass_registry);
}

}  // namespace tarnivex::interpreter

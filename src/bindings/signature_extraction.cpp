// tarnivex.interpreter.signature_extraction
#include "interpreter/signature_extraction.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bindings/submodules.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Exposes the step from Python annotations to the interpreter's type information. It publishes
// constants the host shares with C++, then predicates and extractors for single annotations, then
// the functions that build a whole signature. Type hints can be computed once with
// _function_type_hints and passed to the signature functions as type_hints, which saves evaluating
// them again.
TARNIVEX_SUBMODULE("signature_extraction", m) {
    const TypingObjects& typing = typing_objects();
    m.attr("NoneType") = typing.none_type;
    nb::list dtypes;
    // Each name is copied with its length, since a string view carries no promise of a terminating
    // null. The list is only a stepping stone to the frozenset, where order is lost.
    for (std::string_view name : kSupportedNdarrayDtypes)
        dtypes.append(nb::str(name.data(), name.size()));
    m.attr("_SUPPORTED_NDARRAY_DTYPES") = nb::frozenset(dtypes);
    m.attr("_FINAL_MISPLACED_MSG") =
        nb::str(kFinalMisplacedMessage.data(), kFinalMisplacedMessage.size());
    m.attr("_UNION_ORIGINS") = union_origins();

    // These argument descriptions are shared by several bindings below. They accept None because
    // None is itself a legal annotation, and metadata may be absent.
    auto py_type = "py_type"_a.none();
    auto metadata_items = "metadata_items"_a.none();
    m.def("_is_final_annotation", &is_final_annotation, py_type);
    m.def("_is_numpy_generator", &is_numpy_generator, py_type);
    m.def("_is_qvnative_generator", &is_qvnative_generator, py_type);
    m.def("_is_numpy_ndarray_type", &is_numpy_ndarray_type, py_type, "origin"_a.none());
    m.def("_extract_numpy_ndarray_dtype_name", &extract_numpy_ndarray_dtype_name, "ndarray_args"_a);
    m.def("_extract_ndarray_rank_from_annotated_metadata",
          &extract_ndarray_rank_from_annotated_metadata, metadata_items);
    m.def("_extract_const_from_annotated_metadata", &extract_const_from_annotated_metadata,
          metadata_items);
    m.def("_extract_impl_from_annotated_metadata", &extract_impl_from_annotated_metadata,
          metadata_items);

    // Inside the lambda py_type is the annotation being inferred; after the lambda the same name
    // means the shared argument description. The Python keyword for top_level is _top_level, and
    // by default a call is treated as top level with unions not allowed.
    m.def(
        "_infer_parameter_type",
        [](nb::handle py_type, nb::handle enum_registry, nb::handle dataclass_registry,
           bool top_level, bool allow_union) {
            return infer_parameter_type(py_type, enum_registry, dataclass_registry, top_level,
                                        allow_union);
        },
        py_type, "enum_registry"_a.none(), "dataclass_registry"_a.none(), "_top_level"_a = true,
        "allow_union"_a = false);
    // Everything after kw_only must be passed by name, so type_hints cannot be filled by a stray
    // sixth positional argument.
    m.def("_extract_function_signature", &extract_function_signature, "func"_a,
          "dataclass_registry"_a, "ast_node"_a.none() = nb::none(), "is_method"_a = false,
          "calling_object_type"_a.none() = nb::none(), nb::kw_only(),
          "type_hints"_a.none() = nb::none());
    // For the program driver: the hints it shares between a function's class
    // discovery and its signature, and the parameter names of the signature.
    m.def(
        "_function_type_hints",
        [](nb::handle func, nb::handle type_bindings) {
            // The function's name is read from __name__, so an object without that attribute
            // raises AttributeError.
            return function_type_hints(func, text_of(func.attr("__name__")), type_bindings);
        },
        "func"_a, "type_bindings"_a.none() = nb::none());
    // Takes the same arguments and defaults as _extract_function_signature but returns the
    // signature and parameter names from one extraction, so the two describe the same function. A
    // change to one argument list should be made in both.
    m.def(
        "_extract_signature_and_parameter_names",
        [](nb::handle func, nb::handle dataclass_registry, nb::handle ast_node, bool is_method,
           nb::handle calling_object_type, nb::handle type_hints) {
            ExtractedSignature extracted = extract_signature_and_parameter_names(
                func, dataclass_registry, ast_node, is_method, calling_object_type, type_hints);
            return nb::make_tuple(extracted.signature, extracted.parameter_names);
        },
        "func"_a, "dataclass_registry"_a, "ast_node"_a.none() = nb::none(),
        "is_method"_a = false, "calling_object_type"_a.none() = nb::none(), nb::kw_only(),
        "type_hints"_a.none() = nb::none());
    // None must get through on both sides, because it is a common default value and has to be
    // compared like others.
    m.def("_is_same_default_value", &is_same_default_value, "first"_a.none(), "second"_a.none());
    m.def("_find_first_return_statement", &find_first_return_statement, "ast_node"_a);
    m.attr("_scratch_registry_singleton") = nb::none();
    // A None annotation is valid Python, as in a function declared to return None, so it is let
    // through. type_bindings is keyword-only.
    m.def("resolve_annotation", &resolve_annotation, "annotation"_a.none(), nb::kw_only(),
          "type_bindings"_a.none() = nb::none());
    m.def("canonical_type_info", &canonical_type_info, "ti"_a);
    m.def("_scratch_registry", &scratch_registry);
    m.def("_register_referenced_dataclasses", &register_referenced_dataclasses, "tp"_a.none(),
          "registry"_a);
    m.def("_annotation_eval_namespace", &annotation_eval_namespace);
    // Only the annotation node is mandatory as a real object; func and dataclass_registry must be
    // passed but may be None.
    m.def(
        "parse_local_annotation",
        [](nb::handle annotation_node, nb::handle func, nb::handle dataclass_registry) {
            return parse_local_annotation(annotation_node, func, dataclass_registry);
        },
        "annotation_node"_a, "func"_a.none(), "dataclass_registry"_a.none());
}

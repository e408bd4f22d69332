// tarnivex.interpreter.generated_eq
#include "interpreter/generated_eq.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/nested_list_spec.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;
using namespace nb::literals;

// Exposes the parts of generated equality to Python: classifying an operand's type, building
// source text for class and list comparisons, materializing source under a name in a module, and
// compiling a comparison of two temps. Operand shapes and nested-list specs are C++ structs inside
// and tuples outside, so small lambdas translate them, while most other functions are bound
// directly.
TARNIVEX_SUBMODULE("generated_eq", m) {
    // The prefixes are copied from the C++ constants so both sides share one spelling. Rebinding
    // an attribute in Python does not change the names built in C++.
    m.attr("EQ_PREFIX") = kEqPrefix;
    m.attr("EQ_BODY_PREFIX") = kEqBodyPrefix;
    m.attr("LIST_EQ_PREFIX") = kListEqPrefix;
    m.attr("LIST_EQ_OPT_PREFIX") = kListEqOptPrefix;

    m.def(
        "_operand_kind",
        [](nb::handle type_info) {
            OperandShape kind = operand_kind(type_info);
            // None stands for every kind other than the two named below. A nullable object of
            // class Foo gives ("obj", "Foo", True); for another kind the first item is None, and
            // the class name and nullable flag are still passed on.
            nb::object shape = nb::none();
            if (kind.kind == ShapeKind::object) shape = nb::str("obj");
            if (kind.kind == ShapeKind::object_list) shape = nb::str("objlist");
            return nb::make_tuple(shape, kind.class_name, kind.nullable);
        },
        "type_info"_a);
    // Gives None when the type has no nested-list spec, otherwise the 4-tuple that
    // _ensure_nested_list_fn accepts, so the result must be tested for None before it is passed
    // on.
    m.def(
        "_nested_list_spec",
        [](nb::handle type_info) { return nested_list_spec_to_host(nested_list_spec(type_info)); },
        "type_info"_a);
    m.def("_list_base_name", &generated_eq::list_base_name, "class_name"_a, "elem_nullable"_a);
    m.def("_nested_list_base_name", &generated_eq::nested_list_base_name, "elem_name"_a, "level"_a,
          "elem_nullable"_a);

    m.def("_module_for", &generated_eq::module_for, "registry"_a);
    m.def("_materialize", &materialize, "source"_a, "name"_a, "mod"_a);

    m.def("_build_class_eq_source", &build_class_eq_source, "cname"_a, "registry"_a,
          "def_name"_a.none() = nb::none());
    m.def("_build_user_delegator_source", &generated_eq::build_user_delegator_source, "cname"_a,
          "guarded"_a);
    m.def("_build_guard_wrapper_source", &generated_eq::build_guard_wrapper_source, "cname"_a);
    m.def("_build_list_eq_source", &build_list_eq_source, "cname"_a, "elem_nullable"_a);
    m.def("_build_nested_list_source", &generated_eq::build_nested_list_source, "elem_name"_a,
          "level"_a, "elem_nullable"_a);

    // The root view points into the Python string's own UTF-8 buffer, which the caller's argument
    // keeps alive for the length of the call.
    m.def(
        "_reachable_classes",
        [](std::string_view root, nb::handle registry) {
            return reachable_classes(root, registry);
        },
        "root"_a, "registry"_a);
    m.def("_ensure_functions", &generated_eq::ensure_functions, "class_name"_a, "ctx"_a, "node"_a,
          "want_list"_a.none() = nb::none());
    m.def(
        "_ensure_nested_list_fn",
        [](nb::handle spec, ControlFlowContext& ctx, nb::handle node) {
            // The tuple is read by position, and its fourth item must be present even when it is
            // None. A shorter tuple raises IndexError before any function is ensured.
            return generated_eq::ensure_nested_list_fn(nested_list_spec_from_host(spec), ctx, node);
        },
        "spec"_a, "ctx"_a, "node"_a);

    m.def(
        "_refuse",
        [](nb::handle node, const ControlFlowContext& ctx, std::string_view msg) {
            generated_eq::refuse(node, ctx, msg);
        },
        "node"_a, "ctx"_a, "msg"_a);
    m.def("compile_object_equality", &compile_object_equality, "node"_a, "op"_a, "left_temp"_a,
          "right_temp"_a, "left_type"_a, "right_type"_a, "ctx"_a);
}

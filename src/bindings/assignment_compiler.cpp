// tarnivex.interpreter.assignment_compiler
#include "interpreter/assignment_compiler.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include <format>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/records.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

namespace {

// The host text of an optional value: its repr, or None.
template <typename T>
std::string repr_of_optional(const std::optional<T>& value) {
    // The value becomes a Python object first, so text is quoted the way Python quotes it: the
    // index 3 gives 3, the name x gives 'x', and an empty optional gives None without quotes.
    return value ? repr_of(nb::cast(*value)) : "None";
}

}  // namespace

// Exposes the analysis of assignment targets to Python: one record type that describes a target,
// and two functions bound straight to their C++ counterparts. The record can also be built and
// changed from Python, so its constructor, its writable fields and its repr have to agree on the
// same set of members.
TARNIVEX_SUBMODULE("assignment_compiler", m) {
    using Info = AssignmentTargetInfo;
    // An absent detail is held as None. The kind, target_temp and var_name arguments must be
    // passed, although the last two accept None; the arguments from field_name on may be left out.
    nb::class_<Info>(m, "AssignmentTargetInfo",
                     "Information about an assignment target after analysis.")
        .def(
            "__init__",
            [](Info* info, std::string kind, std::optional<std::int64_t> target_temp,
               std::optional<std::string> var_name, std::optional<std::string> field_name,
               std::optional<std::int64_t> obj_temp, std::optional<std::string> obj_class,
               std::optional<std::int64_t> list_temp, std::optional<std::int64_t> index_temp,
               std::optional<std::int64_t> ndarray_temp, nb::object index_temps,
               nb::object element_type) {
                // The braces fill the members by position, so this order must follow the
                // declaration of the struct. Several neighbours share a type, such as list_temp,
                // index_temp and ndarray_temp, and swapping two of them would still compile while
                // storing each index under the wrong name.
                new (info) Info{std::move(kind),
                                target_temp,
                                std::move(var_name),
                                std::move(field_name),
                                obj_temp,
                                std::move(obj_class),
                                list_temp,
                                index_temp,
                                ndarray_temp,
                                std::move(index_temps),
                                std::move(element_type)};
            },
            "kind"_a, "target_temp"_a.none(), "var_name"_a.none(),
            "field_name"_a.none() = nb::none(), "obj_temp"_a.none() = nb::none(),
            "obj_class"_a.none() = nb::none(), "list_temp"_a.none() = nb::none(),
            "index_temp"_a.none() = nb::none(), "ndarray_temp"_a.none() = nb::none(),
            "index_temps"_a.none() = nb::none(), "element_type"_a.none() = nb::none())
        .def_rw("kind", &Info::kind)
        .def_rw("target_temp", &Info::target_temp, nb::arg().none())
        .def_rw("var_name", &Info::var_name, nb::arg().none())
        .def_rw("field_name", &Info::field_name, nb::arg().none())
        .def_rw("obj_temp", &Info::obj_temp, nb::arg().none())
        .def_rw("obj_class", &Info::obj_class, nb::arg().none())
        .def_rw("list_temp", &Info::list_temp, nb::arg().none())
        .def_rw("index_temp", &Info::index_temp, nb::arg().none())
        .def_rw("ndarray_temp", &Info::ndarray_temp, nb::arg().none())
        .def_rw("index_temps", &Info::index_temps, nb::arg().none())
        .def_rw("element_type", &Info::element_type, nb::arg().none())
        .def("__repr__", [](const Info& info) {
            // The kind is turned into a Python string so that it is quoted like the optional
            // texts, while the last two fields are already Python objects and go to repr_of
            // directly. With kind k, target_temp 3 and var_name x the text starts
            // AssignmentTargetInfo(kind='k', target_temp=3, var_name='x', field_name=None. A new
            // field needs both a placeholder in the format and an argument at the same position.
            return std::format(
                "AssignmentTargetInfo(kind={}, target_temp={}, var_name={}, field_name={}, "
                "obj_temp={}, obj_class={}, list_temp={}, index_temp={}, ndarray_temp={}, "
                "index_temps={}, element_type={})",
                repr_of(nb::str(info.kind.data(), info.kind.size())),
                repr_of_optional(info.target_temp), repr_of_optional(info.var_name),
                repr_of_optional(info.field_name), repr_of_optional(info.obj_temp),
                repr_of_optional(info.obj_class), repr_of_optional(info.list_temp),
                repr_of_optional(info.index_temp), repr_of_optional(info.ndarray_temp),
                repr_of(info.index_temps), repr_of(info.element_type));
        });

    // The annotation, value_temp and stmt_node arguments accept None, but they have no default, so
    // a caller must pass them explicitly. By default new variables are allowed and augmented
    // assignment to parameters is not.
    m.def("analyze_assignment_target", &analyze_assignment_target, "target"_a,
          "annotation"_a.none(), "value_temp"_a.none(), "ctx"_a, "stmt_node"_a.none(),
          "allow_new_var"_a = true, "allow_param_augassign"_a = false);
    m.def("compile_assign_target_object", &compile_assign_target_object, "target_attr"_a, "ctx"_a);
}

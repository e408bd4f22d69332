// tarnivex.interpreter.type_utils
#include "interpreter/type_utils.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/tuple.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// Exposes the helpers for type records to Python: some build, copy or compare records, many
// classify one record, and the last few unwrap annotations, find a common type or raise errors.
// Where a C++ name has several overloads, nb::overload_cast picks the one to bind. Two local
// shorthands for argument declarations keep the definitions short.
TARNIVEX_SUBMODULE("type_utils", m) {
    // Not marked none(), so every function declared with this argument rejects None.
    auto type_info = nb::arg("type_info");
    // Declares an argument that accepts None and defaults to it, so callers may leave it out.
    auto none = [](const char* name) { return nb::arg(name).none() = nb::none(); };

    m.def("format_type_info", &format_type_info, type_info);
    // Computed once while the module is filled, so Python code that reads this attribute shares
    // one object, and a change made to it in place is seen by every reader.
    m.attr("BOOL_TYPE_INFO") = bool_type_info();

    // With only eo_runtime_type given, the instance type is "", the list level 0, eo_can_be_none
    // False and both ndarray fields None. All six parameters are plain handles, so nanobind does
    // not check the kind of value passed.
    m.def("make_type_info",
          nb::overload_cast<nb::handle, nb::handle, nb::handle, nb::handle, nb::handle, nb::handle>(
              &make_type_info),
          nb::arg("eo_runtime_type"), nb::arg("instance_type") = "", nb::arg("list_level") = 0,
          nb::arg("eo_can_be_none") = false, none("ndarray_dtype"), none("ndarray_rank"));
    // Leaving out storage_class means Ssa; an explicit None is accepted but reaches the C++
    // function as None, so the two are different calls.
    m.def("copy_type_info_with_storage",
          nb::overload_cast<nb::handle, nb::handle>(&copy_type_info_with_storage), type_info,
          nb::arg("storage_class").none() = type_names::Ssa);
    m.def("extract_type_info", &extract_type_info, nb::arg("temp_info"));

    m.def("_ndarray_dtype", &ndarray_dtype, type_info);
    m.def("_ndarray_rank", &ndarray_rank, type_info);
    m.def("_object_identity_key", &object_identity_key, type_info);

    m.def("types_match_ignoring_const", &types_match_ignoring_const, nb::arg("a"), nb::arg("b"));
    m.def("_types_match_exactly", &types_match_exactly, nb::arg("type1"), nb::arg("type2"));

    m.def("is_scalar_int", &is_scalar_int, type_info);
    m.def("is_scalar_bool", &is_scalar_bool, type_info);
    m.def("is_scalar_int_or_bool", &is_scalar_int_or_bool, type_info);
    m.def("is_scalar_float", &is_scalar_float, type_info);
    m.def("is_scalar_object", &is_scalar_object, type_info);
    m.def("is_scalar_enum", &is_scalar_enum, type_info);
    m.def("is_scalar_numeric", &is_scalar_numeric, type_info);
    m.def("is_list", &is_list, type_info);
    m.def("object_certainly_not_none", &object_certainly_not_none, type_info);
    m.def("_is_user_defined_object", &is_user_defined_object, type_info);
    m.def("is_builtin_object", &is_builtin_object, type_info);
    m.def("is_empty_list_signalling_value", &is_empty_list_signalling_value, type_info);
    m.def("is_none_signalling_value", &is_none_signalling_value, type_info);
    m.def("is_placeholder_list_type", &is_placeholder_list_type, type_info);

    // The result is taken apart and rebuilt as a std::pair, which nanobind hands to Python as a
    // tuple (category, reason).
    m.def(
        "sortable_list_category",
        [](nb::handle list_type, nb::handle dataclass_registry) {
            auto [category, reason] = sortable_list_category(list_type, dataclass_registry);
            return std::pair(category, reason);
        },
        nb::arg("list_type"), nb::arg("dataclass_registry").none());
    m.def("is_temp_const", nb::overload_cast<nb::handle, nb::handle, nb::handle>(&is_temp_const),
          nb::arg("temp"), nb::arg("temp_types"), nb::arg("dataclass_registry").none());
    // An annotation can itself be None, so None is accepted here.
    m.def("_unwrap_optional", &unwrap_optional, nb::arg("tp").none());
    m.def("raise_placeholder_list_type_error",
          nb::overload_cast<nb::handle, std::string_view, nb::handle,
                            const std::optional<std::string>&, nb::handle,
                            const std::optional<std::string>&>(&raise_placeholder_list_type_error),
          type_info, nb::arg("context_name"), none("error_node"), none("func_name"),
          none("source_lines"), none("filename"));
    // Shares its four optional location arguments, in the same order, with
    // raise_placeholder_list_type_error.
    m.def("find_common_type",
          nb::overload_cast<nb::handle, std::string_view, nb::handle,
                            const std::optional<std::string>&, nb::handle,
                            const std::optional<std::string>&>(&find_common_type),
          nb::arg("types"), nb::arg("context_name") = "values", none("error_node"),
          none("func_name"), none("source_lines"), none("filename"));
}

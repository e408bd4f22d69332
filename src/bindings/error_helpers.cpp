// tarnivex.interpreter.error_helpers
#include "interpreter/error_helpers.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"
#include "interpreter/type_utils.hpp"

using namespace tarnivex::interpreter;

// Binds the helpers that build error messages or annotate exceptions, along with the type
// formatting and subtype check they sit beside. Most take a function name, source lines and a
// node, and the lines and node may be None, so an error can still be reported without a known
// location.
TARNIVEX_SUBMODULE("error_helpers", m) {
    // One annotation carrying both the name and the None default is shared by the bindings below
    // that end in a filename, which keeps them consistent. None arrives in C++ as an empty
    // optional.
    auto filename = (nb::arg("filename") = nb::none());
    // Listing the parameter types picks the overload that takes the location as separate values;
    // the bare function name would be ambiguous between overloads.
    m.def("format_error_with_context",
          nb::overload_cast<std::string_view, nb::handle, nb::handle, std::string_view,
                            const std::optional<std::string>&>(&format_error_with_context),
          nb::arg("func_name"), nb::arg("source_lines").none(), nb::arg("node").none(),
          nb::arg("message"), filename);
    m.def("attach_location_note", &attach_location_note, nb::arg("exc"), nb::arg("func_name"),
          nb::arg("source_lines").none(), nb::arg("node").none(), filename);
    m.def("format_type_mismatch_error", &format_type_mismatch_error, nb::arg("func_name"),
          nb::arg("source_lines").none(), nb::arg("node").none(), nb::arg("var_name").none(),
          nb::arg("expected_type"), nb::arg("actual_type"), filename);
    m.def("format_field_type_error", &format_field_type_error, nb::arg("func_name"),
          nb::arg("source_lines").none(), nb::arg("node").none(), nb::arg("field_name"),
          nb::arg("expected_type"), nb::arg("actual_type"), filename);
    m.def("format_uninitialized_error", &format_uninitialized_error, nb::arg("func_name"),
          nb::arg("source_lines").none(), nb::arg("node").none(), nb::arg("var_name"), filename);
    m.def("format_parameter_redeclaration_error", &format_parameter_redeclaration_error,
          nb::arg("func_name"), nb::arg("source_lines").none(), nb::arg("node").none(),
          nb::arg("param_name"), filename);
    m.def("make_value_count_error", &make_value_count_error, nb::arg("context_name"),
          nb::arg("expected_count"), nb::arg("received_count"));
    m.def("format_type_info", &format_type_info, nb::arg("type_info"));
    m.def("format_field_type", &format_field_type, nb::arg("field_info"));
    // The cast selects the overload that compares two Python type records, actual type first and
    // expected type second.
    m.def("is_subtype", nb::overload_cast<nb::handle, nb::handle>(&is_subtype),
          nb::arg("actual_type_info"), nb::arg("expected_type_info"));
}

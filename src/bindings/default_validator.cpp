// tarnivex.interpreter.default_validator
#include "interpreter/default_validator.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Wraps the default-value checks for Python, turning C++ structs and optionals into tuples and
// kind values into text. The two extractors give the kind as text and _validate_and_coerce_default
// turns its source_type text back into a kind, so both directions have to agree on the spelling.
TARNIVEX_SUBMODULE("default_validator", m) {
    // Both fields are read-only from Python. value defaults to None, so has_default is what
    // separates DefaultValue(True), a default that is None, from DefaultValue(False), no default
    // at all.
    nb::class_<DefaultValue>(m, "DefaultValue")
        .def(nb::init<bool, nb::object>(), "has_default"_a, "value"_a.none() = nb::none())
        .def_ro("has_default", &DefaultValue::has_default)
        .def_ro("value", &DefaultValue::value);

    m.def(
        "_extract_constant_from_ast",
        [](nb::handle node) {
            // The leading flag keeps a found value of None distinct from failure, which gives
            // (False, None, None).
            if (std::optional<ExtractedConstant> found = extract_constant_from_ast(node)) {
                return nb::make_tuple(true, found->value, nb::str(kind_text(found->kind).data()));
            }
            return nb::make_tuple(false, nb::none(), nb::none());
        },
        "node"_a.none());
    m.def(
        "_extract_constant_from_value",
        [](nb::handle value) {
            // Classification yields a plain struct and not an optional, so this tuple has no found
            // flag and starts with the kind.
            ClassifiedValue classified = extract_constant_from_value(value);
            return nb::make_tuple(nb::str(kind_text(classified.kind).data()), classified.shown);
        },
        "value"_a.none());
    m.def(
        "_validate_and_coerce_default",
        [](nb::handle value, std::string_view source_type, std::string_view target_runtime_type,
           std::int64_t list_level, bool eo_can_be_none, std::string_view context_name,
           std::string_view error_repr) {
            return validate_and_coerce_default(value, kind_from_text(source_type),
                                               target_runtime_type, list_level, eo_can_be_none,
                                               context_name, error_repr);
        },
        "value"_a.none(), "source_type"_a, "target_runtime_type"_a, "list_level"_a,
        "eo_can_be_none"_a, "context_name"_a, "error_repr"_a);
    m.def("validate_default_from_ast", &validate_default_from_ast, "default_ast"_a.none(),
          "expected_type"_a, "context_name"_a = "parameter");
    m.def(
        "validate_dataclass_field_default",
        [](nb::handle field, nb::handle expected_type, std::string_view class_name) {
            return validate_dataclass_field_default(field, expected_type, class_name);
        },
        "field"_a, "expected_type"_a, "class_name"_a);
}

// The host form of a nested-list spec: the 4-tuple (element name, level,
// element nullability, element class or None) that the Python surfaces of
// generated equality and hashing take and give.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>
#include <string>

#include "interpreter/generated_eq.hpp"

namespace tarnivex::bindings {

namespace nb = nanobind;

inline nb::object nested_list_spec_to_host(const std::optional<interpreter::NestedListSpec>& spec) {
    if (!spec) return nb::none();
    return nb::make_tuple(spec->elem_name, spec->level, spec->elem_nullable,
                          nb::cast(spec->elem_class));
}

inline interpreter::NestedListSpec nested_list_spec_from_host(nb::handle spec) {
    nb::object element_class = spec[3];
    return {nb::cast<std::string>(spec[0]), nb::cast<std::int64_t>(spec[1]),
            nb::cast<bool>(spec[2]),
            element_class.is_none() ? std::nullopt
                                    : std::optional(nb::cast<std::string>(element_class))};
}

}  // namespace tarnivex::bindings

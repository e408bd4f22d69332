// Validated default values of function parameters and dataclass fields.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// A parameter's or field's default after validation: whether one was
// declared, and the converted literal (None for an optional object, a fresh
// empty list for a list, the integer value of an enum member). `value` is
// meaningful only when `has_default` is true. Set once by construction.
struct DefaultValue {
    bool has_default = false;
    nb::object value = nb::none();
};

}  // namespace tarnivex::interpreter

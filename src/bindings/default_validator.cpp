// tarnivex.interpreter.default_validator
#include "interpreter/default_validator.hpp"

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("default_validator", m) {
    nb::class_<DefaultValue>(m, "DefaultValue")
        .def(nb::init<bool, nb::object>(), nb::arg("has_default"), nb::arg("value") = nb::none())
        .def_ro("has_default", &DefaultValue::has_default)
        .def_ro("value", &DefaultValue::value);
}

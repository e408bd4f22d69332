// tarnivex.interpreter.enum_registry
#include "interpreter/enum_registry.hpp"

#include <nanobind/stl/optional.h>

#include "bindings/gc_slots.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Binds the enum check and the registry class that records enums with their qualified names and
// member counts. The qualified name may be omitted or None at registration.
TARNIVEX_SUBMODULE("enum_registry", m) {
    m.def("_validate_enum", &validate_enum, "enum_class"_a.none());

    using Registry = EnumRegistry;
    // Unlike DataclassRegistry, this type has neither dynamic_attr() nor weak reference support.
    // The getter lambdas have a deduced return type, which drops any reference, so each returns a
    // new handle to the same Python object.
    nb::class_<Registry>(m, "EnumRegistry", nb::type_slots(tarnivex::bindings::gc_slots<Registry>))
        .def(nb::init<>())
        .def_prop_ro("_registered_enums", [](const Registry& r) { return r.registered_enums(); })
        .def_prop_ro("_enum_to_qualified_name",
                     [](const Registry& r) { return r.enum_to_qualified_name(); })
        .def_prop_ro("_enum_to_member_count",
                     [](const Registry& r) { return r.enum_to_member_count(); })
        .def("register_enum", &Registry::register_enum, "enum_class"_a.none(),
             "qualified_name"_a.none() = nb::none())
        .def("is_registered", &Registry::is_registered, "enum_class"_a.none())
        .def("get_qualified_name", &Registry::get_qualified_name, "enum_class"_a.none())
        .def("get_member_count", &Registry::get_member_count, "enum_class"_a.none());
}

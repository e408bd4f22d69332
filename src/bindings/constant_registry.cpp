// tarnivex.interpreter.constant_registry
#include "interpreter/constant_registry.hpp"

#include "bindings/gc_slots.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Exposes the registry of integer, float and string constants to Python. Callers register values,
// read them back by index, and finally hand the contents to a compiled module through
// transfer_to_compiled_module. The tables themselves are properties without setters, so they
// cannot be rebound from Python.
TARNIVEX_SUBMODULE("constant_registry", m) {
    using Registry = ConstantRegistry;
    // The extra type slots let Python's cycle collector work with the registry. The register
    // methods need overload_cast because their names are overloaded in C++; it picks the versions
    // that take a Python handle.
    nb::class_<Registry>(m, "ConstantRegistry",
                         nb::type_slots(tarnivex::bindings::gc_slots<Registry>))
        .def(nb::init<>())
        .def_prop_ro("int_constants", [](const Registry& r) { return r.int_constants(); })
        .def_prop_ro("float_constants", [](const Registry& r) { return r.float_constants(); })
        .def_prop_ro("string_constants", [](const Registry& r) { return r.string_constants(); })
        .def_prop_ro("constant_to_index", [](const Registry& r) { return r.constant_to_index(); })
        .def("register_int", nb::overload_cast<nb::handle>(&Registry::register_int),
             "value"_a.none())
        .def("register_float", nb::overload_cast<nb::handle>(&Registry::register_float),
             "value"_a.none())
        .def("register_string", nb::overload_cast<nb::handle>(&Registry::register_string),
             "value"_a.none())
        .def("get_int", &Registry::get_int, "index"_a.none())
        .def("get_float", &Registry::get_float, "index"_a.none())
        .def("get_string", &Registry::get_string, "index"_a.none())
        .def("transfer_to_compiled_module", &Registry::transfer_to_compiled_module,
             "compiled_module"_a.none());
}

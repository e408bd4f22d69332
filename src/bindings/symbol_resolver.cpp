// tarnivex.interpreter.symbol_resolver
#include "interpreter/symbol_resolver.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/gc_slots.hpp"
#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Exposes name resolution to Python as three free functions and the SymbolResolver class, which is
// built from registries and parse callbacks that Python supplies and can later replace through
// attributes.
TARNIVEX_SUBMODULE("symbol_resolver", m) {
    // Neither argument is marked none(), so nanobind rejects None with a TypeError before the
    // function runs.
    m.def("_resolve_qualified_name", &resolve_qualified_name, "symbol_name"_a, "module_globals"_a);
    m.def("_is_function", &is_function, "obj"_a.none());
    m.def("_is_static_or_class_method", &is_static_or_class_method, "cls"_a.none(),
          "method_name"_a);

    using Resolver = SymbolResolver;
    // Instances of a nanobind class take part in cyclic garbage collection only if the type
    // supplies the slots for it; without them, a resolver that one of its own callbacks refers to
    // would never be freed. The enum registry is not a constructor argument, so Python reaches it
    // only as an attribute after construction.
    nb::class_<Resolver>(m, "SymbolResolver",
                         nb::type_slots(tarnivex::bindings::gc_slots<Resolver>))
        .def(nb::init<nb::object, nb::object, nb::object, nb::object>(),
             "function_registry"_a.none(), "dataclass_registry"_a,
             "parse_signature_callback"_a.none(),
             "parse_method_signature_callback"_a.none() = nb::none())
        .def_rw("_function_registry", &Resolver::function_registry)
        .def_rw("_dataclass_registry", &Resolver::dataclass_registry)
        .def_rw("_parse_signature_callback", &Resolver::parse_signature_callback)
        .def_rw("_parse_method_signature_callback", &Resolver::parse_method_signature_callback)
        .def_rw("_enum_registry", &Resolver::enum_registry)
        .def("resolve_symbol", &Resolver::resolve_symbol, "symbol_name"_a,
             "reference_func"_a.none())
        .def("_try_resolve_method", &Resolver::try_resolve_method, "symbol_name"_a,
             "reference_func"_a.none())
        .def("_try_resolve_function", &Resolver::try_resolve_function, "symbol_name"_a,
             "reference_func"_a.none())
        .def("_try_resolve_dataclass", &Resolver::try_resolve_dataclass, "symbol_name"_a,
             "reference_func"_a.none())
        .def("_find_function_by_name", &Resolver::find_function_by_name, "func_name"_a,
             "reference_func"_a.none())
        .def("_method_owner", &Resolver::method_owner, "class_name"_a, "reference_func"_a.none());
}

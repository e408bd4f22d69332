// tarnivex.interpreter.symbol_resolver
#include "interpreter/symbol_resolver.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

TARNIVEX_SUBMODULE("symbol_resolver", m) {
    m.def("_resolve_qualified_name", &resolve_qualified_name, "symbol_name"_a, "module_globals"_a);
    m.def("_is_function", &is_function, "obj"_a.none());
}

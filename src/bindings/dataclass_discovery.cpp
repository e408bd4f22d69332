// tarnivex.interpreter.dataclass_discovery
#include "interpreter/dataclass_discovery.hpp"

#include "bindings/submodules.hpp"
#include "interpreter/support/typing_objects.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Exposes dataclass discovery to Python; the union origins are computed once, when this body runs,
// and stored as a plain attribute.
TARNIVEX_SUBMODULE("dataclass_discovery", m) {
    m.attr("_UNION_ORIGINS") = union_origins();
    // type_hints sits behind nb::kw_only(), so a fourth positional argument is rejected rather
    // than taken for hints.
    m.def("collect_dataclasses_from_function", &collect_dataclasses_from_function, "func_obj"_a,
          "func_name"_a.none() = nb::none(), "type_bindings"_a.none() = nb::none(), nb::kw_only(),
          "type_hints"_a.none() = nb::none());
    m.def("_is_enum_type", &is_enum_type, "py_type"_a.none());
}

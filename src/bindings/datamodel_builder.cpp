// tarnivex.interpreter.datamodel_builder
#include "interpreter/datamodel_builder.hpp"

#include "bindings/submodules.hpp"
#include "interpreter/dataclass_discovery.hpp"

using namespace tarnivex::interpreter;
using namespace nb::literals;

// Makes dataclass discovery and two datamodel builders callable from Python, one builder taking a
// registry and the other taking classes directly.
TARNIVEX_SUBMODULE("datamodel_builder", m) {
    // Passing None explicitly for existing or type_bindings is the same as leaving it out.
    m.def("_discover_dataclasses", &discover_dataclasses, "roots"_a,
          "existing"_a.none() = nb::none(), "type_bindings"_a.none() = nb::none());
    m.def("build_datamodel_from_registry", &build_datamodel_from_registry, "registry"_a);
    m.def("build_datamodel_from_dataclasses", &build_datamodel_from_dataclasses, "classes"_a,
          "frontend_only"_a = false);
}

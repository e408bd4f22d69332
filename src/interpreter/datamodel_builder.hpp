// The hand-over of a program's user types to the engine: its enums, its
// random generator classes and every registered dataclass with its flags,
// fields, ordering and scaffold count, as calls of the engine's `DataModel`
// in a fixed order.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// A new, finalised engine data model of a filled DataclassRegistry.
nb::object build_datamodel_from_registry(nb::handle registry);

// Registers `classes` (with what they reach) in a fresh registry; the registry
// itself when `frontend_only` (the engine is not touched), else its data model.
nb::object build_datamodel_from_dataclasses(nb::handle classes, bool frontend_only);

}  // namespace tarnivex::interpreter

"""The engine's data model built from the dataclass registry, and the
dependency closure of root dataclasses."""

from tarnivex.interpreter._native.datamodel_builder import (
    _discover_dataclasses,
    build_datamodel_from_dataclasses,
    build_datamodel_from_registry,
)

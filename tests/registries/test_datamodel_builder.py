"""The engine's data model: the calls the builder makes, in their order, read
back from the engine stand-in."""

import enum
from dataclasses import dataclass, field
from typing import Final

import numpy as np
import pytest

import tarnivex._core as core
from support.records import T
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.datamodel_builder import (
    build_datamodel_from_dataclasses,
    build_datamodel_from_registry,
)
from tarnivex.modelling import Array2D


class Color(enum.Enum):
    RED = 1
    GREEN = 2
    BLUE = 3


@dataclass(order=True)
class Score:
    value: float
    weight: float
    tag: Color = field(default=Color.RED, compare=False)


@dataclass
class Settings:
    limits: list[int]
    level: int
    __tarniv_const__ = True


@dataclass
class Model:
    settings: Settings
    grid: Array2D[np.float64]
    scores: list[Score]
    rng: np.random.Generator
    steps: Final[int]


def record(*args, **keys):
    """A stored field type record: a type record with `compare`."""
    return {**T(*args, **keys), "compare": True}


def test_the_call_sequence_of_a_program():
    model = build_datamodel_from_dataclasses([Model])
    int_list = {**T("Int", level=1), "compare": True, "is_const": True}
    grid = record("Object", "QV!NDArray", ndarray_dtype="float64", ndarray_rank=2)
    assert model.calls == [
        ("DataModel", (), {}),
        ("add_enums", (["Color"], [3]), {}),
        ("add_enum_objects", ([Color],), {}),
        ("add_generator_object", (np.random.Generator, np.random.PCG64DXSM), {}),
        ("add_class", ("Model",), dict(frozen=True, world=False, is_const=False,
                                       is_bundle=False)),
        ("add_field", ("settings", record("Object", "Settings"), "Settings"), {}),
        ("add_field", ("grid", grid, "QV!NDArray_R2"), {}),
        ("add_field", ("scores", record("Object", "Score", 1), "Score"), {}),
        ("add_field", ("rng", record("Object", "QV!Generator"), "QV!Generator"), {}),
        ("add_field", ("steps", record("Int"), ""), {}),
        ("class_index", ("Model",), {}),
        ("set_class_scaffold_count", (0, 1), {}),  # `settings` is deeply const
        ("add_class", ("Score",), dict(frozen=False, world=False, is_const=False,
                                       is_bundle=False)),
        ("add_field", ("value", record("Float"), ""), {}),
        ("add_field", ("weight", record("Float"), ""), {}),
        ("add_field", ("tag", {**record("Enum", "Color"), "compare": False}, "Color"), {}),
        ("class_index", ("Score",), {}),
        ("set_class_order_info", (1, 2, 2), {}),
        ("add_class", ("Settings",), dict(frozen=False, world=False, is_const=True,
                                          is_bundle=False)),
        ("add_field", ("limits", int_list, ""), {}),
        ("add_field", ("level", record("Int"), ""), {}),
        ("class_index", ("Settings",), {}),
        ("set_class_scaffold_count", (2, 1), {}),
        ("finalize_definitions", (), {}),
    ]


def test_fields_carry_the_registrys_own_records():
    registry = DataclassRegistry()
    registry.add_dataclasses([Settings])
    model = build_datamodel_from_registry(registry)
    added = [args for name, args, _ in model.calls if name == "add_field"]
    assert added[0][1] is registry._class_field_types[0][0]


def test_a_registry_of_the_callers_own_is_refused_by_name():
    # The model is read from the registry's own tables: an object that only
    # answers with its members gets a TypeError that says so, not the C++
    # cast's failure.
    class Forwarding:
        def __init__(self, inner):
            self._inner = inner

        def __getattr__(self, name):
            return getattr(self._inner, name)

    with pytest.raises(TypeError, match="package's own DataclassRegistry.*Forwarding'"):
        build_datamodel_from_registry(Forwarding(DataclassRegistry()))


def test_a_program_without_classes_or_enums(monkeypatch):
    monkeypatch.setattr(core, "USE_PCG64_DXSM", False)
    model = build_datamodel_from_registry(DataclassRegistry())
    assert model.calls == [
        ("DataModel", (), {}),
        ("add_generator_object", (np.random.Generator, np.random.PCG64), {}),
        ("finalize_definitions", (), {}),
    ]


@dataclass
class Bundle:
    n: Final[int]
    c: Final[Color]


@dataclass
class Empty:
    pass


@dataclass
class Portal:
    n: Final[int]
    __tarniv_world__ = True


@dataclass(order=True)
class Counter:
    count: int


def test_class_flags_and_order_codes():
    model = build_datamodel_from_dataclasses([Bundle, Empty, Portal, Counter])
    flags = {args[0]: keys for name, args, keys in model.calls if name == "add_class"}
    assert flags == {
        "Bundle": dict(frozen=True, world=False, is_const=False, is_bundle=True),
        "Counter": dict(frozen=False, world=False, is_const=False, is_bundle=False),
        "Empty": dict(frozen=False, world=False, is_const=False, is_bundle=True),
        "Portal": dict(frozen=True, world=True, is_const=False, is_bundle=False),
    }
    assert ("set_class_order_info", (1, 1, 1), {}) in model.calls
    assert not any(name == "set_class_scaffold_count" for name, _, _ in model.calls)


def test_an_array_without_a_rank_is_rank_one():
    registry = DataclassRegistry()
    registry.add_dataclasses([Model])
    del registry.get_field_type("Model", "grid")["ndarray_rank"]
    model = build_datamodel_from_registry(registry)
    assert ("grid",) == next(args[:1] for name, args, _ in model.calls
                             if name == "add_field" and args[2] == "QV!NDArray_R1")


def test_frontend_only_returns_the_registry_without_an_engine():
    registry = build_datamodel_from_dataclasses([Model], frontend_only=True)
    assert isinstance(registry, DataclassRegistry)
    assert registry._classes == [Model, Score, Settings]


def test_registration_errors_pass_through():
    with pytest.raises(TypeError, match="is not a dataclass"):
        build_datamodel_from_dataclasses([int])

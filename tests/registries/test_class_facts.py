"""The derived facts of registered classes: equality eligibility and cycle
reach, ordering, constness with its marks and refusals, Final fields, bundles
and world classes, and scaffold counts."""

import enum
from dataclasses import dataclass, field
from typing import Final, Optional

import numpy as np
import pytest
from numpy.typing import NDArray

from support.records import T
from support.registries import registered
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.modelling import Array2D


def const(cls):
    cls.__tarniv_const__ = True
    return cls


def world(cls):
    cls.__tarniv_world__ = True
    return cls


class Color(enum.Enum):
    RED = 1


# ---- equality eligibility and cycle reach -----------------------------------------------


@dataclass
class Node:
    value: int
    next: Optional["Node"] = None


@dataclass
class Loose:
    next: Optional["Loose"] = field(default=None, compare=False)


@dataclass
class WithArray:
    arr: NDArray[np.float64]


@dataclass
class HoldsArray:
    b: WithArray


@dataclass
class ArrayList:
    arrays: list[NDArray[np.float64]]


@dataclass
class TwoArrays:
    a1: NDArray[np.float64]
    a2: NDArray[np.float64]


@dataclass
class ArrayAndSelf:
    arr: NDArray[np.float64]
    me: Optional["ArrayAndSelf"] = None


@dataclass
class ChainA:
    x: "ChainB"


@dataclass
class ChainB:
    y: "ChainC"


@dataclass
class ChainC:
    z: Optional["ChainB"] = None


@dataclass
class ChainD:
    a: ChainA


@dataclass
class Deep:
    grid: list[list[ChainB]]


ARRAY_B = "field 'WithArray.arr' is an ndarray (not comparable with ==/!=)"


@pytest.mark.parametrize("name, eligible, reason, cycle", [
    ("Node", False, "its fields form a reference cycle (Node.next -> Node)", True),
    ("Loose", True, None, False),
    ("WithArray", False, ARRAY_B, False),
    ("HoldsArray", False, ARRAY_B, False),
    ("ArrayList", True, None, False),
    ("TwoArrays", False, "field 'TwoArrays.a1' is an ndarray (not comparable with ==/!=)", False),
    ("ArrayAndSelf", False, "field 'ArrayAndSelf.arr' is an ndarray (not comparable with ==/!=)",
     True),
    ("ChainA", False, "its fields form a reference cycle (ChainC.z -> ChainB)", True),
    ("ChainB", False, "its fields form a reference cycle (ChainC.z -> ChainB)", True),
    ("ChainC", False, "its fields form a reference cycle (ChainB.y -> ChainC)", True),
    ("ChainD", False, "its fields form a reference cycle (ChainC.z -> ChainB)", True),
    ("Deep", False, "its fields form a reference cycle (ChainC.z -> ChainB)", True),
    ("Unknown", True, None, False),
])
def test_equality_facts(name, eligible, reason, cycle):
    registry = registered(Node, Loose, HoldsArray, ArrayList, TwoArrays, ArrayAndSelf, ChainD,
                          Deep)
    assert registry.is_eq_eligible(name) is eligible
    assert registry.eq_ineligibility_reason(name) == reason
    assert registry.eq_reaches_cycle(name) is cycle


def test_equality_facts_are_recomputed_when_stale():
    registry = registered(Node)
    eligible = registry._class_eq_eligible
    registry._eq_eligibility_finalized = False
    registry._class_eq_eligible.clear()
    assert registry.eq_reaches_cycle("Node") and registry._eq_eligibility_finalized
    assert registry._class_eq_eligible is eligible and eligible == {"Node": False}


# ---- ordering --------------------------------------------------------------------------


@dataclass(order=True)
class IntPrefix:
    x: int
    y: bool
    z: float = field(default=0.0, compare=False)


@dataclass(order=True)
class FloatPair:
    x: float
    y: float


@dataclass(order=True)
class IntThenFloat:
    x: int
    y: float


@dataclass(order=True)
class FloatThenInt:
    x: float
    y: int


@dataclass(order=True)
class IntThenList:
    x: int
    y: list[int]


@dataclass(order=True)
class IntThenEnum:
    x: int
    e: Color


@dataclass(order=True)
class BrokenRun:
    x: int
    e: int = field(default=0, compare=False)
    y: int = 0


@dataclass(order=True)
class OneCompared:
    x: int
    y: int = field(default=0, compare=False)
    z: int = field(default=0, compare=False)


@dataclass(order=True)
class OneBool:
    b: bool


@dataclass(order=True)
class EnumFirst:
    e: Color


@dataclass(order=True)
class UncomparedFirst:
    x: int = field(compare=False)


@dataclass(order=True)
class NoFields:
    pass


@dataclass
class Unordered:
    pass


def follows(cls, field_name, category, other):
    return (f"field '{cls}.{field_name}' follows the {category} ordering prefix and must be "
            f"compare=False (only a leading run of {category} fields is compared; a later "
            f"compared field would mix {category} with {other})")


@pytest.mark.parametrize("cls, info, reason", [
    (IntPrefix, ("int", 2), None),
    (FloatPair, ("float", 2), None),
    (IntThenFloat, None, follows("IntThenFloat", "y", "int", "float")),
    (FloatThenInt, None, follows("FloatThenInt", "y", "float", "int/bool")),
    (IntThenList, None, follows("IntThenList", "y", "int", "float")),
    (IntThenEnum, None, follows("IntThenEnum", "e", "int", "float")),
    (BrokenRun, None, follows("BrokenRun", "y", "int", "float")),
    (OneCompared, ("int", 1), None),
    (OneBool, ("int", 1), None),
    (EnumFirst, None, "the first field 'EnumFirst.e' must be a scalar int/bool/float"),
    (UncomparedFirst, None, "the first field 'UncomparedFirst.x' is compare=False"),
    (NoFields, None, "'NoFields' has no fields to order by"),
    (Unordered, None, "'Unordered' is not declared @dataclass(order=True)"),
])
def test_ordering(cls, info, reason):
    registry = registered(cls)
    assert registry.order_info(cls.__name__) == info
    assert registry.order_ineligibility_reason(cls.__name__) == reason
    assert registry.order_info("Nope") is None and registry.order_ineligibility_reason("Nope") is None


# ---- constness ----------------------------------------------------------------------------


@dataclass
class ConstD:
    n: int


@dataclass
class ConstC:
    d: Optional[ConstD]


@dataclass
class ConstB:
    cs: list[list[ConstC]]


@const
@dataclass
class ConstA:
    b: ConstB
    items: list[int]
    arr: NDArray[np.float64]
    n: int


@dataclass
class RefersToConst:
    a: ConstA
    items: list[int]


def test_constness_closes_over_the_field_graph_and_marks_lists_and_arrays():
    registry = registered(RefersToConst)
    assert {name for name in registry._class_name_to_index if registry.is_class_const(name)} == {
        "ConstA", "ConstB", "ConstC", "ConstD"}
    assert not registry.is_class_const("constness.ConstA") and not registry.is_class_const("X")
    fields = dict(registry.class_fields("ConstA"))
    assert fields["items"] == {**T("Int", level=1), "compare": True, "is_const": True}
    assert fields["arr"]["is_const"] is True and "is_const" not in fields["n"]
    assert registry.get_field_type("ConstB", "cs")["is_const"] is True
    assert "is_const" not in registry.get_field_type("RefersToConst", "items")


def test_marking_replaces_records_once():
    registry = registered(RefersToConst)
    record = registry.get_field_type("ConstA", "items")
    registry._constness_finalized = False
    registry._ensure_constness_finalized()
    assert registry.get_field_type("ConstA", "items") is record


@dataclass
class FieldLess:
    pass


@dataclass
class AllFinal:
    n: Final[int]
    arr: Final[NDArray[np.float64]]


@const
@dataclass
class HoldsFieldLess:
    inner: FieldLess


@const
@dataclass
class HoldsAllFinal:
    inner: AllFinal


@const
@dataclass
class HoldsGenerator:
    rng: np.random.Generator


@const
@dataclass
class HoldsGenerators:
    rngs: list[np.random.Generator]


@dataclass
class PropagatedGenerator:
    rng: np.random.Generator


@const
@dataclass
class HoldsPropagated:
    inner: PropagatedGenerator


def bundle_message(name):
    return (f"Class '{name}' is a BUNDLE (every field Final, primitive/enum/ndarray only) but is "
            "reachable from a const class, which would propagate const onto it. A bundle's "
            "ndarray contents are deliberately writable, so it cannot live inside a const "
            "class. Use @const_dataclass if the contents are immutable, or hold it outside the "
            "const graph.")


def generator_message(name, field_name, shape):
    return (f"Class '{name}' is const (declared with @const_dataclass, or reachable from a const "
            f"class) but field '{field_name}' holds a {shape}. A Generator is a mutable built-in "
            "class (drawing from it mutates its state), so it cannot be part of a const class.")


@pytest.mark.parametrize("cls, message", [
    (HoldsFieldLess, bundle_message("FieldLess")),
    (HoldsAllFinal, bundle_message("AllFinal")),
    (HoldsGenerator, generator_message("HoldsGenerator", "rng", "Generator")),
    (HoldsGenerators, generator_message("HoldsGenerators", "rngs", "list of Generators")),
    (HoldsPropagated, generator_message("PropagatedGenerator", "rng", "Generator")),
])
def test_constness_refusals_stay_until_the_classes_are_gone(cls, message):
    registry = DataclassRegistry()
    with pytest.raises(ValueError) as caught:
        registry.add_dataclasses([cls])
    assert str(caught.value) == message
    assert not registry._constness_finalized
    with pytest.raises(ValueError) as again:
        registry.is_class_const(cls.__name__)
    assert str(again.value) == message


@const
@dataclass
class FieldLessConst:
    pass


@world
@dataclass
class AllFinalWorld:
    n: Final[int]


@const
@dataclass
class HoldsBundleShapes:
    field_less: FieldLessConst
    all_final: AllFinalWorld


def test_bundle_shapes_are_accepted_when_declared_const_or_world():
    registry = registered(HoldsBundleShapes)
    assert registry.is_class_const("FieldLessConst") and registry.is_class_const("AllFinalWorld")
    assert registered(PropagatedGenerator).is_class_const("PropagatedGenerator") is False


@dataclass
class PropagatedOk:
    n: int


def test_deep_constness_of_fields():
    registry = registered(ConstA)
    deep = registry._field_is_deeply_const
    assert not deep(T("Int"))
    assert deep(T("Object", "ConstB")) and not deep(T("Object", "ConstB", 0, True))
    assert not deep(T("Object", "ConstB", 1))
    assert deep({**T("Object", "ConstB", 1, True), "is_const": True})
    assert deep({**T("Float", level=1), "is_const": True})
    assert not deep({**T("Object", "QV!Generator", 1), "is_const": True})
    assert deep({**T("Object", "QV!NDArray"), "is_const": True})
    assert not deep(T("Object", "QV!NDArray"))


@const
@dataclass
class Leading:
    pass


@dataclass
class Scaffolded:
    first: Leading
    arr: Final[NDArray[np.float64]]
    n: int
    late: Leading


@const
@dataclass
class ConstScaffold:
    arr: NDArray[np.float64]
    n: int


@pytest.mark.parametrize("name, count", [
    ("Scaffolded", 1), ("ConstScaffold", 1), ("PropagatedOk", 0), ("Leading", 0), ("Nope", 0)])
def test_scaffold_counts(name, count):
    assert registered(Scaffolded, ConstScaffold, PropagatedOk).scaffold_count(name) == count


# ---- Final fields, bundles and world classes ----------------------------------------------


@dataclass
class Bundle:
    i: Final[int]
    f: Final[float]
    b: Final[bool]
    c: Final[Color]
    arr: Final[Array2D[np.float64]]


@dataclass
class MostlyFinal:
    i: Final[int]
    j: int


@dataclass
class FinalList:
    i: Final[int]
    xs: Final[list[int]]


@dataclass
class FinalObject:
    p: Final[Optional[Bundle]]


@dataclass
class FinalGenerator:
    rng: Final[np.random.Generator]


@const
@dataclass
class ConstBundleShape:
    i: Final[int]


@world
@dataclass
class WorldBundleShape:
    i: Final[int]


@dataclass
class ContainsBundle:
    grid: list[list[Bundle]]


@dataclass
class ContainsIndirectly:
    c: ContainsBundle


@dataclass
class Ring:
    other: Optional["Ring"] = None


OBJECT = "field 'p' is an object ('Bundle'; nested objects are unshared, breaking boundary parity)"


@pytest.mark.parametrize("name, bundle, reason, all_final, has_final", [
    ("Bundle", True, None, True, True),
    ("MostlyFinal", False, None, False, True),
    ("FinalList", False, "field 'xs' is a list (lists are mutable and unshared, breaking "
                         "boundary parity)", True, True),
    ("FinalObject", False, OBJECT, True, True),
    ("FinalGenerator", False, "field 'rng' is a Generator (mutable, unshared state)", True, True),
    ("FieldLess", True, None, True, False),
    ("ConstBundleShape", False, None, True, True),
    ("WorldBundleShape", False, None, True, True),
    ("Bundle.x", False, None, False, False),
])
def test_bundles_and_final_fields(name, bundle, reason, all_final, has_final):
    registry = registered(Bundle, MostlyFinal, FinalList, FinalObject, FinalGenerator, FieldLess,
                          ConstBundleShape, WorldBundleShape)
    assert registry.is_class_bundle(name) is bundle
    assert registry.bundle_ineligibility_reason(name) == reason
    assert registry.all_fields_final(name) is all_final
    assert registry.class_has_final_fields(name) is has_final


def test_final_and_world_queries():
    registry = registered(MostlyFinal, WorldBundleShape)
    assert registry.field_is_final("MostlyFinal", "i") and not registry.field_is_final(
        "MostlyFinal", "j")
    assert not registry.field_is_final("MostlyFinal", "k")
    assert not registry.field_is_final("Nope", "i")
    assert registry.is_world_class("WorldBundleShape") and not registry.is_world_class(
        "MostlyFinal")


@pytest.mark.parametrize("name, contains", [
    ("Bundle", True), ("ContainsBundle", True), ("ContainsIndirectly", True),
    ("MostlyFinal", False), ("Ring", False), ("Nope", False)])
def test_bundle_reach(name, contains):
    registry = registered(ContainsIndirectly, MostlyFinal, Ring)
    assert registry.class_contains_bundle(name) is contains


@pytest.mark.parametrize("record, reason", [
    (T("Object", "QV!NDArray", 1), "is a list (lists are mutable and unshared, breaking "
                                           "boundary parity)"),
    (T("Object", "P", 0, True), "is an object ('P'; nested objects are unshared, "
                                        "breaking boundary parity)"),
    (T("Object", "QV!QVNativeGenerator"), "is a Generator (mutable, unshared state)"),
    ({"instance_type": ""}, "has unsupported bundle field type ''"),
    (T("Enum", "Color"), None),
])
def test_bundle_field_rule(record, reason):
    assert DataclassRegistry._bundle_field_reason(record) == reason

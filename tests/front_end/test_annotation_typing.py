"""Annotations to type records: the markers of `Annotated` metadata, array
annotations, and the one mapping of an annotation to a TypeInfo with its rules
on Final, Optional, unions and Const()."""

import enum
import subprocess
import sys
import typing
from dataclasses import dataclass
from typing import Annotated, Any, Final, Optional

import numpy as np
import pytest
from numpy.typing import NDArray

from support.records import T as record
from tarnivex.interpreter import signature_extraction as se
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.modelling import (
    Array1D,
    Const,
    ConstArray2D,
    ConstList,
    Generator,
    InterpreterImpl,
    Rank,
)


class Color(enum.Enum):
    RED = 1
    BLUE = 2


@dataclass
class Point:
    x: int


@dataclass
class Other:
    y: float


class Plain:
    pass


def array(dtype, rank=1, level=0, **extra):
    return record("Object", "QV!NDArray", level, ndarray_dtype=dtype, ndarray_rank=rank, **extra)


INT = record("Int")


@pytest.fixture
def registry():
    return DataclassRegistry()


def infer(annotation, registry, **flags):
    return se._infer_parameter_type(annotation, registry._enum_registry, registry, **flags)


@pytest.mark.parametrize(
    "annotation, expected",
    [
        (int, INT),
        (float, record("Float")),
        (bool, record("Bool")),
        (list[list[int]], record("Int", level=2)),
        (Annotated[list[int], Const()], record("Int", level=1, is_const=True)),
        (ConstList[list[float]], record("Float", level=2, is_const=True)),
        (Annotated[NDArray[np.float64], Rank(2), Const()], array("float64", 2, is_const=True)),
        (ConstArray2D[np.int64], array("int64", 2, is_const=True)),
        (Array1D[np.float32], array("float32")),
        (list[list[NDArray[np.int64]]], array("int64", level=2)),
        # A rank on anything but an array is validated and then ignored; a
        # list of arrays keeps its elements' own rank.
        (Annotated[int, Rank(2)], INT),
        (Annotated[list[NDArray[np.float64]], Rank(3)], array("float64", level=1)),
        (np.ndarray[Any, np.dtype[np.float64]], array("float64")),
        (np.ndarray[tuple[Any, ...], np.dtype[np.float64]], array("float64")),
        (np.ndarray[..., np.float64], array("float64")),
        (NDArray[float], array("float64")),
        (NDArray[bool], array("bool_")),
        (NDArray[np.bool_], array("bool_")),
        (np.random.Generator, record("Object", "QV!Generator")),
        (Generator, record("Object", "QV!QVNativeGenerator")),
        (Color, record("Enum", "Color")),
    ],
    ids=repr,
)
def test_annotation_records(annotation, expected, registry):
    result = infer(annotation, registry)
    assert result == expected
    assert list(result) == list(expected)  # keys in their documented order


@pytest.mark.parametrize(
    "annotation, message",
    [
        (Final[int], se._FINAL_MISPLACED_MSG),
        (list[Final[int]], se._FINAL_MISPLACED_MSG),
        (Annotated[Final[Point], Rank(1)], se._FINAL_MISPLACED_MSG),
        (int | None, "Optional[int] is not supported"),
        (Optional[bool], "Optional[bool] is not supported"),
        (Annotated[float, Const()], "Const() annotation is not valid for float (primitives are "
                                    "immutable by value)"),
        (Optional[np.random.Generator], "Optional[numpy.random.Generator] is not supported"),
        (Annotated[Generator, Const()], "Const() annotation is not valid for tarnivex.Generator"),
        (Optional[NDArray[np.float64]], "Optional[numpy.ndarray] is not supported"),
        (Optional[list[int]], "Optional[list[...]] is not supported"),
        (Color | None, "Optional[Color] not supported - enums cannot be optional"),
        (Annotated[Color, Const()], "Const() annotation is not valid for enum 'Color' (enums are "
                                    "immutable by value)"),
        (Annotated[Point, Const()], "Const() annotation is not valid for object type 'Point'. "
                                    "Use @const_dataclass to mark the class as const."),
        (list[Annotated[list[int], Const()]],
         "Const() may only be applied to the outermost list or NDArray type, not to an inner "
         "element type. For example, use ConstList[list[int]] (not ConstList[ConstList[int]]) "
         "— constness propagates inward automatically at use sites."),
        (list[int | float], "Union type 'int | float' is only allowed as a top-level "
                            "function/method parameter (it declares an overload set dispatched "
                            "by exact argument type); it is not valid as a return type, list "
                            "element, or field type."),
        (typing.List, "list[...] requires type argument (e.g., list[int])"),
        (np.ndarray[tuple[int, ...], np.dtype[np.float64]],
         "Tuple/shape-based numpy.ndarray annotations are not supported. Use "
         "Annotated[numpy.typing.NDArray[dtype], Rank(n)] instead."),
        (np.ndarray, "numpy.ndarray type annotation requires explicit dtype (e.g., "
                     "numpy.typing.NDArray[numpy.float64])"),
        (np.ndarray[Any, np.dtype[str]],
         "numpy.ndarray type annotation must include dtype (e.g., numpy.ndarray[tuple[int, "
         "...], numpy.dtype[numpy.float64]] or numpy.typing.NDArray[numpy.float64])"),
        (NDArray[np.int32], "Unsupported numpy.ndarray dtype 'int32'. Supported dtypes are: "
                            "bool_, float32, float64, int64."),
        (np.ndarray[Any, np.dtype], "Unsupported numpy.ndarray dtype 'dtype'. Supported dtypes "
                                    "are: bool_, float32, float64, int64."),
        (Annotated[int, Rank(0)], "Rank metadata must be >= 1"),
        (list, "Unsupported parameter type: <class 'list'>"),
        (str, "Unsupported parameter type: <class 'str'>"),
        (dict[str, int], "Unsupported parameter type: dict[str, int]"),
        (Optional[Plain], "Unsupported parameter type: test_annotation_typing.Plain | None"),
        (Annotated[Optional[Point], Rank(1)],
         "Unsupported parameter type: typing.Annotated[test_annotation_typing.Point | None, "
         "Rank(rank=1)]"),
    ],
    ids=repr,
)
def test_refusals(annotation, message, registry):
    with pytest.raises(ValueError) as caught:
        infer(annotation, registry, allow_union=True)
    assert str(caught.value) == message


def test_unions_declare_overload_sets_only_as_top_level_parameters(registry):
    registry.add_dataclasses([Point])
    union = infer(Point | Other | None, registry, allow_union=True)
    # The None member is dropped: the union itself is never noneable.
    assert union == record("Union", eo_union_members=[
        record("Object", "Point"), record("Object", "Other")])
    with pytest.raises(ValueError, match="^Union type 'int | float' is only allowed"):
        infer(int | float, registry)
    with pytest.raises(ValueError, match="^Union type"):
        infer(int | float, registry, _top_level=False, allow_union=True)


def test_optional_applies_to_dataclasses_registered_or_not(registry):
    # An unregistered class gets a literal record and is not registered here.
    assert infer(Optional[Point], registry) == record("Object", "Point", none=True)
    assert not registry.has_class_by_type(Point)
    registry.add_dataclasses([Point])
    assert infer(Point | None, registry) == record("Object", "Point", none=True)
    assert infer(list[Optional[Point]], registry) == record("Object", "Point", 1, True)


def test_interpreter_impl_registers_its_target_once_and_replaces_the_annotation(registry):
    annotation = Optional[Annotated[Plain, InterpreterImpl(Point)]]
    assert infer(annotation, registry) == record("Object", "Point", none=True)
    assert infer(annotation, registry) == record("Object", "Point", none=True)
    assert registry._classes == [Point]


def test_enums_are_registered_once(registry):
    infer(Color, registry)
    infer(list[Color], registry)
    assert list(registry._enum_registry._registered_enums) == [Color]


class Rank2Text:
    """A marker of another module: only its class name matters."""


@pytest.mark.parametrize(
    "items, expected",
    [
        ([], None),
        (["text", 3], None),
        ([Rank(2), Rank(2)], 2),
        ([type("Rank", (), {"n": 4})()], 4),
        ([type("Rank", (), {"value": 3, "n": 5})()], 3),
    ],
)
def test_rank_metadata(items, expected):
    assert se._extract_ndarray_rank_from_annotated_metadata(items) == expected


@pytest.mark.parametrize(
    "items, message",
    [
        ([Rank(2), Rank(3)], "Conflicting Rank metadata values in Annotated[...]"),
        ([Rank(2), Rank(0)], "Rank metadata must be >= 1"),
        # The first attribute present wins, even when a later one would do.
        ([type("Rank", (), {"rank": "2", "value": 2})()],
         "Rank metadata must be an integer (e.g., Rank(2))"),
        ([type("Rank", (), {"rank": None})()],
         "Rank metadata must expose integer value via one of: 'rank', 'value', or 'n' "
         "attributes (e.g., Rank(2))"),
        # The marker class itself is no marker instance: its class is `type`.
        ([Rank, Rank(0)], "Rank metadata must be >= 1"),
    ],
)
def test_rank_metadata_refusals(items, message):
    with pytest.raises(ValueError) as caught:
        se._extract_ndarray_rank_from_annotated_metadata(items)
    assert str(caught.value) == message


def test_const_and_impl_markers_are_known_by_class_name():
    UserConst = type("Const", (), {})
    UserImpl = type("InterpreterImpl", (), {"impl": Other})
    assert se._extract_const_from_annotated_metadata([1, UserConst()])
    assert not se._extract_const_from_annotated_metadata([Const, Rank(1)])
    assert se._extract_impl_from_annotated_metadata([UserImpl(), InterpreterImpl(Point)]) is Other
    assert se._extract_impl_from_annotated_metadata([Rank(1)]) is None
    with pytest.raises(AttributeError):
        se._extract_impl_from_annotated_metadata([type("InterpreterImpl", (), {})()])


@pytest.mark.parametrize(
    "annotation, expected",
    [(Final, True), (Final[int], True), (list[Final[int]], False), (int, False)],
    ids=repr,
)
def test_final_annotation(annotation, expected):
    assert se._is_final_annotation(annotation) is expected


def test_generator_and_array_recognisers():
    assert se._is_numpy_generator(np.random.Generator)
    assert not se._is_numpy_generator(Generator)
    assert se._is_qvnative_generator(Generator)
    assert not se._is_qvnative_generator(np.random.Generator)
    for annotation in (np.ndarray, NDArray[np.float64], np.ndarray[Any, np.dtype[np.int64]]):
        assert se._is_numpy_ndarray_type(annotation, typing.get_origin(annotation))
    assert not se._is_numpy_ndarray_type(list[int], list)


def test_module_tables():
    assert se._SUPPORTED_NDARRAY_DTYPES == {"float64", "float32", "int64", "bool_"}
    assert se.NoneType is type(None)
    assert typing.get_origin(int | None) in se._UNION_ORIGINS
    assert typing.get_origin(Optional[int]) in se._UNION_ORIGINS


def test_the_modelling_package_loads_only_when_an_annotation_needs_it():
    probe = (
        "import sys\n"
        "from tarnivex.interpreter import signature_extraction as se\n"
        "from tarnivex.interpreter.enum_registry import EnumRegistry\n"
        "assert 'tarnivex.modelling' not in sys.modules\n"
        "se._infer_parameter_type(int, EnumRegistry(), None)\n"
        "assert 'tarnivex.modelling' not in sys.modules\n"
        "se._is_qvnative_generator(int)\n"
        "assert 'tarnivex.modelling' in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", probe], check=True)

"""Annotations given as text: the declared type of an annotated local
variable, evaluated in its function's module."""

import ast
import types
from dataclasses import dataclass
from typing import Annotated, Final, Optional

import pytest
from numpy.typing import NDArray

from support.records import T
from tarnivex.interpreter import signature_extraction as se
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.modelling import InterpreterImpl, Rank


@dataclass
class Point:
    x: int


def model_function():
    pass


def annotation_node(text):
    return ast.parse(f"x: {text} = v").body[0].annotation


def function_of_module(module_name):
    """A function whose `__module__` names a module that is not loaded."""
    return types.FunctionType(model_function.__code__, {"__name__": module_name})


@pytest.fixture
def registry():
    return DataclassRegistry()


def parse(text, registry, func=model_function):
    return se.parse_local_annotation(annotation_node(text), func, registry)


def test_list_evaluates_without_the_module_binding_it_and_registers_the_element(registry):
    assert "list" not in globals()
    assert parse("list[Point]", registry) == {
        "eo_runtime_type": "Object", "instance_type": "Point", "list_level": 1,
        "eo_can_be_none": False}
    assert registry._classes == [Point]
    assert "list" not in globals()


def test_only_optional_and_list_elements_are_registered_beforehand(registry):
    parse("Optional[Point]", registry)
    assert registry._classes == [Point]
    fresh = DataclassRegistry()
    # Behind Annotated the class is met unregistered and gets a literal record.
    assert parse("Annotated[Point, Rank(1)]", fresh)["instance_type"] == "Point"
    assert fresh._classes == []


def test_registry_is_required_before_anything_is_evaluated():
    with pytest.raises(ValueError) as caught:
        se.parse_local_annotation(annotation_node("int"), model_function, None)
    assert str(caught.value) == "dataclass_registry is required for parsing local annotations"


@pytest.mark.parametrize("func", [function_of_module("not_loaded"), function_of_module(None)])
def test_a_function_without_a_loaded_module_sees_builtins_and_list_only(func, registry):
    assert parse("list[int]", registry, func)["list_level"] == 1
    with pytest.raises(ValueError) as caught:
        parse("Point", registry, func)
    assert str(caught.value) == (
        "Cannot evaluate type annotation 'Point': name 'Point' is not defined")
    assert isinstance(caught.value.__context__, NameError)
    assert caught.value.__cause__ is None


def test_the_message_quotes_the_regenerated_text(registry):
    with pytest.raises(ValueError, match=r"^Cannot evaluate type annotation 'list\[Missing\]': "):
        parse("list[ Missing ]", registry)


@pytest.mark.parametrize(
    "text, message",
    [
        ("'Point'", "Unsupported parameter type: 'Point'"),
        ("Final[int]", se._FINAL_MISPLACED_MSG),
        ("int | float", "Union type 'int | float' is only allowed as a top-level "
                        "function/method parameter (it declares an overload set dispatched by "
                        "exact argument type); it is not valid as a return type, list element, "
                        "or field type."),
    ],
)
def test_refusals_of_the_mapping_pass_unchanged(text, message, registry):
    with pytest.raises(ValueError) as caught:
        parse(text, registry)
    assert str(caught.value) == message


# ---- Standalone resolution ------------------------------------------------------------


def canonical(runtime, instance="", level=0, none=False, const=False, **extra):
    return T(runtime, instance, level, none, is_const=const, **extra)


def make_point_class():
    @dataclass
    class Point:  # noqa: F811 - a second class named like the module's
        y: float

    return Point


def test_string_annotations_resolve_against_the_scratch_registry(registry):
    @dataclass
    class Placeholder:
        x: int

    Placeholder.__name__ = "Point"
    result = se.resolve_annotation("list[Point]", type_bindings={"Point": Placeholder})
    assert result == canonical("Object", "Point", 1)
    assert list(result) == list(canonical("Object"))
    scratch = se._scratch_registry()
    assert scratch is se._scratch_registry_singleton
    assert scratch.has_class_by_type(Placeholder)
    count = len(scratch._classes)
    se.resolve_annotation("list[Point]", type_bindings={"Point": Placeholder})
    assert len(se._scratch_registry()._classes) == count
    assert registry._classes == []


@pytest.mark.parametrize(
    "annotation, bindings, expected",
    [
        ("int", {"int": float}, canonical("Float")),  # a binding shadows a fixed entry
        (int, {"int": float}, canonical("Int")),  # bindings serve strings only
        ("int", {}, canonical("Int")),
        ("typing.Final[int]", None, canonical("Int")),
        ("Annotated[NDArray[np.float64], Rank(2), Const()]", {"NDArray": NDArray},
         canonical("Object", "QV!NDArray", const=True, ndarray_dtype="float64", ndarray_rank=2)),
        ("ConstList[list[float]]", None, canonical("Float", level=2, const=True)),
        ("int | bool", None, canonical("Union", eo_union_members=[
            canonical("Int"), canonical("Bool")])),
        ("Optional[Point]", {"Point": Point}, canonical("Object", "Point", none=True)),
    ],
)
def test_resolved_records_are_canonical(annotation, bindings, expected):
    assert se.resolve_annotation(annotation, type_bindings=bindings) == expected


def test_evaluation_failures():
    with pytest.raises(ValueError) as caught:
        se.resolve_annotation("Point")
    assert str(caught.value) == (
        "resolve_annotation: cannot evaluate type expression 'Point': name 'Point' is not "
        "defined")
    assert isinstance(caught.value.__cause__, NameError)
    for annotation in (Final, "typing.Final"):
        with pytest.raises(ValueError) as caught:
            se.resolve_annotation(annotation)
        assert str(caught.value) == (
            "resolve_annotation: bare Final is not a type — write Final[SomeType]")


def test_a_resolution_does_not_fail_because_of_an_earlier_one():
    import enum

    first = enum.Enum("Color", [("RED", 1)], module="model_a")
    second = enum.Enum("Color", [("RED", 1), ("BLUE", 2)], module="model_b")
    assert se.resolve_annotation(first) == canonical("Enum", "Color")
    assert se.resolve_annotation(second) == canonical("Enum", "Color")
    assert se.resolve_annotation(list[Point]) == canonical("Object", "Point", 1)
    assert se.resolve_annotation(make_point_class()) == canonical("Object", "Point")
    scratch = se._scratch_registry()
    # A refusal of the annotation itself stays a refusal and keeps the registry.
    with pytest.raises(ValueError, match="^Unsupported parameter type: <class 'str'>"):
        se.resolve_annotation(str)
    assert se._scratch_registry() is scratch


@dataclass
class Segment:
    length: float


def test_referenced_dataclasses_are_registered_through_every_wrapper(registry):
    se._register_referenced_dataclasses(
        Optional[Annotated[list[Point | Segment | None], Rank(1)]], registry)
    assert registry._classes == [Point, Segment]
    fresh = DataclassRegistry()
    se._register_referenced_dataclasses(Annotated[int, InterpreterImpl(Point)], fresh)
    assert fresh._classes == []  # the metadata is not walked


def test_the_evaluation_namespace_is_the_modelling_package_with_fixed_entries():
    import numpy
    import typing

    import tarnivex.modelling as modelling

    scope = se._annotation_eval_namespace()
    assert scope["Rank"] is modelling.Rank and scope["Generator"] is modelling.Generator
    assert scope["np"] is numpy and scope["typing"] is typing and scope["list"] is list
    assert scope["Optional"] is Optional and scope["int"] is int
    assert se._annotation_eval_namespace() is not scope


@pytest.mark.parametrize(
    "record, expected",
    [
        ({"eo_runtime_type": "Int"}, canonical("Int")),
        (dict(canonical("Int"), storage_class="local", compare=True, ndarray_dtype="int64"),
         canonical("Int")),
        ({"eo_runtime_type": "Object", "instance_type": "QV!NDArray", "ndarray_dtype": "bool_",
          "eo_can_be_none": 1}, canonical("Object", "QV!NDArray", none=True,
                                          ndarray_dtype="bool_", ndarray_rank=1)),
        ({"eo_runtime_type": "Union", "eo_union_members": [{"eo_runtime_type": "Float"}]},
         canonical("Union", eo_union_members=[canonical("Float")])),
    ],
)
def test_canonical_type_info(record, expected):
    original = dict(record)
    result = se.canonical_type_info(record)
    assert result == expected and list(result) == list(expected)
    assert record == original
    assert se.canonical_type_info(result) == result


@pytest.mark.parametrize(
    "record, error, message",
    [
        ({"eo_runtime_type": "Object", "instance_type": "QV!NDArray", "ndarray_dtype": None},
         AssertionError, "QV!NDArray TypeInfo is missing its required ndarray_dtype"),
        ({"eo_runtime_type": "Union"}, AssertionError,
         "Union TypeInfo is missing its required eo_union_members"),
        ({"instance_type": "Point"}, KeyError, "'eo_runtime_type'"),
    ],
)
def test_canonical_type_info_refusals(record, error, message):
    with pytest.raises(error) as caught:
        se.canonical_type_info(record)
    assert str(caught.value) == message

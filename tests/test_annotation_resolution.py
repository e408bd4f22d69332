"""Annotations given as text: the declared type of an annotated local
variable, evaluated in its function's module."""

import ast
import types
from dataclasses import dataclass
from typing import Annotated, Final, Optional

import pytest

from tarnivex.interpreter import signature_extraction as se
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.modelling import Rank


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

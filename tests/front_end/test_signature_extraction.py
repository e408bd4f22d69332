"""Signature records of functions and methods: parameter types, return types
and validated defaults."""

import ast
import types
import typing
from dataclasses import dataclass

import numpy as np
import pytest
from numpy.typing import NDArray

from support.records import FLOAT, INT
from tarnivex.interpreter.ast_extraction import extract_function_source_and_ast
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.signature_extraction import (
    _extract_function_signature,
    _find_first_return_statement,
)


@dataclass
class Box:
    size: int

    def area(self, scale: float = 1) -> float:
        return self.size * scale

    def annotated(self: "Box") -> None:
        pass

    def untyped(self, scale) -> None:
        pass


@pytest.fixture
def registry():
    return DataclassRegistry()


def tree_of(func):
    return extract_function_source_and_ast(func)[0]


def signature(func, registry, with_node=True, **method):
    return _extract_function_signature(func, registry, tree_of(func) if with_node else None,
                                       **method)


def defaults(record):
    return [(d.has_default, d.value) for d in record["validated_defaults"]]


def mixed(x: int, ys: list[float], a: NDArray[np.float64]) -> tuple[int, float]:
    return x, ys[0]


def test_the_signature_record(registry):
    record = signature(mixed, registry)
    assert list(record) == ["inputs", "outputs", "validated_defaults"]
    assert record["inputs"] == [
        INT, dict(FLOAT, list_level=1),
        {"eo_runtime_type": "Object", "instance_type": "QV!NDArray", "list_level": 0,
         "eo_can_be_none": False, "ndarray_dtype": "float64", "ndarray_rank": 1}]
    assert record["outputs"] == [INT, FLOAT]
    assert defaults(record) == [(False, None)] * 3


def with_defaults(a: int, b: float = 2, /, c: bool = True):
    pass


def test_defaults_come_from_the_definition_node(registry):
    record = signature(with_defaults, registry)
    assert defaults(record) == [(False, None), (True, 2.0), (True, True)]
    assert isinstance(record["validated_defaults"][1].value, float)
    assert defaults(signature(with_defaults, registry, with_node=False)) == [(False, None)] * 3


def bad_default(xs: list[int] = []):  # noqa: B006
    pass


def test_default_refusals_name_the_parameter(registry):
    with pytest.raises(ValueError) as caught:
        signature(bad_default, registry)
    assert str(caught.value).startswith(
        "parameter 'xs' in function 'bad_default': List parameters cannot have defaults")


def test_methods_take_the_receiver_type_as_given(registry):
    registry.add_dataclasses([Box])
    receiver = registry.make_object_type(Box, 0, False)
    record = signature(Box.area, registry, is_method=True, calling_object_type=receiver)
    assert record["inputs"][0] is receiver
    assert record["inputs"][1] == FLOAT and record["outputs"] == [FLOAT]
    assert defaults(record) == [(False, None), (True, 1.0)]


@pytest.mark.parametrize(
    "func, method, message",
    [
        (Box.area, {"is_method": True},
         "calling_object_type must be provided when is_method=True for function 'area'"),
        (mixed, {"calling_object_type": INT},
         "calling_object_type should only be provided when is_method=True for function 'mixed'"),
        (Box.annotated, {"is_method": True, "calling_object_type": INT},
         "First parameter 'self' in method 'annotated' should not have a type annotation. The "
         "type is inferred from the calling object."),
        (Box.untyped, {"is_method": True, "calling_object_type": INT},
         "Parameter 'scale' in function 'untyped' lacks type hint"),
    ],
)
def test_method_and_parameter_refusals(func, method, message, registry):
    with pytest.raises(ValueError) as caught:
        signature(func, registry, **method)
    assert str(caught.value) == message


def bare_returns(flag: bool):
    if flag:
        return
    return None


def first_return_has_a_value(flag: bool):
    if flag:
        return 1
    return


def first_return_is_bare(flag: bool):
    if flag:
        return
    return 1


def nested_return_comes_first(flag: bool):
    def inner() -> int:
        return 1
    return


def none_and_tuples() -> tuple[int, None, float]:
    return 1, None, 2.0


def only_none() -> tuple[None]:
    return (None,)


def returns_none() -> None:
    return 3


def test_return_types(registry):
    for func in (bare_returns, first_return_is_bare, returns_none):
        assert signature(func, registry)["outputs"] == []
    assert signature(none_and_tuples, registry)["outputs"] == [INT, FLOAT]
    assert signature(only_none, registry)["outputs"] == []
    # Without a definition node nothing is checked.
    assert signature(first_return_has_a_value, registry, with_node=False)["outputs"] == []


@pytest.mark.parametrize("func", [first_return_has_a_value, nested_return_comes_first])
def test_a_returned_value_needs_an_annotation(func, registry):
    with pytest.raises(ValueError) as caught:
        signature(func, registry)
    assert str(caught.value) == (
        f"Function '{func.__name__}' returns a value but lacks return type annotation. Please "
        "add a return type annotation (e.g., -> int, -> Person, -> tuple[int, float]).")


def bare_tuple() -> typing.Tuple:
    pass


def empty_tuple() -> tuple[()]:
    pass


def union_parameter(x: list[int] | NDArray[np.float64]):
    pass


def union_return() -> int | float:
    pass


def union_in_tuple() -> tuple[int, int | float]:
    pass


def test_unions_are_overload_sets_of_parameters_only(registry):
    union = signature(union_parameter, registry)["inputs"][0]
    assert union["eo_runtime_type"] == "Union" and len(union["eo_union_members"]) == 2
    for func in (union_return, union_in_tuple):
        with pytest.raises(ValueError, match="^Union type 'int | float' is only allowed"):
            signature(func, registry)


@pytest.mark.parametrize("func", [bare_tuple, empty_tuple])
def test_a_tuple_return_needs_arguments(func, registry):
    with pytest.raises(ValueError) as caught:
        signature(func, registry)
    assert str(caught.value) == "tuple[...] return type requires type arguments"


def named_by_text(box: "Box") -> "Placeholder":
    pass


def test_string_annotations_see_the_module_and_the_type_bindings(registry):
    registry._type_bindings = {"Placeholder": Box}
    record = signature(named_by_text, registry)
    assert [t["instance_type"] for t in record["inputs"] + record["outputs"]] == ["Box", "Box"]
    orphan = types.FunctionType(named_by_text.__code__, {"__name__": "not_loaded"})
    orphan.__annotate__ = named_by_text.__annotate__
    # An annotation the host cannot evaluate is the user's error, with the
    # host's error as its cause.
    with pytest.raises(ValueError) as caught:
        _extract_function_signature(orphan, DataclassRegistry())
    assert str(caught.value) == (
        "Cannot resolve type hints for function 'named_by_text': name 'Box' is not defined")
    assert isinstance(caught.value.__cause__, NameError)


def star_args(a: int, *rest: int):
    pass


def keyword_only(a: int, b: int = 1, *, c: int):
    pass


def star_kwargs(a: int, **options: int):
    pass


@pytest.mark.parametrize(
    "func, line, message",
    [
        (star_args, 1, "*args/**kwargs are not supported: parameter '*rest' of function "
                       "'star_args' collects extra positional arguments. Declare each parameter "
                       "by name."),
        (keyword_only, 1, "Keyword-only parameters are not supported: parameter 'c' of "
                          "function 'keyword_only' follows '*'. Declare it as an ordinary "
                          "parameter, before any '*'."),
        (star_kwargs, 1, "*args/**kwargs are not supported: parameter '**options' of function "
                         "'star_kwargs' collects extra keyword arguments. Declare each "
                         "parameter by name."),
    ],
)
def test_collecting_parameter_kinds_are_refused_where_declared(func, line, message, registry):
    with pytest.raises(ValueError) as caught:
        signature(func, registry)
    heading = f"In function '{func.__name__}' ({__file__}), line {line}: {message}"
    assert str(caught.value).splitlines()[0] == heading
    with pytest.raises(ValueError) as caught:
        signature(func, registry, with_node=False)
    assert str(caught.value) == f"In function '{func.__name__}': {message}"


def test_first_return_statement_walks_depth_first():
    tree = ast.parse(
        "def f():\n"
        "    if x:\n        pass\n    else:\n        return 1\n"
        "    try:\n        return 2\n    finally:\n        return 3\n")
    assert _find_first_return_statement(tree).value.value == 1
    assert _find_first_return_statement(ast.parse("x = 1")) is None

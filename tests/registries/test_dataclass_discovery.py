"""Discovery of dataclasses: the dependency closure of root classes through
their field annotations, and the dataclasses a function's signature uses."""

import enum
from dataclasses import dataclass
from typing import Annotated, Final, Optional, Protocol

import numpy as np
import pytest

from tarnivex.interpreter.dataclass_discovery import collect_dataclasses_from_function
from tarnivex.interpreter.datamodel_builder import _discover_dataclasses
from tarnivex.modelling import Generator, InterpreterImpl


@dataclass
class Delta:
    n: int


@dataclass
class Gamma:
    d: Final[Delta]


@dataclass
class Alpha:
    gs: list[Optional[Gamma]]


@dataclass
class Beta:
    x: int


@dataclass
class Omega:
    unresolvable: "NowhereDefined"  # noqa: F821 - never inspected: Omega is registered


def names(classes):
    return [c.__name__ for c in classes]


def test_the_closure_is_sorted_by_name_with_the_registered_classes():
    assert names(_discover_dataclasses([Beta, Alpha])) == ["Alpha", "Beta", "Delta", "Gamma"]
    assert names(_discover_dataclasses([Beta, Alpha], existing={Omega})) == [
        "Alpha", "Beta", "Delta", "Gamma", "Omega"]
    assert names(_discover_dataclasses([Omega], existing=[Omega])) == ["Omega"]


@dataclass
class Leaf:
    v: int


@dataclass
class Other:
    w: int


@dataclass
class Unfollowed:
    by_name: dict[str, Leaf]
    pair: tuple[Leaf, Other]
    either: Leaf | Other
    maybe_either: Leaf | Other | None
    bare: list


@dataclass
class Followed:
    nested: list[list[Leaf]] | None


@dataclass
class FollowedOptionalElements:
    items: list[Leaf | None]


@pytest.mark.parametrize("root, reached", [
    (Unfollowed, ["Unfollowed"]),
    (Followed, ["Followed", "Leaf"]),
    (FollowedOptionalElements, ["FollowedOptionalElements", "Leaf"]),
])
def test_what_discovery_follows(root, reached):
    assert names(_discover_dataclasses([root])) == reached


def test_a_root_that_is_not_a_dataclass():
    with pytest.raises(TypeError, match=r"^<class 'int'> is not a dataclass$"):
        _discover_dataclasses([int])


def test_forward_references_resolve_through_the_pool():
    @dataclass
    class Holder:
        inner: "Hidden"  # noqa: F821

    @dataclass
    class Hidden:
        x: int

    assert names(_discover_dataclasses([Holder, Hidden])) == ["Hidden", "Holder"]
    assert names(_discover_dataclasses([Holder], type_bindings={"Hidden": Hidden})) == [
        "Hidden", "Holder"]
    with pytest.raises(TypeError) as caught:
        _discover_dataclasses([Holder])
    assert str(caught.value) == (
        "Unable to resolve a forward reference while inspecting Holder: name 'Hidden' is not "
        "defined. If referenced classes are defined inside a function, pass them as roots or "
        "define them at module scope.")
    assert isinstance(caught.value.__cause__, NameError)


def test_equal_names_from_two_places_are_both_kept_in_order():
    @dataclass
    class Leaf:
        other: int

    module_leaf = globals()["Leaf"]
    assert _discover_dataclasses([Leaf, module_leaf]) == [Leaf, module_leaf]


# ---- signatures ---------------------------------------------------------------------


class Color(enum.Enum):
    RED = 1


class Plain:
    pass


@dataclass
class A:
    x: int


@dataclass
class B:
    y: int


@dataclass
class C:
    z: int


class Shape(Protocol):
    pass


def signature(a: A, b: Optional[list[B]], n: int) -> tuple[A, C]: ...
def implemented(s: Annotated[Shape, InterpreterImpl(C)], t: Annotated[list[A], "meta"]): ...
def primitives(c: Color, s: str, g: np.random.Generator, q: Generator, f: float) -> None: ...
def unannotated(x, y): ...
def uses_plain(x: Plain): ...
def unresolvable(x: "Missing"): ...  # noqa: F821


@pytest.mark.parametrize("func, found", [
    (signature, [A, B, A, C]),
    (implemented, [C, A]),
    (primitives, []),
    (unannotated, []),
])
def test_dataclasses_of_a_signature(func, found):
    assert collect_dataclasses_from_function(func) == found


@pytest.mark.parametrize("func, message", [
    (uses_plain, "Function 'f' parameter 'x' uses type 'Plain' which is not a dataclass or "
                 "supported primitive type. All custom types must be dataclasses."),
    (unresolvable, "Cannot resolve type hints for function 'f': name 'Missing' is not defined"),
])
def test_signature_refusals(func, message):
    with pytest.raises(ValueError) as caught:
        collect_dataclasses_from_function(func, "f")
    assert str(caught.value) == message


def test_a_signature_resolves_with_the_bindings_or_without_its_module():
    assert collect_dataclasses_from_function(unresolvable, type_bindings={"Missing": B}) == [B]

    def moved(x: "A"): ...
    moved.__module__ = "no_such_module"
    with pytest.raises(ValueError, match="^Cannot resolve type hints for function 'moved': "):
        collect_dataclasses_from_function(moved)

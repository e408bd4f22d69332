"""Classes and helpers shared by the tests of generated equality and hashing,
which walk the same classes and refuse the same field shapes."""

import enum
from dataclasses import dataclass
from typing import Optional

import numpy as np
from numpy.typing import NDArray

from compiling import Program, type_info
from registries import registered
from tarnivex.modelling import Generator


# A model whose class defines its own equality and hash: comparisons and
# hashes of it go through delegators to the user's methods.
TAGGED_MODEL = """
from dataclasses import dataclass
from tarnivex.modelling import deep_hash

@dataclass
class Tagged:
    t: int

    def __eq__(self, other: "Tagged") -> bool:
        return self.t == other.t

    def __hash__(self) -> int:
        return self.t

def f(t: Tagged, u: Tagged) -> tuple[bool, int]:
    return t == u, deep_hash(t)
"""


def obj(name, level=0, none=False):
    """The type record of objects of class `name`, or of lists of them."""
    return type_info("Object", name, level, none)


def lines(*rows):
    """Source text from (indentation level, text) rows."""
    return "".join("    " * level + text + "\n" for level, text in rows)


def planned(*roots):
    """A program whose registry holds `roots`, and a context of it whose
    `register_function` registers (without compiling) what planning hands it;
    the names registered are in `program.registered`."""
    program = Program(dataclass_registry=registered(*roots), generated_functions=True)
    return program, program.context()


class Color(enum.Enum):
    RED = 1
    BLUE = 2


@dataclass
class Tagged:
    """Defines its own equality and a hash consistent with it."""

    tag: int
    arr: NDArray[np.float64]  # compared, but a class with __eq__ is never walked

    def __eq__(self, other: "Tagged") -> bool:
        return self.tag == other.tag

    def __hash__(self) -> int:
        return self.tag


@dataclass
class Leaf:
    v: float


@dataclass
class A:
    x: int


@dataclass
class B:
    y: int


@dataclass
class R:
    """Its walk visits R, B, A: field classes are pushed in declaration order."""

    a: A
    b: list[B]


@dataclass
class Node:
    value: int
    next: Optional["Node"] = None


# One field each that generated equality or hashing refuses.


@dataclass
class OptTagged:
    t: Optional[Tagged]


@dataclass
class TaggedOpts:
    ts: list[Optional[Tagged]]


@dataclass
class WithArray:
    arr: NDArray[np.float64]


@dataclass
class WithGenerator:
    rng: Generator


@dataclass
class Shades:
    shades: list[list[Color]]


@dataclass
class NestedTagged:
    ts: list[list[Optional[Tagged]]]


@dataclass
class Arrays:
    arrays: list[NDArray[np.float64]]


@dataclass
class Generators:
    rngs: list[Generator]


@dataclass
class Colors:
    colors: list[Color]

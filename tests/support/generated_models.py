"""Classes and helpers shared by the tests of generated equality and hashing,
which walk the same classes and refuse the same field shapes."""

import enum
from dataclasses import dataclass
from typing import Optional

import numpy as np
from numpy.typing import NDArray

from . import compiling
from .records import T
from .contexts import make_context
from tarnivex.modelling import Generator
from tarnivex.program import Program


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
    return T("Object", name, level, none)


def lines(*rows):
    """Source text from (indentation level, text) rows."""
    return "".join("    " * level + text + "\n" for level, text in rows)


def planned(*roots, params=(), register=True):
    """A program of the driver whose class registry holds `roots`, and a
    compile context of it for a function "f" with `params`. Its
    `register_function` hands generated functions to the driver, which
    registers them (their compilation stays queued), and lists their names in
    `program.registered`; without `register` the context has none."""
    program = Program()
    if roots:
        program._dataclass_registry.add_dataclasses(list(roots))
    program.registered = []

    def register_function(function, name):
        program.registered.append(name)
        program._register_generated_function(function, name)

    ctx = make_context(params, const_registry=program._constant_registry,
                       dataclass_registry=program._dataclass_registry,
                       function_signatures=program._function_registry,
                       register_function=register_function if register else None)
    return program, ctx


def called(program, instruction):
    """The base name (before any "$") of the function that a CALL calls."""
    names = dict(map(reversed, program._function_registry.iter_in_order()))
    return names[instruction["func_index"]].split("$")[0]


def compiled(program, name):
    """The compiled function registered under `name` (a base name will do), as
    the test executor runs it."""
    return compiling.Program(program).compiled(name)


def generated(program):
    """The base names of the program's compiled generated functions."""
    return sorted(name.split("$")[0] for name in program.compiled_functions()
                  if name.startswith("_qv_"))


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

"""Random Velquin functions, for the property that the compiler either
compiles a function, which then runs as it runs as plain Python, or refuses it
with a located user error.

`random_model(rng)` writes the source of one module: a fixed prelude (an
enum, dataclasses, module constants, helper functions, protocol classes, a
class whose values may be None with ordinary, static and class methods, a
world class and helpers that flush its results on every path or on some)
and one function `f` with a simple signature, whose body is drawn from the
language's statements and expressions. Names are mostly used at the types
they have, so that many functions compile and reach the deeper compilers;
now and then a choice is wrong on purpose (an unknown name, a mismatched
type, a construct the language refuses), so that the refusals are exercised
too. The body also learns facts that the compile follows along paths (a
value is not None, a world result is delivered) in every place an
expression can put them, and relies on them after (`implements`, method
calls, reads of results); `shapes(source)` names the shapes of these that a
function holds. Every module is valid Python syntax; a few may still be
refused by the host's own compiler (`break` outside a loop cannot occur, but
the host has other limits), and `host_accepts` says which.

`random_mutant(rng)` writes one of the example models with a few random
changes instead, to reach the compilers that the examples use.

`check(source)` compiles the module's `f` (or the functions named, or all of
them) through the program driver (`reference_runs.Model`), lists every
compiled function and builds the data model; with `runs`, it then runs `f` on
that many argument sets made from a generator seeded by the source (a
parameter that may be None is None on the first and not on the second), as
plain Python and on the reference engine, and compares the two as the
reference runs do. It returns a `Verdict`: the fault, if the compiler neither
compiled nor refused correctly or a run differs; the differences that the
language prescribes, each named (print does not evaluate its arguments, `**`
keeps its operands' type, a loop variable after a loop that ran no
iteration); and the runs left uncompared, too long or nested too deep for the
reference engine (`STEPS`).
"""

import ast
import contextlib
import copy
import dataclasses
import io
import pathlib
import random
import re
import sys
import textwrap
import warnings

import numpy

from .compiling import model_module
from .executing import CompilerFault, NotRepresentable, StepLimit
from .reference_runs import Model, Outcome, assert_agree, outcome_of

PRELUDE = '''\
import math
from dataclasses import dataclass, field
from enum import Enum
from typing import Protocol

import numpy as np

from tarnivex.modelling import (Array1D, Generator, clone, default_rng, implements,
                                separate_world_class, sync_worlds)


class Color(Enum):
    RED = 1
    GREEN = 2


@dataclass
class Point:
    x: float
    y: float


@dataclass
class Box:
    items: list[int]
    origin: Point
    tag: Color
    label: int = 0


@dataclass
class Chain:
    value: int
    next: "Chain | None" = None


LIMIT = 10
SCALE = 2.5
WEIGHTS = [1, 2, 3]


def helper(a: int, b: float = 1.0) -> float:
    return a * b


def pair(a: int) -> tuple[int, int]:
    return a, a + 1


def fill(points: list[Point], n: int) -> None:
    for i in range(n):
        points.append(Point(float(i), 0.0))


def shift(p: Point) -> Point:
    return Point(p.x + 1.0, p.y)


@dataclass
class Counter:
    count: int
    history: list[int]

    def bump(self, by: int = 1) -> int:
        self.count += by
        self.history.append(self.count)
        return self.count

    def total(self) -> int:
        s = 0
        for h in self.history:
            s += h
        return s


def either(x: int | float) -> float:
    return x * 2.0


def fact(n: int) -> int:
    return 1 if n <= 1 else n * fact(n - 1)


def draw(rng: Generator, n: int) -> float:
    s = 0.0
    for _ in range(n):
        s += rng.random()
    return s


class Repairable(Protocol):
    def repair_cost(self) -> float: ...


class Rated(Protocol):
    rating: int


class Truthy(Protocol):
    def __bool__(self) -> bool: ...


class Tallied(Protocol):
    def total(self) -> int: ...


class Anything(Protocol):
    pass


@dataclass
class Machine:
    wear: float
    rating: int = 1

    def ready(self) -> bool:
        return self.wear < 1.0

    def repair_cost(self) -> float:
        return self.wear * 2.0 + self.rating

    def constant(self) -> int:
        return 3

    def age(self, by: float) -> float:
        self.wear += by
        return self.wear

    @staticmethod
    def scrap_value(k: int) -> float:
        return k * 0.5

    @classmethod
    def rated(cls, k: int) -> int:
        return k + 1


def spare(k: int) -> Machine | None:
    if k > 0:
        return Machine(k * 0.25)
    return None


@separate_world_class
@dataclass
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n

    def level(self) -> float:
        return self.n * 0.5


def end_of_period() -> bool:
    sync_worlds()
    return True


def settle(k: int) -> bool:
    if k > 0:
        sync_worlds()
        return True
    return False


'''

# The types that names, parameters and results are given.
SCALARS = ["int", "float", "bool"]
TYPES = SCALARS + ["list[int]", "list[float]", "list[list[int]]", "Point", "Box", "Color",
                   "Chain", "Chain | None", "list[Point]", "Counter", "Generator",
                   "Array1D[np.float64]", "Machine", "Machine | None", "Plant"]

_BINARY = ["+", "-", "*", "/", "//", "%", "**", "<<", "|", "&", "@"]
_COMPARE = ["<", "<=", ">", ">=", "==", "!=", "is", "is not", "in", "not in"]
_AUGMENTED = ["+=", "-=", "*=", "/=", "//=", "%=", "**=", "|="]

# What the language accepts, where the choices above go beyond it: the
# comparisons of each kind of operand, the augmented assignments that keep a
# variable's type, and literals that an element type can be read from.
_ORDERED = ["<", "<=", ">", ">=", "==", "!="]
_VALID_COMPARE = {"int": _ORDERED, "float": _ORDERED, "bool": _ORDERED, "Color": ["==", "!="],
                  "Chain | None": ["is", "is not"], "Machine | None": ["is", "is not"]}
_VALID_AUGMENTED = {"int": ["+=", "-=", "*=", "//=", "%="],
                    "float": ["+=", "-=", "*=", "/=", "//=", "%=", "**="]}
_VALID_LEAVES = {
    "int": ["0", "1", "7", "-3", "LIMIT", "10 ** 2"],
    "float": ["0.0", "1.5", "SCALE", "math.pi", "-2.25", "1e300", "math.nan"],
    "list[int]": ["[1, 2]", "[LIMIT]"],
    "list[float]": ["[1.0, 2.5]", "[0.5]"],
    "list[list[int]]": ["[[1], [2, 3]]", "[[0, 1]]"],
    "list[Point]": ["[Point(0.0, 1.0)]"],
}

# The protocols of the prelude that each class conforms to, None's among
# them: where a value that may be None meets a protocol on which the two
# decide otherwise, `implements` is refused unless no None reaches it.
_CONFORMS = {"Machine": {"Repairable", "Rated", "Anything"}, "Counter": {"Tallied", "Anything"},
             "None": {"Truthy", "Anything"}}
_PROTOCOLS = ["Repairable", "Rated", "Truthy", "Tallied", "Anything"]


class _Writer:
    """Writes one function: the variables in scope with their types, the
    world results bound and not yet delivered, the loop depth, and the
    statements written so far."""

    def __init__(self, rng, depth_budget, valid=False):
        self.rng = rng
        self.depth_budget = depth_budget
        # Only what the language accepts (`random_model`).
        self.valid = valid
        self.variables = {}
        # World results that no flush on every path has delivered yet: not
        # read with `valid`, and otherwise read now and then all the same.
        self.pending = {}
        # Every name that a world result was bound to, and its type.
        self.results = {}
        self.loops = 0
        self.counter = 0

    # ---- Choices -----------------------------------------------------------

    def chance(self, p):
        return self.rng.random() < p

    def pick(self, options):
        return self.rng.choice(options)

    def fresh_name(self):
        self.counter += 1
        return f"v{self.counter}"

    def names_of(self, type_name):
        return [n for n, t in self.variables.items() if t == type_name]

    # ---- Expressions -------------------------------------------------------

    def expression(self, type_name, depth):
        """An expression meant to have `type_name`; sometimes not."""
        if not self.valid and self.chance(0.03):
            return self.wrong_expression(depth)
        if depth <= 0 or self.chance(0.4):
            return self.leaf(type_name)
        maker = {
            "int": self.int_expression,
            "float": self.float_expression,
            "bool": self.bool_expression,
        }.get(type_name)
        if maker is not None:
            return maker(depth - 1)
        if type_name.startswith("list["):
            return self.list_expression(type_name, depth - 1)
        return self.object_expression(type_name, depth - 1)

    def leaf(self, type_name):
        names = self.names_of(type_name)
        if names and self.chance(0.7):
            return self.pick(names)
        if self.valid and type_name in _VALID_LEAVES:
            return self.pick(_VALID_LEAVES[type_name])
        return {
            "int": lambda: self.pick(["0", "1", "7", "-3", "LIMIT", "True", "10 ** 2"]),
            "float": lambda: self.pick(["0.0", "1.5", "SCALE", "math.pi", "-2.25", "1e300",
                                        "float('nan')"]),
            "bool": lambda: self.pick(["True", "False", "not True"]),
            "list[int]": lambda: self.pick(["[]", "[1, 2]", "[LIMIT]"]),
            "list[float]": lambda: self.pick(["[]", "[1.0, 2.5]", "[0.5]"]),
            "list[list[int]]": lambda: self.pick(["[]", "[[1], []]", "[[0, 1]]"]),
            "list[Point]": lambda: self.pick(["[]", "[Point(0.0, 1.0)]"]),
            "Point": lambda: "Point(1.0, 2.0)",
            "Box": lambda: "Box([1], Point(0.0, 0.0), Color.RED)",
            "Color": lambda: self.pick(["Color.RED", "Color.GREEN", "Color(1)"]),
            "Chain": lambda: "Chain(1)",
            "Chain | None": lambda: self.pick(["None", "Chain(2, None)"]),
            "Counter": lambda: "Counter(0, [])",
            "Machine": lambda: self.pick(["Machine(0.5)", "Machine(1.5, 2)"]),
            "Machine | None": lambda: self.pick(["None", "Machine(0.5)", "spare(LIMIT)"]),
            "Plant": lambda: "Plant(1)",
            "Generator": lambda: self.pick(["default_rng(7)", "default_rng(LIMIT)"]),
            "Array1D[np.float64]": lambda: self.pick(["np.zeros(3)", "np.ones(LIMIT)"]),
        }.get(type_name, lambda: "None")()

    def operand(self, type_name, depth):
        return f"({self.expression(type_name, depth)})"

    def count(self, depth):
        """The Int that repeats a list: bracketed where it must be, so that it
        stays the repetition's operand and nothing but."""
        return self.operand("int", depth) if self.valid else self.expression("int", depth)

    def options(self, options, *invalid):
        """The options to pick from: those the language refuses left out
        when only what it accepts is written."""
        return [option for option in options if option not in invalid] if self.valid else options

    def int_expression(self, depth):
        arithmetic = (lambda: f"{self.operand('int', depth)} "
                              f"{self.pick(['+', '-', '*', '//', '%'])} "
                              f"{self.operand('int', depth)}")
        # A tuple is not subscripted, and a generator draws no integers.
        first_of_pair = lambda: f"pair({self.expression('int', depth)})[0]"  # noqa: E731
        integers = (lambda: f"{self.operand('Generator', depth)}.integers(0, "  # noqa: E731
                            f"{self.expression('int', depth)})")
        return self.pick(self.options([
            arithmetic, arithmetic, arithmetic,
            lambda: f"-{self.operand('int', depth)}",
            lambda: f"int({self.operand('float', depth)})",
            lambda: f"len({self.expression('list[int]', depth)})",
            lambda: f"abs({self.expression('int', depth)})",
            lambda: f"min({self.expression('int', depth)}, {self.expression('int', depth)})",
            lambda: f"max({self.expression('list[int]', depth)})",
            lambda: f"sum({self.expression('list[int]', depth)})",
            lambda: f"{self.operand('list[int]', depth)}[{self.expression('int', depth)}]",
            lambda: f"{self.operand('Box', depth)}.label",
            lambda: f"{self.operand('Chain', depth)}.value",
            first_of_pair,
            lambda: f"{self.expression('int', depth)} if {self.expression('bool', depth)} "
                    f"else {self.expression('int', depth)}",
            lambda: f"{self.operand('Color', depth)}.value",
            lambda: f"round({self.expression('float', depth)})",
            lambda: f"{self.operand('Counter', depth)}.bump()",
            lambda: f"{self.operand('Counter', depth)}.bump(by={self.expression('int', depth)})",
            lambda: f"{self.operand('Counter', depth)}.total()",
            lambda: f"fact({self.expression('int', depth)})",
            lambda: f"{self.operand('Counter', depth)}.count",
            integers,
            lambda: f"{self.receiver(depth)}.constant()",
            lambda: f"{self.receiver(depth)}.rated({self.expression('int', depth)})",
            lambda: f"{self.receiver(depth)}.rating",
        ], first_of_pair, integers))()

    def float_expression(self, depth):
        arithmetic = (lambda: f"{self.operand('float', depth)} "
                              f"{self.pick(['+', '-', '*', '/', '**'])} "
                              f"{self.operand(self.pick(['float', 'int']), depth)}")
        # A function's parameter is never a union.
        either = (lambda: f"either({self.expression(self.pick(['int', 'float']), depth)})")  # noqa: E731
        return self.pick(self.options([
            arithmetic, arithmetic, arithmetic,
            lambda: f"float({self.expression('int', depth)})",
            lambda: f"helper({self.expression('int', depth)})",
            lambda: f"helper({self.expression('int', depth)}, b={self.expression('float', depth)})",
            lambda: f"math.sqrt({self.expression('float', depth)})",
            lambda: f"{self.operand('Point', depth)}.{self.pick(['x', 'y'])}",
            lambda: f"{self.operand('list[float]', depth)}[{self.expression('int', depth)}]",
            lambda: f"{self.expression('float', depth)} if {self.expression('bool', depth)} "
                    f"else {self.as_float(self.expression('int', depth))}",
            lambda: f"max({self.expression('float', depth)}, "
                    f"{self.as_float(self.expression('int', depth))})",
            either,
            lambda: f"draw({self.expression('Generator', depth)}, {self.expression('int', depth)})",
            lambda: f"{self.operand('Generator', depth)}.random()",
            lambda: self.as_float(f"{self.operand('Array1D[np.float64]', depth)}"
                                  f"[{self.expression('int', depth)}]"),
            lambda: self.as_float(f"np.mean({self.expression('Array1D[np.float64]', depth)})"),
            lambda: f"{self.receiver(depth)}.repair_cost()",
            lambda: f"{self.receiver(depth)}.scrap_value({self.expression('int', depth)})",
            lambda: f"{self.receiver(depth)}.age({self.expression('float', depth)})",
            lambda: f"{self.receiver(depth)}.wear",
        ], either))()

    def as_float(self, text):
        """An expression that the language takes as a Float, written as plain
        Python must write it to mean the same: an Int where a Float is
        declared (a field), or joined with one (a conditional's branch, an
        argument of max) is that Float, whose zero has a sign; and a NumPy
        scalar (an array's element, a reduction) is a Float, which plain
        Python does not divide by zero."""
        return f"float({text})" if self.valid else text

    def bool_expression(self, depth):
        kind = self.pick(["int", "float", "Color", "Chain | None", "Machine | None", "bool"])
        operators = _VALID_COMPARE[kind] if self.valid else _COMPARE
        comparison = (lambda: f"{self.operand(kind, depth)} {self.pick(operators)} "
                              f"{self.operand(kind, depth)}")
        return self.pick([
            comparison, comparison, comparison,
            lambda: f"{self.operand('bool', depth)} {self.pick(['and', 'or'])} "
                    f"{self.operand('bool', depth)}",
            lambda: f"not {self.operand('bool', depth)}",
            lambda: f"{self.operand('int', depth)} in {self.expression('list[int]', depth)}",
            lambda: f"{self.operand('Chain | None', depth)} is None",
            lambda: f"bool({self.expression(self.pick(['int', 'float', 'list[int]']), depth)})",
            lambda: f"any({self.expression('list[int]', depth)})",
            lambda: f"{self.operand('Point', depth)} == {self.operand('Point', depth)}",
            lambda: f"{self.receiver(depth)}.ready()",
            lambda: self.guard(self.receiver(depth), depth)[0],
            lambda: self.pick(["end_of_period()", f"settle({self.expression('int', depth)})"]),
        ])()

    def list_expression(self, type_name, depth):
        element = type_name[len("list["):-1]
        # An empty display has no element type; only numbers sort; a box
        # holds Ints.
        sort = lambda: f"sorted({self.expression(type_name, depth)})"  # noqa: E731
        items = lambda: f"{self.operand('Box', depth)}.items"  # noqa: E731
        invalid = [sort] * (element not in ("int", "float")) + [items] * (element != "int")
        return self.pick(self.options([
            lambda: "[" + ", ".join(self.expression(element, depth)
                                    for _ in range(self.rng.randint(self.valid, 3))) + "]",
            lambda: f"{self.operand(type_name, depth)} + {self.operand(type_name, depth)}",
            lambda: f"{self.operand(type_name, depth)} * {self.count(depth)}",
            lambda: f"{self.operand(type_name, depth)}[:]",
            sort,
            items,
        ], *invalid))()

    def object_expression(self, type_name, depth):
        if type_name == "Point":
            return self.pick([
                lambda: f"Point({self.expression('float', depth)}, "
                        f"{self.as_float(self.expression('int', depth))})",
                lambda: f"shift({self.expression('Point', depth)})",
                lambda: f"{self.operand('Box', depth)}.origin",
                lambda: f"Point(y={self.expression('float', depth)}, "
                        f"x={self.expression('float', depth)})",
                lambda: f"{self.operand('list[Point]', depth)}[0]",
            ])()
        if type_name == "Box":
            return (f"Box({self.expression('list[int]', depth)}, "
                    f"{self.expression('Point', depth)}, {self.expression('Color', depth)})")
        if type_name == "Counter":
            return f"Counter({self.expression('int', depth)}, {self.expression('list[int]', depth)})"
        # Enums and None are not cloned, nor a world object (a call pending
        # on its class may not have run where the clone reads it).
        if (type_name == "Point" or self.chance(0.1)) and not (
                self.valid and type_name in ("Color", "Chain | None", "Machine | None", "Plant")):
            return f"clone({self.expression(type_name, depth)})"
        if type_name == "Machine":
            return f"Machine({self.expression('float', depth)}, {self.expression('int', depth)})"
        if type_name == "Machine | None":
            return self.pick([
                lambda: f"spare({self.expression('int', depth)})",
                lambda: f"Machine({self.expression('float', depth)})",
            ])()
        if type_name == "Plant":
            return f"Plant({self.expression('int', depth)})"
        if type_name in ("Chain", "Chain | None"):
            links = [lambda: f"Chain({self.expression('int', depth)}, "
                             f"{self.expression('Chain | None', depth)})"]
            # A link's next may be None.
            if type_name == "Chain | None" or not self.valid:
                links.append(lambda: f"{self.operand('Chain', depth)}.next")
            return self.pick(links)()
        return self.leaf(type_name)

    def wrong_expression(self, depth):
        """Something the language or the types refuse."""
        return self.pick([
            lambda: "undefined_name",
            lambda: "{1: 2}",
            lambda: "{1, 2}",
            lambda: "(1, 2)",
            lambda: "'text'",
            lambda: "f'{1}'",
            lambda: "lambda: 1",
            lambda: "[i for i in range(3)]",
            lambda: "(x := 1)",
            lambda: "b'bytes'",
            lambda: "1j",
            lambda: "...",
            lambda: "print",
            lambda: "helper",
            lambda: "math",
            lambda: "Point",
            lambda: "Color",
            lambda: "None",
            lambda: "[]",
            lambda: "[[]]",
            lambda: "[None]",
            lambda: "[1, 2.0, True]",
            lambda: "[1, [2]]",
            lambda: "WEIGHTS[1:2]",
            lambda: "WEIGHTS[::2]",
            lambda: "pair(1)",
            lambda: "fill([], 1)",
            lambda: "Point(1.0)",
            lambda: "Point(1.0, 2.0, 3.0)",
            lambda: "Point(1.0, 2.0, z=3.0)",
            lambda: "helper(*WEIGHTS)",
            lambda: "helper(**{})",
            lambda: "Box.label",
            lambda: "Color.BLUE",
            lambda: "math.nope(1.0)",
            lambda: "len(1)",
            lambda: "min()",
            lambda: "int('3')",
            lambda: "1 < 2 < 3",
            lambda: "not []",
            lambda: "-Point(0.0, 0.0)",
            lambda: "Point(0.0, 0.0) < Point(1.0, 1.0)",
            lambda: "Chain(1) + 1",
            lambda: f"{self.operand('int', depth)} {self.pick(_BINARY)} "
                    f"{self.operand(self.pick(TYPES), depth)}",
            lambda: f"{self.operand(self.pick(TYPES), depth)}.{self.pick(['x', 'items', 'value', 'nope', 'append'])}",
            lambda: f"{self.operand(self.pick(TYPES), depth)}[{self.expression(self.pick(TYPES), depth)}]",
            lambda: f"{self.operand(self.pick(TYPES), depth)}({self.expression('int', depth)})",
            lambda: f"{self.operand(self.pick(TYPES), depth)}.{self.pick(['append', 'pop', 'sort', 'index', 'copy'])}({self.expression(self.pick(TYPES), depth)})",
            lambda: f"{self.expression(self.pick(TYPES), depth)} if {self.expression(self.pick(TYPES), depth)} else {self.expression(self.pick(TYPES), depth)}",
            lambda: f"{self.operand(self.pick(TYPES), depth)} {self.pick(_COMPARE)} {self.operand(self.pick(TYPES), depth)}",
            lambda: f"{self.operand(self.pick(TYPES), depth)} {self.pick(['and', 'or'])} {self.operand(self.pick(TYPES), depth)}",
        ])()

    # ---- Statements --------------------------------------------------------

    def block(self, indent, depth, count):
        lines = []
        for _ in range(count):
            lines.extend(self.statement(indent, depth))
        return lines or [indent + "pass"]

    def statement(self, indent, depth):
        kinds = ["assign", "assign", "annotated", "augmented", "expression", "assert",
                 "store", "unpack", "pass", "guard", "implements", "world_call", "flush",
                 "story"]
        if depth > 0:
            kinds += ["if", "if", "while", "for_range", "for_list", "for_enumerate"]
        if self.loops:
            kinds += ["break", "continue"]
        kinds += ["return"]
        if not self.valid and self.chance(0.02):
            kinds = ["refused"]
        return getattr(self, "write_" + self.pick(kinds))(indent, depth)

    def write_assign(self, indent, depth):
        existing = [n for n in self.variables if not n.startswith("p")]
        if existing and self.chance(0.4):
            name = self.pick(existing)
            type_name = self.variables[name]
        else:
            name, type_name = self.fresh_name(), self.pick(TYPES)
        value = self.expression(type_name, depth + 1)
        # A new variable that may hold None is declared so: None alone has
        # no type to read.
        declared = f": {type_name}" if self.valid and name not in self.variables and (
            type_name.endswith(" | None")) else ""
        self.variables[name] = type_name
        return [f"{indent}{name}{declared} = {value}"]

    def write_annotated(self, indent, depth):
        name, type_name = self.fresh_name(), self.pick(TYPES)
        value = self.expression(type_name, depth + 1)
        self.variables[name] = type_name
        return [f"{indent}{name}: {type_name} = {value}"]

    def write_augmented(self, indent, depth):
        numbers = [n for n, t in self.variables.items()
                   if t in ("int", "float") and not n.startswith("p")]
        if not numbers:
            return self.write_assign(indent, depth)
        name = self.pick(numbers)
        operator = self.pick(_AUGMENTED if not self.valid
                             else _VALID_AUGMENTED[self.variables[name]])
        return [f"{indent}{name} {operator} {self.expression(self.variables[name], depth)}"]

    def write_expression(self, indent, depth):
        lists = [n for n in self.names_of("list[int]") if not n.startswith("p")] or ["[1]"]
        return [indent + self.pick([
            f"{self.pick(lists)}.append({self.expression('int', depth)})",
            f"{self.pick(lists)}.pop()",
            f"fill({self.expression('list[Point]', depth)}, {self.expression('int', depth)})",
            f"helper({self.expression('int', depth)})",
            f"print({self.expression(self.pick(SCALARS), depth)})",
            *["'a docstring'"] * (not self.valid),
        ])]

    def write_assert(self, indent, depth):
        message = self.pick(["'must hold'", "'must hold'", "f'value {LIMIT}'",
                             *["", "LIMIT"] * (not self.valid)])
        tail = f", {message}" if message else ""
        return [f"{indent}assert {self.expression('bool', depth)}{tail}"]

    def holder(self, type_name, depth):
        """A variable of the type when there is one, else an expression."""
        names = self.names_of(type_name)
        return self.pick(names) if names else self.operand(type_name, depth)

    def write_store(self, indent, depth):
        stores = [
            ("Point", lambda holder: f"{holder}.x", "float"),
            ("Box", lambda holder: f"{holder}.label", "int"),
            ("list[int]", lambda holder: f"{holder}[{self.expression('int', depth)}]", "int"),
            ("Box", lambda holder: f"{holder}.items[0]", "int"),
            ("Chain", lambda holder: f"{holder}.next", "Chain | None"),
            ("Counter", lambda holder: f"{holder}.count", "int"),
            ("Array1D[np.float64]", lambda holder: f"{holder}[{self.expression('int', depth)}]",
             "float"),
        ]
        if self.valid:
            # What is stored into is a variable's, not an expression's.
            stores = [store for store in stores if self.names_of(store[0])]
            if not stores:
                return self.write_assign(indent, depth)
            holder_type, make, value_type = self.pick(stores)
            target = make(self.pick(self.names_of(holder_type))), value_type
        else:
            target = self.pick([(make(self.holder(holder_type, depth)), value_type)
                                for holder_type, make, value_type in stores])
        operator = self.pick(["=", "=", "+="]) if target[1] in ("int", "float") else "="
        return [f"{indent}{target[0]} {operator} {self.expression(target[1], depth)}"]

    def write_unpack(self, indent, depth):
        first, second = self.fresh_name(), self.fresh_name()
        value = self.expression('int', depth)
        self.variables[first] = self.variables[second] = "int"
        return [f"{indent}{first}, {second} = pair({value})"]

    def write_pass(self, indent, depth):
        return [indent + "pass"]

    def write_break(self, indent, depth):
        return [indent + "break"]

    def write_continue(self, indent, depth):
        return [indent + "continue"]

    def write_return(self, indent, depth):
        if self.return_type is None:
            return [indent + "return"]
        return [f"{indent}return {self.expression(self.return_type, depth)}"]

    @contextlib.contextmanager
    def branch(self, loop=False):
        """The body of a branch or a loop: names first bound there, and
        world results that a flush there delivered, are usually left behind
        with it."""
        saved, pending = dict(self.variables), dict(self.pending)
        self.loops += loop
        yield
        self.loops -= loop
        if self.valid or self.chance(0.95):
            self.variables, self.pending = saved, pending

    def nested(self, indent, depth, loop=False, first=()):
        """A body of random statements, after the lines that `first` writes."""
        with self.branch(loop):
            lines = [*(first() if callable(first) else first)]
            if not lines or depth > 0:
                lines += self.block(indent + "    ", depth - 1,
                                    self.rng.randint(1, 3 - bool(lines)))
        return lines

    def write_if(self, indent, depth):
        lines = [f"{indent}if {self.expression('bool', depth)}:", *self.nested(indent, depth)]
        while self.chance(0.3):
            lines += [f"{indent}elif {self.expression('bool', depth)}:",
                      *self.nested(indent, depth)]
        if self.chance(0.5):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def write_while(self, indent, depth):
        if self.valid:
            # A loop that ends: most conditions never change, and a run that
            # does not end is compared with nothing.
            turns = self.fresh_name()
            lines = [f"{indent}{turns} = 0",
                     f"{indent}while {self.operand('bool', depth)} and {turns} < 3:",
                     f"{indent}    {turns} += 1",
                     *self.nested(indent, depth, loop=True)]
        else:
            lines = [f"{indent}while {self.expression('bool', depth)}:",
                     *self.nested(indent, depth, loop=True)]
        if self.chance(0.2):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def loop_over(self, indent, depth, head, names):
        for name, type_name in names:
            self.variables[name] = type_name
        lines = [f"{indent}for {head}:", *self.nested(indent, depth, loop=True)]
        if self.valid:
            # After a loop that ran no iteration its variable is unbound.
            for name, _ in names:
                del self.variables[name]
        if self.chance(0.2):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def write_for_range(self, indent, depth):
        name = self.fresh_name()
        arguments = [self.expression("int", depth) for _ in range(self.rng.randint(1, 3))]
        if self.valid and len(arguments) == 3 and _constant(arguments[2]) == 0:
            arguments[2] = "1"  # a constant step of zero is refused
        return self.loop_over(indent, depth, f"{name} in range({', '.join(arguments)})",
                              [(name, "int")])

    def write_for_list(self, indent, depth):
        name = self.fresh_name()
        type_name = self.pick(["list[int]", "list[float]", "list[Point]", "list[list[int]]"])
        return self.loop_over(indent, depth,
                              f"{name} in {self.expression(type_name, depth)}",
                              [(name, type_name[len("list["):-1])])

    def write_for_enumerate(self, indent, depth):
        index, name = self.fresh_name(), self.fresh_name()
        return self.loop_over(indent, depth,
                              f"{index}, {name} in enumerate({self.expression('list[int]', depth)})",
                              [(index, "int"), (name, "int")])

    # ---- Path facts: optional objects, protocols and worlds ----------------
    #
    # The compile follows along paths which names cannot hold None and which
    # world results a flush has delivered. Guards and flushes stand here in
    # every place an expression can put them (an `if` test, either side of
    # `and`/`or`, a conditional expression, a `while` test, an assert's
    # `or`), and what rests on them follows: `implements`, the methods of
    # the optional class (one reads no field, one is static, one a class
    # method), a narrowing assignment, a read of a world result. With
    # `valid`, what rests on a fact stands only where the fact holds on every
    # path; otherwise anywhere.

    def receiver(self, depth):
        """What a method of the optional class is called on: mostly a
        variable or parameter that may hold None."""
        names = self.names_of("Machine | None") + self.names_of("Machine")
        if names and self.chance(0.8):
            return self.pick(names)
        if self.valid:
            return f"spare({self.expression('int', depth)})"
        return self.operand(self.pick(["Machine | None", "Machine"]), depth)

    def optional(self, indent, depth):
        """A name that may hold None, and the lines that bind it when there
        is none yet: from an Int parameter mostly, so that the runs see both."""
        names = self.names_of("Machine | None")
        if names and self.chance(0.8):
            return [], self.pick(names)
        name = self.fresh_name()
        counts = [n for n in self.names_of("int") if n.startswith("p")]
        count = self.pick(counts) if counts and self.chance(0.8) else self.expression("int", depth)
        declared = ": Machine | None" if self.chance(0.5) else ""
        self.variables[name] = "Machine | None"
        return [f"{indent}{name}{declared} = spare({count})"], name

    def method_test(self, name, depth):
        """A Bool that calls a method of `name`."""
        return self.pick([
            lambda: f"{name}.ready()",
            lambda: f"{name}.constant() > {self.operand('int', depth)}",
            lambda: f"{name}.rated({self.expression('int', depth)}) == {self.operand('int', depth)}",
            lambda: f"{name}.scrap_value({self.expression('int', depth)}) < "
                    f"{self.operand('float', depth)}",
            lambda: f"{name}.repair_cost() > {self.operand('float', depth)}",
        ])()

    def method_value(self, name, depth):
        """A value that a method of `name` returns, and its type."""
        return self.pick([
            lambda: (f"{name}.scrap_value({self.expression('int', depth)})", "float"),
            lambda: (f"{name}.rated({self.expression('int', depth)})", "int"),
            lambda: (f"{name}.constant()", "int"),
            lambda: (f"{name}.repair_cost()", "float"),
            lambda: (f"{name}.age({self.expression('float', depth)})", "float"),
            lambda: (f"{name}.ready()", "bool"),
        ])()

    def guard(self, name, depth, alone=False):
        """A test of `name` for None, alone or beside a call of one of its
        methods (on either side of `and`/`or`), and whether its true and its
        false outcome tell, by the language's path facts, that `name` holds
        no None. An object's truth is its own only as a whole condition
        (`alone`); `and` and `or` take Bools."""
        call = self.method_test(name, depth)
        other = self.operand("bool", depth)
        return self.pick([
            (f"{name} is not None", True, False),
            (f"{name} is None", False, True),
            # The path facts read an object's truth, not bool() of it.
            (name, True, False) if alone else (f"bool({name})", False, False),
            (f"not {name}", False, True),
            (f"{name} is not None and {call}", True, False),
            (f"{name} is None or {call}", False, True),
            (f"{call} and {name} is not None", True, False),
            (f"{call} or {name} is None", False, True),
            (f"not ({name} is None or {call})", True, False),
            (f"{other} and {call}", False, False),
            (f"{other} or {call}", False, False),
            (f"{call} and {other}", False, False),
            (f"{call} or {other}", False, False),
        ])

    def protocol(self, type_name, present):
        """A protocol to test a value of the type against; with `valid`, for
        a type that admits None, one on which None and the class decide
        alike, unless `present` tells that no None reaches the test."""
        if not self.valid or present or not type_name.endswith(" | None"):
            return self.pick(_PROTOCOLS)
        own = _CONFORMS.get(type_name.removesuffix(" | None"), {"Anything"})
        return self.pick([protocol for protocol in _PROTOCOLS
                          if (protocol in own) == (protocol in _CONFORMS["None"])])

    def implements_test(self, indent, depth, name, type_name, present, keyword="if"):
        """`if implements(name, P):` (or `not`, or an `elif`) with its body;
        the body first uses `name` when it is of the optional class."""
        negated = "not " * self.chance(0.3)
        protocol = self.protocol(type_name, present)
        first = ()
        if type_name.startswith("Machine") and self.chance(0.5):
            first = lambda: self.use(indent + "    ", depth - 1, name, present)  # noqa: E731
        elif type_name.startswith("Machine"):
            # A method that reads a field: a body run on None shows.
            first = [f"{indent}    {name}.age({self.expression('float', depth)})"]
        return [f"{indent}{keyword} {negated}implements({name}, {protocol}):",
                *self.nested(indent, depth, first=first)]

    def use(self, indent, depth, name, present):
        """A statement whose meaning rests on whether `name` may hold None:
        an `implements` test on it, a call of one of its methods, or its
        value where no None may stand. `present` tells that the path facts
        rule None out here."""
        # The tests that None may reach are refused with `valid` unless both
        # decide alike, so otherwise they come more often.
        kinds = ["implements"] * (depth > 0) * (1 if self.valid else 3)
        kinds += ["method", "method", "statement"]
        if present or not self.valid:
            kinds.append("narrow")
        kind = self.pick(kinds)
        if kind == "implements":
            lines = self.implements_test(indent, depth, name, "Machine | None", present)
            if self.chance(0.4):
                lines += [f"{indent}else:", *self.nested(indent, depth)]
            return lines
        if kind == "statement":
            return [f"{indent}{name}.age({self.expression('float', depth)})"]
        target = self.fresh_name()
        if kind == "narrow":
            self.variables[target] = "Machine"
            return [f"{indent}{target}: Machine = {name}"]
        value, type_name = self.method_value(name, depth)
        self.variables[target] = type_name
        return [f"{indent}{target} = {value}"]

    def write_guard(self, indent, depth, then_use=False):
        """A guard on a name that may hold None in one of the places an
        expression can put it, with uses of the name where the guard rules
        None out; with `then_use`, one more use after it, where None is
        ruled out only if the guard says so on every path."""
        lines, name = self.optional(indent, depth)
        shape = self.pick(["if", "if", "early", "assign", "conditional", "while", "assert"])
        after = False
        if shape in ("if", "early"):
            test, when_true, when_false = self.guard(name, depth, alone=True)
            body = lambda: self.use(indent + "    ", depth, name, when_true)  # noqa: E731
            lines.append(f"{indent}if {test}:")
            if shape == "early":
                with self.branch():
                    lines += [*body(), *self.write_return(indent + "    ", depth)]
                after = when_false
            else:
                lines += self.nested(indent, depth, first=body)
                present = when_false
                while self.chance(0.3):
                    if self.chance(0.3):
                        lines += self.implements_test(indent, depth, name, "Machine | None",
                                                      present, keyword="elif")
                        continue
                    test, when_true, when_false = self.guard(name, depth, alone=True)
                    body = lambda: self.use(indent + "    ", depth, name,  # noqa: E731
                                            present or when_true)
                    lines += [f"{indent}elif {test}:", *self.nested(indent, depth, first=body)]
                    present = present or when_false
                if self.chance(0.5):
                    body = lambda: self.use(indent + "    ", depth, name, present)  # noqa: E731
                    lines += [f"{indent}else:", *self.nested(indent, depth, first=body)]
        elif shape == "assign":
            target = self.fresh_name()
            lines.append(f"{indent}{target} = {self.guard(name, depth)[0]}")
            self.variables[target] = "bool"
        elif shape == "conditional":
            value, type_name = self.method_value(name, depth)
            other = self.expression(type_name, depth)
            test = self.pick([f"{name} is not None", name, self.expression("bool", depth)])
            if self.chance(0.5):
                value = f"{value} if {test} else {other}"
            else:
                value = f"{other} if {test} else {value}"
            target = self.fresh_name()
            lines.append(f"{indent}{target} = {value}")
            self.variables[target] = type_name
        elif shape == "while":
            # A later operand calls a method; the count ends the loop.
            turns = self.fresh_name()
            test, when_true, _ = self.guard(name, depth)
            test, when_true = self.pick([
                (f"({test}) and {turns} < 3", when_true), (f"{turns} < 3 and ({test})", when_true),
                (f"{turns} < 3 and {self.method_test(name, depth)}", False),
            ])
            body = lambda: [f"{indent}    {turns} += 1",  # noqa: E731
                            *self.use(indent + "    ", depth, name, when_true)]
            lines += [f"{indent}{turns} = 0", f"{indent}while {test}:",
                      *self.nested(indent, depth, loop=True, first=body)]
        else:
            test, when_true, _ = self.guard(name, depth, alone=True)
            lines.append(f"{indent}assert {test}, 'must hold'")
            after = when_true
        if then_use:
            lines += self.use(indent, depth, name, after)
        return lines

    def write_implements(self, indent, depth):
        """An `implements` test on a variable or a field chain of a class."""
        subjects = [(name, type_name) for name, type_name in self.variables.items()
                    if type_name in ("Machine", "Machine | None", "Chain", "Chain | None",
                                     "Counter", "Point", "Box", "Plant")]
        subjects += [(f"{name}.origin", "Point") for name in self.names_of("Box")]
        subjects += [(f"{name}.next", "Chain | None") for name in self.names_of("Chain")]
        lines = []
        if not subjects or self.chance(0.3):
            lines, name = self.optional(indent, depth)
            subjects = [(name, "Machine | None")]
        name, type_name = self.pick(subjects)
        lines += self.implements_test(indent, depth, name, type_name, present=False)
        if self.chance(0.3):
            lines += [f"{indent}else:", *self.nested(indent, depth)]
        return lines

    def plant(self, indent, depth):
        """A world object, and the lines that make one when there is none."""
        names = self.names_of("Plant")
        if names and self.chance(0.8):
            return [], self.pick(names)
        name = self.fresh_name()
        self.variables[name] = "Plant"
        return [f"{indent}{name} = Plant({self.expression('int', depth)})"], name

    def write_world_call(self, indent, depth):
        """A call of a world method, its result bound to a fresh variable
        that is delivered at the next flush, or dropped."""
        lines, plant = self.plant(indent, depth)
        method, type_name = self.pick([("step", "int"), ("step", "int"), ("level", "float")])
        call = f"{plant}.{method}({self.expression('int', depth) if method == 'step' else ''})"
        if self.chance(0.2):
            return [*lines, indent + call]
        name = self.fresh_name()
        self.pending[name] = self.results[name] = type_name
        if not self.valid and self.chance(0.3):
            self.variables[name] = type_name
        return [*lines, f"{indent}{name} = {call}"]

    def deliver(self):
        self.variables.update(self.pending)
        self.pending.clear()

    def read_result(self, indent, depth):
        """A read of a world result that the writer takes as delivered."""
        readable = [name for name in self.results if name in self.variables]
        if not readable:
            return []
        name = self.pick(readable)
        type_name = self.variables[name]
        value = f"{name} + {self.operand(type_name, depth)}"
        target = self.fresh_name()
        self.variables[target] = type_name
        return [f"{indent}{target} = {value}"]

    def write_story(self, indent, depth):
        """A fact learned and then relied on: a guard and a use of its name,
        or a world call, a flush and a read of the result."""
        if self.chance(0.5):
            return self.write_guard(indent, depth, then_use=True)
        lines = self.write_world_call(indent, depth)
        lines += self.write_flush(indent, depth)
        return lines + self.read_result(indent, depth)

    def write_flush(self, indent, depth):
        """`sync_worlds()`, or a helper that flushes on every path by which
        it returns (`end_of_period()`) or on some (`settle(k)`), as a
        statement or in a condition or an expression. What it delivers is
        read after it: with `valid` only where every path passed a flush."""
        every = "end_of_period()"
        helper = self.pick([every, every, f"settle({self.expression('int', depth)})"])
        other = self.operand("bool", depth)
        flushes = helper == every
        shape = self.pick(["sync", "statement", "if", "if", "assign", "conditional", "while",
                           "assert"])
        if shape == "sync":
            lines, everywhere = [f"{indent}sync_worlds()"], True
        elif shape == "statement":
            lines, everywhere = [indent + helper], flushes
        elif shape == "assign":
            target = self.fresh_name()
            value, everywhere = self.pick([
                (f"{helper} and {other}", flushes), (f"{helper} or {other}", flushes),
                (f"{other} and {helper}", False), (f"{other} or {helper}", False),
            ])
            lines = [f"{indent}{target} = {value}"]
            self.variables[target] = "bool"
        elif shape == "conditional":
            target = self.fresh_name()
            value, everywhere = self.pick([
                (f"{helper} if {other} else {self.operand('bool', depth)}", False),
                (f"{self.operand('bool', depth)} if {other} else {helper}", False),
                (f"{other} if {helper} else {self.operand('bool', depth)}", flushes),
            ])
            lines = [f"{indent}{target} = {value}"]
            self.variables[target] = "bool"
        elif shape == "assert":
            test, everywhere = self.pick([(f"{other} or {helper}", False),
                                          (f"{helper} or {other}", flushes)])
            lines = [f"{indent}assert {test}, 'must hold'"]
        else:
            test, everywhere = self.pick([
                (f"{helper} and {other}", flushes), (f"{other} and {helper}", False),
                (f"{other} or {helper}", False), (f"{helper} or {other}", flushes),
            ])
            loop = shape == "while"
            turns = self.fresh_name()

            def body():
                if everywhere or not self.valid:
                    self.deliver()
                return ([f"{indent}    {turns} += 1"] * loop
                        + self.read_result(indent + "    ", depth))

            header = f"{indent}{shape} {f'({test}) and {turns} < 3' if loop else test}:"
            lines = [f"{indent}{turns} = 0"] * loop
            if not loop and self.chance(0.4):
                # A branch that returns: what follows is reached only where
                # the test ran no further than it had to for a false outcome.
                with self.branch():
                    lines += [header, *body(), *self.write_return(indent + "    ", depth)]
            else:
                lines += [header, *self.nested(indent, depth, loop=loop, first=body)]
        if everywhere or not self.valid:
            self.deliver()
        return lines

    def write_refused(self, indent, depth):
        return [indent + line for line in self.pick([
            ["del WEIGHTS"],
            ["global LIMIT"],
            ["import os"],
            ["try:", "    pass", "except Exception:", "    pass"],
            ["with open('x') as handle:", "    pass"],
            ["raise ValueError('no')"],
            ["def inner() -> int:", "    return 1"],
            ["class Inner:", "    pass"],
            ["a = b = 1"],
            ["(a, b), c = pair(1), 2"],
            ["x: int"],
            ["match LIMIT:", "    case 1:", "        pass"],
            ["for a, b in [[1, 2]]:", "    pass"],
            ["while True:", "    pass"],
            ["for i in range(3):", "    pass", "else:", "    return"],
            ["WEIGHTS[0:1] = [1]"],
            ["async def g() -> None:", "    pass"],
            ["type Alias = int"],
        ])]


def _constant(text):
    """The value of an expression of literals alone (`-(0)`), else None."""
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return None


def random_model(rng, valid=False):
    """The source of one module: the prelude and a random function `f`. With
    `valid`, the function holds only what the language accepts (no mistake on
    purpose, no construct it refuses, a return at the end), so that nearly
    every one compiles and runs both ways."""
    writer = _Writer(rng, depth_budget=rng.randint(1, 4), valid=valid)
    parameters = []
    for index in range(rng.randint(0, 4)):
        # A parameter that may hold None, more often than its share.
        name, type_name = f"p{index}", rng.choice(TYPES + ["Machine | None"] * 3)
        writer.variables[name] = type_name
        default = ""
        if valid:
            pass
        elif type_name in SCALARS and rng.random() < 0.2:
            default = " = " + writer.leaf(type_name)
        elif default == "" and parameters and parameters[-1].count("=") and rng.random() < 0.9:
            default = " = " + writer.leaf(type_name)
        parameters.append(f"{name}: {type_name}{default}")
    writer.return_type = rng.choice([None, None, *TYPES])
    returns = "None" if writer.return_type is None else writer.return_type
    if not valid and rng.random() < 0.05:
        returns = rng.choice(["tuple[int, float]", "dict[int, int]", "str", "list", "'Point'"])
    body = writer.block("    ", writer.depth_budget, rng.randint(1, 6))
    if writer.return_type is not None and (valid or rng.random() < 0.8):
        body += writer.write_return("    ", 2)
    header = f"def f({', '.join(parameters)}) -> {returns}:"
    return PRELUDE + "\n".join([header, *body]) + "\n"


# ---- The shapes of path facts that a function holds --------------------------

_NO_FIELD, _STATIC, _CLASS = "constant", "scrap_value", "rated"
_METHODS = {"ready", "repair_cost", "age", _NO_FIELD, _STATIC, _CLASS}
_FLUSHES = {"end_of_period", "settle"}


def _calls(node, names, method=False):
    """Whether `node` holds a call of one of `names` (methods, with `method`)."""
    return any(isinstance(call, ast.Call) and (
        isinstance(call.func, ast.Attribute) and method and call.func.attr in names
        or isinstance(call.func, ast.Name) and not method and call.func.id in names)
        for call in ast.walk(node))


def _guards(node):
    """Whether `node` holds a test `x is None` or `x is not None`."""
    return any(isinstance(test, ast.Compare) and isinstance(test.ops[0], (ast.Is, ast.IsNot))
               and isinstance(test.comparators[0], ast.Constant)
               and test.comparators[0].value is None for test in ast.walk(node))


def _later_operands(node):
    """The operands of every `and`/`or` in `node` after its first."""
    return [value for boolean in ast.walk(node) if isinstance(boolean, ast.BoolOp)
            for value in boolean.values[1:]]


def _implements(test):
    if isinstance(test, ast.UnaryOp) and isinstance(test.op, ast.Not):
        test = test.operand
    return isinstance(test, ast.Call) and isinstance(test.func, ast.Name) and (
        test.func.id == "implements")


def shapes(source):
    """The shapes of path facts that `f` of the module `source` holds: the
    places of guards of a value that may be None and of calls of its class's
    methods, of `implements` tests, of world calls and of flushes. The
    property's fixed stretch of seeds must reach them all (`SHAPES`)."""
    node = _function_node(source)
    found = set()
    for part in ast.walk(node):
        if isinstance(part, ast.If):
            if _guards(part.test):
                found.add("a guard in an if test")
            if _implements(part.test):
                found.add("implements under not" if isinstance(part.test, ast.UnaryOp)
                          else "implements as an if test")
            if _calls(part.test, _FLUSHES):
                found.add("a flush in an if test")
        elif isinstance(part, ast.BoolOp):
            if _guards(part) and _calls(part, _METHODS, method=True):
                found.add("a guard and a method call in and/or")
            if any(_calls(value, _METHODS, method=True) for value in part.values[1:]):
                found.add("a method call in a later operand of and/or")
            if any(_calls(value, _FLUSHES) for value in part.values[1:]):
                found.add("a flush in a later operand of and/or")
        elif isinstance(part, ast.IfExp):
            if _calls(part.body, _METHODS, True) or _calls(part.orelse, _METHODS, True):
                found.add("a method call in an arm of a conditional expression")
            if _calls(part.body, _FLUSHES) or _calls(part.orelse, _FLUSHES):
                found.add("a flush in an arm of a conditional expression")
        elif isinstance(part, ast.While):
            if any(_calls(value, _METHODS, True) for value in _later_operands(part.test)):
                found.add("a method call in a later operand of a while test")
            if _calls(part.test, _FLUSHES):
                found.add("a flush in a while test")
        elif isinstance(part, ast.Assert) and isinstance(part.test, ast.BoolOp) and isinstance(
                part.test.op, ast.Or):
            if _calls(part.test, _METHODS, method=True):
                found.add("a method call in an assert's or")
            if _calls(part.test, _FLUSHES):
                found.add("a flush in an assert's or")
        elif isinstance(part, ast.Expr) and isinstance(part.value, ast.Call) and isinstance(
                part.value.func, ast.Name) and part.value.func.id in {"sync_worlds", *_FLUSHES}:
            found.add("a flush as a statement")
        elif isinstance(part, ast.Assign) and _calls(part.value, {"step", "level"}, True):
            found.add("a world call")
        elif isinstance(part, ast.Call) and isinstance(part.func, ast.Attribute):
            found.add({_NO_FIELD: "a method that reads no field", _STATIC: "a static method",
                       _CLASS: "a class method"}.get(part.func.attr))
        elif isinstance(part, ast.arg) and ast.unparse(part.annotation) == "Machine | None":
            found.add("a parameter that may be None")
    found.discard(None)
    return found


SHAPES = {
    "a parameter that may be None", "a guard in an if test",
    "a guard and a method call in and/or", "a method call in a later operand of and/or",
    "a method call in an arm of a conditional expression",
    "a method call in a later operand of a while test", "a method call in an assert's or",
    "implements as an if test", "implements under not", "a method that reads no field",
    "a static method", "a class method", "a world call", "a flush as a statement",
    "a flush in an if test", "a flush in a later operand of and/or",
    "a flush in an arm of a conditional expression", "a flush in a while test",
    "a flush in an assert's or",
}


def host_accepts(source):
    """Whether the host compiles the module and runs its top level."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SyntaxWarning)
            with model_module(source):
                pass
    except Exception:  # noqa: BLE001 - whatever the host refuses is not compiled
        return False
    return True


def _carries_location(error):
    """A function's line, or for an error of a class the class's."""
    texts = [str(error), *getattr(error, "__notes__", ())]
    return any(text.startswith(("In function", "In dataclass")) for text in texts)


@dataclasses.dataclass
class Verdict:
    """What `check` found. `fault` describes what broke the contract (None
    when nothing did); `prescribed` names each difference from plain Python
    that the language prescribes and that was therefore not counted, with the
    call that showed it; `uncompared` names the calls that were not compared
    and why (a run too long for the reference engine); `refusal` is the
    message of a refusal that kept the contract; `compiled` says that the
    compile succeeded; `kind` is the first line of the fault without the
    call that showed it, to tell faults apart."""

    fault: str | None = None
    prescribed: list = dataclasses.field(default_factory=list)
    uncompared: list = dataclasses.field(default_factory=list)
    # The message of the located error with which the compiler refused.
    refusal: str | None = None
    compiled: bool = False
    kind: str | None = None

    def fail(self, fault, call=None):
        self.fault = fault if call is None else f"{call}: {fault}"
        self.kind = fault.splitlines()[0]
        return self


def check(source, names=("f",), runs=0, argument_seed=None):
    """Compiles `f` (the functions `names`; all the module's when empty),
    lists every compiled function and builds the data model, and runs `f` on
    `runs` argument sets both ways (`compare_runs`; the arguments drawn from
    `argument_seed`, by default the source). The contract holds when that
    succeeds and the runs agree, or when the compiler refuses with a located
    value, type or not-implemented error that is no internal error."""
    text = textwrap.dedent(source).lstrip("\n")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SyntaxWarning)
            with model_module(text) as module:
                model = Model(module, roots=names or None, max_steps=STEPS)
        program = model.program
        for name in program.compiled_functions():
            program.format_instructions(name)
            program.format_metadata(name)
    except (ValueError, TypeError, NotImplementedError) as error:
        message = "\n".join([str(error), *getattr(error, "__notes__", ())])
        if "Internal error" in message:
            return Verdict().fail(f"internal error: {type(error).__name__}: {message}")
        if not _carries_location(error):
            return Verdict().fail(f"unlocated {type(error).__name__}: {message}")
        return Verdict(refusal=message)
    except Exception as error:  # noqa: BLE001 - any other kind is the fault looked for
        return Verdict().fail(f"{type(error).__name__}: {error}")
    verdict = Verdict(compiled=True)
    if runs:
        compare_runs(model, text, runs, verdict, text if argument_seed is None else argument_seed)
    return verdict


# ---- Running `f` both ways ---------------------------------------------------

# The work the reference engine may do for one call (`executing.StepLimit`),
# and the lines plain Python may run in the model's own functions.
STEPS = 20_000

# The differences from plain Python that the language prescribes.
PRINT = "print does not evaluate its arguments"
INT_POWER = "Int ** Int stays Int"
FLOAT_POWER = "Float ** Float stays Float"
LOOP_VARIABLE = "a loop variable after a loop that ran no iteration"


def _argument(type_name, rng, module, run=0):
    """A value of one of TYPES, made with the model's own classes. A type that
    admits None gives None on the first run and a value on the second, so
    that both are run; later runs choose."""
    def ints():
        return [rng.choice([0, 1, 2, -3, 7]) for _ in range(rng.randint(0, 3))]

    def number():
        return rng.choice([0.0, 1.5, -2.25, 10.0, 1e300])

    def point():
        return module.Point(number(), number())

    def chain():
        return module.Chain(rng.choice([0, 1, 5]), rng.choice([None, module.Chain(2)]))

    def machine():
        return module.Machine(rng.choice([0.0, 0.5, 1.5, -2.25]), rng.choice([0, 1, 4]))

    def optional(make):
        none = run == 0 if run < 2 else rng.random() < 0.5
        return None if none else make()

    return {
        "int": lambda: rng.choice([0, 1, 2, -3, 7, 10, 100]),
        "float": number,
        "bool": lambda: rng.choice([True, False]),
        "list[int]": ints,
        "list[float]": lambda: [number() for _ in range(rng.randint(0, 3))],
        "list[list[int]]": lambda: [ints() for _ in range(rng.randint(0, 2))],
        "Point": point,
        "Box": lambda: module.Box(ints(), point(), rng.choice(list(module.Color)),
                                  rng.choice([0, 3])),
        "Color": lambda: rng.choice(list(module.Color)),
        "Chain": chain,
        "Chain | None": lambda: optional(chain),
        "list[Point]": lambda: [point() for _ in range(rng.randint(0, 2))],
        "Counter": lambda: module.Counter(rng.choice([0, 4]), ints()),
        "Generator": lambda: module.default_rng(rng.randrange(100)),
        "Array1D[np.float64]": lambda: numpy.array([number() for _ in range(rng.randint(1, 4))]),
        "Machine": machine,
        "Machine | None": lambda: optional(machine),
        "Plant": lambda: module.Plant(rng.choice([0, 1, 7])),
    }[type_name]()


def _function_node(text, name="f"):
    return next(node for node in ast.parse(text).body
                if isinstance(node, ast.FunctionDef) and node.name == name)


def compare_runs(model, text, runs, verdict, argument_seed):
    """Runs `f` of the compiled `model` (of the module `text`) on `runs`
    argument sets made from a generator seeded by `argument_seed`, as plain
    Python and on the reference engine, and adds to `verdict` the first
    difference that is a fault, the prescribed differences met and the calls
    left uncompared."""
    node = _function_node(text)
    types = [ast.unparse(argument.annotation) for argument in node.args.args]
    rng = random.Random(argument_seed)
    module = model.module
    for run in range(runs if types else 1):
        args = tuple(_argument(type_name, rng, module, run) for type_name in types)
        what = f"f{args!r}"
        outcome = _compare(model, node, args)
        if outcome is None:
            continue
        kind, detail = outcome
        if kind == "fault":
            verdict.fail(detail, call=what)
            return
        getattr(verdict, kind).append(f"{detail}: {what}")


def _compare(model, node, args):
    """None when the two runs of `f` on `args` agree; else ("prescribed",
    name), ("uncompared", why) or ("fault", what differs)."""
    signature = model.signature("f")
    compiled_args = copy.deepcopy(args)
    try:
        compiled, compiled_args = model.run_compiled("f", list(compiled_args))
    except StepLimit as limit:
        return "uncompared", str(limit)
    except CompilerFault as fault:
        compiled = Outcome(error=fault)
    except NotImplementedError as missing:
        return "fault", str(missing)
    python_args = copy.deepcopy(args)
    python = _run_python(model.module.f, python_args)
    if python is None:
        return "fault", f"plain Python runs past {STEPS} lines, the compiled run ends"
    if isinstance(compiled.error, RecursionError) and not isinstance(python.error,
                                                                       RecursionError):
        # The reference engine runs one call on several frames of the host.
        return "uncompared", "calls nested deeper than the reference engine runs them"
    try:
        if isinstance(compiled.error, CompilerFault):
            raise AssertionError(f"the compiled run breaks an invariant: {compiled.error}")
        assert_agree(model.engine, signature, (python, python_args),
                     (compiled, compiled_args), "f")
    except Exception as difference:  # noqa: BLE001 - a value of no declared type differs too
        rule = _prescribed_rule(model, node, args, python, compiled, signature)
        if rule is not None:
            return "prescribed", rule
        return "fault", (f"{difference}\n  plain Python: {_shown(python)}\n"
                         f"  compiled:     {_shown(compiled)}")
    return None


def _shown(outcome):
    return repr(outcome.error) if outcome.error is not None else repr(outcome.value)


class _TooLong(BaseException):
    """Plain Python ran past its budget of lines."""


def _run_python(function, args):
    """Plain Python's outcome of `function` on `args`, with what it prints
    dropped and its warnings silenced; None when it runs past STEPS lines of
    the functions of its module."""
    lines = 0
    model_globals = function.__globals__

    def trace_line(frame, event, arg):
        nonlocal lines
        lines += 1
        if lines > STEPS:
            raise _TooLong
        return trace_line

    def trace_call(frame, event, arg):
        return trace_line if frame.f_globals is model_globals else None

    previous = sys.gettrace()
    sys.settrace(trace_call)
    try:
        with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
            warnings.simplefilter("ignore")
            return outcome_of(lambda: function(*args))
    except _TooLong:
        return None
    finally:
        sys.settrace(previous)


def _prescribed_rule(model, node, args, python, compiled, signature):
    """The prescribed difference that explains why the runs differ, or None."""
    if isinstance(compiled.error, NotRepresentable):
        return FLOAT_POWER if str(compiled.error).endswith("no Float") else INT_POWER
    unbound = re.search(r"local variable '(\w+)'", str(python.error or ""))
    if isinstance(python.error, UnboundLocalError) and unbound and unbound[1] in {
            target.id for loop in ast.walk(node) if isinstance(loop, ast.For)
            for target in ast.walk(loop.target) if isinstance(target, ast.Name)}:
        return LOOP_VARIABLE
    if any(isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
           and call.func.id == "print" and (call.args or call.keywords) for call in ast.walk(node)):
        # Plain Python again, with the arguments of print left out: `f` made
        # afresh beside the model's own functions and classes.
        silent = copy.deepcopy(node)
        for call in ast.walk(silent):
            if (isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
                    and call.func.id == "print"):
                call.args, call.keywords = [], []
        namespace = dict(vars(model.module))
        exec(compile(ast.Module([silent], []), "<f without print arguments>", "exec"), namespace)
        python_args = copy.deepcopy(args)
        silent_python = _run_python(namespace["f"], python_args)
        if silent_python is None:
            return None
        compiled_args = copy.deepcopy(args)
        try:
            compiled, compiled_args = model.run_compiled("f", list(compiled_args))
            assert_agree(model.engine, signature, (silent_python, python_args),
                         (compiled, compiled_args), "f")
        except Exception:  # noqa: BLE001 - any difference left is not print's
            return None
        return PRINT
    return None


# ---- Mutants of the example models -------------------------------------------

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

_OPERATORS = [ast.Add, ast.Sub, ast.Mult, ast.Div, ast.FloorDiv, ast.Mod, ast.Pow, ast.BitOr]
_COMPARISONS = [ast.Lt, ast.LtE, ast.Gt, ast.GtE, ast.Eq, ast.NotEq, ast.Is, ast.IsNot, ast.In,
                ast.NotIn]
_CONSTANTS = [0, 1, -1, 2.5, 0.0, True, False, None, "text", 10**20]


def _mutate_once(tree, rng):
    """Changes one randomly chosen place of the tree in place, keeping it a
    tree that the host can print as source."""
    nodes = list(ast.walk(tree))
    names = sorted({n.id for n in nodes if isinstance(n, ast.Name)})
    attributes = sorted({n.attr for n in nodes if isinstance(n, ast.Attribute)})
    node = rng.choice(nodes)
    if isinstance(node, ast.Constant) and not isinstance(node.value, str):
        node.value = rng.choice(_CONSTANTS)
    elif isinstance(node, ast.BinOp):
        node.op = rng.choice(_OPERATORS)()
    elif isinstance(node, ast.Compare):
        node.ops = [rng.choice(_COMPARISONS)() for _ in node.ops]
    elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and names:
        node.id = rng.choice(names)
    elif isinstance(node, ast.Attribute) and attributes:
        node.attr = rng.choice(attributes)
    elif isinstance(node, ast.BoolOp):
        node.op = rng.choice([ast.And, ast.Or])()
    elif isinstance(node, ast.Call) and node.args:
        if rng.random() < 0.5:
            node.args.pop(rng.randrange(len(node.args)))
        else:
            node.args.append(rng.choice(node.args))
    else:
        bodies = [n for n in nodes if isinstance(getattr(n, "body", None), list)
                  and len(n.body) > 1 and not isinstance(n, ast.Module)]
        if bodies:
            body = rng.choice(bodies).body
            index = rng.randrange(len(body))
            if rng.random() < 0.5:
                body.pop(index)
            else:
                body.insert(rng.randrange(len(body)), body[index])


def random_mutant(rng):
    """The source of one of the example models with a few random changes (a
    constant, an operator, a name, an argument, a statement)."""
    path = rng.choice(sorted(EXAMPLES.glob("*.py")))
    tree = ast.parse(path.read_text())
    tree.body = [node for node in tree.body
                 if not (isinstance(node, ast.If) and "__main__" in ast.unparse(node.test))]
    for _ in range(rng.randint(1, 3)):
        _mutate_once(tree, rng)
    return ast.unparse(tree) + "\n"

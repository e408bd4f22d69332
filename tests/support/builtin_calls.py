"""Compiles functions that call built-ins, after a model module that imports
every built-in and defines the classes and enums they are called on, and
reads back the built-in calls that come out."""

import textwrap

from .compiling import Program

MODEL = """
import enum
import heapq
import math
import time
from dataclasses import dataclass, field
from math import floor as fl
from typing import Final
import numpy as np
from numpy.typing import NDArray
from tarnivex.modelling import (
    Array1D, Array2D, ConstArray1D, ConstList, Generator, clone, clone_into, combine_seeds, const_dataclass,
    hash_mix, hash_mix_float, monotonic, reseed,
)
from tarnivex.interpreter.eq_guard import eq_guard_enter, eq_guard_leave

class Color(enum.Enum):
    RED = 1
    GREEN = 2

@dataclass(order=True)
class Job:
    priority: int
    seq: int

@dataclass
class Pt:
    x: float
    y: float = 0.0

@dataclass
class Other:
    x: float

@const_dataclass
class Frozen:
    v: int

@dataclass
class Pinned:
    id: Final[int]
    v: int

@dataclass
class Bag:
    items: list[int] = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.items)

def nothing(a: int):
    pass

def two(a: int) -> tuple[int, int]:
    return a, a
"""

# The parameters that the tests' bodies read, by name.
PARAMS = (
    "x: float, n: int, b: bool, xs: list[int], fs: list[float], bs: list[bool], "
    "ps: list[Pt], jobs: list[Job], grid: list[list[int]], p: Pt, q: Pt, job: Job, "
    "c: Color, rng: Generator, np_rng: np.random.Generator, a: NDArray[np.float64]"
)


def compile_f(body, signature=PARAMS, returns="", model=MODEL, program=None, name="f"):
    """Compiles `def f(<signature>)<returns>:` with `body` after the model,
    through the program driver; a program takes one function of a name."""
    source = (textwrap.dedent(model) + f"\ndef {name}({signature}){returns}:\n"
              + textwrap.indent(textwrap.dedent(body).strip() + "\n", "    "))
    program = program or Program()
    return program, program.compile(source, entry=name)


def records(compiled):
    return [record for _, block in compiled.listing() for record in block]


def builtin_calls(program, compiled):
    """(native name, argument temporaries, result types) of every CALL_BI."""
    strings = program.const_registry.string_constants
    return [(strings[r["builtin_method_name_index"]], r["arg_temps"],
             [compiled.temp_types[t] for t in r["result_temps"]])
            for r in records(compiled) if r["op"] == "CALL_BI"]


def only_call(program, compiled):
    """The one CALL_BI: (native name, argument temporaries, result type)."""
    (name, args, (result,)), = builtin_calls(program, compiled)
    return name, args, result


def runtime(type_info):
    """A type record in short: its runtime type and list level ("Int",
    "list[Float]")."""
    text = type_info["eo_runtime_type"]
    for _ in range(type_info.get("list_level", 0)):
        text = f"list[{text}]"
    return text

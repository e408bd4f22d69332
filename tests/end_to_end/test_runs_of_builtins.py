"""Reference runs of the built-in functions: casts, the enum constructor, math,
list reductions and methods, sorts and heaps, and objects and enums through
the built-ins (random choice, heaps of objects, clones, hashes)."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.run_inputs import float_lists, floats, int_lists, ints, small_ints


# ---- Built-in functions, casts and list methods -----------------------------------------

BUILTINS = """
import heapq
import math
from dataclasses import dataclass
from enum import Enum


class Level(Enum):
    LOW = 1
    MID = 2
    HIGH = 3


def casts(x: float, n: int, flag: bool, xs: list[int]) -> list[float]:
    return [float(int(x)), float(n), float(flag), float(bool(x)), float(bool(xs)),
            float(int(flag)), float(bool(n)), int(x) / 3]


def level_of(n: int) -> int:
    level = Level(n)
    if level == Level.HIGH:
        return 30
    return level.value


def math_calls(x: float, n: int) -> list[float]:
    return [math.sqrt(abs(x)), math.exp(min(x, 50.0)), math.floor(x), math.ceil(x), abs(n),
            round(x), round(n), math.isnan(x), math.isfinite(x), math.sin(x), math.cos(n),
            math.log(abs(x) + 1.0), math.log10(abs(n) + 1), abs(-x), math.tan(x)]


def reductions(xs: list[int], ys: list[float], flags: list[bool]) -> list[float]:
    total = 0.0
    if len(xs) > 0:
        total = min(xs) + max(xs) * 2.0
    if len(ys) > 0:
        total += min(ys) - max(ys)
    return [total, sum(xs), sum(ys), sum(flags), any(flags), all(flags), any(xs), all(ys),
            min(3, len(xs), 1.5), max(True, False), max(len(ys), 2, -len(flags))]


def list_methods(xs: list[int], n: int) -> list[int]:
    ys = xs.copy()
    ys.append(n)
    ys.sort()
    ys.extend(xs)
    last = 0
    if len(ys) > 3:
        last = ys.pop()
    zs = sorted(ys)
    zs.extend([last, len(zs)])
    if n > 3:
        ys.clear()
    return zs + ys


def heap_order(xs: list[float]) -> list[float]:
    heap = xs.copy()
    heapq.heapify(heap)
    heapq.heappush(heap, 0.5)
    out: list[float] = []
    while len(heap) > 0:
        out.append(heapq.heappop(heap))
    return out


def nested_sort(rows: list[list[int]]) -> list[list[int]]:
    rows.sort()
    return sorted(rows)
"""


@given(x=floats | st.sampled_from([float("nan"), float("inf"), 2.5, -3.5]), n=ints,
       flag=st.booleans(), xs=int_lists)
def test_casts(models, x, n, flag, xs):
    # int() of NaN or an infinity fails both ways.
    models.load(BUILTINS).check("casts", x, n, flag, xs)


@pytest.mark.parametrize("n", [0, 1, 2, 3, 4, -1])
def test_enum_constructor(models, n):
    # A value that is no member's fails both ways.
    models.load(BUILTINS).check("level_of", n)


@given(x=floats, n=ints)
def test_math_built_ins(models, x, n):
    models.load(BUILTINS).check("math_calls", x, n)


@given(xs=int_lists, ys=float_lists, flags=st.lists(st.booleans(), max_size=5))
def test_list_reductions(models, xs, ys, flags):
    models.load(BUILTINS).check("reductions", xs, ys, flags)


@given(xs=int_lists, n=small_ints)
def test_list_methods_and_sorted(models, xs, n):
    models.load(BUILTINS).check("list_methods", xs, n)


@given(xs=float_lists, rows=st.lists(st.lists(small_ints, max_size=3), max_size=5))
def test_heaps_and_nested_sorts(models, xs, rows):
    model = models.load(BUILTINS)
    model.check("heap_order", xs)
    model.check("nested_sort", rows)


# ---- Objects and enums through the built-ins --------------------------------------------

OBJECT_BUILTINS = """
import heapq
from dataclasses import dataclass, field
from enum import Enum

from tarnivex.modelling import (clone, clone_into, combine_seeds, const_dataclass, deep_hash,
                                default_rng, hash_mix, hash_mix_float)


class Color(Enum):
    RED = 1
    GREEN = 2
    BLUE = 3


@dataclass(order=True)
class Task:
    prio: int
    size: int = field(default=0, compare=False)


@const_dataclass
class Spec:
    k: int


@dataclass
class Node:
    spec: Spec
    vals: list[int]
    tasks: list[Task]


def colors(cs: list[Color], seed: int) -> list[int]:
    rng = default_rng(seed)
    out = [rng.choice(cs).value]
    for c in cs:
        if c == Color.GREEN:
            out.append(2)
        elif c != Color.RED:
            out.append(c.value * 10)
    return out


def heap_tasks(ts: list[Task]) -> list[int]:
    h = ts.copy()
    heapq.heapify(h)
    heapq.heappush(h, Task(2, 9))
    out: list[int] = []
    while len(h) > 0:
        t = heapq.heappop(h)
        out.append(t.prio * 100 + t.size)
    out.append(len(sorted(ts)))
    return out


def cloning(n: Node, m: Node) -> bool:
    c = clone(n)
    c.vals.append(5)
    if len(c.tasks) > 0:
        c.tasks[0].prio += 1
    clone_into(n, m)
    return c.spec is n.spec


def hashing(n: Node, grid: list[list[float]], seed: int) -> list[int]:
    return [deep_hash(n), deep_hash(grid), hash_mix(seed, 4), hash_mix_float(1, 2.5),
            combine_seeds(True, seed, 3, 4, 5)]
"""

tasks = st.lists(st.builds(lambda p, s: (p, s), st.integers(0, 3), st.integers(0, 3)),
                 max_size=4)


@given(cs=st.lists(st.integers(1, 3), min_size=1, max_size=4), seed=st.integers(0, 99),
       ts=tasks, vals=int_lists, other=tasks)
def test_objects_and_enums_through_the_built_ins(models, cs, seed, ts, vals, other):
    # A clone shares the const Spec and copies the rest.
    model = models.load(OBJECT_BUILTINS)
    m = model.module
    model.check("colors", [m.Color(c) for c in cs], seed)
    model.check("heap_tasks", [m.Task(*t) for t in ts])

    def node(specs):
        return m.Node(m.Spec(len(specs)), list(vals), [m.Task(*t) for t in specs])

    model.check("cloning", node(ts), node(other))
    model.check("hashing", node(ts), [[float(v), -0.0] for v in vals], seed)

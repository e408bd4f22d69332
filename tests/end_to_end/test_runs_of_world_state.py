"""Reference runs of world state while a world call is pending: a look into
what the call holds, by any route (a helper that reads or dispatches, an
ordering, generated equality and hashing, a copy, an array that shares the
memory, a value read out of a world object's field), is refused at the
user's line; the look-alikes that read after the flush, or read nothing the
call holds, compile and agree with plain Python on the strict engine."""

import re

import pytest

from support.messages import assert_refused_at, first_line, message_of
from support.note_code import gives_code, paste


PLANTS = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import (Array2D, ConstList, clone, deep_hash, separate_world_class,
                                sync_worlds)


@dataclass
class Store:
    buf: NDArray[np.float64]


@dataclass
class Grid:
    x: int


@separate_world_class
@dataclass(order=True)
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n

    def take(self, other: "Plant") -> int:
        self.n += other.n
        return self.n

    def fill_row(self, r: NDArray[np.float64], v: float) -> None:
        r[0] = v

    def fill_grid(self, g: Array2D[np.float64], v: float) -> None:
        g[0, 1] = v

    def total(self, bufs: ConstList[NDArray[np.float64]]) -> float:
        return bufs[0][0] + self.n

    def absorb(self, a: NDArray[np.float64], f: float) -> float:
        a[0] *= f
        return a[0] + a[1]


@separate_world_class
@dataclass
class Tank:
    state: Store

    def bump(self, v: float) -> None:
        self.state.buf[0] += v


@separate_world_class
@dataclass
class Planner:
    grid: Grid

    def plan(self) -> None:
        self.grid.x += 5


@separate_world_class
@dataclass
class Crate:
    items: list[int]

    def add(self, k: int) -> None:
        self.items.append(k)


@dataclass
class Holder:
    p: Plant


def kick(w: Plant, k: int) -> None:
    w.step(k)


def level_of(w: Plant) -> int:
    return w.n


def next_period(w: Plant) -> None:
    sync_worlds()
    w.step(10)


def end_of_day() -> None:
    sync_worlds()


def grid_x(g: Grid) -> int:
    return g.x


def same_grid(g: Grid) -> Grid:
    return g


def either_grid(a: Grid, b: Grid, k: int) -> Grid:
    if k > 0:
        return a
    return b


def grid_and(g: Grid, k: int) -> tuple[Grid, int]:
    return (g, k)


def grid_of(o: Grid | None) -> Grid:
    if o is None:
        return Grid(0)
    return o


def copy_of_grid(g: Grid) -> Grid:
    return Grid(g.x)
"""

# ---- Refused where the look is -----------------------------------------------------------

ROUTES = PLANTS + """

def helper_reads(x: int) -> int:
    w = Plant(1)
    w.step(x)
    v = level_of(w)
    sync_worlds()
    return v


def helper_dispatches(x: int) -> int:
    w = Plant(1)
    kick(w, x)
    v = w.n
    sync_worlds()
    return v


def flush_then_dispatch(x: int) -> int:
    w = Plant(1)
    w.step(x)
    next_period(w)
    v = w.n
    sync_worlds()
    return v


def after_a_loop(x: int) -> int:
    w = Plant(1)
    for i in range(x):
        w.step(i)
    v = w.n
    sync_worlds()
    return v


def in_the_next_round(x: int) -> int:
    w = Plant(1)
    v = 0
    for i in range(3):
        v += w.n
        w.step(i + x)
    sync_worlds()
    return v


def sorted_plants(x: int) -> int:
    a = Plant(5)
    b = Plant(4)
    b.step(x)
    order = sorted([a, b])
    sync_worlds()
    return order[0].n


def sorted_in_place(x: int) -> int:
    ws = [Plant(5), Plant(4)]
    ws[1].step(x)
    ws.sort()
    sync_worlds()
    return ws[0].n


def less_than(x: int) -> bool:
    a = Plant(5)
    b = Plant(4)
    b.step(x)
    r = a < b
    sync_worlds()
    return r


def equal(x: int) -> bool:
    w = Plant(1)
    w.step(x)
    e = w == Plant(1 + x)
    sync_worlds()
    return e


def unequal(x: int) -> bool:
    w = Plant(1)
    w.step(x)
    e = w != Plant(1 + x)
    sync_worlds()
    return e


def equal_lists(x: int) -> bool:
    w = Plant(1)
    w.step(x)
    e = [w] == [Plant(1 + x)]
    sync_worlds()
    return e


def equal_holders(x: int) -> bool:
    w = Plant(1)
    w.step(x)
    e = Holder(w) == Holder(Plant(1 + x))
    sync_worlds()
    return e


def hash_of_a_list(x: int) -> int:
    w = Plant(1)
    w.step(x)
    h = deep_hash([w])
    sync_worlds()
    return h


def hash_of_a_holder(x: int) -> int:
    w = Plant(1)
    w.step(x)
    h = deep_hash(Holder(w))
    sync_worlds()
    return h


def clone_of_a_holder(x: int) -> int:
    w = Plant(1)
    w.step(x)
    c = clone(Holder(w))
    sync_worlds()
    return c.p.n


def fused_clone(x: int) -> int:
    a = Plant(100)
    w = Plant(1)
    w.step(x)
    r = a.take(clone(w))
    sync_worlds()
    return r


def row_then_element(x: int) -> float:
    g = np.zeros((2, 2))
    w = Plant(1)
    w.fill_row(g[1], 2.0 * x)
    v = g[1, 0]
    sync_worlds()
    return v


def row_then_sum(x: int) -> float:
    g = np.zeros((2, 2))
    w = Plant(1)
    w.fill_row(g[1], 2.0 * x)
    v = g.sum()
    sync_worlds()
    return v


def row_before_its_grid(x: int) -> float:
    g = np.zeros((2, 2))
    row = g[0]
    w = Plant(1)
    w.fill_grid(g, 2.0 * x)
    v = row[1]
    sync_worlds()
    return v


def const_list_of_arrays(x: int) -> float:
    buf = np.ones(2)
    w = Plant(1)
    t = w.total([buf])
    buf[0] = float(x)
    sync_worlds()
    return t


def array_in_a_field(x: int) -> float:
    w = Tank(clone(Store(np.zeros(2))))
    b = w.state.buf
    w.bump(float(x))
    v = b[0]
    sync_worlds()
    return v


def value_out_of_a_field(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = planner.grid
    planner.plan()
    v = g.x
    sync_worlds()
    return v


def value_out_of_a_field_to_a_helper(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = planner.grid
    planner.plan()
    v = grid_x(g)
    sync_worlds()
    return v


def truth_of_a_held_list(x: int) -> int:
    c = Crate([])
    xs = c.items
    c.add(x)
    v = 1 if xs else 0
    sync_worlds()
    return v


def returned_argument(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = same_grid(planner.grid)
    planner.plan()
    v = g.x
    sync_worlds()
    return v


def one_of_two_returned(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = either_grid(Grid(0), planner.grid, x)
    planner.plan()
    v = g.x
    sync_worlds()
    return v


def returned_in_a_tuple(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g, k = grid_and(planner.grid, x)
    planner.plan()
    v = g.x + k
    sync_worlds()
    return v


def narrowed(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    o: Grid | None = planner.grid
    planner.plan()
    v = 0
    if o is not None:
        g: Grid = o
        v = g.x
    sync_worlds()
    return v


def narrowed_argument(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    o: Grid | None = planner.grid
    planner.plan()
    v = 0
    if o is not None:
        v = grid_x(o)
    sync_worlds()
    return v


def narrowed_return(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = grid_of(planner.grid)
    planner.plan()
    v = g.x
    sync_worlds()
    return v
"""

FIELD_N = r"field 'n' of a @separate_world_class object \('Plant'\)"
PLANT_HELD = r"A @separate_world_class object \('Plant'\)"
GRID_HELD = r"An object of class 'Grid' that a @separate_world_class object \('Planner'\) holds"
SHARED_ARRAY = r"An array of float64 \(rank {}\) is {} here while a @separate_world_class method " \
               r"call \(line {}\) that may share the array may not have run yet"


def among(line=None):
    """How a refusal says that a world object read is one of a list's elements, which the compile
    does not tell apart: of the list at the line where the function first puts one in or takes
    one out, or of a list that holds it (which may hold no other)."""
    where = rf"the list at line {line}" if line else "a list that holds it"
    return rf", an element of {where}, whose elements this compile does not tell apart,"


def pending(line, through=None):
    """How a refusal names the call that may not have run yet."""
    made = rf"line {line}" if through is None else rf"made by '{through}', called on line {line}"
    return rf"while a call of a method of '\w+' \({made}\) may not have run yet"


# The refused function, the line of the look, and what the refusal says.
REFUSED = [
    ("helper_reads", 4,
     rf"The call of 'level_of' here reads {FIELD_N} \(line 2 of 'level_of'\) {pending(3)}"),
    ("helper_dispatches", 4, rf"Field 'n' .* is read here {pending(3, 'kick')}"),
    ("flush_then_dispatch", 5, rf"Field 'n' .* is read here {pending(4, 'next_period')}"),
    ("after_a_loop", 5, rf"Field 'n' .* is read here {pending(4)}"),
    ("in_the_next_round", 5, rf"Field 'n' .* is read here {pending(6)}"),
    ("sorted_plants", 5, rf"{PLANT_HELD} that a list of 'Plant' objects holds is read here "
                         rf"{pending(4)}"),
    ("sorted_in_place", 4, rf"{PLANT_HELD} that a list of 'Plant' objects holds is read here "
                           rf"{pending(3)}"),
    ("less_than", 5, rf"{PLANT_HELD} is read here {pending(4)}"),
    ("equal", 4, rf"The comparison here reads {FIELD_N} {pending(3)}"),
    ("unequal", 4, rf"The comparison here reads {FIELD_N} {pending(3)}"),
    ("equal_lists", 4, rf"The comparison here reads {FIELD_N}{among(4)} {pending(3)}"),
    ("equal_holders", 4, rf"The comparison here reads {FIELD_N} {pending(3)}"),
    ("hash_of_a_list", 4, rf"The deep_hash\(\) here reads {FIELD_N}{among(4)} {pending(3)}"),
    ("hash_of_a_holder", 4, rf"The deep_hash\(\) here reads {FIELD_N} {pending(3)}"),
    ("clone_of_a_holder", 4, rf"{PLANT_HELD} that an object of class 'Holder' holds is read here "
                             rf"{pending(3)}"),
    ("fused_clone", 5, rf"{PLANT_HELD} is read here {pending(4)}"),
    ("row_then_element", 5, SHARED_ARRAY.format(2, "read", 4)),
    ("row_then_sum", 5, SHARED_ARRAY.format(2, "read", 4)),
    ("row_before_its_grid", 6, SHARED_ARRAY.format(1, "read", 5)),
    ("const_list_of_arrays", 5, SHARED_ARRAY.format(1, "written", 4)),
    ("array_in_a_field", 5, SHARED_ARRAY.format(1, "read", 4)),
    ("value_out_of_a_field", 5, r"An object of class 'Grid' that a @separate_world_class object "
                                rf"\('Planner'\) holds is read here {pending(4)}"),
    ("value_out_of_a_field_to_a_helper", 5,
     r"The call of 'grid_x' here reads, through its argument 'g', a value that a "
     rf"@separate_world_class object \('Planner'\) holds \(line 2 of 'grid_x'\) {pending(4)}"),
    ("truth_of_a_held_list", 5,
     rf"A list that a @separate_world_class object \('Crate'\) holds is read here {pending(4)}"),
    # What a helper hands back, and a coercion, keep what the value holds.
    ("returned_argument", 5, rf"{GRID_HELD} is read here {pending(4)}"),
    ("one_of_two_returned", 5, rf"{GRID_HELD} is read here {pending(4)}"),
    ("returned_in_a_tuple", 5, rf"{GRID_HELD} is read here {pending(4)}"),
    ("narrowed", 8, rf"{GRID_HELD} is read here {pending(4)}"),
    ("narrowed_argument", 7,
     r"The call of 'grid_x' here reads, through its argument 'g', a value that a "
     rf"@separate_world_class object \('Planner'\) holds \(line 2 of 'grid_x'\) {pending(4)}"),
    ("narrowed_return", 5, rf"{GRID_HELD} is read here {pending(4)}"),
]

# The routes that still compile, and why.
COMPILED_ROUTES = {}


def route(name, line, reason):
    """A row of `REFUSED` as a case, expected to fail while the route compiles."""
    why = COMPILED_ROUTES.get(name)
    marks = [pytest.mark.xfail(strict=True, reason=why)] if why else []
    return pytest.param(name, line, reason, id=name, marks=marks)


@pytest.mark.parametrize("name, line, reason", [route(*row) for row in REFUSED])
def test_a_look_into_what_a_pending_call_holds_is_refused_at_the_users_line(models, name, line,
                                                                            reason):
    with pytest.raises(ValueError) as caught:
        models.load(ROUTES, roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


# ---- Look-alikes that compile and agree --------------------------------------------------

LOOK_ALIKES = PLANTS + """

def helper_after_the_flush(x: int) -> int:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    return level_of(w) + w.n


def helper_of_another_class(x: int) -> int:
    w = Plant(1)
    r = w.step(x)
    v = grid_x(Grid(x + 1))
    sync_worlds()
    return r + v


def helper_of_a_value_the_world_copied(x: int) -> int:
    g = Grid(x)
    planner = Planner(clone(g))
    planner.plan()
    v = grid_x(g)
    g.x += 1
    sync_worlds()
    return v + planner.grid.x + g.x


def end_of_period_helper(x: int) -> float:
    w = Plant(1)
    a = np.zeros(2)
    r = w.step(x)
    w.fill_row(a, 2.0 * x)
    end_of_day()
    return r + w.n + a[0]


def flush_then_dispatch_then_flush(x: int) -> int:
    w = Plant(1)
    w.step(x)
    next_period(w)
    sync_worlds()
    return w.n


def loop_then_flush(x: int) -> int:
    w = Plant(1)
    for i in range(x):
        w.step(i)
    sync_worlds()
    return w.n


def flush_in_every_round(x: int) -> int:
    w = Plant(1)
    v = 0
    for i in range(3):
        v += w.n
        w.step(i + x)
        sync_worlds()
    return v


def orderings_after_the_flush(x: int) -> int:
    a = Plant(5)
    b = Plant(4)
    b.step(x)
    sync_worlds()
    ws = [a, b]
    ws.sort()
    return sorted([a, b])[0].n + 10 * ws[1].n + (100 if a < b else 0)


def comparisons_after_the_flush(x: int) -> int:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    r = 0
    if w == Plant(4):
        r += 1
    if w != Plant(1):
        r += 2
    if [w] == [Plant(4)]:
        r += 4
    if Holder(w) == Holder(Plant(4)):
        r += 8
    return r


def hashes_after_the_flush(x: int) -> int:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    return deep_hash([w]) + deep_hash(Holder(w))


def copies_after_the_flush(x: int) -> int:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    c = clone(Holder(w))
    r = Plant(100).take(clone(w))
    w.step(1)
    sync_worlds()
    return c.p.n + r + w.n


def clone_argument(x: int) -> float:
    a = np.array([1.0, 2.0])
    s = Plant(1)
    r = s.absorb(clone(a), 2.0)
    a[1] = 100.0 + x
    sync_worlds()
    return r + a[0] + a[1]


def shape_reads(x: int) -> int:
    g = np.zeros((2, 3))
    w = Plant(1)
    w.fill_grid(g, 2.0 * x)
    n = g.shape[1] + len(g)
    # A view, and an array made to its shape, read no element either.
    row = g[0]
    blank = np.zeros_like(g)
    sync_worlds()
    return n + int(g[0, 1]) + int(row[1]) + len(blank)


def views_after_the_flush(x: int) -> float:
    g = np.zeros((2, 2))
    row = g[0]
    w = Plant(1)
    w.fill_row(g[1], 2.0 * x)
    w.fill_grid(g, 3.0 * x)
    sync_worlds()
    return g[1, 0] + g.sum() + row[1]


def const_list_after_the_flush(x: int) -> float:
    buf = np.ones(2)
    w = Plant(1)
    t = w.total([buf])
    sync_worlds()
    buf[0] = float(x)
    return t + buf[0]


def array_in_a_field_after_the_flush(x: int) -> float:
    w = Tank(clone(Store(np.zeros(2))))
    b = w.state.buf
    w.bump(float(x))
    sync_worlds()
    return b[0]


def value_out_of_a_field_after_the_flush(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = planner.grid
    planner.plan()
    sync_worlds()
    return g.x + grid_x(g)


def truth_of_a_held_list_after_the_flush(x: int) -> int:
    c = Crate([])
    xs = c.items
    c.add(x)
    sync_worlds()
    return 1 if xs else 0


def handed_back_after_the_flush(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    a = same_grid(planner.grid)
    b = either_grid(Grid(0), planner.grid, x)
    c, k = grid_and(planner.grid, x)
    o: Grid | None = planner.grid
    d = grid_of(o)
    planner.plan()
    sync_worlds()
    v = 0
    if o is not None:
        e: Grid = o
        v = e.x + grid_x(o)
    return a.x + b.x + c.x + k + d.x + v


def a_copy_handed_back(x: int) -> int:
    planner = Planner(clone(Grid(x)))
    g = copy_of_grid(planner.grid)
    planner.plan()
    v = g.x
    sync_worlds()
    return v + planner.grid.x
"""


LOOK_ALIKE_NAMES = [
    "helper_after_the_flush", "helper_of_another_class", "helper_of_a_value_the_world_copied",
    "end_of_period_helper", "flush_then_dispatch_then_flush", "loop_then_flush",
    "flush_in_every_round",
    "orderings_after_the_flush", "comparisons_after_the_flush", "hashes_after_the_flush",
    "copies_after_the_flush", "clone_argument", "shape_reads", "views_after_the_flush",
    "const_list_after_the_flush", "array_in_a_field_after_the_flush",
    "value_out_of_a_field_after_the_flush", "truth_of_a_held_list_after_the_flush",
    "handed_back_after_the_flush", "a_copy_handed_back",
]


@pytest.mark.parametrize("name", LOOK_ALIKE_NAMES)
@pytest.mark.parametrize("x", [0, 3])
def test_a_look_after_the_flush_or_at_what_no_call_holds_agrees(models, name, x):
    # With x = 3 every call changes what it holds, so a read before the call
    # has run shows another value than plain Python's.
    models.load(LOOK_ALIKES).check(name, x)


WORLD_WITH_A_PROTOCOL_BASE = """
from dataclasses import dataclass
from typing import Protocol

from tarnivex.modelling import implements, separate_world_class, sync_worlds


class Producer(Protocol):
    def step(self, k: int) -> int: ...


@separate_world_class
@dataclass
class Plant(Producer):
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n


def produce(x: int) -> int:
    p = Plant(1)
    r = p.step(x)
    sync_worlds()
    bonus = 0
    if implements(p, Producer):
        bonus = 1
    return r + p.n + bonus
"""


@pytest.mark.parametrize("x", [0, 3])
def test_a_world_class_may_name_the_protocol_it_implements_as_its_base(models, x):
    models.load(WORLD_WITH_A_PROTOCOL_BASE).check("produce", x)


# ---- Routes through recursion, callees, fields of fields, min/max and joins -------------

# Each route below is one the account must follow for the read to be seen:
# a recursive helper whose own earlier call left its world call pending (only
# the cycle's second round shows it), a callee that hands back a holder of
# its argument, a holder read out of a field object, min() and max() of a held
# list, and the calls that two branches of one `if` leave pending, both ways
# round, since the join meets the two in either order.
DEEPER = PLANTS + """

@dataclass
class Ledger:
    log: list[int]


@separate_world_class
@dataclass
class Mill:
    ledger: Ledger

    def post(self, k: int) -> None:
        self.ledger.log.append(k)


@dataclass
class Wrap:
    s: Store


def wrap(s: Store) -> Wrap:
    return Wrap(s)


def store_of(w: Wrap) -> Store:
    return w.s


def new_tank() -> Tank:
    return Tank(clone(Store(np.zeros(2))))


def drain(w: Plant, k: int) -> int:
    if k <= 0:
        return 0
    r = drain(w, k - 1)
    v = w.n
    w.step(k)
    return r + v


def drain_then_flush(w: Plant, k: int) -> int:
    if k <= 0:
        return 0
    r = drain_then_flush(w, k - 1)
    sync_worlds()
    v = w.n
    w.step(k)
    return r + v


def drained(x: int) -> int:
    w = Plant(1)
    r = drain(w, x)
    sync_worlds()
    return r + w.n


def drained_with_flushes(x: int) -> int:
    w = Plant(1)
    r = drain_then_flush(w, x)
    sync_worlds()
    return r + w.n


def {wrapped}(x: int) -> float:
    t = new_tank()
    b = wrap(t.state)
    t.bump(float(x))
    {flush}v = b.s.buf[0]
    sync_worlds()
    return v


def {unwrapped}(x: int) -> float:
    t = new_tank()
    s = store_of(Wrap(t.state))
    t.bump(float(x))
    {flush}v = s.buf[0]
    sync_worlds()
    return v


def {field_of_a_field}(x: int) -> int:
    m = Mill(clone(Ledger([1, 2])))
    lg = m.ledger.log
    m.post(x)
    {flush}n = len(lg)
    sync_worlds()
    return n + lg[-1]


def {least}(x: int) -> int:
    c = Crate(clone([2, 1]))
    xs = c.items
    c.add(x)
    {flush}v = min(xs)
    sync_worlds()
    return v


def {greatest}(x: int) -> int:
    c = Crate(clone([2, 1]))
    xs = c.items
    c.add(x)
    {flush}v = max(xs)
    sync_worlds()
    return v
"""

# Calls of two world classes left pending on the two branches of one `if`,
# then one of them read: every pair of three classes, each on either branch,
# since which side of the join holds which key decides what a faulty join
# drops.
BRANCHES = """

def {name}(x: int) -> float:
    w = Plant(1)
    t = new_tank()
    c = Crate(clone([2, 1]))
    if x > 1:
        {first}
    else:
        {second}
    {flush}v = {read}
    sync_worlds()
    return v
"""
# Each class's call, the read of what it holds, and what the refusal of the
# read says: a field that the call writes, or, past fields that no method
# writes, the array or list that it changes.
JOINED = {"plant": ("w.step(x)", "w.n * 1.0",
                    r"Field 'n' .* is read here while a call of a method of 'Plant' \(line \d+\)"),
          "tank": ("t.bump(float(x))", "t.state.buf[0]",
                   r"An array of float64 \(rank 1\) is read here while a @separate_world_class "
                   r"method call \(line \d+\) that may share the array"),
          "crate": ("c.add(x)", "len(c.items) * 1.0",
                    r"A list that a @separate_world_class object \('Crate'\) holds is read here "
                    r"while a call of a method of 'Crate' \(line \d+\)")}
BRANCH_ROWS = [(first, second, read) for first in JOINED for second in JOINED
               if first != second for read in (first, second)]


def branches(first, second, read, flush):
    name = f"{first}_then_{second}_read_{read}" + "_after_the_flush" * bool(flush)
    return BRANCHES.format(name=name, first=JOINED[first][0], second=JOINED[second][0],
                           flush=flush, read=JOINED[read][1])


def deeper(flush=""):
    names = {name: name + "_after_the_flush" * bool(flush)
             for name in ("wrapped", "unwrapped", "field_of_a_field", "least", "greatest")}
    source = DEEPER.replace("{flush}", flush)
    for name, written in names.items():
        source = source.replace(f"{{{name}}}", written)
    return source + "".join(branches(*row, flush) for row in BRANCH_ROWS)


HELD_LIST = r"A list that a @separate_world_class object \('{}'\) holds is read here {}"

# The root, the refused function and its line, and what the refusal says.
DEEPER_REFUSED = [
    ("drained", "drain", 5, rf"Field 'n' .* is read here {pending(4, 'drain')}"),
    # The wrapper is the caller's own: the store it holds is the Tank's, whose
    # field no method of the Tank writes, but whose array it does.
    ("wrapped", "wrapped", 5, SHARED_ARRAY.format(1, "read", 4).replace(
        r"\(rank 1\)", r"\(rank 1\), which may be the same object as another since the call of "
                       r"'wrap' \(line 3\),")),
    ("unwrapped", "unwrapped", 5, SHARED_ARRAY.format(1, "read", 4).replace(
        r"\(rank 1\)", r"\(rank 1\), which may be the same object as another since the call of "
                       r"'store_of' \(line 3\),")),
    ("field_of_a_field", "field_of_a_field", 5, HELD_LIST.format("Mill", pending(4))),
    ("least", "least", 5, HELD_LIST.format("Crate", pending(4))),
    ("greatest", "greatest", 5, HELD_LIST.format("Crate", pending(4))),
    *[(*[f"{first}_then_{second}_read_{read}"] * 2, 9, JOINED[read][2])
      for first, second, read in BRANCH_ROWS],
]


@pytest.mark.parametrize("root, name, line, reason", DEEPER_REFUSED,
                         ids=[root for root, *_ in DEEPER_REFUSED])
def test_a_read_through_recursion_a_callee_a_field_object_or_a_join_is_refused(
        models, root, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(deeper(), roots=(root,))
    assert_refused_at(caught.value, name, line, reason)


DEEPER_FLUSHED = [
    "drained_with_flushes",
    *[f"{root}_after_the_flush" for root in ("wrapped", "unwrapped", "field_of_a_field",
                                             "least", "greatest")],
    *[f"{first}_then_{second}_read_{second}_after_the_flush"
      for first, second, read in BRANCH_ROWS if read == second]]


@pytest.mark.parametrize("name", DEEPER_FLUSHED)
@pytest.mark.parametrize("x", [0, 3])
def test_the_same_read_after_the_flush_agrees(models, name, x):
    # x = 0 puts a smaller value into the list than it held, x = 3 a larger
    # one; either one changes what a read before the call had run would see.
    models.load(deeper("sync_worlds()\n    "), roots=(name,)).check(name, x)


# ---- End-of-period reports ---------------------------------------------------------------

# Models whose report runs in a helper: early, before the period's world calls
# have run (refused where the helper is called), or after a helper that ends
# the period with a flush.
FACTORY = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Line:
    rate: int
    output: int = 0

    def run(self, hours: int) -> int:
        self.output += self.rate * hours
        return self.output


def report(lines: list[Line]) -> int:
    best = 0
    busy = 0
    for line in lines:
        if line.output > best:
            best = line.output
        if line.output > 0:
            busy += 1
    return best * 100 + busy


def close_shift() -> None:
    sync_worlds()


def early_report(hours: list[int]) -> int:
    lines = [Line(3), Line(5), Line(2)]
    for i in range(len(lines)):
        lines[i].run(hours[i])
    r = report(lines)
    close_shift()
    return r


def shift_report(hours: list[int]) -> int:
    lines = [Line(3), Line(5), Line(2)]
    for i in range(len(lines)):
        lines[i].run(hours[i])
    close_shift()
    return report(lines)
"""

RESERVOIR = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Reservoir:
    levels: NDArray[np.float64]

    def release(self, day: int, q: float) -> float:
        self.levels[day] -= q
        return self.levels[day]


def peak(levels: NDArray[np.float64]) -> int:
    top = 0
    for day in range(len(levels)):
        if levels[day] > levels[top]:
            top = day
    return top


def end_of_day() -> None:
    sync_worlds()


def early_report(inflows: list[float], q: float) -> int:
    res = Reservoir(np.array(inflows))
    levels = res.levels
    for day in range(len(inflows)):
        res.release(day, q * day)
    p = peak(levels)
    end_of_day()
    return p


def peak_day(inflows: list[float], q: float) -> int:
    res = Reservoir(np.array(inflows))
    levels = res.levels
    for day in range(len(inflows)):
        res.release(day, q * day)
    end_of_day()
    return peak(levels)
"""

LEDGER = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Ledger:
    entries: list[float]

    def post(self, amount: float) -> None:
        self.entries.append(amount)


def balance(ledger: Ledger) -> float:
    total = 0.0
    for e in ledger.entries:
        total += e
    return total


def roll_over(ledger: Ledger, rate: float) -> None:
    sync_worlds()
    ledger.post(balance(ledger) * rate)


def close_books() -> None:
    sync_worlds()


def early_report(amounts: list[float], rate: float) -> float:
    ledger = Ledger([])
    for a in amounts:
        ledger.post(a)
    roll_over(ledger, rate)
    b = balance(ledger)
    close_books()
    return b


def month_end(amounts: list[float], rate: float) -> float:
    ledger = Ledger([])
    for a in amounts:
        ledger.post(a)
    roll_over(ledger, rate)
    close_books()
    return balance(ledger)
"""

FLEET = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass(order=True)
class Truck:
    km: int
    trips: int = 0

    def drive(self, leg: int) -> int:
        self.km += leg
        self.trips += 1
        return self.km


def dispatch(trucks: list[Truck], legs: list[int]) -> None:
    for i in range(len(legs)):
        trucks[i % len(trucks)].drive(legs[i])


def end_of_day() -> None:
    sync_worlds()


def early_report(legs: list[int]) -> int:
    trucks = [Truck(0), Truck(1), Truck(2)]
    dispatch(trucks, legs)
    ranked = sorted(trucks)
    end_of_day()
    return ranked[2].km * 10 + ranked[2].trips


def busiest(legs: list[int]) -> int:
    trucks = [Truck(0), Truck(1), Truck(2)]
    dispatch(trucks, legs)
    end_of_day()
    ranked = sorted(trucks)
    return ranked[2].km * 10 + ranked[2].trips
"""

MODELS = {"factory": FACTORY, "reservoir": RESERVOIR, "ledger": LEDGER, "fleet": FLEET}

# The model, the line of its early report, and what the refusal says.
EARLY_REPORTS = [
    ("factory", 5, r"The call of 'report' here reads field 'output' of a @separate_world_class "
                   r"object \('Line'\) \(line 5 of 'report'\)" + among(2)
                   + r" while a call of a method of 'Line' \(line 4\) may not have run yet"),
    ("reservoir", 6, r"The call of 'peak' here reads an array of float64 \(rank 1\) \(line 4 of "
                     r"'peak'\) while a @separate_world_class method call \(line 5\) that may share "
                     r"the array may not have run yet"),
    ("ledger", 6, r"The call of 'balance' here reads a list that a @separate_world_class object "
                  r"\('Ledger'\) holds \(line 3 of 'balance'\) while a call of a method of "
                  r"'Ledger' \(made by 'roll_over', called on line 5\) may not have run yet"),
    ("fleet", 4, r"A @separate_world_class object \('Truck'\) that a list of 'Truck' objects "
                 r"holds is read here while a call of a method of 'Truck' \(made by 'dispatch', "
                 r"called on line 3\) may not have run yet"),
]


@pytest.mark.parametrize("model, line, reason", EARLY_REPORTS,
                         ids=[model for model, _, _ in EARLY_REPORTS])
def test_a_report_before_the_period_ends_is_refused_where_it_is_called(models, model, line,
                                                                       reason):
    with pytest.raises(ValueError) as caught:
        models.load(MODELS[model], roots=("early_report",))
    assert_refused_at(caught.value, "early_report", line, reason)


# The model's report at the end of the period, on inputs whose report differs
# from the one made before the period's calls have run.
REPORTS = [
    ("factory", "shift_report", ([1, 0, 4],)),
    ("factory", "shift_report", ([0, 2, 0],)),
    ("reservoir", "peak_day", ([5.0, 9.0, 9.5], 3.0)),
    ("reservoir", "peak_day", ([8.0, 2.0, 4.0, 8.5], 0.25)),
    ("ledger", "month_end", ([10.0, -4.0], 0.5)),
    ("ledger", "month_end", ([2.5, 4.0], 2.0)),
    ("fleet", "busiest", ([5, 1, 2, 7],)),
    ("fleet", "busiest", ([0, 0, 3],)),
]


@pytest.mark.parametrize("model, name, args", REPORTS)
def test_a_report_after_the_period_ends_agrees(models, model, name, args):
    models.load(MODELS[model], roots=(name,)).check(name, *args)


# ---- Several worlds of one class ------------------------------------------------------------

# Four models that dispatch to every world object they hold, flush and report.
# Values are told apart by where they come from: the caller's own arrays and
# objects, and a world object on which nothing was dispatched, are no part of
# what a pending call holds; a world object's arrays, and the elements of a
# list that holds a dispatched world object, are.
WORLDS = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Plant:
    capacity: float
    efficiency: NDArray[np.float64]

    def run(self, hour: int, demand: float) -> float:
        out = min(self.capacity, demand) * self.efficiency[hour % 2]
        self.capacity -= 0.5 * out
        return out


@separate_world_class
@dataclass
class Region:
    population: float
    rates: NDArray[np.float64]

    def advance(self, year: int) -> float:
        self.population *= 1.0 + self.rates[year]
        return self.population


@separate_world_class
@dataclass
class Depot:
    stock: int

    def ship(self, k: int) -> int:
        self.stock -= k
        return self.stock


@separate_world_class
@dataclass
class Reach:
    storage: NDArray[np.float64]

    def route(self, day: int, inflow: float) -> float:
        self.storage[day] += inflow
        return self.storage[day]


def total_of(a: NDArray[np.float64]) -> float:
    t = 0.0
    for i in range(len(a)):
        t += a[i]
    return t


def level_of(r: Reach) -> float:
    return r.storage[0]


def same_reach(r: Reach) -> Reach:
    return r


def dispatch_hour(x: int) -> float:
    plants = [Plant(50.0 + x, np.array([1.0, 0.9])), Plant(30.0, np.array([0.8, 1.0]))]
    demand = np.array([40.0 + x, 60.0 + x, 20.0 + x])
    total = 0.0
    for hour in range(3):
        r0 = plants[0].run(hour, demand[hour])
        r1 = plants[1].run(hour, demand[hour])
        sync_worlds()
        total += r0 + r1
    return total


def census(x: int) -> float:
    regions = [Region(100.0 + x, np.array([0.1, 0.2])), Region(200.0, np.array([0.05, 0.0]))]
    ledger = np.zeros(2)
    a = regions[0].advance(1)
    b = regions[1].advance(0)
    ledger[0] = 1.0 + x
    ledger[1] = ledger[0] * 2.0
    sync_worlds()
    return a + b + ledger[0] + ledger[1] + regions[0].population


def restock(x: int) -> int:
    depots = [Depot(50), Depot(80)]
    reference = Depot(100 + x)
    a = depots[0].ship(x)
    b = depots[1].ship(2 * x)
    gap = reference.stock - 10
    sync_worlds()
    return a + b + gap + depots[0].stock


def route_day(x: int) -> float:
    reaches = [Reach(np.zeros(3)), Reach(np.ones(3))]
    inflow = np.array([1.0 + x, 2.0, 3.0])
    r0 = reaches[0].route(0, inflow[0])
    r1 = reaches[1].route(1, inflow[1])
    total = total_of(inflow)
    sync_worlds()
    return r0 + r1 + total + total_of(reaches[1].storage)


def gauge_day(x: int) -> float:
    reaches = [Reach(np.zeros(3)), Reach(np.ones(3))]
    gauge = Reach(np.full(3, 2.0 + x))
    r0 = reaches[0].route(0, 1.0 + x)
    g = level_of(gauge)
    sync_worlds()
    return r0 + g + level_of(reaches[0])


def read_before_the_dispatch(x: int) -> float:
    plants = [Plant(50.0 + x, np.array([1.0, 0.9])), Plant(30.0, np.array([0.8, 1.0]))]
    c = plants[1].capacity
    r0 = plants[0].run(0, 10.0 + x)
    sync_worlds()
    return r0 + c


def other_plant_read(x: int) -> float:
    plants = [Plant(50.0 + x, np.array([1.0, 0.9])), Plant(30.0, np.array([0.8, 1.0]))]
    r0 = plants[0].run(0, 10.0 + x)
    c = plants[1].capacity
    sync_worlds()
    return r0 + c


def listed_after_the_flush(x: int) -> float:
    first = Plant(50.0 + x, np.array([1.0, 0.9]))
    second = Plant(30.0, np.array([0.8, 1.0]))
    sync_worlds()
    plants = [first, second]
    r0 = plants[0].run(0, 10.0 + x)
    c = second.capacity
    sync_worlds()
    return r0 + c


def handed_array_read(x: int) -> float:
    eff = np.array([1.0, 0.5 + x])
    p = Plant(50.0, eff)
    r = p.run(1, 10.0)
    e = eff[1]
    sync_worlds()
    return r + e


def handed_array_to_a_helper(x: int) -> float:
    eff = np.array([1.0, 0.5 + x])
    p = Plant(50.0, eff)
    r = p.run(1, 10.0)
    e = total_of(eff)
    sync_worlds()
    return r + e


def view_of_the_storage(x: int) -> float:
    st = np.zeros((2, 3))
    reach = Reach(st[0])
    r = reach.route(1, 1.0 + x)
    v = st[0, 1]
    sync_worlds()
    return r + v


def two_reaches(a: Reach, b: Reach) -> float:
    r = a.route(0, 1.0)
    v = b.storage[0]
    sync_worlds()
    return r + v


def handed_back_by_a_helper(x: int) -> float:
    reach = Reach(np.zeros(3))
    alias = same_reach(reach)
    r = reach.route(0, 1.0 + x)
    v = level_of(alias)
    sync_worlds()
    return r + v
"""


WORLDS_COMPILED = ["dispatch_hour", "census", "restock", "route_day", "gauge_day",
                   "read_before_the_dispatch"]


@pytest.mark.parametrize("name", WORLDS_COMPILED)
@pytest.mark.parametrize("x", [0, 3])
def test_what_no_pending_call_may_hold_is_read_while_the_worlds_run(models, name, x):
    models.load(WORLDS, roots=(name,)).check(name, x)


def array_held(access, line):
    return (rf"An array of float64 \(rank {{}}\) is {access} here while a @separate_world_class "
            rf"method call \(line {line}\) that may share the array may not have run yet")


# A read moved before the world call would miss what the call changes: the
# notes offer only the flush.
ARRAY_NOTE = "Call sync_worlds() before reading or writing the array."
PLANT_NOTE = "Call sync_worlds() before reading or writing the fields of 'Plant' objects."


def helper_note(name):
    return f"Call sync_worlds() before calling '{name}'."


# The function, the line of the look, what the refusal says, and its note.
STILL_REFUSED = [
    # One place stands for all the elements of a list.
    ("other_plant_read", 4, r"Field 'capacity' of a @separate_world_class object \('Plant'\)"
                            rf"{among(2)} is read here {pending(3)}", PLANT_NOTE),
    ("listed_after_the_flush", 7, r"Field 'capacity' of a @separate_world_class object "
                                  rf"\('Plant'\){among(5)} is read here {pending(6)}", PLANT_NOTE),
    ("handed_array_read", 5, array_held("read", 4).format(1), ARRAY_NOTE),
    ("handed_array_to_a_helper", 5,
     r"The call of 'total_of' here reads an array of float64 \(rank 1\) \(line 4 of 'total_of'\) "
     r"while a @separate_world_class method call \(line 4\) that may share the array",
     helper_note("total_of")),
    ("view_of_the_storage", 5, array_held("read", 4).format(2), ARRAY_NOTE),
    # Two parameters may be one object.
    ("two_reaches", 3, array_held("read", 2).format(1), None),
    ("handed_back_by_a_helper", 5, r"The call of 'level_of' here reads an array of float64",
     helper_note("level_of")),
]


@pytest.mark.parametrize("name, line, reason, note", STILL_REFUSED,
                         ids=[row[0] for row in STILL_REFUSED])
def test_what_a_pending_call_may_hold_is_still_refused(models, name, line, reason, note):
    with pytest.raises(ValueError) as caught:
        models.load(WORLDS, roots=(name,))
    assert_refused_at(caught.value, name, line, reason)
    if note is not None:
        assert caught.value.__notes__[0] == note


# ---- Recursive helpers -------------------------------------------------------------------

# Cycles whose answer takes more than one pass over the cycle to settle: a
# helper that recurs before it reads learns that its own call may leave the
# world call pending only from its own answer, and in the cycle of three the
# call that the last member leaves pending reaches the first only through
# the members between them.
RECURSIVE = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n


def countdown(w: Plant, k: int) -> int:
    if k > 0:
        countdown(w, k - 1)
        return w.n
    w.step(5)
    return 0


def first(w: Plant, k: int) -> int:
    if k > 0:
        second(w, k - 1)
    return w.n


def second(w: Plant, k: int) -> int:
    if k > 0:
        return third(w, k - 1)
    return 0


def third(w: Plant, k: int) -> int:
    w.step(k + 1)
    if k > 0:
        return first(w, k - 1)
    return 0


def reads_after_its_own_call(x: int) -> int:
    w = Plant(1)
    v = countdown(w, x)
    sync_worlds()
    return v + w.n


def cycle_of_three(x: int) -> int:
    w = Plant(1)
    v = first(w, x)
    sync_worlds()
    return v + w.n


def settle_down(w: Plant, k: int) -> int:
    if k > 0:
        settle_down(w, k - 1)
        sync_worlds()
        return w.n
    w.step(5)
    return 0


def reads_after_its_flush(x: int) -> int:
    w = Plant(1)
    v = settle_down(w, x)
    sync_worlds()
    return v + w.n
"""


# The root, the refused function and its line, and what the refusal says.
RECURSIVE_REFUSED = [
    ("reads_after_its_own_call", "countdown", 4, rf"Field 'n' .* is read here "
                                                 rf"{pending(3, 'countdown')}"),
    ("cycle_of_three", "first", 4, rf"Field 'n' .* is read here {pending(3, 'second')}"),
]


@pytest.mark.parametrize("root, name, line, reason", RECURSIVE_REFUSED,
                         ids=["recursive helper", "cycle of three"])
def test_a_read_after_a_recursive_call_that_leaves_a_call_pending_is_refused(models, root, name,
                                                                             line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(RECURSIVE, roots=(root,))
    assert_refused_at(caught.value, name, line, reason)


@pytest.mark.parametrize("x", [0, 3])
def test_a_recursive_helper_that_flushes_before_it_reads_agrees(models, x):
    models.load(RECURSIVE, roots=("reads_after_its_flush",)).check("reads_after_its_flush", x)


# ---- What a call links: its callee's summary, each argument by its position ---------------

# A call relates its arguments and results only as its callee does: a helper
# that only reads its arguments joins none of them, one that hands back or
# stores one of them joins it, in every position it is passed. The state keys
# (a world class, an array's dtype) and the places must both agree for a
# refusal: where the places cannot tell values apart (two parameters may be
# one object), the keys alone decide, and where the keys agree (two objects
# of one class), the places alone.
CALLEES = """
from dataclasses import dataclass
from typing import Final

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import Array2D, clone, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Tank:
    level: NDArray[np.float64]
    grid: Array2D[np.float64]

    def fill(self, k: float) -> float:
        self.level[0] += k
        self.grid[0, 1] += k
        return self.level[0]


@separate_world_class
@dataclass
class Pen:
    fish: int

    def grow(self, k: int) -> int:
        self.fish += k
        return self.fish


@separate_world_class
@dataclass
class Barn:
    hay: int

    def feed(self, k: int) -> int:
        self.hay -= k
        return self.hay


@separate_world_class
@dataclass
class Mixer:
    speed: float

    def mix(self, a: NDArray[np.float64]) -> float:
        a[0] += self.speed
        return a[0]

    def pour(self, p: Pack) -> float:
        p.data[0] += self.speed
        return p.data[0]


@dataclass
class Stock:
    used: int


@dataclass
class Pack:
    data: Final[NDArray[np.float64]]
    size: Final[int]


@dataclass
class Shelf:
    stock: Stock


@separate_world_class
@dataclass
class Depot:
    st: Stock

    def take(self, k: int) -> int:
        self.st.used += k
        return self.st.used


def snapshot(src: NDArray[np.float64]) -> Array2D[np.float64]:
    g = np.zeros((2, 2))
    g[0] = src
    return g


def history(x: int) -> float:
    levels = np.zeros(2)
    t = Tank(levels, np.zeros((2, 2)))
    hist = np.zeros((3, 2))
    total = 0.0
    for h in range(3):
        r = t.fill(float(x + h))
        hist[h] = levels
        sync_worlds()
        total += r
    return hist[0, 0] + hist[1, 0] + hist[2, 0] + total


def row_of_a_grid(x: int) -> float:
    t = Tank(np.zeros(2), np.ones((2, 2)))
    row = t.grid[0]
    g = np.zeros((2, 2))
    r = t.fill(float(x))
    g[0] = row
    sync_worlds()
    return g[0, 1] + r


def row_read_while_idle(x: int) -> float:
    t = Tank(np.zeros(2), np.ones((2, 2)))
    lv = t.level
    g = np.zeros((2, 2))
    r = t.fill(float(x))
    g[1] = lv
    sync_worlds()
    return g[1, 0] + r


def through_a_snapshot(x: int) -> float:
    levels = np.zeros(2)
    t = Tank(levels, np.zeros((2, 2)))
    r = t.fill(float(x))
    g = snapshot(levels)
    sync_worlds()
    return g[0, 0] + r


def look(a: Pen, b: Pen) -> int:
    return a.fish + b.fish


def after_helper(n: int) -> int:
    nursery = Pen(100)
    sea = Pen(10)
    both = look(nursery, sea)
    nursery.grow(n)
    seen = sea.fish
    sync_worlds()
    return seen + both


def bid(m: Mixer, demand: NDArray[np.float64], k: int) -> float:
    return m.speed + demand[k]


def bidding(x: int) -> float:
    m = Mixer(2.0 + x)
    demand = np.array([1.0, 2.0, 3.0])
    b = bid(m, demand, 0)
    r = m.mix(np.zeros(2))
    d = demand[1]
    sync_worlds()
    return b + d + r


def second(a: Stock, b: Stock) -> Stock:
    return b


def passed_twice(x: int) -> int:
    t = Depot(clone(Stock(0)))
    st = t.st
    s2 = second(st, st)
    t.take(x)
    return s2.used


def passed_apart(x: int) -> int:
    t = Depot(clone(Stock(0)))
    st = t.st
    s2 = second(st, Stock(x))
    t.take(x)
    v = s2.used
    sync_worlds()
    return v


def shelve(s: Shelf, st: Stock) -> None:
    s.stock = st


def stored_in_a_field(x: int) -> int:
    t = Depot(clone(Stock(0)))
    shelf = Shelf(Stock(1))
    shelve(shelf, t.st)
    t.take(x)
    v = shelf.stock.used
    sync_worlds()
    return v


def pick(a: Stock, b: Stock, k: int) -> Stock:
    if k <= 0:
        return a
    return pick(b, a, k - 1)


def picked_by_recursion(x: int) -> int:
    t = Depot(clone(Stock(0)))
    s = pick(Stock(5), t.st, x)
    t.take(x)
    v = s.used
    sync_worlds()
    return v


def rebound_each_round(x: int) -> int:
    w = Pen(1)
    prev = Pen(0)
    total = 0
    for i in range(3):
        total += prev.fish
        w.grow(x)
        prev = w
    sync_worlds()
    return total


def twice_in_a_list(x: int) -> int:
    p = Pen(x)
    pens = [p, p]
    pens[0].grow(1)
    v = pens[1].fish
    sync_worlds()
    return v


def pen_then_barn(p: Pen, b: Barn) -> int:
    n = p.grow(1)
    h = b.hay
    sync_worlds()
    return n + h


def pen_then_pen(p: Pen, q: Pen) -> int:
    n = p.grow(1)
    h = q.fish
    sync_worlds()
    return n + h


def floats_then_ints(m: Mixer, a: NDArray[np.float64], c: NDArray[np.int64]) -> float:
    r = m.mix(a)
    k = c[0]
    sync_worlds()
    return r + k


def floats_then_floats(m: Mixer, a: NDArray[np.float64], b: NDArray[np.float64]) -> float:
    r = m.mix(a)
    k = b[0]
    sync_worlds()
    return r + k


def grow_one(p: Pen, k: int) -> None:
    p.grow(k)


def other_pen_after_a_helper(x: int) -> int:
    grown = Pen(x)
    other = Pen(5)
    grow_one(grown, 2)
    v = other.fish
    sync_worlds()
    return v + grown.fish


def same_pen_after_a_helper(x: int) -> int:
    grown = Pen(x)
    grow_one(grown, 2)
    v = grown.fish
    sync_worlds()
    return v


def shell_of_a_bundle(x: int) -> float:
    p = Pack(np.zeros(2), 3)
    m = Mixer(1.0)
    r = m.pour(p)
    q = Pack(p.data, p.size + x)
    sync_worlds()
    return r + q.size + q.data[0]


def array_of_a_bundle(x: int) -> float:
    p = Pack(np.zeros(2), 3)
    m = Mixer(1.0)
    r = m.pour(p)
    v = p.data[0]
    sync_worlds()
    return r + v + x


def barn_beside(x: int) -> int:
    return pen_then_barn(Pen(x), Barn(10))


def ints_beside(x: int) -> float:
    return floats_then_ints(Mixer(1.0), np.zeros(2), np.array([x, 2]))


def pens_apart(x: int) -> int:
    return pen_then_pen(Pen(x), Pen(7))


def floats_apart(x: int) -> float:
    return floats_then_floats(Mixer(1.0), np.zeros(2), np.full(2, 1.0 + x))
"""


CALLEES_COMPILED = ["after_helper", "bidding", "passed_apart", "barn_beside", "ints_beside",
                    "other_pen_after_a_helper", "shell_of_a_bundle"]


@pytest.mark.parametrize("name", CALLEES_COMPILED)
@pytest.mark.parametrize("x", [0, 3])
def test_a_call_joins_only_what_its_callee_relates(models, name, x):
    models.load(CALLEES, roots=(name,)).check(name, x)


STOCK_HELD = r"An object of class 'Stock' that a @separate_world_class object \('Depot'\) holds"
FISH = r"Field 'fish' of a @separate_world_class object \('Pen'\)"

# The root, the refused function and its line, and what the refusal says.
LINKED = [
    ("history", "history", 8, r"An array of float64 \(rank 1\) is read here while a "
                              r"@separate_world_class method call \(line 7\) that may share"),
    ("row_of_a_grid", "row_of_a_grid", 6, r"An array of float64 \(rank 1\) is read here"),
    ("row_read_while_idle", "row_read_while_idle", 6, r"An array of float64 \(rank 1\) is read "
                                                      r"here"),
    ("through_a_snapshot", "through_a_snapshot", 5,
     r"The call of 'snapshot' here reads an array of float64 \(rank 1\) \(line 3 of 'snapshot'\)"),
    ("passed_twice", "passed_twice", 6, rf"{STOCK_HELD} is read here {pending(5)}"),
    ("stored_in_a_field", "stored_in_a_field", 6, rf"{STOCK_HELD} is read here {pending(5)}"),
    ("picked_by_recursion", "picked_by_recursion", 5, rf"{STOCK_HELD} is read here {pending(4)}"),
    ("rebound_each_round", "rebound_each_round", 6, rf"{FISH} is read here {pending(7)}"),
    ("twice_in_a_list", "twice_in_a_list", 5, rf"{FISH}{among(3)} is read here {pending(4)}"),
    ("same_pen_after_a_helper", "same_pen_after_a_helper", 4,
     rf"{FISH} is read here {pending(3, 'grow_one')}"),
    ("pens_apart", "pen_then_pen", 3, rf"{FISH} is read here {pending(2)}"),
    # A bundle's shell is copied into the world, its arrays shared.
    ("array_of_a_bundle", "array_of_a_bundle", 5, r"An array of float64 \(rank 1\) is read here"),
    ("floats_apart", "floats_then_floats", 3, r"An array of float64 \(rank 1\) is read here"),
]


@pytest.mark.parametrize("root, name, line, reason", LINKED, ids=[row[0] for row in LINKED])
def test_what_a_call_may_link_to_a_pending_call_is_refused(models, root, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(CALLEES, roots=(root,))
    assert_refused_at(caught.value, name, line, reason)




# ---- Parts told apart, and how deep a helper reads ---------------------------------------
#
# Each field of a holder is a place of its own, and so are the elements of a
# list; a helper's read of what it is passed says how deep it goes. A caller's
# own object beside a world object in one holder stays its own, however deep;
# a recursive helper folds the links of a chain into one another, and the
# words say so; and an array that a world method keeps anywhere in its object
# is the array the caller reads back out of it.
PARTS = """
from dataclasses import dataclass
from typing import Optional

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Tank:
    level: float

    def fill(self, k: float) -> float:
        self.level += k
        return self.level


@dataclass
class Leaf:
    n: int


@dataclass
class Mid:
    leaf: Leaf
    tank: Tank


@dataclass
class Top:
    mid: Mid


def kick(t: Top) -> None:
    t.mid.tank.fill(1.0)


def depth_three_peek(x: int) -> int:
    top = Top(Mid(Leaf(x), Tank(0.5)))
    kick(top)
    v = top.mid.leaf.n
    sync_worlds()
    return v + int(top.mid.tank.level)


@dataclass
class D7:
    n: int
    tank: Tank


@dataclass
class D6:
    nxt: D7


@dataclass
class D5:
    nxt: D6


@dataclass
class D4:
    nxt: D5


@dataclass
class D3:
    nxt: D4


@dataclass
class D2:
    nxt: D3


@dataclass
class D1:
    nxt: D2


@dataclass
class D0:
    nxt: D1


def kick_deep(d: D0) -> None:
    d.nxt.nxt.nxt.nxt.nxt.nxt.nxt.tank.fill(1.0)


def past_the_eighth(x: int) -> int:
    d = D0(D1(D2(D3(D4(D5(D6(D7(x, Tank(0.0)))))))))
    kick_deep(d)
    v = d.nxt.nxt.nxt.nxt.nxt.nxt.nxt.n
    sync_worlds()
    return v


def past_the_eighth_stale(x: int) -> float:
    d = D0(D1(D2(D3(D4(D5(D6(D7(x, Tank(0.0)))))))))
    kick_deep(d)
    v = d.nxt.nxt.nxt.nxt.nxt.nxt.nxt.tank.level
    sync_worlds()
    return v


@dataclass
class Link:
    n: int
    tank: Tank
    spare: Tank
    nxt: Optional["Link"]


def fill_all(l: Link) -> None:
    k = l.spare.level
    if l.nxt is not None:
        fill_all(l.nxt)
    l.tank.fill(k)


def send_then_peek(l: Link) -> float:
    l.tank.fill(1.0)
    if l.nxt is not None:
        send_then_peek(l.nxt)
        return l.nxt.tank.level
    return 0.0


def sent_then_peeked(x: int) -> float:
    v = send_then_peek(chain(x))
    sync_worlds()
    return v


def fill_next(l: Link) -> None:
    if l.nxt is not None:
        l.nxt.tank.fill(1.0)


def chain(x: int) -> Link:
    return Link(x, Tank(0.0), Tank(3.0),
                Link(x + 1, Tank(0.5), Tank(4.0), Link(x + 2, Tank(1.0), Tank(5.0), None)))


def rest_filled(x: int) -> float:
    a = chain(x)
    if a.nxt is not None:
        fill_all(a.nxt)
    v = a.tank.level + float(a.n)
    sync_worlds()
    return v


def next_filled(x: int) -> float:
    a = chain(x)
    fill_next(a)
    v = a.tank.level
    sync_worlds()
    return v + a.nxt.tank.level if a.nxt is not None else v


def spare_beside_all_filled(x: int) -> float:
    a = chain(x)
    fill_all(a)
    v = a.spare.level
    sync_worlds()
    return v + a.tank.level


def all_filled_stale(x: int) -> float:
    a = chain(x)
    fill_all(a)
    v = a.tank.level
    sync_worlds()
    return v


@separate_world_class
@dataclass
class Bin:
    kept: list[int]

    def keep(self, k: int) -> None:
        self.kept.append(k)


def own_bin_then_theirs(b: Bin, x: int) -> int:
    mine = Bin([])
    mine.keep(x)
    n = len(b.kept)
    sync_worlds()
    return n + len(mine.kept)


def passed_bin_read_beside_an_own_call(x: int) -> int:
    b = Bin([])
    b.keep(1)
    sync_worlds()
    n = own_bin_then_theirs(b, x)
    b.keep(n)
    sync_worlds()
    return len(b.kept) + n


@dataclass
class Inner:
    buf: NDArray[np.float64]


@separate_world_class
@dataclass
class Keeper:
    inner: Inner

    def adopt(self, a: NDArray[np.float64]) -> None:
        self.inner.buf = a

    def bump(self, b: NDArray[np.float64]) -> None:
        b[0] += 1.0


def kept_deep_in_a_world(x: int) -> float:
    w = Keeper(clone(Inner(np.zeros(3))))
    a = np.ones(3)
    w.adopt(a)
    sync_worlds()
    kept = w.inner.buf
    other = Keeper(clone(Inner(np.zeros(3))))
    other.bump(kept)
    v = a[0]
    sync_worlds()
    return v + x


def kept_deep_read_after_the_flush(x: int) -> float:
    w = Keeper(clone(Inner(np.zeros(3))))
    a = np.ones(3)
    w.adopt(a)
    sync_worlds()
    kept = w.inner.buf
    other = Keeper(clone(Inner(np.zeros(3))))
    other.bump(kept)
    sync_worlds()
    return a[0] + x
"""


PARTS_COMPILED = ["depth_three_peek", "kept_deep_read_after_the_flush",
                  "passed_bin_read_beside_an_own_call", "past_the_eighth", "rest_filled",
                  "next_filled", "spare_beside_all_filled"]


@pytest.mark.parametrize("name", PARTS_COMPILED)
@pytest.mark.parametrize("x", [0, 4])
def test_parts_told_apart_compile_and_agree(models, name, x):
    models.load(PARTS, roots=(name,)).check(name, x)


# The function, the line of the look, and what the refusal says.
PARTS_REFUSED = [
    ("kept_deep_in_a_world", 9, r"An array of float64 \(rank 1\), which may be the same object as "
                                r"another since the call of 'Keeper.adopt' \(line 4\), is read "
                                r"here while a @separate_world_class method call \(line 8\) that "
                                r"may share"),
    ("past_the_eighth_stale", 4, rf"Field 'level' of a @separate_world_class object \('Tank'\) "
                                 rf"is read here {pending(3, 'kick_deep')}"),
    # A recursive helper's summary folds a link into the link that holds it.
    ("all_filled_stale", 4, r"Field 'level' of a @separate_world_class object \('Tank'\), which "
                            r"the summary of the call of 'fill_all' \(line 3\) does not tell apart "
                            r"from the other values of its type that the recursion of 'fill_all' "
                            rf"reaches, is read here {pending(3, 'fill_all')}"),
]


@pytest.mark.parametrize("name, line, reason", PARTS_REFUSED)
def test_parts_that_a_pending_call_may_hold_are_refused(models, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(PARTS, roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


def test_a_recursive_helpers_read_is_said_not_told_apart_once(models):
    # The helper's own words for its read are not repeated after its line:
    # the call's refusal says once what its summary does not tell apart.
    with pytest.raises(ValueError) as caught:
        models.load(PARTS, roots=("sent_then_peeked",))
    assert_refused_at(caught.value, "send_then_peek", 4, "")
    assert message_of(caught.value) == (
        "The call of 'send_then_peek' here reads field 'level' of a @separate_world_class object "
        "('Tank') (line 5 of 'send_then_peek'), which its summary does not tell apart from the "
        "other values of its type that the recursion of 'send_then_peek' reaches, while a call "
        "of a method of 'Tank' (line 2) may not have run yet: world calls run at sync_worlds(), "
        "and this call can be reached from that call without passing sync_worlds().")


# ---- Lists of world objects handed to helpers ----------------------------------------------

# One world object per site, kept in a list, a holder's list, or both a list
# and a named field of one holder, and handed to helpers that dispatch over
# the list, dispatch on one element and hand back another, only take the
# list's length, or end the period with a flush and read each site's list.
# Reading a list's shell (its length, its next element) reads nothing that a
# site holds, and a holder's list field is no part of the site that its
# named field holds. The stale look-alikes read a site before the flush, and
# are refused at that read.
SITES = """
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array1D, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Site:
    hours: Array1D[np.float64]          # any array or list field
    load: int = 0
    def add(self, k: int) -> None:
        self.load += k

@dataclass
class Holder:
    sites: list[Site]

def step(h: Holder) -> None:            # dispatch to every site
    for s in h.sites:
        s.add(1)

def run(days: int) -> int:
    h = Holder([Site(np.zeros(3)), Site(np.zeros(3))])
    for d in range(days):
        sync_worlds()
        step(h)
    sync_worlds()
    return h.sites[0].load


def run_stale(days: int) -> int:
    h = Holder([Site(np.zeros(3)), Site(np.zeros(3))])
    step(h)
    v = h.sites[0].load
    sync_worlds()
    return v + days


@separate_world_class
@dataclass
class Pump:
    cap: float
    out: list[float]

    def run(self, want: float) -> float:
        got = min(self.cap, want)
        self.out.append(got)
        self.cap -= 0.5 * got
        return got


def pumps(x: int) -> list[Pump]:
    return [Pump(4.0 + x, []), Pump(2.5, [])]


def run_all(ps: list[Pump], want: float) -> None:
    for p in ps:
        p.run(want)


def lead_and_next(ps: list[Pump], want: float) -> Pump:
    ps[0].run(want)
    return ps[1]


def count(ps: list[Pump]) -> int:
    return len(ps)


def pumped(ps: list[Pump]) -> float:
    t = 0.0
    for p in ps:
        for v in p.out:
            t += v
    return t


def close_day(ps: list[Pump]) -> float:
    sync_worlds()
    t = 0.0
    for p in ps:
        for v in p.out:
            t += v
    return t


def every_pump(days: int, want: float) -> float:
    ps = pumps(days)
    for d in range(days):
        run_all(ps, want + d)
        sync_worlds()
    return ps[0].cap + ps[1].cap


def every_pump_stale(days: int, want: float) -> float:
    ps = pumps(days)
    run_all(ps, want)
    c = ps[1].cap
    sync_worlds()
    return c


def next_dispatched(x: int, want: float) -> float:
    ps = pumps(x)
    nxt = lead_and_next(ps, want)
    r = nxt.run(want + 1.0)
    sync_worlds()
    return r + ps[0].cap + nxt.cap


def next_read_after_the_flush(x: int, want: float) -> float:
    ps = pumps(x)
    nxt = lead_and_next(ps, want)
    sync_worlds()
    return nxt.cap + ps[0].cap


def next_read_stale(x: int, want: float) -> float:
    ps = pumps(x)
    nxt = lead_and_next(ps, want)
    c = nxt.cap
    sync_worlds()
    return c


def length_while_pending(x: int, want: float) -> float:
    ps = pumps(x)
    ps[0].run(want)
    n = count(ps)
    sync_worlds()
    return n + ps[0].cap


def pumped_while_pending(x: int, want: float) -> float:
    ps = pumps(x)
    ps[0].run(want)
    t = pumped(ps)
    sync_worlds()
    return t


def days_closed(days: int, want: float) -> float:
    ps = pumps(days)
    total = 0.0
    for d in range(days):
        run_all(ps, want + d)
        total += close_day(ps)
        nxt = lead_and_next(ps, want)
        nxt.run(0.25)
        run_all(ps, 0.5)
    total += close_day(ps)
    return total + ps[1].cap


def day_unclosed(days: int, want: float) -> float:
    ps = pumps(days)
    run_all(ps, want)
    total = pumped(ps)
    sync_worlds()
    return total


@dataclass
class Yard:
    sites: list[Site]
    main: Site


def yard_days(days: int) -> int:
    a = Site(np.zeros(3))
    y = Yard([a, Site(np.ones(2))], a)
    for d in range(days):
        for s in y.sites:
            s.add(1)
        y.main.add(d)
        sync_worlds()
    return y.main.load * 100 + y.sites[1].load


def yard_stale(days: int) -> int:
    a = Site(np.zeros(3))
    y = Yard([a, Site(np.ones(2))], a)
    for s in y.sites:
        s.add(days)
    v = y.main.load
    sync_worlds()
    return v


@separate_world_class
@dataclass
class Cell:
    mass: float
    sizes: list[float]

    def grow(self, r: float) -> float:
        self.mass *= 1.0 + r
        self.sizes.append(self.mass)
        return self.mass


def grow_all(cells: list[Cell], r: float) -> None:
    for c in cells:
        c.grow(r)


@separate_world_class
@dataclass
class Farm:
    size: int

    def season(self, r: float) -> float:
        cells = [Cell(1.0 * self.size, []), Cell(2.0, [])]
        t = 0.0
        for d in range(3):
            grow_all(cells, r)
            sync_worlds()
            t += cells[0].mass + cells[1].sizes[d]
        return t

    def season_stale(self, r: float) -> float:
        cells = [Cell(1.0 * self.size, []), Cell(2.0, [])]
        grow_all(cells, r)
        m = cells[0].mass
        sync_worlds()
        return m


def farm_season(x: int, r: float) -> float:
    f = Farm(x)
    got = f.season(r)
    sync_worlds()
    return got


def farm_season_stale(x: int, r: float) -> float:
    f = Farm(x)
    got = f.season_stale(r)
    sync_worlds()
    return got
"""

# The function that runs the sites, and its arguments.
SITE_RUNS = [
    ("run", (3,)),
    ("every_pump", (3, 1.5)),
    ("next_dispatched", (2, 5.0)),
    ("next_read_after_the_flush", (0, 3.0)),
    ("length_while_pending", (1, 7.0)),
    ("days_closed", (3, 2.0)),
    ("yard_days", (3,)),
    ("farm_season", (2, 0.5)),
]


@pytest.mark.parametrize("name, args", SITE_RUNS)
def test_a_list_of_world_objects_handed_to_helpers_agrees(models, name, args):
    models.load(SITES, roots=(name,)).check(name, *args)


def read_of(field, world, apart=""):
    return rf"Field '{field}' of a @separate_world_class object \('{world}'\){apart} is read here"


# The root, the refused function and its line, and the subject of the refusal.
STALE_SITES = [
    ("run_stale", "run_stale", 4, read_of("load", "Site", among(2)) + ".*made by 'step'"),
    ("every_pump_stale", "every_pump_stale", 4, read_of("cap", "Pump", among(4))
     + ".*made by 'run_all'"),
    ("next_read_stale", "next_read_stale", 4, read_of("cap", "Pump", among())
     + ".*made by 'lead_and_next'"),
    ("pumped_while_pending", "pumped_while_pending", 4,
     r"The call of 'pumped' here reads a list that a @separate_world_class object "
     r"\('Pump'\) holds \(line 4 of 'pumped'\)"),
    ("day_unclosed", "day_unclosed", 4,
     r"The call of 'pumped' here reads a list that a @separate_world_class object "
     r"\('Pump'\) holds \(line 4 of 'pumped'\) .*made by 'run_all'"),
    ("yard_stale", "yard_stale", 6, read_of("load", "Site", among(3))),
    ("farm_season_stale", "Farm.season_stale", 4, read_of("mass", "Cell", among(2))
     + ".*made by 'grow_all'"),
]


@pytest.mark.parametrize("root, name, line, reason", STALE_SITES,
                         ids=[row[0] for row in STALE_SITES])
def test_a_stale_read_of_a_site_after_a_helper_is_refused_at_the_read(models, root, name, line,
                                                                      reason):
    with pytest.raises(ValueError) as caught:
        models.load(SITES, roots=(root,))
    assert_refused_at(caught.value, name, line, reason)


# ---- A loop that reads each site, then dispatches to it ----------------------------------

# One list may hold one object twice, so a loop that reads an element and
# then calls a method on it is refused: the call runs at the flush, where
# plain Python runs it before the next round reads. The note's code flushes
# after the call in each round; pasted in, the program compiles and agrees
# with the refused one run as plain Python, where the list holds one object
# twice too (`sites` of a negative number). Its words give the two loops
# that let the calls run together, which change the result there.
UNITS = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Unit:
    cap: float
    out: float = 0.0

    def run(self, b: float) -> None:
        self.cap -= b
        self.out += b

    def take(self, w: NDArray[np.float64]) -> None:
        self.out += w[0] + w[1]
        self.cap -= w[0]

    def put(self, acc: NDArray[np.float64], b: float) -> None:
        acc[0] += b
        self.cap -= b


@dataclass
class Plan:
    units: list[Unit]
    spare: list[Unit]


def bid(u: Unit) -> float:
    return min(u.cap, 2.0)


def read_then_dispatch(ps: list[Unit]) -> None:
    for p in ps:
        b = min(p.cap, 2.0)
        p.run(b)


def dispatch_a_bid(units: list[Unit]) -> None:
    for u in units:
        u.run(bid(u))


def dispatch_by_index(ps: list[Unit], budget: float) -> float:
    left = budget
    for i in range(len(ps)):
        b = min(ps[i].cap, left)
        left -= b
        ps[i].run(b=b)
    return left


def dispatch_every_day(ps: list[Unit], days: int) -> None:
    for d in range(days):
        for q in ps:
            b = min(q.cap, 1.0 + d)
            q.run(b)


def dispatch_arrays(us: list[Unit]) -> None:
    for u in us:
        w = np.full(2, u.cap)
        u.take(w)


def dispatch_into_a_total(ps: list[Unit], acc: NDArray[np.float64]) -> None:
    for unit in ps:
        b = min(unit.cap, acc[0] + 1.0)
        unit.put(acc, b)


def dispatch_a_shared_row(ps: list[Unit], w: NDArray[np.float64]) -> None:
    for site in ps:
        w[0] = site.cap
        site.take(w)


def dispatch_while_switching(plan: Plan) -> None:
    for site in plan.units:
        plan.units = plan.spare
        b = min(site.cap, 2.0)
        site.run(b)


def sites(x: float) -> list[Unit]:
    first = Unit(1.0 + x)
    if x < 0.0:
        return [first, Unit(3.0), first]
    return [first, Unit(3.0), Unit(0.5 * x)]


def report(ps: list[Unit]) -> float:
    return ps[0].cap * 100.0 + ps[1].out * 10.0 + ps[2].out


def day_of_read_then_dispatch(x: float) -> float:
    ps = sites(x)
    read_then_dispatch(ps)
    sync_worlds()
    return report(ps)


def day_of_dispatch_a_bid(x: float) -> float:
    ps = sites(x)
    dispatch_a_bid(ps)
    sync_worlds()
    return report(ps)


def day_of_dispatch_by_index(x: float) -> float:
    ps = sites(x)
    left = dispatch_by_index(ps, 2.5 + x)
    sync_worlds()
    return report(ps) + left


def day_of_dispatch_arrays(x: float) -> float:
    ps = sites(x)
    dispatch_arrays(ps)
    sync_worlds()
    return report(ps)


def day_of_dispatch_every_day(x: float) -> float:
    ps = sites(x)
    dispatch_every_day(ps, 2)
    sync_worlds()
    return report(ps)


def day_of_dispatch_into_a_total(x: float) -> float:
    ps = sites(x)
    acc = np.zeros(2)
    dispatch_into_a_total(ps, acc)
    sync_worlds()
    return report(ps) + acc[0]


def day_of_dispatch_a_shared_row(x: float) -> float:
    ps = sites(x)
    dispatch_a_shared_row(ps, np.ones(2))
    sync_worlds()
    return report(ps)


def day_of_dispatch_while_switching(x: float) -> float:
    plan = Plan(sites(x), sites(x + 1.0))
    dispatch_while_switching(plan)
    sync_worlds()
    return report(plan.units)
"""

CAP_READ = r"Field 'cap' of a @separate_world_class object \('Unit'\){} is read here "
UNIT_PENDING = r"while a call of a method of 'Unit' \(line {}\) may not have run yet"

# The refused helper, the line of the read, and what the refusal says.
DISPATCH_LOOPS = [
    pytest.param("read_then_dispatch", 3, CAP_READ.format(among(2)) + UNIT_PENDING.format(4),
                 id="read_then_dispatch"),
    pytest.param("dispatch_a_bid", 3,
                 r"The call of 'bid' here reads field 'cap' of a @separate_world_class object "
                 r"\('Unit'\) \(line 2 of 'bid'\)" + among(2) + " " + UNIT_PENDING.format(3),
                 id="dispatch_a_bid"),
    pytest.param("dispatch_by_index", 4, CAP_READ.format(among(4)) + UNIT_PENDING.format(6),
                 id="dispatch_by_index"),
    # Loops that two loops would not keep: each day's calls still pending at
    # the next day's reads, a total that the calls add to, a row that the
    # loop rewrites, a list that the loop replaces, and arrays, for whose
    # list the two loops would need a type.
    pytest.param("dispatch_every_day", 4, CAP_READ.format(among(r"\d+")) + UNIT_PENDING.format(5),
                 id="refused by the world rules too"),
    pytest.param("dispatch_into_a_total", 3,
                 CAP_READ.format(among(r"\d+")) + UNIT_PENDING.format(4), id="a total the calls add to"),
    pytest.param("dispatch_a_shared_row", 3,
                 CAP_READ.format(among(r"\d+")) + UNIT_PENDING.format(4), id="a row the loop rewrites"),
    pytest.param("dispatch_while_switching", 4,
                 CAP_READ.format(among(r"\d+")) + UNIT_PENDING.format(5), id="a list the loop replaces"),
    pytest.param("dispatch_arrays", 3, CAP_READ.format(among(r"\d+")) + UNIT_PENDING.format(4),
                 id="no type for the list"),
]

ROUND_SYNC_NOTE = """\
'ps' may hold one object twice, and the call that one round makes runs only at sync_worlds(), \
where plain Python runs it before the next round's reads: call sync_worlds() after 'p.run(b)' in \
each round, which keeps plain Python's result. Write these lines in place of line 4 ('p.run(b)'):
    p.run(b)
    sync_worlds()
Where 'ps' holds each object once, and no round reads what another round's call changes or \
changes what it reads, the reads can instead run in a first loop and the calls in a second, with \
one sync_worlds() after it, so that the calls run together: the first loop, 'for p in ps:', runs \
the lines before 'p.run(b)' and then appends 'b' to a list; the second, 'for i, p in \
enumerate(ps):', runs 'p.run(b)' with the list's element 'i' in place of 'b'. Where 'ps' holds \
one object twice, the two loops change the result: a later round's reads no longer see what an \
earlier round's call did."""


@pytest.mark.parametrize("name, line, reason", DISPATCH_LOOPS)
def test_a_loop_that_reads_each_site_then_dispatches_syncs_in_each_round(models, name, line,
                                                                         reason):
    root = f"day_of_{name}"
    with pytest.raises(ValueError) as caught:
        models.load(UNITS, roots=(root,))
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{name}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading), heading
    [note] = [each for each in caught.value.__notes__ if gives_code(each)]
    if name == "read_then_dispatch":
        assert note == ROUND_SYNC_NOTE
    pasted = models.load(paste(UNITS, note, caught.value), roots=(root,))
    original = getattr(models.module(UNITS), root)
    for x in [0.0, 0.5, 3.0, -0.5, -2.5]:
        assert pasted.check(root, x) == original(x)


# A module that does not import sync_worlds: the words say where it comes
# from; with it imported, the note gives the code, which compiles and
# agrees.
UNSYNCED = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class


@separate_world_class
@dataclass
class Unit:
    cap: float
    out: float = 0.0

    def run(self, b: float) -> None:
        self.cap -= b
        self.out += b


def read_then_dispatch(ps: list[Unit]) -> float:
    for p in ps:
        b = min(p.cap, 2.0)
        p.run(b)
    return ps[0].cap * 100.0 + ps[-1].out


def twice(x: float) -> float:
    u = Unit(x)
    return read_then_dispatch([u, Unit(3.0), u])
"""


def test_where_the_module_imports_no_sync_worlds_the_note_says_where_it_comes_from(models):
    with pytest.raises(ValueError) as caught:
        models.load(UNSYNCED, roots=("twice",))
    note = caught.value.__notes__[0]
    assert not gives_code(note)
    assert ("call sync_worlds() (imported from tarnivex.modelling) after 'p.run(b)' in each "
            "round, which keeps plain Python's result.") in note
    source = UNSYNCED.replace("import separate_world_class", "import separate_world_class, sync_worlds")
    with pytest.raises(ValueError) as caught:
        models.load(source, roots=("twice",))
    [note] = [each for each in caught.value.__notes__ if gives_code(each)]
    pasted = models.load(paste(source, note, caught.value), roots=("twice",))
    original = models.module(UNSYNCED).twice
    for x in [0.5, 2.5, -1.0]:
        assert pasted.check("twice", x) == original(x)


# The two loops are offered in words only where they do what the loop does
# for a list that holds each object once: not where the calls are passed
# what the lines before them read, or the loop changes its list.
@pytest.mark.parametrize("name", ["dispatch_into_a_total", "dispatch_a_shared_row",
                                  "dispatch_while_switching"])
def test_where_two_loops_would_differ_the_note_gives_no_words_of_them(models, name):
    with pytest.raises(ValueError) as caught:
        models.load(UNITS, roots=(f"day_of_{name}",))
    [note] = [each for each in caught.value.__notes__ if gives_code(each)]
    assert "first loop" not in note

"""The reference engine's own checks: it must fail a compiled program that
breaks what the real engine takes for granted (a world call's result, its
object or what either holds, or its arguments, used before the flush, by any
route: a view of a shared array, an ordering, generated equality and hashing,
a copy; a field read beside a pending call that gives what the field held
before a call that plain Python had run, whatever way the call writes it; a
const or Final value changed, a value stored under a type it does not hold,
objects ordered that their class gives no order), and agree with plain Python
on the valid programs that look like them. The faults are made by editing the
blocks of valid programs, each compiled afresh for the edit."""

import numpy
import pytest

from support.executing import CompilerFault, spelled_operands
from support.reference_runs import Model


def compiled_afresh(models, source, name):
    """A compile of its own of the model's function `name`, and its blocks and
    temporary types, which the test may edit before the first run."""
    model = Model(models.load(source).module, roots=[name])
    registry = model.program._function_registry
    index = registry.get_function_index(model.names[name])
    return model, registry._function_instructions[index]["blocks"], \
        registry._function_temp_types[index]


def drop_flushes(blocks):
    """An edit: the function flushes nowhere."""
    for block in blocks:
        block.instructions[:] = [i for i in block.instructions if i["op"] != "SYNC_WORLDS"]


def drop_first_flush(blocks):
    """An edit: the function's first flush is gone, so that what it read
    after that flush is read beside the calls queued before it."""
    for block in blocks:
        for position, instr in enumerate(block.instructions):
            if instr["op"] == "SYNC_WORLDS":
                del block.instructions[position]
                return


# ---- Worlds ----------------------------------------------------------------------------

WORLDS = """
from dataclasses import dataclass
from typing import Final

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import const_dataclass, separate_world_class, sync_worlds


@dataclass
class Tally:
    counts: Final[NDArray[np.float64]]
    scale: Final[float]


@const_dataclass
class Rates:
    values: list[float]


@separate_world_class
@dataclass
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n

    def fill(self, a: NDArray[np.float64], v: float) -> None:
        a[0] = v

    def mark(self, t: Tally) -> None:
        t.counts[0] = t.scale

    def first_rate(self, r: Rates) -> float:
        return r.values[0]


def result_read(x: int) -> int:
    p = Plant(x)
    r = p.step(1)
    sync_worlds()
    return r


def result_rebound(x: int) -> int:
    p = Plant(x)
    r = p.step(1)
    sync_worlds()
    r = 7
    return r


def field_read(x: int) -> int:
    p = Plant(x)
    p.step(2)
    sync_worlds()
    return p.n


def array_read(a: NDArray[np.float64]) -> float:
    p = Plant(0)
    p.fill(a, 5.0)
    sync_worlds()
    return a[0]


def bundle_read(t: Tally) -> float:
    p = Plant(0)
    p.mark(t)
    sync_worlds()
    return t.counts[0] + t.scale


def no_flush(a: NDArray[np.float64]) -> None:
    p = Plant(0)
    p.fill(a, 7.0)


def results_of_a_loop(x: int) -> int:
    p = Plant(x)
    r = 0
    for i in range(3):
        s = p.step(i)
        sync_worlds()
        r += s
    for i in range(3):
        p.step(i)
    sync_worlds()
    return r + p.n


def copied_into_a_const(xs: list[float]) -> float:
    r = Rates(xs[:])
    xs.append(1.0)
    p = Plant(0)
    v = p.first_rate(r)
    sync_worlds()
    return v + len(r.values)
"""

FLUSHED = [
    ("result_read", (3,), r"RETURN temps=\[\d+\] reads temporary \d+, which holds a result of "
                          r"the world call Plant\.step\$Int that the next SYNC_WORLDS delivers"),
    ("result_rebound", (3,), r"writes temporary \d+, which waits for a result of the world "
                             r"call Plant\.step\$Int until the next SYNC_WORLDS"),
    ("field_read", (3,), r"LOAD_FIELD .* reads field Plant\.n while the world call "
                         r"Plant\.step\$Int is pending until the next SYNC_WORLDS and gets 3, "
                         "where plain Python, .* reads 5$"),
    ("array_read", (numpy.zeros(2),), "ARRAY_GET .* looks into an array that a world call"),
    ("bundle_read", ("Tally",), "ARRAY_GET .* looks into an array that a world call"),
]


def arguments(model, args):
    """The arguments of a case, with a class name standing for a small
    object of that class."""
    made = {"Tally": lambda: model.module.Tally(numpy.zeros(2), 2.5)}
    return [made[a]() if isinstance(a, str) else a for a in args]


@pytest.mark.parametrize("name, args, message", FLUSHED)
def test_a_world_call_runs_at_the_flush(models, name, args, message):
    # Without its flush, the caller sees the world call's result, its object
    # or the arrays it was given before the call has run: an engine that runs
    # the call at once would show plain Python's values.
    model, blocks, _ = compiled_afresh(models, WORLDS, name)
    drop_flushes(blocks)
    with pytest.raises(CompilerFault, match=rf"^{name}\$[^:]*: .*{message}"):
        model.check(name, *arguments(model, args))


@pytest.mark.parametrize("name, args", [
    *[(name, args) for name, args, _ in FLUSHED],
    ("no_flush", (numpy.zeros(2),)), ("results_of_a_loop", (2,)),
    ("copied_into_a_const", ([1.5, 2.0],)),
])
def test_valid_world_calls_agree_with_plain_python(models, name, args):
    # What a world writes into a bundle's array, or into an array it was
    # given, shows after the flush, as it does at once in plain Python; the
    # calls left when the run ends have run before its arguments are read.
    model = models.load(WORLDS)
    model.check(name, *arguments(model, args))


# ---- What a pending world call holds -----------------------------------------------------

# Each function looks, after its flush, into what the world call before it
# holds, by a route other than a field read of the receiver: an array that
# shares memory with the one that crossed, an array in a const list or in the
# world object's fields, an ordering, generated equality and hashing, a copy.
WORLD_STATE = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import (Array2D, ConstList, clone, deep_hash, separate_world_class,
                                sync_worlds)


@dataclass
class Store:
    buf: NDArray[np.float64]
    rows: list[list[int]]


@dataclass
class Holder:
    p: "Plant"


@separate_world_class
@dataclass(order=True)
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n

    def fill_row(self, r: NDArray[np.float64], v: float) -> None:
        r[0] = v

    def fill_grid(self, g: Array2D[np.float64], v: float) -> None:
        g[0, 1] = v

    def total(self, bufs: ConstList[NDArray[np.float64]]) -> float:
        bufs[0][1] = 1.0
        return bufs[0][0]


@separate_world_class
@dataclass
class Tank:
    state: Store

    def bump(self, v: float) -> None:
        self.state.buf[0] += v
        self.state.rows[0].append(1)


def row_of_a_grid(x: int) -> float:
    g = np.zeros((2, 2))
    Plant(x).fill_row(g[1], 5.0)
    sync_worlds()
    return g[1, 0]


def row_before_its_grid(x: int) -> float:
    g = np.zeros((2, 2))
    row = g[0]
    Plant(x).fill_grid(g, 5.0)
    sync_worlds()
    return row[1]


def array_in_a_const_list(x: int) -> float:
    buf = np.zeros(2)
    t = Plant(x).total([buf])
    sync_worlds()
    buf[0] = 3.0
    return t


def row_copied(x: int) -> float:
    r = np.zeros(2)
    g = np.zeros((2, 2))
    Plant(x).fill_row(r, 5.0)
    sync_worlds()
    g[1] = r
    return g[1, 0]


def array_in_a_field(x: int) -> float:
    tank = Tank(clone(Store(np.zeros(2), [[x]])))
    b = tank.state.buf
    tank.bump(2.0)
    sync_worlds()
    return b[0]


def list_in_a_field(x: int) -> bool:
    tank = Tank(clone(Store(np.zeros(2), [[x]])))
    rows = tank.state.rows
    tank.bump(2.0)
    sync_worlds()
    return [rows] == [[[x]]]


def sorted_objects(x: int) -> bool:
    a = Plant(5)
    b = Plant(4)
    b.step(x)
    sync_worlds()
    order = sorted([a, b])
    return order[0] is a


def equal_objects(x: int) -> bool:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    return [w] != [Plant(1 + x)]


def hashed_holder(x: int) -> int:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    return deep_hash(Holder(w))


def cloned_holder(x: int) -> Holder:
    w = Plant(1)
    w.step(x)
    sync_worlds()
    return clone(Holder(w))


def shapes(x: int) -> int:
    g = np.zeros((2, 3))
    Plant(x).fill_grid(g, 5.0)
    n = len(g) + g.shape[1]
    sync_worlds()
    return n + int(g[0, 1])
"""

PENDING = "that a world call pending until the next SYNC_WORLDS may read or change$"
# A field read by name goes through and fails when the flush has run the call.
STEPPED = (r"reads field Plant\.n while the world call Plant\.step\$Int is pending until the "
           "next SYNC_WORLDS and gets 1, where plain Python, .* reads 4$")

# The function whose instruction looks into the pending state (a generated
# one for equality and hashing), and the look.
LOOKS_INTO_PENDING_STATE = [
    # Only the memory that the crossed view shares with `g` (another rank),
    # or that `row` shares with the crossed grid, shows the look: the arrays
    # themselves are other objects.
    ("row_of_a_grid", "row_of_a_grid", f"ARRAY_GET .* looks into an array {PENDING}"),
    ("row_before_its_grid", "row_before_its_grid", f"ARRAY_GET .* looks into an array {PENDING}"),
    ("array_in_a_const_list", "array_in_a_const_list",
     f"ARRAY_SET .* looks into an array {PENDING}"),
    # A row assignment copies the elements of its value.
    ("row_copied", "row_copied", f"ARRAY_SET .* looks into an array {PENDING}"),
    ("array_in_a_field", "array_in_a_field", f"ARRAY_GET .* looks into an array {PENDING}"),
    ("list_in_a_field", "_qv_eq_list2__int", f"LEN .* looks into a list {PENDING}"),
    # The sort reads both objects' fields; nothing after it looks into them.
    ("sorted_objects", "sorted_objects", f"CALL_BI .* looks into an object of Plant {PENDING}"),
    ("equal_objects", "_qv_eq__Plant", f"LOAD_FIELD .* {STEPPED}"),
    ("hashed_holder", "_qv_hash__Plant", f"LOAD_FIELD .* {STEPPED}"),
    ("cloned_holder", "cloned_holder", f"CALL_BI .* looks into an object of Plant {PENDING}"),
]


@pytest.mark.parametrize("name, where, look", LOOKS_INTO_PENDING_STATE)
def test_a_look_into_what_a_pending_call_holds_fails_the_run(models, name, where, look):
    # Without the flush, the look sees what the world call has not changed
    # yet, where plain Python shows it changed.
    model, blocks, _ = compiled_afresh(models, WORLD_STATE, name)
    drop_flushes(blocks)
    with pytest.raises(CompilerFault, match=rf"^{where}\$[^:]*: {look}"):
        model.check(name, 3)


@pytest.mark.parametrize("name", [name for name, _, _ in LOOKS_INTO_PENDING_STATE] + ["shapes"])
@pytest.mark.parametrize("x", [0, 3])
def test_what_a_call_held_is_read_after_its_flush(models, name, x):
    # The shape of a shared array never changes, so it is read before the
    # flush too.
    models.load(WORLD_STATE).check(name, x)


# ---- A field read beside a pending call ------------------------------------------------

# Each world class writes `Cell.hits` one way when its `put` runs; each root
# reads the field after its flush, which the edits take away, so that the read
# is made while the call is pending and gives what the field held before it.
HELD_READS = """
from dataclasses import dataclass

from tarnivex.modelling import clone, clone_into, separate_world_class, sync_worlds


@dataclass
class Cell:
    v: int
    hits: int


def reset_cell(c: Cell, k: int) -> None:
    clone_into(Cell(k, 9), c)


@dataclass
class Slot:
    cell: Cell

    def reset(self, k: int) -> None:
        reset_cell(self.cell, k)


@separate_world_class
@dataclass
class Stored:
    cell: Cell

    def put(self, k: int) -> None:
        self.cell.hits = k

    def mark(self, k: int) -> None:
        self.cell.v = k


@separate_world_class
@dataclass
class Added:
    cell: Cell

    def put(self, k: int) -> None:
        self.cell.hits += k


@separate_world_class
@dataclass
class Reset:
    cell: Cell

    def put(self, k: int) -> None:
        clone_into(Cell(k, 9), self.cell)


@separate_world_class
@dataclass
class Restocked:
    cells: list[Cell]

    def put(self, k: int) -> None:
        clone_into([Cell(k, 9)], self.cells)


@separate_world_class
@dataclass
class ByHelper:
    cell: Cell

    def put(self, k: int) -> None:
        reset_cell(self.cell, k)


@separate_world_class
@dataclass
class ThroughSlot:
    slot: Slot

    def put(self, k: int) -> None:
        self.slot.reset(k)


@separate_world_class
@dataclass
class Relay:
    inner: Reset

    def put(self, k: int) -> None:
        self.inner.put(k)

    def put_synced(self, k: int) -> None:
        self.inner.put(k)
        sync_worlds()


def stored(x: int, k: int) -> int:
    w = Stored(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    return w.cell.hits


def added(x: int, k: int) -> int:
    w = Added(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    return w.cell.hits


def reset(x: int, k: int) -> int:
    w = Reset(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    return w.cell.hits


def restocked(x: int, k: int) -> int:
    w = Restocked(clone([Cell(x, x)]))
    c = w.cells[0]
    w.put(k)
    sync_worlds()
    return c.hits


def by_helper(x: int, k: int) -> int:
    w = ByHelper(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    return w.cell.hits


def through_slot(x: int, k: int) -> int:
    w = ThroughSlot(clone(Slot(Cell(x, x))))
    w.put(k)
    sync_worlds()
    return w.slot.cell.hits


def relayed(x: int, k: int) -> int:
    w = Relay(clone(Reset(clone(Cell(x, x)))))
    w.put(k)
    sync_worlds()
    return w.inner.cell.hits


def relayed_synced(x: int, k: int) -> int:
    w = Relay(clone(Reset(clone(Cell(x, x)))))
    w.put_synced(k)
    sync_worlds()
    return w.inner.cell.hits


def hits_of(w: Stored) -> int:
    return w.cell.hits


def read_by_a_helper(x: int, k: int) -> int:
    w = Stored(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    return hits_of(w)


def other_field(x: int, k: int) -> int:
    w = Stored(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    return w.cell.v


def written_back(x: int, k: int) -> int:
    w = Stored(clone(Cell(x, x)))
    w.put(k)
    sync_worlds()
    h = w.cell.hits
    w.put(x)
    sync_worlds()
    return h * 1000 + w.cell.hits


def read_between(x: int, k: int) -> int:
    w = Stored(clone(Cell(x, x)))
    w.mark(k)
    sync_worlds()
    h = w.cell.hits
    w.put(k)
    sync_worlds()
    return h * 1000 + w.cell.hits
"""

# The root, its edit, the function of the read, the call that plain Python ran
# before it, and what the field held then and after the call, for x=1, k=5.
READ_BEFORE_THE_CALL = [
    ("stored", drop_flushes, "stored", "Stored.put", 1, 5),
    ("added", drop_flushes, "added", "Added.put", 1, 6),
    ("reset", drop_flushes, "reset", "Reset.put", 1, 9),
    # The element that `clone_into` of a list overwrites in place.
    ("restocked", drop_flushes, "restocked", "Restocked.put", 1, 9),
    ("by_helper", drop_flushes, "by_helper", "ByHelper.put", 1, 9),
    # A method of a plain class that the world object holds.
    ("through_slot", drop_flushes, "through_slot", "ThroughSlot.put", 1, 9),
    # The call that the world method leaves queued for the world object it
    # holds runs as the method returns, and one that it flushes, within it:
    # both before the caller's read.
    ("relayed", drop_flushes, "relayed", "Relay.put", 1, 9),
    ("relayed_synced", drop_flushes, "relayed_synced", "Relay.put_synced", 1, 9),
    ("read_by_a_helper", drop_flushes, "hits_of", "Stored.put", 1, 5),
    # The later call writes back what the read gave: the field holds it again
    # when the flush ends, but not when plain Python read it.
    ("written_back", drop_first_flush, "written_back", "Stored.put", 1, 5),
]


@pytest.mark.parametrize("name, edit, where, call, before, after", READ_BEFORE_THE_CALL)
def test_a_field_read_before_a_call_that_changes_it_fails_the_run(models, name, edit, where,
                                                                  call, before, after):
    model, blocks, _ = compiled_afresh(models, HELD_READS, name)
    edit(blocks)
    with pytest.raises(CompilerFault, match=(
            rf"^{where}\$[^:]*: LOAD_FIELD .* reads field Cell\.hits while the world call "
            rf"{call}\$Int is pending until the next SYNC_WORLDS and gets {before}, where "
            rf"plain Python, .* reads {after}$")):
        model.check(name, 1, 5)


# The same reads, where what plain Python reads is what the read gave: the call
# writes the field with the value it holds (9 from `clone_into(Cell(9, 9))`,
# `+= 0`), changes another field, or changes the field only after the read.
SAME_VALUE = [(name, edit, 9, 0 if name == "added" else 9)
              for name, edit, *_ in READ_BEFORE_THE_CALL if name != "written_back"]
READ_AGREES = SAME_VALUE + [("other_field", drop_flushes, 1, 5),
                            ("read_between", drop_first_flush, 1, 5)]


@pytest.mark.parametrize("name, edit, x, k", READ_AGREES)
def test_a_field_read_beside_a_call_that_leaves_it_agrees(models, name, edit, x, k):
    model, blocks, _ = compiled_afresh(models, HELD_READS, name)
    edit(blocks)
    model.check(name, x, k)


@pytest.mark.parametrize("name", dict.fromkeys(name for name, *_ in
                                             READ_BEFORE_THE_CALL + READ_AGREES))
@pytest.mark.parametrize("x, k", [(1, 5), (9, 9)])
def test_a_field_read_after_the_flush_agrees(models, name, x, k):
    models.load(HELD_READS).check(name, x, k)


# ---- Const, Final and stored types -----------------------------------------------------

STORES = """
from dataclasses import dataclass
from typing import Final

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import const_dataclass


@dataclass
class Cell:
    weight: float
    size: Final[int]


@const_dataclass
class Rates:
    values: list[float]


def set_weight(c: Cell, r: Rates, w: float, n: int) -> None:
    c.weight = w


def add_rate(xs: list[float], r: Rates, w: float, n: int) -> None:
    xs.append(w)


def sort_rates(xs: list[float], r: Rates, w: float, n: int) -> None:
    xs.sort()


def set_entry(a: NDArray[np.float64], r: Rates, w: float, n: int) -> None:
    a[0] = w
"""


def instruction(op, **keys):
    """An edit: the first instruction of the op gets the keys."""
    def edit(blocks, temp_types):
        found = next(i for block in blocks for i in block.instructions if i["op"] == op)
        found.update(keys)
        found["operand_list"] = spelled_operands(found)
    return edit


def temp_type(temp, **keys):
    """An edit: the temporary's type record gets the keys."""
    def edit(blocks, temp_types):
        temp_types[temp].update(keys)
    return edit


# Each function's parameters are temporaries 0 to 3: the object or list, the
# const `Rates`, the Float `w` and the Int `n`.
BREACHES = [
    ("set_weight", instruction("STORE_FIELD", field_index=1),
     r"STORE_FIELD .* writes field Cell\.size, which only its construction sets"),
    ("set_weight", instruction("STORE_FIELD", obj_temp=1),
     r"STORE_FIELD .* writes field Rates\.values of an object of a const class"),
    ("add_rate", temp_type(0, is_const=True),
     "LIST_APPEND .* changes temporary 0, which is typed const"),
    ("sort_rates", temp_type(0, is_const=True),
     "CALL_BI .* changes temporary 0, which is typed const"),
    ("set_weight", instruction("STORE_FIELD", temp=3),
     r"STORE_FIELD .* stores 4 into field Cell\.weight of type"),
    ("add_rate", instruction("LIST_APPEND", value_temp=3), "LIST_APPEND .* puts 4 into a list of"),
    ("set_entry", instruction("ARRAY_SET", value_temp=3),
     "ARRAY_SET .* stores 4 into an array of float64"),
    ("set_weight", temp_type(3, eo_runtime_type="Bool"),
     "temporary 3 of type .*'Bool'.* receives 4 from the call"),
]


@pytest.mark.parametrize("name, edit, message", BREACHES)
def test_a_const_final_or_type_breach_fails_the_run(models, name, edit, message):
    model, blocks, temp_types = compiled_afresh(models, STORES, name)
    edit(blocks, temp_types)
    m = model.module
    first = {"set_weight": m.Cell(1.0, 2), "set_entry": numpy.zeros(2)}.get(name, [1.0])
    with pytest.raises(CompilerFault, match=rf"^{name}\$[^:]*: {message}"):
        model.check(name, first, m.Rates([1.0]), 0.5, 4)


@pytest.mark.parametrize("name", ["add_rate", "sort_rates"])
def test_a_list_that_a_const_object_holds_never_changes(models, name):
    # Plain Python changes the const object's list through the other name it
    # has here; in the engine the const object's contents are fixed.
    model = models.load(STORES)
    rates = model.module.Rates([2.0, 1.0])
    with pytest.raises(CompilerFault, match="changes a list that an object of a const class holds"):
        model.check(name, rates.values, rates, 0.5, 4)


# ---- Orderings of objects --------------------------------------------------------------

ORDERINGS = """
from dataclasses import dataclass


@dataclass(order=True)
class Job:
    due: int


@dataclass
class Box:
    size: int


def earlier(a: Job, b: Job, c: Box, d: Box) -> bool:
    return a < b or c is d
"""


def test_an_ordering_of_objects_whose_class_has_no_order_info_fails_the_run(models):
    # The engine orders objects by the leading fields that their class's
    # order info counts, and calls no method of the class.
    model, blocks, temp_types = compiled_afresh(models, ORDERINGS, "earlier")
    identity = next(i for block in blocks for i in block.instructions if i["op"] == "IS")
    identity["op"] = "LT"
    identity["operand_list"] = spelled_operands(identity)
    m = model.module
    with pytest.raises(CompilerFault, match=r"^earlier\$[^:]*: LT .* orders objects of class "
                                            "'Box', which the data model gives no order info"):
        model.check("earlier", m.Job(2), m.Job(1), m.Box(1), m.Box(1))

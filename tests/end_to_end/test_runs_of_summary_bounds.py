"""Reference runs of world state read through helpers whose summaries are
bounded: a yard of components of distinct classes, each holding a world
object of its own, read, dispatched and relinked by helpers, wrappers of
helpers and helpers that call one helper on several yards.

A summary keeps apart what the helper's own code and its callees keep apart:
a wrapper of a reader, or a report of two halves, compiles wherever the
reader called directly does, at any number of components. A helper that
relates one reader to several yards passes its budget and makes each type's
values one in its summary; where it only reads or holds them, the caller's
values stay apart and each is read or held at the call; where it links them
(stores one into another), the caller's values are made one. Each rule has a
row that is refused and a row that compiles, and every row that compiles
agrees with plain Python on the strict engine."""

import random

import pytest

import test_runs_of_world_state as world_state
from support.compiling import compile_model
from support.forked import in_a_child
from support.messages import assert_refused_at, message_of
from support.model_sources import axis_source
from support.random_functions import host_accepts, random_model
from tarnivex.interpreter.world_effects import _limit_cycle_sweeps, _most_cycle_sweeps
from tarnivex.program import Program


def world_classes(prefix, count):
    """The world classes `{prefix}0`, `{prefix}1`, ..., each of a number `n`
    that its method `run` adds to."""
    return "".join(f"""

@separate_world_class
@dataclass
class {prefix}{i}:
    n: float

    def run(self, k: float) -> float:
        self.n += k
        return self.n
""" for i in range(count))


def yard_model(components):
    """A yard of `components` components `D0`, `D1`, ..., each holding a
    world object of a class of its own, and an estate of three yards."""
    classes = world_classes("W", components) + "".join(f"""

@dataclass
class D{i}:
    w: W{i}
    count: int
""" for i in range(components))
    fields = "".join(f"    d{i}: D{i}\n" for i in range(components))
    made = ", ".join(f"D{i}(W{i}(k + {i}.0), {i})" for i in range(components))
    half = components // 2
    reads = [f"y.d{i}.w.n" for i in range(components)]
    starts = "".join(f"    y.d{i}.w.run(float(k))\n" for i in range(components))
    return f"""
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds
{classes}

@dataclass
class Yard:
{fields}

@dataclass
class Estate:
    y0: Yard
    y1: Yard
    y2: Yard


def make_yard(k: float) -> Yard:
    return Yard({made})


def make_estate() -> Estate:
    return Estate(make_yard(0.0), make_yard(10.0), make_yard(20.0))


def total_of(y: Yard) -> float:
    return {" + ".join(reads)}


def audit(y: Yard) -> float:
    return total_of(y)


def first_half(y: Yard) -> float:
    return {" + ".join(reads[:half])}


def second_half(y: Yard) -> float:
    return {" + ".join(reads[half:])}


def report(y: Yard) -> float:
    return first_half(y) + second_half(y)


def start(y: Yard, k: int) -> None:
    y.d3.w.run(float(k))


def begin(y: Yard, k: int) -> None:
    start(y, k)


def begin_all(y: Yard, k: int) -> None:
    start_all(y, k)


def start_all(y: Yard, k: int) -> None:
{starts}

def audit_estate(e: Estate) -> float:
    return total_of(e.y0) + total_of(e.y1) + total_of(e.y2)


def start_estate(e: Estate, k: int) -> None:
    start_all(e.y0, k)
    start_all(e.y1, k)
    start_all(e.y2, k)


def start_threes(e: Estate, k: int) -> float:
    t = total_of(e.y0) + total_of(e.y1) + total_of(e.y2)
    start(e.y0, k)
    start(e.y1, k)
    start(e.y2, k)
    return t


def relink_estate(e: Estate) -> float:
    e.y0.d3.w = e.y1.d3.w
    return total_of(e.y0) + total_of(e.y1) + total_of(e.y2)


def audit_and_start_one(e: Estate, k: int) -> float:
    t = total_of(e.y0) + total_of(e.y1) + total_of(e.y2)
    start(e.y2, k)
    return t


def audit_pair_and_start(a: Yard, b: Yard, k: int) -> float:
    t = total_of(a) + total_of(b)
    start(b, k)
    return t


def stash(e: Estate, y: Yard) -> float:
    t = total_of(e.y0) + total_of(e.y1) + total_of(e.y2) + total_of(y)
    e.y1 = y
    return t


def second_part(e: Estate) -> D3:
    t = total_of(e.y0) + total_of(e.y1) + total_of(e.y2)
    return e.y1.d3


def audit_then_count(x: int) -> float:
    y = make_yard(1.0)
    t = audit(y)
    y.d3.w.run(float(x))
    c = y.d3.count
    sync_worlds()
    return t + c


def report_after_the_flush(x: int) -> float:
    y = make_yard(1.0)
    y.d0.w.run(float(x))
    v = y.d1.w.n
    sync_worlds()
    return v + report(y)


def begin_then_count(x: int) -> float:
    y = make_yard(1.0)
    begin(y, x)
    c = y.d3.count
    sync_worlds()
    return c + y.d3.w.n


def begun_all_then_count(x: int) -> float:
    y = make_yard(1.0)
    begin_all(y, x)
    c = y.d3.count
    sync_worlds()
    return c + y.d3.w.n


def begin_then_read(x: int) -> float:
    y = make_yard(1.0)
    begin(y, x)
    v = y.d3.w.n
    sync_worlds()
    return v


def begin_then_named_read(x: int) -> float:
    y = make_yard(1.0)
    w = y.d3.w
    begin(y, x)
    v = w.n
    sync_worlds()
    return v


def estate_audited_then_other_read(x: int) -> float:
    e = make_estate()
    t = audit_estate(e)
    e.y0.d3.w.run(float(x))
    v = e.y1.d3.w.n
    sync_worlds()
    return t + v


def estate_audited_while_pending(x: int) -> float:
    e = make_estate()
    e.y1.d3.w.run(float(x))
    t = audit_estate(e)
    sync_worlds()
    return t


def estate_started_then_count(x: int) -> float:
    e = make_estate()
    start_estate(e, x)
    c = e.y1.d3.count
    sync_worlds()
    return c + e.y1.d3.w.n


def estate_threes_started_then_other_read(x: int) -> float:
    e = make_estate()
    t = start_threes(e, x)
    e.y0.d4.w.run(float(x))
    v = e.y1.d4.w.n
    sync_worlds()
    return t + v + e.y1.d3.w.n


def estate_started_then_read(x: int) -> float:
    e = make_estate()
    start_estate(e, x)
    v = e.y1.d3.w.n
    sync_worlds()
    return v


def estate_started_one_then_read(x: int) -> float:
    e = make_estate()
    t = audit_and_start_one(e, x)
    v = e.y2.d3.w.n
    sync_worlds()
    return t + v


def yard_twice_started_then_read(x: int) -> float:
    y = make_yard(1.0)
    t = audit_pair_and_start(y, y, x)
    v = y.d3.w.n
    sync_worlds()
    return t + v


def stashed_then_read(x: int) -> float:
    e = make_estate()
    y = make_yard(5.0)
    t = stash(e, y)
    y.d3.w.run(float(x))
    v = e.y1.d3.w.n
    sync_worlds()
    return t + v


def second_part_run_then_read(x: int) -> float:
    e = make_estate()
    d = second_part(e)
    d.w.run(float(x))
    v = e.y1.d3.w.n
    sync_worlds()
    return v


def dispatched_audited_then_read(x: int) -> float:
    y = make_yard(2.0)
    e = make_estate()
    y.d3.w.run(float(x))
    t = audit_estate(e)
    sync_worlds()
    return t + y.d3.w.n


def estate_relinked_then_read(x: int) -> float:
    e = make_estate()
    t = relink_estate(e)
    e.y1.d3.w.run(float(x))
    v = e.y0.d3.w.n
    sync_worlds()
    return t + v
"""


# At 20 components and more, the yard's components are more than the
# budget of a one-line helper's own code would keep apart; at 80, a helper
# that dispatches one component of each yard of the estate passes its budget
# by more than the yards' components, whose classes are then made one, not
# the yards with all they hold.
COMPONENTS = [8, 20, 80]

# The roots that compile: a wrapper of a reader, a report after the flush,
# wrappers of dispatchers and a read of what their calls do not hold; an
# estate whose helpers pass their budget, read or dispatched, and a value the
# call neither holds nor reads.
COMPILED = ["audit_then_count", "report_after_the_flush", "begin_then_count",
            "begun_all_then_count", "estate_audited_then_other_read",
            "estate_started_then_count", "estate_threes_started_then_other_read",
            "dispatched_audited_then_read"]


@pytest.mark.parametrize("components", COMPONENTS)
@pytest.mark.parametrize("name", COMPILED)
def test_what_a_summary_keeps_apart_compiles_and_agrees(models, components, name):
    model = models.load(yard_model(components), roots=(name,))
    for x in (0, 3):
        model.check(name, x)


def held(line, through=None):
    made = rf"line {line}" if through is None else rf"made by '{through}', called on line {line}"
    return rf"while a call of a method of 'W3' \({made}\) may not have run yet"


# The root, the line refused, and what the refusal says: a wrapper's pending
# call holds what it holds, through a name taken before the call too; a
# helper past its budget reads, holds or links each yard that it reaches: it
# holds the one yard it starts (of three it reads, or one passed as both of
# two), and links a yard it stores into the estate, or a part of the second
# yard that it hands back, whichever route the caller dispatches by.
REFUSED = [
    ("begin_then_read", 4, r"Field 'n' of a @separate_world_class object \('W3'\) is read here "
                           + held(3, "begin")),
    ("begin_then_named_read", 5, r"Field 'n' of .* is read here " + held(4, "begin")),
    ("estate_audited_while_pending", 4,
     r"The call of 'audit_estate' here reads field 'n' of a @separate_world_class object "
     r"\('W3'\) \(line \d+ of 'total_of'\), which its summary does not tell apart from the "
     r"other values of its type that 'audit_estate' reaches, " + held(3)),
    ("estate_started_then_read", 4, r"Field 'n' of .* is read here " + held(3, "start_estate")),
    ("estate_relinked_then_read", 5,
     r"Field 'n' of a @separate_world_class object \('W3'\), which the summary of the call of "
     r"'relink_estate' \(line 3\) does not tell apart from the other values of its type that "
     r"'relink_estate' reaches, is read here " + held(4)),
    ("estate_started_one_then_read", 4, r"Field 'n' of a @separate_world_class object \('W3'\) "
                                        r"is read here " + held(3, "audit_and_start_one")),
    ("yard_twice_started_then_read", 4, r"Field 'n' of a @separate_world_class object \('W3'\) "
                                        r"is read here " + held(3, "audit_pair_and_start")),
    ("stashed_then_read", 6,
     r"Field 'n' of a @separate_world_class object \('W3'\), which the summary of the call of "
     r"'stash' \(line 4\) does not tell apart from the other values of its type that 'stash' "
     r"reaches, is read here " + held(5)),
    ("second_part_run_then_read", 5,
     r"Field 'n' of a @separate_world_class object \('W3'\), which the summary of the call of "
     r"'second_part' \(line 3\) does not tell apart from the other values of its type that "
     r"'second_part' reaches, is read here " + held(4)),
]


def joined(helper, line):
    """How a refusal says that the object whose field is read may be another
    since a helper's call related the two exactly."""
    return (r"Field 'n' of a @separate_world_class object \('W3'\), which may be the same "
            rf"object as another since the call of '{helper}' \(line {line}\), is read here ")


# At eight components the estate's helpers keep within their budget: nothing
# is made one, and the words say that what is read is held, and which call
# made it the same object as the one a call holds.
WITHIN_THE_BUDGET = {
    "estate_audited_while_pending":
        r"The call of 'audit_estate' here reads field 'n' of a @separate_world_class object "
        r"\('W3'\) \(line \d+ of 'total_of'\) " + held(3),
    "estate_relinked_then_read": joined("relink_estate", 3) + held(4),
    "stashed_then_read": joined("stash", 4) + held(5),
    "second_part_run_then_read": joined("second_part", 3) + held(4),
}


@pytest.mark.parametrize("components", COMPONENTS)
@pytest.mark.parametrize("name, line, reason", REFUSED, ids=[row[0] for row in REFUSED])
def test_what_a_summary_reads_holds_or_links_is_refused(models, components, name, line, reason):
    if components < 20:
        reason = WITHIN_THE_BUDGET.get(name, reason)
    with pytest.raises(ValueError) as caught:
        models.load(yard_model(components), roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


# ---- A report of two halves over many objects --------------------------------------------

# Ten boilers of one class, each with three arrays, and a report of two
# halves after the flush: the idle boiler's array is its own while the
# first boiler's call is pending.
PLANT = """
from dataclasses import dataclass

import numpy as np

from tarnivex.modelling import Array1D, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Boiler:
    temps: Array1D[np.float64]
    press: Array1D[np.float64]
    flows: Array1D[np.float64]

    def fire(self, x: float) -> float:
        self.temps[0] += x
        return self.temps[0]


@dataclass
class Plant:
""" + "".join(f"    b{i}: Boiler\n" for i in range(10)) + """

def make_plant() -> Plant:
    return Plant(""" + ", ".join("Boiler(np.zeros(3), np.ones(3), np.ones(3))" for _ in range(10)) + """)


def first_half(p: Plant) -> float:
    return """ + " + ".join(f"p.b{i}.temps[0] + p.b{i}.press[1] + p.b{i}.flows[2]"
                            for i in range(5)) + """


def second_half(p: Plant) -> float:
    return """ + " + ".join(f"p.b{i}.temps[0] + p.b{i}.press[1] + p.b{i}.flows[2]"
                            for i in range(5, 10)) + """


def report(p: Plant) -> float:
    return first_half(p) + second_half(p)


def idle_read(x: int) -> float:
    p = make_plant()
    p.b0.fire(float(x))
    v = p.b{boiler}.temps[0]
    sync_worlds()
    return v + report(p)
"""


@pytest.mark.parametrize("x", [0, 3])
def test_an_idle_boilers_array_beside_a_report_after_the_flush_agrees(models, x):
    models.load(PLANT.replace("{boiler}", "1"), roots=("idle_read",)).check("idle_read", x)


def test_the_fired_boilers_array_is_refused(models):
    with pytest.raises(ValueError) as caught:
        models.load(PLANT.replace("{boiler}", "0"), roots=("idle_read",))
    assert_refused_at(caught.value, "idle_read", 4,
                      r"An array of float64 \(rank 1\) is read here while a @separate_world_class "
                      r"method call \(line 3\) that may share the array may not have run yet")


@pytest.mark.parametrize("objects", [38, 300])
def test_objects_dispatched_in_turn_then_reported_in_two_halves_agree(models, objects):
    # The benchmark's wide report (bench/axes.py): each object of its own
    # class is dispatched in turn, then a report of two halves reads them
    # all after the flush.
    models.load(axis_source("wide-report", objects), roots=("root",)).check("root", 2)


# ---- A class that links, below one that a summary made one -----------------------------

# Three bundles of one class cross into mills inside a helper past its
# budget, which makes them one, and one bundle's array is stored into a
# gauge: the array links, so the bundles above it do too, and the caller's
# gauge holds the array that the caller's kiln then holds.
MARKET = yard_model(20) + """

import numpy as np
from typing import Final
from tarnivex.modelling import Array1D


@dataclass
class Prices:
    base: Final[Array1D[np.float64]]
    scale: Final[float]


@separate_world_class
@dataclass
class Mill:
    p: Prices
    made: float

    def run(self, k: int) -> float:
        self.made += self.p.base[0] * self.p.scale + float(k)
        return self.made


@separate_world_class
@dataclass
class Kiln:
    heat: Array1D[np.float64]

    def fire(self, k: int) -> float:
        self.heat[0] += 3.0 * k
        return self.heat[0]


@dataclass
class Gauge:
    seen: Array1D[np.float64]


@dataclass
class Market:
    p0: Prices
    p1: Prices
    p2: Prices


def open_and_audit(m: Market, e: Estate, g: Gauge) -> float:
    a = Mill(m.p0, 0.0)
    b = Mill(m.p1, 0.0)
    c = Mill(m.p2, 0.0)
    g.seen = m.p0.base
    return total_of(e.y0) + total_of(e.y1) + total_of(e.y2)


def gauge_read_while_fired(x: int) -> float:
    e = make_estate()
    m = Market(Prices(np.zeros(3), 2.0), Prices(np.zeros(3), 3.0), Prices(np.zeros(3), 4.0))
    g = Gauge(np.ones(3))
    t = open_and_audit(m, e, g)
    k = Kiln(m.p0.base)
    k.fire(x)
    {flush}v = g.seen[0]
    sync_worlds()
    return t + v
"""


def test_what_a_merged_class_holds_that_links_is_refused(models):
    with pytest.raises(ValueError) as caught:
        models.load(MARKET.replace("{flush}", ""), roots=("gauge_read_while_fired",))
    assert_refused_at(caught.value, "gauge_read_while_fired", 8,
                      r"An array of float64 \(rank 1\), which the summary of the call of "
                      r"'open_and_audit' \(line 5\) does not tell apart from the other values of "
                      r"its type that 'open_and_audit' reaches, is read here while a "
                      r"@separate_world_class method call \(line 7\) that may share the array")


@pytest.mark.parametrize("x", [0, 3])
def test_the_same_gauge_read_after_the_flush_agrees(models, x):
    source = MARKET.replace("{flush}", "sync_worlds()\n    ")
    models.load(source, roots=("gauge_read_while_fired",)).check("gauge_read_while_fired", x)


# ---- What a world object holds, four levels down ------------------------------------------

# A name taken before the world call holds an element of a list of a holder
# of a holder that the world object holds: what the object's state is passes
# to every place it holds, however the places were numbered.
SHELVES = """
from dataclasses import dataclass

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@dataclass
class Item:
    v: float


@dataclass
class Bay:
    items: list[Item]


@dataclass
class Shelf:
    bay: Bay


@separate_world_class
@dataclass
class Store:
    shelf: Shelf

    def add(self, k: float) -> float:
        self.shelf.bay.items[0].v += k
        return self.shelf.bay.items[0].v


def item_read_by_a_name(x: int) -> float:
    s = Store(clone(Shelf(Bay([Item(1.0)]))))
    it = s.shelf.bay.items[0]
    s.add(float(x))
    {flush}v = it.v
    sync_worlds()
    return v
"""


def test_an_element_deep_in_a_world_objects_state_is_refused_through_a_name(models):
    with pytest.raises(ValueError) as caught:
        models.load(SHELVES.replace("{flush}", ""), roots=("item_read_by_a_name",))
    assert_refused_at(caught.value, "item_read_by_a_name", 5,
                      r"An object of class 'Item' that a @separate_world_class object \('Store'\) "
                      r"holds is read here " + held(4).replace("'W3'", "'Store'"))


@pytest.mark.parametrize("x", [0, 3])
def test_the_same_element_read_after_the_flush_agrees(models, x):
    source = SHELVES.replace("{flush}", "sync_worlds()\n    ")
    models.load(source, roots=("item_read_by_a_name",)).check("item_read_by_a_name", x)


# ---- Recursive helpers whose summaries pass their budget ---------------------------------

# A member of a recursive cycle whose summary passed its budget once keeps
# what it made one: its answers only grow from sweep to sweep, and every
# cycle settles, whatever its members read or build.

def over_yards(components, yards, members):
    """`members` helpers `r0`, `r1`, ... in one cycle of recursion over
    `yards` yards of `components` components: each reads its first yard
    through `total_of` and calls the next on the yards turned by one, so that
    each yard is read at some depth; `over_yards` calls the first after a
    world call and its flush."""
    parameters = ", ".join(f"y{j}: Yard" for j in range(yards))
    turned = ", ".join(f"y{(j + 1) % yards}" for j in range(yards))
    helpers = "".join(f"""

def r{member}({parameters}, k: int) -> float:
    if k <= 0:
        return 0.0
    return total_of(y0) + r{(member + 1) % members}({turned}, k - 1)
""" for member in range(members))
    made = ", ".join(f"make_yard({j}.0)" for j in range(yards))
    return yard_model(components) + helpers + f"""

def over_yards(x: int) -> float:
    y = make_yard(5.0)
    y.d0.w.run(float(x))
    sync_worlds()
    return r0({made}, x) + total_of(y)
"""


def builders(members, components=0):
    """`members` classes `C0`, `C1`, ..., each holding a world object of a
    class of its own and two links (`nxt`, `alt`) to the next class (the last
    to the first), and a yard of `components` components where that is not
    0; the builders `mk0 -> mk1 -> ... -> mk0` build both links with the
    next builder. `built` builds a ring, runs its first world object and
    reads it after the flush."""
    worlds = world_classes("V", members)
    yard = "    y: Yard\n" if components else ""
    made_yard = ", make_yard(float(k))" if components else ""
    classes = ""
    for member in range(members - 1, -1, -1):
        following = (member + 1) % members
        link = f"C{following} | None" if following > member else f'"C{following} | None"'
        classes += f"\n\n@dataclass\nclass C{member}:\n    w: V{member}\n    nxt: {link}\n    alt: {link}\n{yard}"
    makers = "".join(f"""

def mk{member}(k: int) -> C{member}:
    if k <= 0:
        return C{member}(V{member}(0.0), None, None{made_yard})
    return C{member}(V{member}(float(k)), mk{(member + 1) % members}(k - 1), mk{(member + 1) % members}(k - 2){made_yard})
""" for member in range(members))
    base = yard_model(components) if components else """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds
"""
    return base + worlds + classes + makers + """

def built(x: int) -> float:
    c = mk0(x)
    c.w.run(1.0)
    sync_worlds()
    return c.w.n
"""


# (components, yards, members): one helper over two yards of 40, three of 20
# or four of 12 or 20; rings of two to five helpers over four yards of 20;
# one helper that turns 24 yards of 4 round, whose answer grows a yard a
# sweep until it is widened.
OVER_YARDS = [(40, 2, 1), (20, 3, 1), (12, 4, 1), (20, 4, 1), (20, 4, 2), (20, 4, 3), (20, 4, 4),
              (20, 4, 5), (4, 24, 1)]
# (members, components): rings of builders of three to seven classes, and of
# three, five and seven classes that hold yards of 20 or 30 components.
BUILDERS = [(3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (3, 20), (3, 30), (5, 20), (7, 30)]


@pytest.mark.parametrize("components, yards, members", OVER_YARDS)
@pytest.mark.parametrize("x", [0, 3])
def test_recursion_over_yards_past_the_budget_settles_and_agrees(models, components, yards,
                                                                 members, x):
    source = over_yards(components, yards, members)
    models.load(source, roots=("over_yards",)).check("over_yards", x)


@pytest.mark.parametrize("members, components", BUILDERS)
@pytest.mark.parametrize("x", [0, 3])
def test_a_ring_of_builders_with_two_links_settles_and_agrees(models, members, components, x):
    models.load(builders(members, components), roots=("built",)).check("built", x)


def deep_ring(members, depth):
    """`members` classes `N0`, `N1`, ... in a ring, each holding a world
    object of a class of its own and the next class, and a recursive reader
    `visit_0 -> visit_1 -> ... -> visit_0` that reads each object down the
    ring; `deep_read` runs the object `depth` links down, then reads the ring
    (`{flush}` before the read)."""
    last = members - 1
    worlds = world_classes("W", members)
    classes = f"\n\n@dataclass\nclass N{last}:\n    w: W{last}\n    following: \"N0 | None\"\n"
    classes += "".join(f"\n\n@dataclass\nclass N{i}:\n    w: W{i}\n    following: N{i + 1} | None\n"
                       for i in range(last - 1, -1, -1))
    visits = "".join(f"""

def visit_{i}(n: N{i}, k: int) -> float:
    if k <= 0 or n.following is None:
        return n.w.n
    return n.w.n + visit_{(i + 1) % members}(n.following, k - 1)
""" for i in range(members))
    chain = "".join(f"N{i}(W{i}(float(x)), " for i in range(members)) + "None" + ")" * members
    return f"""
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds
{worlds}{classes}{visits}

def deep_read(x: int) -> float:
    n = {chain}
    m = n{".following" * depth}
    if m is None:
        return 0.0
    m.w.run(1.0)
    {{flush}}t = visit_0(n, {members})
    sync_worlds()
    return t
"""


def test_a_read_past_the_depth_a_recursive_summary_keeps_apart_is_refused_and_says_so(models):
    # The readers' classes are all distinct: past the budget's depth, what
    # each place holds is one with it.
    with pytest.raises(ValueError) as caught:
        models.load(deep_ring(60, 45).replace("{flush}", ""), roots=("deep_read",))
    assert message_of(caught.value) == (
        "The call of 'visit_0' here reads field 'n' of a @separate_world_class object ('W45') "
        "(line 3 of 'visit_45'), which its summary does not tell apart from the values that hold "
        "it or that it holds, nested deeper than that summary keeps apart, while a call of a "
        "method of 'W45' (line 6) may not have run yet: world calls run at sync_worlds(), and "
        "this call can be reached from that call without passing sync_worlds().")


def test_the_same_deep_read_after_the_flush_agrees(models):
    source = deep_ring(60, 45).replace("{flush}", "sync_worlds()\n    ")
    models.load(source, roots=("deep_read",)).check("deep_read", 2)


def most_cycle_sweeps(source, *roots):
    """The most sweeps that a recursive cycle of the program of `roots` (of
    `source`) took to settle, each root compiled as a program of its own;
    a root refused counts the cycles summarised before its refusal, and an
    internal error fails the row."""
    most = 0
    for root in roots:
        program = Program()
        try:
            compile_model(source, root, program=program)
        except (ValueError, TypeError, NotImplementedError) as error:
            assert not str(error).startswith("Internal error"), f"{root}: {error}"
        most = max(most, _most_cycle_sweeps(program._function_registry))
    return most


def recursive_rows():
    """The suite's recursive world models, with their roots: the rows above,
    the world state's recursive helpers, the routes through recursion and
    the chain of links that a recursive helper fills, and the benchmark's
    cycles."""
    yield "over yards", [(over_yards(*row), ("over_yards",)) for row in OVER_YARDS]
    yield "builders", [(builders(*row), ("built",)) for row in BUILDERS]
    yield "world state", [
        (world_state.RECURSIVE, [root for root, *_ in world_state.RECURSIVE_REFUSED]
         + ["reads_after_its_flush"]),
        (world_state.deeper(), [row[0] for row in world_state.DEEPER_REFUSED]),
        (world_state.PARTS, world_state.PARTS_COMPILED + [row[0] for row in world_state.PARTS_REFUSED]),
        (world_state.CALLEES, ["picked_by_recursion"])]
    yield "axes", [(axis_source(axis, size), ("root",)) for axis, size in
                   [("ring", 125), ("twin-ring", 125), ("pending-cycle", 250),
                    ("flush-cycle", 25)]]


def random_programs():
    """The random-program families of a stretch of seeds, each with its
    root: each reaches the prelude's recursive world helpers and whatever
    recursion its writer made."""
    yield "random programs", [(source, ("f",)) for valid in (False, True) for seed in range(30)
                              if host_accepts(source := random_model(random.Random(seed),
                                                                     valid=valid))]


# A cycle's own answers are bounded at 64 sweeps and 4 per member, past which
# it takes its coarse answer; every cycle these write settles in its own
# answers within a quarter of that.
MOST_SWEEPS = 16


@pytest.mark.parametrize("family, programs", [*recursive_rows(), *random_programs()],
                         ids=lambda value: value if isinstance(value, str) else "")
def test_no_recursive_cycle_comes_near_its_bound(family, programs):
    # In a child of its own: a crash of a random program fails this row alone.
    most = in_a_child(lambda: max(most_cycle_sweeps(source, *roots) for source, roots in programs))
    assert 2 <= most <= MOST_SWEEPS, f"{family}: a cycle took {most} sweeps"


def verdict(source, root, sweep_limit=None):
    """Whether `root` of `source` compiles (None) or the first line of its
    refusal; an internal error fails the row."""
    program = Program()
    if sweep_limit is not None:
        _limit_cycle_sweeps(program._function_registry, sweep_limit)
    try:
        compile_model(source, root, program=program)
    except (ValueError, TypeError, NotImplementedError) as error:
        assert not str(error).startswith("Internal error"), f"{root}: {error}"
        return str(error).splitlines()[0]
    return None


@pytest.mark.parametrize("family, programs", [*recursive_rows(), *random_programs()],
                         ids=lambda value: value if isinstance(value, str) else "")
def test_past_its_bound_every_cycle_still_refuses_what_it_refused(family, programs):
    # The coarse answer that a cycle takes past its bound (here, one sweep)
    # stands for all that its own answers could say: what they refuse, it
    # refuses; it may refuse more, never less.
    def unsound():
        return [(root, refused) for source, roots in programs for root in roots
                if (refused := verdict(source, root)) is not None
                and verdict(source, root, sweep_limit=1) is None]
    assert in_a_child(unsound) == []

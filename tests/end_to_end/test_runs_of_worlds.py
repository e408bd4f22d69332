"""Reference runs of separate worlds: a world works on its own copy of what
crosses into it, a clone is made where plain Python makes it, and what the
refusals of a world class's methods advise runs as plain Python."""

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st


# ---- Separate worlds --------------------------------------------------------------------

WORLDS = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import Generator, clone, default_rng, separate_world_class, sync_worlds


@dataclass
class Ledger:
    entries: list[float]

    def pop_last(self) -> float:
        return self.entries.pop()


@separate_world_class
@dataclass
class Auditor:
    ledger: Ledger
    seen: int = 0

    def total(self, extra: float) -> float:
        self.seen += 1
        self.ledger.entries.append(extra)
        return self.count() + extra

    def count(self) -> float:
        s = 0.0
        for e in self.ledger.entries:
            s += e
        return s


def audit(ledger: Ledger, extra: float) -> float:
    auditor = Auditor(clone(ledger))
    ledger.entries.append(100.0)
    first = auditor.total(extra)
    second = auditor.total(extra)
    sync_worlds()
    return first + second + len(ledger.entries)


@separate_world_class
@dataclass
class Sampler:
    rng: Generator
    bias: float

    def draw(self) -> float:
        return self.rng.random() + self.bias

    def weigh(self, ledger: Ledger, last: float) -> float:
        return len(ledger.entries) + last

    def scrub(self, a: NDArray[np.float64]) -> float:
        a[0] = 0.0
        return a[1] + self.bias


def first_draw(seed: int) -> float:
    rng = default_rng(seed)
    sampler = Sampler(clone(rng), rng.random())
    r = sampler.draw()
    sync_worlds()
    return r


def weigh_before_pop(ledger: Ledger, seed: int) -> float:
    sampler = Sampler(clone(default_rng(seed)), bias=0.0)
    r = sampler.weigh(clone(ledger), ledger.pop_last())
    sync_worlds()
    return r


def scrub_a_copy(a: NDArray[np.float64], seed: int) -> float:
    sampler = Sampler(clone(default_rng(seed)), bias=0.5)
    r = sampler.scrub(clone(a))
    sync_worlds()
    return r + a[0]
"""


@given(entries=st.lists(st.floats(-10, 10), max_size=4), extra=st.floats(-5, 5))
def test_a_world_works_on_its_own_copy(models, entries, extra):
    # The world receives its copy when it is made: what the caller appends
    # afterwards stays out of it, and what the world appends stays in it.
    model = models.load(WORLDS)
    model.check("audit", model.module.Ledger(entries), extra)


@pytest.mark.parametrize("name", ["first_draw", "weigh_before_pop", "scrub_a_copy"])
@pytest.mark.parametrize("seed", [0, 7])
def test_a_cloned_argument_is_a_copy_made_where_plain_python_makes_it(models, name, seed):
    # The generator is copied before `rng.random()` advances it, and the
    # ledger before `pop_last()` shortens it, as plain Python evaluates them;
    # the world writes into its own copy of the array, which the boundary
    # itself would share.
    model = models.load(WORLDS)
    first = {"first_draw": [], "weigh_before_pop": [model.module.Ledger([1.0, 2.0, 3.0])],
             "scrub_a_copy": [numpy.array([5.0, 2.0])]}[name]
    model.check(name, *first, seed)


WORLD_COMPARISONS = """
from dataclasses import dataclass, field
from enum import Enum

from tarnivex.modelling import clone, separate_world_class, sync_worlds


class Mode(Enum):
    FAST = 1
    SLOW = 2


@dataclass
class Tally:
    counts: list[int]

    def __eq__(self, other: "Tally") -> bool:
        self.counts.append(0)
        return len(self.counts) == len(other.counts)


@dataclass
class Shelf:
    tally: Tally


@dataclass
class Plain:
    counts: list[int]
    mode: Mode


@dataclass(order=True)
class Rank:
    n: int
    counts: list[int] = field(compare=False)


class Pushy(Rank):
    def __lt__(self, other: "Pushy") -> bool:
        self.counts.append(0)
        return True


@separate_world_class
@dataclass
class Counter:
    base: int

    def tally_size(self, tally: Tally, same: bool) -> int:
        return self.base + 10 * len(tally.counts) + (1 if same else 0)

    def rank_size(self, rank: Pushy, less: bool) -> int:
        return self.base + 10 * len(rank.counts) + (1 if less else 0)

    def plain_size(self, plain: Plain, same: bool) -> int:
        plain.counts.append(1)
        return self.base + 10 * len(plain.counts) + (1 if same else 0)


def equal_tallies(k: int) -> int:
    mine = Tally([k])
    theirs = Tally([k, k])
    r = Counter(0).tally_size(clone(mine), mine == theirs)
    sync_worlds()
    return r + len(mine.counts)


def unequal_shelves(k: int) -> int:
    mine = Tally([k])
    shelf = Shelf(mine)
    other = Shelf(Tally([k]))
    r = Counter(0).tally_size(clone(mine), same=shelf != other)
    sync_worlds()
    return r + len(mine.counts)


def pushy_order(k: int) -> int:
    mine = Pushy(k, [k])
    theirs = Pushy(k, [k])
    r = Counter(0).rank_size(clone(mine), mine.__lt__(theirs))
    sync_worlds()
    return r + len(mine.counts)


def plain_comparisons(k: int) -> int:
    p = Plain([k], Mode.FAST)
    q = Plain([k], Mode.SLOW)
    r = Counter(k).plain_size(clone(p), p == q or p.mode == Mode.FAST and k < 3)
    s = Counter(k).plain_size(clone(p), p is q)
    sync_worlds()
    return r + s + len(p.counts)
"""


@pytest.mark.parametrize("name", ["equal_tallies", "unequal_shelves", "pushy_order",
                                  "plain_comparisons"])
@pytest.mark.parametrize("k", [1, 4])
def test_a_clone_is_copied_before_a_later_comparison_runs_a_user_eq(models, name, k):
    # `==` and `!=` may run a user `__eq__`, directly or through the generated
    # equality of a class that holds one, and a call of a user `__lt__` (which
    # `<` does not compile to), and change what the clone copied;
    # comparisons of numbers, enum members and classes without a user
    # `__eq__` change nothing.
    models.load(WORLD_COMPARISONS).check(name, k)


# What the refusals of a world class's static method and of `__post_init__` advise.
INSTEAD_OF_REFUSED_METHODS = """
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import const_dataclass, separate_world_class, sync_worlds


@dataclass
class Ledger:
    entries: list[int]


def record(x: int, led: Ledger) -> int:
    led.entries.append(x)
    return x + len(led.entries)


@separate_world_class
@dataclass
class Farm:
    n: int

    def grow(self, x: int) -> int:
        self.n += x
        return self.n


def farm_record(x: int) -> int:
    f = Farm(1)
    led = Ledger([1])
    n = record(x, led)
    g = f.grow(x)
    sync_worlds()
    return n + g + len(led.entries)


@dataclass
class Depot:
    trucks: int
    capacity: float = 0.0


def new_depot(trucks: int) -> Depot:
    depot = Depot(trucks)
    depot.capacity = trucks * 12.5
    return depot


@const_dataclass
class Site:
    trucks: int
    capacity: float


@dataclass
class Yard:
    trucks: int
    capacity: Final[float]


def new_site(trucks: int) -> Site:
    return Site(trucks, trucks * 12.5)


def new_yard(trucks: int) -> Yard:
    return Yard(trucks, trucks * 12.5)


def capacities(n: int) -> float:
    return new_depot(n).capacity + new_site(n).capacity + new_yard(n).capacity
"""


@pytest.mark.parametrize("name, x", [("farm_record", 20), ("capacities", 4)])
def test_what_refused_methods_advise_runs_as_plain_python(models, name, x):
    models.load(INSTEAD_OF_REFUSED_METHODS).check(name, x)

"""The fixed prelude of every random module, the types that names,
parameters and results are given, the operators to choose from, and what the
language accepts among them.

World state in the prelude: `Plant`, a world class of one Int field, whose
`soak` shares an array; `Tank`, a world class with an array field and a
non-bundle field object (`Store`) that holds an array, whose methods share a
row of a grid, a grid, a bundle (`Pack`) and a `Const` list of arrays, or
take a clone of a holder of a world object (`Keeper`); `Mill`, a world class
whose field object (`Ledger`) holds a list; and helpers that touch that
state, dispatch a world call (`churn` recursively, flushing after its own
call before it reads; `churn_early` reading before, which is refused), hand
back a Store or a holder of one (`Bin`), or the second of two Stores
(`second_store`), store a Plant into a Keeper (`rehome`), only read two
Plants (`gap`) or a Plant and an array (`weighed`), or flush and then
dispatch. `Site`, a world class with an array and a list field, kept in a
list and in `Yard`, a holder of a list of them and one of them by name; the
helpers that dispatch over such a list (`run_sites`) or a Yard's list
(`run_yard`), dispatch on one element and hand back another
(`lead_and_next`), take the list's length (`site_count`), flush and then read
each site's list (`close_sites`) or read it without a flush
(`tally_sites`); and `Depot`, a world class whose methods make sites and
dispatch to them in a loop (`tend`, and `tend_early`, which reads before its
flush) or through a helper (`grow`), then flush and read them. `Still`, a
world class that keeps a bundle and a const list of arrays, whose methods
take a const object (`Terms`), a const object that holds one (`Contract`), a
bundle, a plain object and a holder of a Store (`Bin`), each as a fused
clone (`crossings.py`), and the factory helpers that build one on a bundle,
on a const list, or on a bundle nine holders below their parameter
(`Deep0` ... `Deep8`). `Kiosk`, a world class that keeps a bundle
(`Rate`), a bundle declared eq=False (`Badge`), an Int bundle (`Count`) and a
const list of `Terms`, whose methods test what they are given against what
they keep, by identity (`holds`, `wears`) or by value (`counts`), and the
helpers that test two bundles by identity (`same_rate`), hand a Kiosk's
bundle back (`rate_of`), search a list of Badges (`among`), or build a Kiosk
on a const list and test it against the list (`kiosk_on`, by identity;
`kiosk_shares`, its elements and its value) (`copies.py`). `Shelf`,
a world class with container methods, is written only while they are among
the shapes written (`pending.py`).
"""

from .pending import pending

PRELUDE = '''\
import math
from dataclasses import dataclass, field
from enum import Enum
from typing import Final, Protocol

import numpy as np

from tarnivex.modelling import (Array1D, Array2D, ConstList, Generator, clone, const_dataclass,
                                deep_hash, default_rng, implements, separate_world_class,
                                sync_worlds)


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
@dataclass(order=True)
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n

    def level(self) -> float:
        return self.n * 0.5

    def soak(self, a: Array1D[np.float64]) -> float:
        if a.shape[0] > 0:
            a[0] += self.n
        return self.n * 1.0


@dataclass
class Keeper:
    plant: Plant
    tag: int = 0

    def reading(self) -> int:
        return self.plant.n + self.tag

    def nudge(self, k: int) -> int:
        self.tag += 1
        self.plant.step(k)
        return self.tag


@dataclass
class Store:
    buf: Array1D[np.float64] = field(compare=False)
    used: int = 0


@dataclass
class Pack:
    data: Final[Array1D[np.float64]] = field(compare=False)
    size: Final[int]


@separate_world_class
@dataclass(order=True)
class Tank:
    depth: int
    store: Store = field(compare=False)
    grid: Array2D[np.float64] = field(compare=False)

    def fill(self, k: int) -> int:
        self.depth += k
        self.store.used += 1
        if self.store.buf.shape[0] > 0:
            self.store.buf[0] += k
        return self.depth

    def fill_row(self, row: Array1D[np.float64], v: float) -> float:
        if row.shape[0] > 0:
            row[0] += v
        return v

    def fill_grid(self, g: Array2D[np.float64], v: float) -> float:
        if g.shape[0] > 0 and g.shape[1] > 0:
            g[0, 0] += v
        return v

    def absorb(self, b: Pack, v: float) -> float:
        if b.data.shape[0] > 0:
            b.data[0] += v
        return v + b.size

    def sum_rows(self, rows: ConstList[Array1D[np.float64]]) -> float:
        s = 0.0
        for r in rows:
            if r.shape[0] > 0:
                s += float(r[0])
        return s

    def weigh(self, k: Keeper, v: float) -> float:
        k.tag += 1
        return k.plant.n + v


def end_of_period() -> bool:
    sync_worlds()
    return True


def settle(k: int) -> bool:
    if k > 0:
        sync_worlds()
        return True
    return False


def next_period(w: Plant, k: int) -> bool:
    sync_worlds()
    w.step(k)
    return True


def kick(w: Plant, k: int) -> int:
    w.step(k)
    return k


def pour(t: Tank, g: Array2D[np.float64], v: float) -> float:
    t.fill_grid(g, v)
    return v


def level_of(w: Plant) -> int:
    return w.n


def gauge(t: Tank) -> int:
    return t.depth + t.store.used


def first_of(a: Array1D[np.float64]) -> float:
    if a.shape[0] > 0:
        return float(a[0])
    return 0.0


@dataclass
class Ledger:
    log: list[int]


@separate_world_class
@dataclass
class Mill:
    ledger: Ledger

    def post(self, k: int) -> int:
        self.ledger.log.append(k)
        return len(self.ledger.log)


def churn(w: Plant, k: int) -> int:
    if k <= 0:
        return 0
    r = churn(w, k - 1)
    sync_worlds()
    v = w.n
    w.step(k)
    return r + v


def churn_early(w: Plant, k: int) -> int:
    if k <= 0:
        return 0
    r = churn_early(w, k - 1)
    v = w.n
    w.step(k)
    return r + v


@dataclass
class Bin:
    store: Store


def bin_of(s: Store) -> Bin:
    return Bin(s)


def store_in(b: Bin) -> Store:
    return b.store


def same_store(s: Store) -> Store:
    return s


def either_store(s: Store, o: Store, k: int) -> Store:
    return s if k > 0 else o


def store_and_tag(s: Store, k: int) -> tuple[Store, int]:
    return s, k


def second_store(s: Store, o: Store) -> Store:
    return o


def rehome(k: Keeper, w: Plant) -> None:
    k.plant = w


def gap(a: Plant, b: Plant) -> int:
    return a.n - b.n


def weighed(w: Plant, a: Array1D[np.float64]) -> float:
    if a.shape[0] > 0:
        return w.n + float(a[0])
    return w.n * 1.0


@separate_world_class
@dataclass
class Site:
    hours: Array1D[np.float64]
    loads: list[int]
    load: int = 0

    def add(self, k: int) -> int:
        self.load += k
        self.loads.append(k)
        if self.hours.shape[0] > 0:
            self.hours[0] += 1.0
        return self.load


@dataclass
class Yard:
    sites: list[Site]
    main: Site


def run_sites(us: list[Site], k: int) -> int:
    for u in us:
        u.add(k)
    return len(us)


def run_yard(y: Yard, k: int) -> None:
    for u in y.sites:
        u.add(k)


def lead_and_next(us: list[Site], k: int) -> Site:
    us[0].add(k)
    return us[1]


def site_count(us: list[Site]) -> int:
    return len(us)


def close_sites(us: list[Site]) -> int:
    sync_worlds()
    total = 0
    for u in us:
        for v in u.loads:
            total += v
    return total


def tally_sites(us: list[Site]) -> int:
    total = 0
    for u in us:
        total += len(u.loads)
    return total


@separate_world_class
@dataclass
class Depot:
    n: int

    def tend(self, k: int) -> int:
        us = [Site(np.zeros(2), []), Site(np.ones(3), [], self.n)]
        for u in us:
            u.add(k)
        sync_worlds()
        self.n += us[0].load + len(us[1].loads)
        return self.n

    def tend_early(self, k: int) -> int:
        us = [Site(np.zeros(2), []), Site(np.ones(3), [], self.n)]
        for u in us:
            u.add(k)
        self.n += us[1].load
        sync_worlds()
        return self.n

    def grow(self, k: int) -> int:
        us = [Site(np.zeros(2), []), Site(np.ones(3), [], self.n)]
        run_sites(us, k)
        sync_worlds()
        self.n += us[1].load + len(us[0].loads)
        return self.n


@const_dataclass
class Terms:
    cap: int
    rate: float


@const_dataclass
class Contract:
    terms: Terms
    days: int


@separate_world_class
@dataclass
class Still:
    pack: Pack
    rows: ConstList[Array1D[np.float64]]
    made: float = 0.0

    def brew(self, k: int) -> float:
        if self.pack.data.shape[0] > 0:
            self.pack.data[0] += k
        for i in range(len(self.rows)):
            if self.rows[i].shape[0] > 0:
                self.rows[i][0] += 1.0
        self.made += k * 0.5
        return self.made

    def price(self, t: Terms, k: int) -> float:
        return t.cap * t.rate + k + self.made

    def quote(self, c: Contract) -> float:
        return c.terms.cap * c.days + self.made

    def measure(self, b: Pack, v: float) -> float:
        if b.data.shape[0] > 0:
            b.data[0] += v
        return v + b.size + self.made

    def note(self, p: Point) -> float:
        p.x += 1.0
        return p.x + self.made

    def weigh_bin(self, b: Bin) -> int:
        b.store.used += 1
        return b.store.used


def open_still(b: Pack) -> Still:
    return Still(b, [b.data])


def open_still_on_rows(rows: ConstList[Array1D[np.float64]], b: Pack) -> Still:
    return Still(b, rows)


@dataclass
class Deep8:
    pack: Pack


@dataclass
class Deep7:
    inner: Deep8


@dataclass
class Deep6:
    inner: Deep7


@dataclass
class Deep5:
    inner: Deep6


@dataclass
class Deep4:
    inner: Deep5


@dataclass
class Deep3:
    inner: Deep4


@dataclass
class Deep2:
    inner: Deep3


@dataclass
class Deep1:
    inner: Deep2


@dataclass
class Deep0:
    inner: Deep1


def open_still_deep(d: Deep0) -> Still:
    b = d.inner.inner.inner.inner.inner.inner.inner.inner.pack
    return Still(b, [b.data])


@dataclass
class Rate:
    value: Final[float]


@dataclass(eq=False)
class Badge:
    n: Final[int]


@dataclass
class Count:
    n: Final[int]


@separate_world_class
@dataclass
class Kiosk:
    rate: Rate
    badge: Badge
    count: Count
    terms: ConstList[Terms]
    spare: Rate | None = None

    def keep(self, r: Rate) -> int:
        self.spare = r
        return self.count.n

    def holds(self, r: Rate) -> bool:
        return self.rate is r

    def wears(self, b: Badge) -> bool:
        return self.badge == b

    def counts(self, c: Count) -> bool:
        return self.count == c and self.badge.n == c.n


def same_rate(x: Rate, y: Rate) -> bool:
    return x is y


def rate_of(k: Kiosk) -> Rate:
    return k.rate


def among(b: Badge, bs: list[Badge]) -> bool:
    return b in bs


def kiosk_on(ts: ConstList[Terms], r: Rate, b: Badge) -> bool:
    k = Kiosk(r, b, Count(1), ts)
    return k.terms is ts


def kiosk_shares(ts: ConstList[Terms], r: Rate, b: Badge) -> bool:
    k = Kiosk(r, b, Count(1), ts)
    return len(ts) > 0 and k.terms[0] is ts[0] and k.terms == ts


'''

# A world class with container methods, written while they are among the
# shapes the random functions write.
_SHELF = '''
@separate_world_class
@dataclass
class Shelf:
    n: int

    def __getitem__(self, k: int) -> int:
        return self.n + k

    def __setitem__(self, k: int, v: int) -> None:
        self.n = abs(k + v)

    def __len__(self) -> int:
        # Kept small: past sys.maxsize, where the engine's integers end,
        # plain Python's len() raises OverflowError.
        return abs(self.n) % 1000

    def total(self, k: int) -> int:
        self[k] = len(self)
        return self[k] + len(self)


'''
if not all(pending("a container method of a world class", mode) for mode in ("valid", "mixed")):
    PRELUDE += _SHELF

# The types that names, parameters and results are given.
SCALARS = ["int", "float", "bool"]
TYPES = SCALARS + ["list[int]", "list[float]", "list[list[int]]", "Point", "Box", "Color",
                   "Chain", "Chain | None", "list[Point]", "Counter", "Generator",
                   "Array1D[np.float64]", "Machine", "Machine | None", "Plant", "Keeper",
                   "list[Plant]", "Store", "Pack", "Tank", "Array2D[np.float64]"]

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

"""Model source texts that the tests of more than one subsystem compile."""

import importlib.util
import pathlib


def axis_source(name, size):
    """The module text of the program of size `size` of the benchmark's scale
    axis `name` (bench/axes.py), whose function `root` reaches the rest."""
    path = pathlib.Path(__file__).parents[2] / "bench" / "axes.py"
    spec = importlib.util.spec_from_file_location("bench_axes", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    [axis] = [axis for axis in module.AXES if axis.name == name]
    return axis.source(size)

# Classes that only a callee's signature names: the roots' own signatures name
# none of them, so each is met first when its callee is registered.
CALLEE_CLASSES = """
from dataclasses import dataclass

from tarnivex.modelling import deep_hash


@dataclass
class Quote:
    price: float


@dataclass
class Supplier:
    base: float

    def quote(self, qty: int) -> Quote:
        return Quote(self.base * qty)


def order_price(base: float, qty: int) -> float:
    q = Supplier(base).quote(qty)
    return q.price


@dataclass
class Plan:
    cost: float


def make(c: float) -> Plan:
    return Plan(c * 2.0)


def use(c: float) -> float:
    return make(c).cost


@dataclass
class Node:
    value: int
    next: Node | None = None


def chain(a: int, b: int) -> Node:
    return Node(a, Node(b))


def same(a: int, b: int) -> bool:
    return chain(a, b) == chain(b, a)


def digest(a: int, b: int) -> int:
    return deep_hash(chain(a, b))
"""


# A constructor binds positional arguments in the order of the class's
# `__init__`: the keyword-only fields (however declared, own or inherited)
# come last and are bound by name only.
KEYWORD_ONLY_FIELDS = """
from dataclasses import KW_ONLY, dataclass, field

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@dataclass
class Dial:
    a: int = field(kw_only=True, default=0)
    b: int = 1
    c: int = 5


@dataclass
class Marked:
    a: int
    _: KW_ONLY
    b: int
    c: float = 2.5


@dataclass(kw_only=True)
class Named:
    a: int
    b: int = 3


@dataclass
class Extended(Named):
    c: int
    d: int = 7


@separate_world_class
@dataclass
class Depot:
    stock: int = field(kw_only=True, default=0)
    items: list[int] = field(default_factory=list)

    def add(self, k: int) -> int:
        self.items.append(k + self.stock)
        return len(self.items)


def digits(d: Dial) -> int:
    return d.a * 100 + d.b * 10 + d.c


def by_position(x: int) -> int:
    return digits(Dial(x, 2)) + digits(Dial(x))


def by_position_and_name(x: int) -> int:
    return digits(Dial(x, a=3)) + digits(Dial(c=x, a=1)) + digits(Dial(a=x))


def after_the_marker(x: int) -> float:
    m = Marked(x, b=2)
    n = Marked(c=0.5, b=x, a=1)
    return m.a * 100 + m.b * 10 + m.c + n.a + n.b + n.c


def all_by_name(x: int) -> int:
    o = Named(b=x, a=2)
    return o.a * 10 + o.b


def inherited(x: int) -> int:
    e = Extended(x, 4, a=1)
    f = Extended(x, a=2, b=x)
    return e.a * 1000 + e.b * 100 + e.c * 10 + e.d + f.a + f.b + f.d


def into_a_world(x: int) -> int:
    items = [x, 2]
    d = Depot(clone(items), stock=x)
    n = d.add(1)
    sync_worlds()
    return n + len(items)
"""

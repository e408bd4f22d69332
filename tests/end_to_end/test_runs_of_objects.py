"""Reference runs of objects, enums and calls: field updates, methods,
recursion, sharing, classes named only by a callee's signature, and static
and class methods through the class or an instance."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.model_sources import CALLEE_CLASSES, KEYWORD_ONLY_FIELDS


# ---- Objects, enums and calls -----------------------------------------------------------

OBJECTS = """
from dataclasses import dataclass, field
from enum import Enum


class Kind(Enum):
    SMALL = 1
    LARGE = 2


@dataclass
class Item:
    weight: float
    kind: Kind
    tags: list[int] = field(default_factory=list)


@dataclass
class Box:
    items: list[Item]
    limit: float
    heaviest: Item | None = None
    count: int = 0

    def load(self) -> float:
        total = 0.0
        for item in self.items:
            total += item.weight
        return total

    def add(self, item: Item) -> bool:
        if self.load() + item.weight > self.limit:
            return False
        self.items += [item]
        self.count += 1
        if self.heaviest is None or item.weight > self.heaviest.weight:
            self.heaviest = item
        return True


def classify(weight: float) -> Kind:
    if weight > 10:
        return Kind.LARGE
    return Kind.SMALL


def pack(box: Box, weights: list[float]) -> int:
    refused = 0
    for w in weights:
        item = Item(w, classify(w))
        item.tags += [item.kind.value]
        if not box.add(item):
            refused += 1
    return refused


def split(box: Box) -> tuple[int, float]:
    large = 0
    small_weight = 0.0
    for item in box.items:
        if item.kind == Kind.LARGE:
            large += 1
        elif item.kind != Kind.LARGE:
            small_weight += item.weight
    return large, small_weight


def fib(n: int) -> int:
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def heaviest_weight(box: Box) -> float:
    if box.heaviest is not None:
        return box.heaviest.weight
    return -1.0


def checked(box: Box, w: float) -> float:
    assert w >= 0.0, "weights are not negative"
    assert box.count < 3, f"{box.count} items"
    return box.limit - w


def reweigh(box: Box, read_first: bool) -> float:
    if read_first:
        return box.heaviest.weight
    box.heaviest.weight = box.limit
    return box.limit
"""

weights = st.lists(st.floats(0, 30) | st.integers(0, 30), max_size=8)


@given(limit=st.floats(0, 100), ws=weights)
def test_objects_field_updates_methods_and_enums(models, limit, ws):
    model = models.load(OBJECTS)
    m = model.module
    box = m.Box([], limit)
    model.check("pack", box, ws)
    packed = m.Box([m.Item(w, m.classify(w)) for w in ws[:3]], limit)
    model.check("split", packed)
    model.check("heaviest_weight", packed)
    model.check("checked", packed, ws[0] if ws else -1.0)
    # The f-string message of a failed assert is its text, placeholders and all.
    model.check("checked", m.Box([], limit, count=3), 1.0)
    # A field read or written on None fails both ways.
    for heaviest in (None, m.Item(2.5, m.Kind.SMALL)):
        for read_first in (False, True):
            model.check("reweigh", m.Box([], limit, heaviest), read_first)


@pytest.mark.parametrize("n", [0, 1, 2, 10])
def test_recursive_calls(models, n):
    models.load(OBJECTS).check("fib", n)


def test_an_object_shared_by_two_containers_stays_shared(models):
    model = models.load(OBJECTS)
    m = model.module
    item = m.Item(3, m.Kind.SMALL)
    box = m.Box([item, item], 50, heaviest=item)
    model.check("pack", box, [4, 60, 2.5])


@pytest.mark.parametrize("root, args", [
    ("order_price", (2.5, 4)), ("use", (1.5,)), ("same", (3, 3)), ("same", (3, 4)),
    ("digest", (1, 2)),
])
def test_classes_named_only_by_a_callee_signature(models, root, args):
    models.load(CALLEE_CLASSES, roots=(root,)).check(root, *args)


# The class is met first in the call through it: its method was taken for a
# plain function, whose `self` had no annotation.
METHOD_THROUGH_AN_UNMET_CLASS = """
from dataclasses import dataclass


@dataclass
class Supplier:
    base: float

    def quote(self, qty: int) -> float:
        return self.base * qty


def through_class(base: float, qty: int) -> float:
    return Supplier.quote(Supplier(base), qty)
"""


def test_a_method_called_through_a_class_that_no_signature_names(models):
    models.load(METHOD_THROUGH_AN_UNMET_CLASS).check("through_class", 2.5, 4)

STATIC_AND_CLASS_METHODS = """
from dataclasses import dataclass


@dataclass
class Grid:
    width: int

    @staticmethod
    def cell(x: int, y: int) -> int:
        return y * 10 + x

    @classmethod
    def scaled(cls, x: float, k: float = 2.0) -> float:
        return x * k

    def at(self, x: int) -> int:
        return self.cell(x, self.width) - Grid.cell(self.width, x)


def through_the_class(x: int) -> int:
    g = Grid(3)
    return Grid.cell(x, g.width)


def with_the_class_in_the_signature(g: Grid, x: float) -> float:
    return Grid.scaled(x) + Grid.scaled(x, k=-1.0) + g.width


def through_an_instance(g: Grid, x: int) -> float:
    return g.cell(x, 1) + g.scaled(float(x)) + g.at(x)


def made(log: list[int]) -> Grid:
    log.append(len(log))
    return Grid(len(log))


def on_a_made_instance(log: list[int], x: int) -> int:
    return made(log).cell(x, 2) + made(log).width
"""


@pytest.mark.parametrize("name, args", [
    ("through_the_class", (4,)),
    ("with_the_class_in_the_signature", ("grid", 1.5)),
    ("through_an_instance", ("grid", -3)),
    ("on_a_made_instance", ([7], 5)),
])
def test_static_and_class_methods_through_the_class_or_an_instance(models, name, args):
    # Neither takes a receiver: an instance's is evaluated and not passed.
    model = models.load(STATIC_AND_CLASS_METHODS)
    model.check(name, *[model.module.Grid(6) if arg == "grid" else arg for arg in args])


# ---- Keyword-only fields ----------------------------------------------------------------

# The model (`KEYWORD_ONLY_FIELDS`) is shared with the refusals of `calls/test_calls.py`.
@pytest.mark.parametrize("name", ["by_position", "by_position_and_name", "after_the_marker",
                                  "all_by_name", "inherited", "into_a_world"])
@pytest.mark.parametrize("x", [0, 4, -3])
def test_keyword_only_fields_are_bound_by_name_as_plain_python_binds_them(models, name, x):
    models.load(KEYWORD_ONLY_FIELDS, roots=(name,)).check(name, x)

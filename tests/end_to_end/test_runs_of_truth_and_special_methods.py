"""Reference runs of truth values, and of the special methods that a class
defines or inherits: what compiled code calls as plain Python does, and what
it refuses because plain Python would call a method that compiled code does
not."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.run_inputs import small_ints


# ---- Truth values -----------------------------------------------------------------------

TRUTH = """
from dataclasses import dataclass

import numpy as np
from tarnivex.modelling import Array1D


@dataclass
class Point:
    x: float


def truth(x: float, xs: list[int], p: Point | None) -> list[bool]:
    return [bool(x), bool(xs), bool(p), not xs, not p, bool(x and xs != []),
            p is not None or x > 0]


def conditions(x: float, xs: list[int], p: Point | None) -> int:
    score = 0
    if x:
        score += 1
    if xs:
        score += 2
    q = p
    while q:
        score += 4
        q = None
    return score if bool(xs) or x != 0.0 else -score
"""


@given(x=st.sampled_from([0.0, -0.0, 1.5, float("nan")]), xs=st.lists(small_ints, max_size=2),
       point=st.sampled_from([None, 0.0, 2.0]))
def test_truth_values(models, x, xs, point):
    model = models.load(TRUTH)
    p = None if point is None else model.module.Point(point)
    model.check("truth", x, xs, p)
    model.check("conditions", x, xs, p)


SIZED = """
from dataclasses import dataclass

import numpy as np
from tarnivex.modelling import Array1D


@dataclass
class Bag:
    items: list[int]

    def __len__(self) -> int:
        return len(self.items)


def condition(bag: Bag) -> int:
    if bag:
        return 1
    return 0


def negation(bag: Bag | None) -> bool:
    return not bag


def either(bag: Bag, other: Bag) -> Bag:
    return bag or other


def cast(bag: Bag) -> bool:
    return bool(bag)


def array_condition(a: Array1D[np.float64]) -> int:
    return 1 if a else 0


@dataclass
class Gate:
    open_count: int

    def __bool__(self) -> bool:
        return self.open_count > 0


def gate_condition(gate: Gate) -> int:
    while gate:
        return 1
    return 0
"""

SIZED_BAG = ("as boolean: its class defines __len__, which Python's truth test calls; test "
             "len(x) > 0 instead (after 'is not None' for an optional value)")
TRUTH_GATE = ("as boolean: its class defines __bool__, which Python's truth test calls; call a "
              "method that returns bool instead (after 'is not None' for an optional value)")


@pytest.mark.parametrize("name, message", [
    ("condition", f"Cannot use Object(Bag) {SIZED_BAG}"),
    ("negation", f"Cannot use Object(Bag?) {SIZED_BAG}"),
    ("either", f"Cannot use Object(Bag) {SIZED_BAG}"),
    ("cast", f"Cannot use Object(Bag) {SIZED_BAG}"),
    ("gate_condition", f"Cannot use Object(Gate) {TRUTH_GATE}"),
    ("array_condition", "Cannot use Object(QV!NDArray[float64, rank=1]) as boolean: Python "
                        "refuses the truth value of an array of more than one element; test "
                        "len(a) > 0, numpy.any(a) or numpy.all(a) instead"),
])
def test_truth_values_that_plain_python_computes_otherwise_are_refused(models, name, message):
    # The engine's truth of an object is only that it is not None, while
    # Python's truth test calls the class's __len__ (an empty Bag is false) or
    # __bool__, and
    # refuses an array of more than one element (and of one, reads its element).
    with pytest.raises(ValueError) as caught:
        models.load(SIZED, (name,))
    assert str(caught.value).splitlines()[0].endswith(f": {message}")


# ---- Special methods that a class inherits ----------------------------------------------

INHERITED = """
from dataclasses import dataclass, field

from tarnivex.modelling import deep_hash


@dataclass
class Reading:
    site: int
    value: float

    def __eq__(self, other: "Reading") -> bool:
        return self.site == other.site

    def __hash__(self) -> int:
        return self.site * 7


class Repeat(Reading):
    pass


@dataclass(eq=False)
class Marked(Reading):
    mark: int = 0


@dataclass
class Exact(Reading):
    pass


@dataclass
class Log:
    last: Repeat
    seen: list[Repeat]


@dataclass
class Cell:
    row: int
    col: int = field(default=0, compare=False)


@dataclass(eq=False)
class Tagged(Cell):
    tag: int = 0


def repeats(a: Repeat, b: Repeat) -> list[int]:
    return [a == b, a != b, [a] == [b], Log(a, [a, b]) == Log(b, [b, a]), deep_hash(a),
            deep_hash(b)]


def marks(a: Marked, b: Marked) -> list[int]:
    return [a == b, a != b, [a] == [b], deep_hash(a), deep_hash(b)]


def exacts(a: Exact, b: Exact) -> list[int]:
    return [a == b, a != b, [a] == [b], deep_hash(a), deep_hash(b)]


def tags(a: Tagged, b: Tagged) -> list[int]:
    return [a == b, a != b, [a] == [b], deep_hash(a), deep_hash(b)]


def tag_search(a: Tagged, xs: list[Tagged]) -> bool:
    return a in xs


def tag_search_by_loop(a: Tagged, xs: list[Tagged]) -> bool:
    for x in xs:
        if x == a:
            return True
    return False


@dataclass
class Shelf:
    items: list[int]

    def __len__(self) -> int:
        return len(self.items)

    def __getitem__(self, i: int) -> int:
        return self.items[i] * 10

    def __setitem__(self, i: int, value: int) -> None:
        self.items[i] = value + 1


class Rack(Shelf):
    pass


@dataclass
class Bin(Shelf):
    spare: int = 0


def racks(r: Rack, b: Bin, i: int) -> list[int]:
    r[i] = 5
    r[0] += 2
    b[i] = r[i]
    return [len(r), r[i], len(b), b[i], r[0]]


def rack_truth(r: Rack) -> int:
    return 1 if r else 0


@dataclass(order=True)
class Job:
    due: int
    length: int = 0


class Rush(Job):
    pass


@dataclass(order=True)
class Batch(Job):
    size: int = 0


def orders(a: Rush, b: Rush, e: Batch, f: Batch) -> list[bool]:
    return [a < b, a >= b, e <= f, e > f]


def sorts(xs: list[Rush], ys: list[Batch]) -> list[Batch]:
    xs.sort()
    return sorted(ys)


@dataclass
class Stop:
    km: int

    def __lt__(self, other: "Stop") -> bool:
        return self.km > other.km


class Halt(Stop):
    pass


@dataclass(order=True)
class Leg:
    km: int


class Detour(Leg):
    def __lt__(self, other: "Detour") -> bool:
        return self.km > other.km


def halts(a: Halt, b: Halt) -> bool:
    return a < b


def halts_by_name(a: Halt, b: Halt) -> bool:
    return a.__lt__(b)


def detours(a: Detour, b: Detour) -> bool:
    return a < b


def detours_by_name(a: Detour, b: Detour) -> bool:
    return a.__lt__(b)


def detour_list(xs: list[Detour]) -> list[Detour]:
    return sorted(xs)


@dataclass
class Mark:
    n: int

    def __ne__(self, other: object) -> bool:
        return True


class Flag(Mark):
    pass


def flags(a: Flag, b: Flag) -> bool:
    return a != b


@dataclass
class Gate:
    n: int

    def __bool__(self) -> bool:
        return self.n > 0


class Door(Gate):
    pass


def doors(d: Door) -> int:
    return 1 if d else 0
"""


@pytest.mark.parametrize("name, args", [
    # A user __eq__ and __hash__ inherited by an undecorated and by an
    # eq=False subclass, also through a class that compares it as a field.
    ("repeats", lambda m: (m.Repeat(1, 2.0), m.Repeat(1, 3.0))),
    ("repeats", lambda m: (m.Repeat(1, 2.0), m.Repeat(2, 2.0))),
    ("marks", lambda m: (m.Marked(1, 2.0, 1), m.Marked(1, 3.0, 2))),
    ("marks", lambda m: (m.Marked(1, 2.0), m.Marked(3, 2.0))),
    # A @dataclass subclass generates an __eq__ of its own, which compares
    # every field.
    ("exacts", lambda m: (m.Exact(1, 2.0), m.Exact(1, 3.0))),
    # An eq=False subclass calls the __eq__ generated for its base, which
    # compares the base's fields only; its hash folds the same fields.
    ("tags", lambda m: (m.Tagged(1, 2, 3), m.Tagged(1, 5, 4))),
    ("tags", lambda m: (m.Tagged(2, 2, 3), m.Tagged(1, 2, 3))),
    ("tag_search_by_loop", lambda m: (m.Tagged(1, 2, 3), [m.Tagged(0), m.Tagged(1, 5, 4)])),
    ("racks", lambda m: (m.Rack([1, 2, 3]), m.Bin([4, 5]), 1)),
    ("racks", lambda m: (m.Rack([1, 2]), m.Bin([4, 5]), -1)),
    # Ordering by the methods order=True generated: inherited by an
    # undecorated subclass, which keeps its base's order flag, and an
    # order=True subclass's own.
    ("orders", lambda m: (m.Rush(1, 5), m.Rush(2, 0), m.Batch(1, 0, 5), m.Batch(1, 0, 4))),
    ("orders", lambda m: (m.Rush(2, 1), m.Rush(2, 1), m.Batch(1, 2, 0), m.Batch(1, 0, 9))),
    ("sorts", lambda m: ([m.Rush(3, 1), m.Rush(1, 0), m.Rush(1, 0)],
                         [m.Batch(1, 0, 5), m.Batch(1, 0, 4), m.Batch(0, 7, 7)])),
    # The refusal of `<` below advises calling the user's method by name.
    ("halts_by_name", lambda m: (m.Halt(1), m.Halt(2))),
    ("detours_by_name", lambda m: (m.Detour(3), m.Detour(2))),
])
def test_objects_call_the_special_methods_their_class_inherits(models, name, args):
    # Python finds a special method in the first class of the method
    # resolution order whose namespace holds it: a user method there is
    # called, one that dataclasses generated compares the fields of the class
    # it was generated for.
    model = models.load(INHERITED, (name,))
    model.check(name, *args(model.module))


ORDERS_BY_USER_METHOD = ("which compiled ordering does not call. Call __lt__ by name where its "
                         "objects are compared (a.__lt__(b) in place of a < b).")


@pytest.mark.parametrize("name, message", [
    ("halts", "Cannot order 'Halt' with <,<=,>,>=: 'Halt' inherits __lt__ from 'Stop', "
              + ORDERS_BY_USER_METHOD),
    ("detours", "Cannot order 'Detour' with <,<=,>,>=: 'Detour' defines __lt__, "
                + ORDERS_BY_USER_METHOD),
    ("detour_list", "sorted() cannot sort list[Object(Detour)]: its elements of type 'Detour' "
                    "are not orderable: 'Detour' defines __lt__, which compiled ordering does "
                    "not call"),
    ("tag_search", "'in' / 'not in' cannot search a list of 'Tagged' objects: Python finds an "
                   "element with == (field by field, or through the class's __eq__), while "
                   "compiled membership compares references. Compare the elements with == in a "
                   "loop instead."),
    ("flags", "Dataclass 'Flag' inherits __ne__ from 'Mark', which is not supported: '!=' "
              "always compiles to the negation of __eq__ (Python's default delegation). Remove "
              "__ne__ and define __eq__ only."),
    ("doors", f"Cannot use Object(Door) {TRUTH_GATE}"),
    ("rack_truth", f"Cannot use Object(Rack) {SIZED_BAG}"),
])
def test_inherited_methods_that_compiled_code_does_not_call_are_refused(models, name, message):
    # Python calls a user ordering method, __ne__, __bool__, for truth
    # __len__, and for membership the __eq__ generated for a base, where
    # compiled code would not.
    with pytest.raises(ValueError) as caught:
        models.load(INHERITED, (name,))
    assert str(caught.value).splitlines()[0].endswith(message)

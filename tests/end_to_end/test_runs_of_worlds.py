"""Reference runs of separate worlds: a world works on its own copy of what
crosses into it, a clone is made where plain Python makes it, what the
refusals of a world class's methods advise runs as plain Python, and each
world runs its calls in the order they were made, also where a world method
flushes."""

import re

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.messages import first_line
from support.note_code import gives_code, paste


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

    def pair(self, first: Ledger, second: Ledger) -> float:
        first.entries.append(self.bias)
        return len(second.entries) + self.bias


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


def two_clones_of_one(ledger: Ledger, seed: int) -> float:
    sampler = Sampler(clone(default_rng(seed)), bias=0.5)
    r = sampler.pair(clone(ledger), clone(ledger))
    sync_worlds()
    return r
"""


@given(entries=st.lists(st.floats(-10, 10), max_size=4), extra=st.floats(-5, 5))
def test_a_world_works_on_its_own_copy(models, entries, extra):
    # The world receives its copy when it is made: what the caller appends
    # afterwards stays out of it, and what the world appends stays in it.
    model = models.load(WORLDS)
    model.check("audit", model.module.Ledger(entries), extra)


CLONED_ARGUMENTS = ["first_draw", "weigh_before_pop", "scrub_a_copy", "two_clones_of_one"]


@pytest.mark.parametrize("name", CLONED_ARGUMENTS)
@pytest.mark.parametrize("seed", [0, 7])
def test_a_cloned_argument_is_a_copy_made_where_plain_python_makes_it(models, name, seed):
    # The generator is copied before `rng.random()` advances it, and the
    # ledger before `pop_last()` shortens it, as plain Python evaluates them;
    # the world writes into its own copy of the array, which the boundary
    # itself would share; two clones of one ledger are two ledgers, where
    # the boundary's one table of copies would make them one.
    model = models.load(WORLDS)
    first = {"first_draw": [], "weigh_before_pop": [model.module.Ledger([1.0, 2.0, 3.0])],
             "scrub_a_copy": [numpy.array([5.0, 2.0])],
             "two_clones_of_one": [model.module.Ledger([1.0])]}[name]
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


COMPARED_BEFORE_A_CLONE = ["equal_tallies", "unequal_shelves", "pushy_order", "plain_comparisons"]


@pytest.mark.parametrize("name", COMPARED_BEFORE_A_CLONE)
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


# The function written as advised, and its argument.
ADVISED = [("farm_record", 20), ("capacities", 4)]


@pytest.mark.parametrize("name, x", ADVISED)
def test_what_refused_methods_advise_runs_as_plain_python(models, name, x):
    models.load(INSTEAD_OF_REFUSED_METHODS).check(name, x)


# ---- World calls whatever wrote them ----------------------------------------------------

# A call of a world class's method is a world call whoever emitted it: the
# container methods that `s[k]`, `s[k] = v`, `s[k] op= v` and `len(s)` call, a
# method called through its class or through a name that holds it (`STEP`),
# and the user `__eq__` and `__hash__` that `==`, `!=`, `deep_hash()` and
# generated equality and hashing call. Through the bare name `self` they run
# at once (`self == x` and `deep_hash(self)` too); through any other receiver
# they run at the flush, so they stand where a world call may or are refused at
# the user's line.
CALLEES = """
from dataclasses import dataclass
from enum import Enum

from tarnivex.modelling import clone, deep_hash, separate_world_class, sync_worlds


@separate_world_class
@dataclass(eq=False)
class Shelf:
    n: int
    items: list[int]

    def __getitem__(self, k: int) -> int:
        return self.n + k

    def __setitem__(self, k: int, v: int) -> None:
        self.n = v + 10 * k

    def __len__(self) -> int:
        return self.n

    def total(self, k: int) -> int:
        self[1] = self[k] + len(self)
        self[0] += k
        return self[k] + len(self) + len(self.items)

    def same(self, other: "Shelf") -> bool:
        return self is other


@separate_world_class
@dataclass
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n

    def twice(self, k: int) -> int:
        return Plant.step(self, k) + Plant.step(self, k)

    def thrice(self, k: int) -> int:
        return STEP(self, k) + self.twice(k)


@separate_world_class
@dataclass
class Tag:
    n: int

    def __eq__(self, other: "Tag") -> bool:
        return self.n == other.n

    def __hash__(self) -> int:
        return self.n

    def matches(self, n: int) -> bool:
        return self.n == n

    def same_as(self, n: int) -> bool:
        return self == Tag(n)

    def differs_from(self, n: int) -> bool:
        return self != Tag(n)

    def own_hash(self) -> int:
        return deep_hash(self) + 10 * self.n

    def mirrored(self, n: int) -> bool:
        return Tag(n) == self

    def listed(self, n: int) -> bool:
        return [self] == [Tag(n)]

    def labelled_hash(self) -> int:
        return deep_hash(Label(self))


@dataclass
class Label:
    tag: Tag


@dataclass
class Item:
    k: int


@separate_world_class
@dataclass
class Bin:
    n: int

    def __setitem__(self, k: int, v: Item) -> None:
        self.n = v.k + k


@dataclass
class Crate:
    n: int

    def __getitem__(self, k: int) -> int:
        return self.n * k

    def __len__(self) -> int:
        return self.n

    def fill(self, k: int) -> int:
        self.n += k
        return self.n

    @staticmethod
    def double(k: int) -> int:
        return 2 * k


class Tally:
    def count(self, k: int) -> int:
        return k


class Shade(Enum):
    DARK = 1

    def weight(self) -> int:
        return 2


def make_kind() -> type:
    @dataclass
    class Kind:
        n: int

        def measure(self, k: int) -> int:
            return self.n + k

    return Kind


# Methods read from their class into other names.
STEP = Plant.step
FILL = Crate.fill
DOUBLE = Crate.double
COUNT = Tally.count
KIND = make_kind()
MEASURE = KIND.measure


# ---- refused

def get_item(x: int) -> int:
    s = Shelf(x, [])
    return s[2]


def set_then_read(x: int) -> int:
    s = Shelf(0, [])
    s[1] = x
    return s.n + 1


def add_in_place(x: int) -> int:
    s = Shelf(0, [])
    s[0] += x
    sync_worlds()
    return s.n


def length(x: int) -> int:
    s = Shelf(x, [])
    sync_worlds()
    return len(s)


def through_class(x: int) -> int:
    w = Plant(1)
    r = Plant.step(w, x)
    return r + w.n


def through_class_in_an_operand(x: int) -> int:
    w = Plant(1)
    r = Plant.step(w, x) + 1
    sync_worlds()
    return r


def set_a_mutable_item(x: int) -> int:
    b = Bin(0)
    item = Item(x)
    b[1] = item
    sync_worlds()
    return b.n


def dispatch_in_the_index(x: int) -> int:
    s = Shelf(x, [])
    w = Plant(1)
    v = s[w.step(x)]
    sync_worlds()
    return v


def equal_tags(x: int) -> bool:
    return Tag(x) == Tag(2)


def equal_labels(x: int) -> bool:
    return Label(Tag(x)) != Label(Tag(2))


def equal_lists_of_tags(x: int) -> bool:
    return [Tag(x)] == [Tag(2)]


def hash_of_a_label(x: int) -> int:
    return deep_hash(Label(Tag(x)))


def through_a_name_in_an_operand(x: int) -> int:
    w = Plant(1)
    r = STEP(w, x) * 2
    sync_worlds()
    return r


def through_a_name_then_read(x: int) -> int:
    w = Plant(1)
    r = STEP(w, x)
    return r + w.n


def through_a_name_of_no_dataclass(x: int) -> int:
    return COUNT(Tally(), x)


def through_an_enum(x: int) -> int:
    return Shade.weight(Shade.DARK) + x


def through_a_name_of_a_local_class(x: int) -> int:
    return MEASURE(KIND(x), x)


def through_a_local_name(x: int) -> int:
    w = Plant(1)
    grow = Plant.step
    for k in range(x):
        grow(w, k)
    sync_worlds()
    return w.n


def through_a_local_name_assigned_twice(x: int) -> int:
    w = Plant(1)
    grow = Plant.step
    if x > 1:
        grow = Plant.twice
    grow(w, x)
    sync_worlds()
    return w.n


def through_a_local_name_of_no_dataclass(x: int) -> int:
    count = Tally.count
    return count(x, x)


def compared_with_self_on_the_right(x: int) -> bool:
    t = Tag(x)
    r = t.mirrored(2)
    sync_worlds()
    return r


def self_in_a_list(x: int) -> bool:
    t = Tag(x)
    r = t.listed(2)
    sync_worlds()
    return r


def self_in_a_label(x: int) -> int:
    t = Tag(x)
    r = t.labelled_hash()
    sync_worlds()
    return r


# ---- compiled

def get_item_into_a_variable(x: int) -> int:
    s = Shelf(x, [])
    v = s[2]
    sync_worlds()
    return v + s.n


def get_item_of_a_listed_shelf(x: int) -> int:
    shelves = [Shelf(x, []), Shelf(2 * x, [])]
    v = shelves[1][3]
    sync_worlds()
    return v


def set_item_then_flush(x: int) -> int:
    s = Shelf(0, [])
    s[1] = x
    s[2] = x + 1
    sync_worlds()
    return s.n + 1


def set_a_cloned_item(x: int) -> int:
    b = Bin(0)
    item = Item(x)
    b[1] = clone(item)
    item.k = 100
    sync_worlds()
    return b.n + item.k


def add_in_place_as_advised(x: int) -> int:
    s = Shelf(1, [])
    v = s[0]
    sync_worlds()
    s[0] = v + x
    sync_worlds()
    return s.n


def length_as_advised(x: int) -> int:
    s = Shelf(x, [])
    n = s.__len__()
    sync_worlds()
    return n


def through_class_then_flush(x: int) -> int:
    w = Plant(1)
    r = Plant.step(w, x)
    Plant.step(w, 1)
    sync_worlds()
    return r + w.n


def self_calls(x: int) -> int:
    s = Shelf(x, clone([1, 2]))
    t = s.total(3)
    w = Plant(1)
    u = w.twice(x)
    sync_worlds()
    return t + s.n + u + w.n


def compared_by_name(x: int) -> int:
    t = Tag(x)
    m = t.matches(2)
    sync_worlds()
    return (1 if m else 0) + t.n


def through_a_name(x: int) -> int:
    w = Plant(1)
    r = STEP(w, x)
    STEP(w, 1)
    u = w.thrice(x)
    sync_worlds()
    return r + u + w.n


def plain_and_static_through_names(x: int) -> int:
    c = Crate(x)
    r = FILL(c, 2) + DOUBLE(x) + Crate.double(x)
    return r + c.n


def local_class_on_its_object(x: int) -> int:
    return KIND(x).measure(x)


def compared_and_hashed_through_self(x: int) -> int:
    t = Tag(x)
    same = t.same_as(3)
    differs = t.differs_from(0)
    h = t.own_hash()
    sync_worlds()
    return (1 if same else 0) + (2 if differs else 0) + h


def identity_and_plain_containers(x: int) -> int:
    a = Shelf(x, [])
    b = a
    c = Crate(x)
    r = (1 if a == b else 0) + (2 if a != Shelf(x, []) else 0) + c[3] + len(c)
    return r
"""


def _refused_world_call(name):
    return (rf"A @separate_world_class method call \('{name}'\) may only appear as a "
            r"standalone statement or as the direct right-hand side of an assignment to fresh "
            r"variable\(s\)\. Bind its result to a new variable and call sync_worlds\(\) before "
            r"using it\.$")


# On the object compared or hashed itself, or on those that its fields or a
# list hold, which generated code calls the method on.
_ON_OTHER = "on an object other than 'self'"
_ON_HELD = ("on the 'Tag' objects that fields or list elements hold, never through the bare "
            "name 'self'")


def _user_method_call(form, owner, method, receiver=_ON_OTHER):
    return (rf"{form} calls '{owner}\.{method}', a method of the @separate_world_class class "
            rf"'{owner}', {receiver}: a world call, which runs only at the next "
            r"sync_worlds\(\), while its result is needed at once\.$")


_BY_NAME = (r"Call a method of 'Tag' by name instead, as a statement or as the right-hand side "
            r"of an assignment to a new variable, and call sync_worlds\(\) before using its "
            r"result\. Inside 'Tag', {} and 'self\.{}\(\.\.\.\)' run at once\.")
_EQ_BY_NAME = _BY_NAME.format(r"'self == \.\.\.'", "__eq__")
_HASH_BY_NAME = _BY_NAME.format(r"'deep_hash\(self\)'", "__hash__")

# The refused function, the line (of the function) the refusal names, or the
# method that it reaches and the line of that method, its message, and the
# note that gives the form that compiles.
REFUSED_CALLEES = [
    ("get_item", 3, _refused_world_call("Shelf.__getitem__"),
     r"Bind the result and deliver it before it is read: Write these lines before line 3 "
     r"\('return s\[2\]'\), and use 'delivered' in place of 's\[2\]' in it:\n"
     r"    delivered = s\[2\]\n"
     r"    sync_worlds\(\)$"),
    ("set_then_read", 4, r"Field 'n' of a @separate_world_class object \('Shelf'\) is read here "
     r"while a call of a method of 'Shelf' \(line 3\) may not have run yet",
     r"Call sync_worlds\(\) before"),
    ("add_in_place", 3, r"'s\[0\] \+= x' reads 's\[0\]' with a @separate_world_class method "
     r"call \('Shelf\.__getitem__'\) on an object other than 'self', whose result is delivered "
     r"only at sync_worlds\(\), and needs it at once\.$",
     r"Read the element into a new variable first, and deliver it: Write these lines in place "
     r"of line 3 \('s\[0\] \+= x'\):\n    v = s\[0\]\n    sync_worlds\(\)\n"
     r"    s\[0\] = v \+ x$"),
    ("length", 4, r"len\(\) of a @separate_world_class object \('Shelf'\) other than 'self' "
     r"calls 'Shelf\.__len__' as a world call, which runs only at the next sync_worlds\(\), "
     r"while len\(\) needs its result at once\.$",
     r"Bind the result and deliver it before it is read: Write these lines before line 4 "
     r"\('return len\(s\)'\), and use 'delivered' in place of 'len\(s\)' in it:\n"
     r"    delivered = s\.__len__\(\)\n    sync_worlds\(\)\nInside 'Shelf', len\(self\) "
     r"runs at once\.$"),
    ("through_class", 4, r"Field 'n' of a @separate_world_class object \('Plant'\) is read here "
     r"while a call of a method of 'Plant' \(line 3\) may not have run yet",
     r"Call sync_worlds\(\) before"),
    ("through_class_in_an_operand", 3, _refused_world_call("Plant.step"), None),
    ("dispatch_in_the_index", 4, _refused_world_call("Plant.step"), None),
    ("set_a_mutable_item", 4, r"Argument 'v' of world method 'Bin\.__setitem__' is a MUTABLE "
     r"object \('Item'\) crossing a @separate_world_class boundary\.", None),
    ("equal_tags", 2, _user_method_call("Comparing 'Tag' objects with ==/!=", "Tag", "__eq__"),
     _EQ_BY_NAME),
    ("equal_labels", 2,
     _user_method_call("Comparing 'Label' objects with ==/!=", "Tag", "__eq__", _ON_HELD),
     _EQ_BY_NAME),
    ("equal_lists_of_tags", 2,
     _user_method_call("Comparing 'Tag' objects with ==/!=", "Tag", "__eq__", _ON_HELD),
     _EQ_BY_NAME),
    ("hash_of_a_label", 2,
     _user_method_call(r"deep_hash\(\) of an object of class 'Label'", "Tag", "__hash__", _ON_HELD),
     _HASH_BY_NAME),
    # A method read into another name is its class's method, with its rules;
    # one whose class is no dataclass (an enum among them), or not held under
    # its name, is refused.
    ("through_a_name_in_an_operand", 3, _refused_world_call("Plant.step"), None),
    ("through_a_name_then_read", 4, r"Field 'n' of a @separate_world_class object \('Plant'\) "
     r"is read here while a call of a method of 'Plant' \(line 3\) may not have run yet",
     r"Call sync_worlds\(\) before"),
    ("through_a_name_of_no_dataclass", 2, r"Cannot call 'COUNT': it is the method 'count' of the "
     r"class 'Tally' of module '\w+', which is no dataclass, so its parameter 'self' has no "
     r"type: Velquin compiles the methods of dataclasses only\.$",
     r"Make 'Tally' a @dataclass\.$"),
    ("through_an_enum", 2, r"Cannot call 'Shade\.weight': it is the method 'weight' of the enum "
     r"'Shade' of module '\w+', and methods of an enum are not compiled\.$",
     r"Write 'weight' as a function of the module that takes the member as its first "
     r"parameter, and call it with the call's arguments\.$"),
    ("through_a_name_of_a_local_class", 2, r"Cannot call 'MEASURE': it is the method 'measure' "
     r"defined in the class 'make_kind\.<locals>\.Kind' of module '\w+', which that module does "
     r"not hold under that name, so the call cannot be compiled as a call of the class's "
     r"method, and its parameter 'self' has no type\.$",
     # The class that the code makes is registered as the code's compile
     # registers it, before the code is checked.
     r"Call the method on its object instead: use 'KIND\(x\)\.measure\(x\)' in place of "
     r"'MEASURE\(KIND\(x\), x\)'\.$"),
    # A variable of the function may hold anything it is assigned: each
    # call is made through the class where the variable is called. The
    # first line is that of a class that is no dataclass.
    ("through_a_local_name", 3, r"Variable 'Plant' is used before being defined\. Variable must "
     r"be defined before use\.$",
     r"'Plant\.step' is the method 'step' of class 'Plant', and compiled code holds no function "
     r"or method as a value: call 'Plant\.step' itself where the value is called\. Write these "
     r"lines in place of lines 3 to 5 \('grow = Plant\.step' to 'grow\(w, k\)'\):\n"
     r"    for k in range\(x\):\n        Plant\.step\(w, k\)$"),
    ("through_a_local_name_assigned_twice", 3, r"Variable 'Plant' is used before being defined\. "
     r"Variable must be defined before use\.$",
     r"'Plant\.step' is the method 'step' of class 'Plant', and compiled code holds no function "
     r"or method as a value: call 'Plant\.step' itself where the value is called, with the "
     r"arguments of that call\.$"),
    ("through_a_local_name_of_no_dataclass", 2, r"Variable 'Tally' is used before being "
     r"defined\. Variable must be defined before use\.$",
     r"'Tally' is a class at module level\."),
    # Inside the class, through anything but `self` on the left.
    ("compared_with_self_on_the_right", ("Tag.mirrored", 2),
     _user_method_call("Comparing 'Tag' objects with ==/!=", "Tag", "__eq__"), _EQ_BY_NAME),
    ("self_in_a_list", ("Tag.listed", 2),
     _user_method_call("Comparing 'Tag' objects with ==/!=", "Tag", "__eq__", _ON_HELD),
     _EQ_BY_NAME),
    ("self_in_a_label", ("Tag.labelled_hash", 2),
     _user_method_call(r"deep_hash\(\) of an object of class 'Label'", "Tag", "__hash__", _ON_HELD),
     _HASH_BY_NAME),
]


@pytest.mark.parametrize("name, line, reason, note", REFUSED_CALLEES,
                         ids=[row[0] for row in REFUSED_CALLEES])
def test_a_world_call_by_any_emitter_is_refused_at_the_users_line(models, name, line, reason,
                                                                   note):
    with pytest.raises(ValueError) as caught:
        models.load(CALLEES, roots=(name,))
    heading = first_line(caught.value)
    where, line = line if isinstance(line, tuple) else (name, line)
    assert heading.startswith(f"In function '{where}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading), heading
    notes = getattr(caught.value, "__notes__", [])
    if note is not None:
        assert any(re.match(note, each) for each in notes), notes


def _alone(name):
    """CALLEES with `name` the one function beside its classes."""
    header = CALLEES[:CALLEES.index("\ndef ")]
    start = CALLEES.index(f"\ndef {name}(")
    end = CALLEES.find("\n\n\ndef ", start)
    return header + "\n\n" + CALLEES[start:end if end >= 0 else None] + "\n"


@pytest.mark.parametrize("name", ["get_item", "add_in_place", "length",
                                  "through_class_in_an_operand", "dispatch_in_the_index",
                                  "through_a_local_name"])
@pytest.mark.parametrize("x", [0, 3])
def test_a_world_call_note_pasted_in_runs_at_the_flush_as_plain_python(models, name, x):
    source = _alone(name)
    with pytest.raises(ValueError) as caught:
        models.load(source, roots=(name,))
    [note] = [each for each in caught.value.__notes__ if gives_code(each)]
    pasted = models.load(paste(source, note, caught.value), roots=(name,))
    assert pasted.check(name, x) == getattr(models.module(source), name)(x)


CALLEES_COMPILED = [
    "get_item_into_a_variable", "get_item_of_a_listed_shelf", "set_item_then_flush",
    "set_a_cloned_item",
    "add_in_place_as_advised", "length_as_advised", "through_class_then_flush", "self_calls",
    "compared_by_name", "identity_and_plain_containers", "through_a_name",
    "plain_and_static_through_names", "local_class_on_its_object",
    "compared_and_hashed_through_self",
]


@pytest.mark.parametrize("name", CALLEES_COMPILED)
@pytest.mark.parametrize("x", [0, 3])
def test_a_world_call_by_any_emitter_runs_at_the_flush_or_at_once_through_self(models, name, x):
    # The strict engine runs a CALL of a world method at the next flush, so a
    # container method or a method through its class that the compiler left
    # a CALL inside its class, or read before the flush, fails the run.
    models.load(CALLEES, roots=(name,)).check(name, x)


# ---- Each world's calls in order --------------------------------------------------------

IN_ORDER = """
from dataclasses import dataclass

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Acc:
    total: int

    def grow(self, k: int) -> int:
        sync_worlds()
        self.total += k
        return self.total

    def get(self) -> int:
        return self.total


def grow_then_get(x: int) -> int:
    a = Acc(x)
    r1 = a.grow(2)
    r2 = a.get()
    sync_worlds()
    return r1 * 100 + r2


@separate_world_class
@dataclass
class Cell:
    size: int

    def grow(self, k: int) -> int:
        self.size += k
        return self.size

    def mark(self, a: NDArray[np.float64], v: float) -> None:
        a[0] = v


@separate_world_class
@dataclass
class Farm:
    total: int

    def harvest(self, k: int) -> int:
        first = Cell(k)
        second = Cell(2 * k)
        r1 = first.grow(1)
        r2 = second.grow(k)
        sync_worlds()
        self.total += r1 + r2
        return self.total

    def get(self) -> int:
        return self.total

    def sow(self, a: NDArray[np.float64], v: float) -> int:
        cell = Cell(self.total)
        r = cell.grow(1)
        sync_worlds()
        cell.mark(a, v + r)
        self.total += 1
        return self.total


def harvests(x: int) -> int:
    farm = Farm(x)
    r1 = farm.harvest(3)
    r2 = farm.get()
    r3 = farm.harvest(x)
    r4 = farm.get()
    sync_worlds()
    return ((r1 * 1000 + r2) * 1000 + r3) * 1000 + r4


def sow_then_read(a: NDArray[np.float64], x: int) -> float:
    farm = Farm(x)
    n = farm.sow(a, 2.5)
    sync_worlds()
    return a[0] + n


@separate_world_class
@dataclass
class Gauge:
    reads: int

    def read(self, a: NDArray[np.float64]) -> float:
        self.reads += 1
        return a[0]


def sow_then_gauge(a: NDArray[np.float64], x: int) -> float:
    farm = Farm(x)
    gauge = Gauge(0)
    n = farm.sow(a, 2.5)
    seen = gauge.read(a)
    sync_worlds()
    return seen * 10 + n
"""


IN_ORDER_NAMES = ["grow_then_get", "harvests", "sow_then_read", "sow_then_gauge"]


@pytest.mark.parametrize("name", IN_ORDER_NAMES)
@pytest.mark.parametrize("x", [0, 3, -2])
def test_each_world_runs_its_calls_in_the_order_they_were_made(models, name, x):
    # A flush inside a world method runs the calls that the method made (a
    # farm collecting its cells' results), not the caller's later calls on
    # the same world, which run after the method returns; a call that a
    # method leaves unflushed runs as the method returns, before the caller's
    # next call (the gauge reads what the farm's cell marked).
    args = (numpy.zeros(2), x) if name.startswith("sow_") else (x,)
    models.load(IN_ORDER).check(name, *args)

"""Reference runs of small functions: each statement and expression kind,
compiled and run on the reference engine, against the same source run as
plain Python, on hand-picked and on randomised inputs."""

import math

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.executing import NotRepresentable
from support.model_sources import CALLEE_CLASSES

ints = st.integers(-40, 40)
small_ints = st.integers(-6, 6)
floats = st.floats(-1e6, 1e6, allow_subnormal=False) | st.sampled_from([0.0, -0.0, 0.5, 3.0])
int_lists = st.lists(ints, max_size=8)
float_lists = st.lists(floats, max_size=8)


# ---- Loops ------------------------------------------------------------------------------

LOOPS = """
def range_sum(start: int, stop: int, step: int) -> int:
    total = 0
    for i in range(start, stop, step):
        total += i * i - start
    return total


def range_last(n: int) -> int:
    i = 100
    for i in range(n, -n, -2):
        if i == 3:
            continue
        if i < -5:
            break
    return i


def first_over(xs: list[int], limit: int) -> int:
    found = -1
    for i, x in enumerate(xs):
        if x > limit:
            found = i
            break
    else:
        found = -2
    return found


def even_sum(xs: list[int]) -> int:
    total = 0
    for x in xs:
        if x % 2 != 0:
            continue
        total += x
    else:
        total += 1000
    return total


def countdown(start: int, skip: int) -> int:
    steps = 0
    n = start
    while n > 0:
        n -= 1
        if n == skip:
            continue
        if steps > 20:
            break
        steps += 1
    else:
        steps = -steps
    return steps


def grow_while_walking(xs: list[int]) -> int:
    walked = 0
    for x in xs:
        if x > 0 and walked < 6:
            xs += [x - 1]
        walked += 1
    return walked


def double_in_place(xs: list[float]) -> None:
    for i, x in enumerate(xs):
        xs[i] = x * 2
        if x < 0.0:
            xs[i] = -x


def nested(rows: int, cols: int) -> list[list[int]]:
    grid: list[list[int]] = []
    for r in range(rows):
        row: list[int] = []
        for c in range(cols):
            if c > r:
                break
            row += [r * c]
        grid += [row]
    return grid
"""


@given(start=ints, stop=ints, step=small_ints)
def test_range_with_a_runtime_step(models, start, stop, step):
    # A zero step fails both ways: plain Python's range() refuses it, the
    # compiled loop traps.
    models.load(LOOPS).check("range_sum", start, stop, step)


@pytest.mark.parametrize("name, args", [
    ("range_last", (0,)), ("range_last", (7,)), ("range_last", (-3,)), ("range_last", (4,)),
    ("first_over", ([], 0)), ("first_over", ([1, 5, 9], 4)), ("first_over", ([1, 2], 9)),
    ("even_sum", ([],)), ("even_sum", ([1, 2, 3, 4],)),
    ("countdown", (0, 0)), ("countdown", (5, 2)), ("countdown", (40, 3)),
    ("grow_while_walking", ([3, 0, 2],)), ("grow_while_walking", ([],)),
    ("nested", (0, 3)), ("nested", (3, 0)), ("nested", (4, 3)),
])
def test_loops(models, name, args):
    models.load(LOOPS).check(name, *args)


@given(xs=int_lists, limit=ints)
def test_loops_over_lists(models, xs, limit):
    model = models.load(LOOPS)
    model.check("first_over", xs, limit)
    model.check("even_sum", xs)
    model.check("grow_while_walking", xs)


@given(xs=float_lists)
def test_list_mutation_inside_a_loop(models, xs):
    models.load(LOOPS).check("double_in_place", xs)


@given(n=small_ints, skip=small_ints)
def test_while_with_break_continue_and_else(models, n, skip):
    models.load(LOOPS).check("countdown", n * 5, skip)


# ---- Arithmetic and comparisons ---------------------------------------------------------

ARITHMETIC = """
def mixed(a: int, x: float, flag: bool) -> float:
    return a * x + flag - a / (x * x + 1.0) + a // 3 + a % 7 - flag * 2.5


def integer_ops(a: int, b: int) -> list[int]:
    return [a + b, a - b, a * b, a // b, a % b, -a, +a, b ** 2]


def float_ops(x: float, y: float) -> list[float]:
    return [x + y, x - y, x * y, x / y, x // y, x % y, -x, +y]


def true_division(a: int, b: int) -> float:
    return a / b


def bools(p: bool, q: bool, n: int) -> list[int]:
    return [p + q, p - n, n * p, -p, +q, p // 1, not p]


def augmented(start: int, step: float) -> float:
    a = start
    x = step
    a += 3
    a *= a
    a //= 2
    a -= 1
    a %= 11
    x += a
    x /= 4
    x -= 1.5
    x *= 2
    return x


def power(a: int, e: int, x: float) -> float:
    return a ** e + x ** 2 + 2.0 ** e


def compare(a: int, x: float) -> list[bool]:
    return [a < x, a <= x, a == x, a != x, a > x, a >= x, not a < x]


def chained(a: int, b: int, c: int) -> bool:
    return ((a < b) == (b <= c)) != (c == a)


def logic(a: int, b: int) -> bool:
    return a > 0 and b > 0 or a < b and not b == 0


def conditional(a: int, x: float) -> float:
    y = x if a > 0 else a
    return y * 2 if y < 10 else (a if a < 0 else x)
"""


@given(a=ints, x=floats, flag=st.booleans())
def test_mixed_int_float_and_bool_arithmetic(models, a, x, flag):
    models.load(ARITHMETIC).check("mixed", a, x, flag)


@given(a=ints, b=ints)
def test_integer_arithmetic(models, a, b):
    # Division by zero fails both ways; floor division and remainder round
    # toward negative infinity.
    model = models.load(ARITHMETIC)
    model.check("integer_ops", a, b)
    model.check("true_division", a, b)
    model.check("chained", a, b, a - b)
    model.check("logic", a, b)


@given(x=floats, y=floats)
def test_float_arithmetic(models, x, y):
    models.load(ARITHMETIC).check("float_ops", x, y)


@given(p=st.booleans(), q=st.booleans(), n=small_ints)
def test_bool_arithmetic_gives_ints(models, p, q, n):
    models.load(ARITHMETIC).check("bools", p, q, n)


@given(a=ints, x=floats)
def test_augmented_assignment_comparisons_and_conditionals(models, a, x):
    model = models.load(ARITHMETIC)
    model.check("augmented", a, x)
    model.check("compare", a, x)
    model.check("conditional", a, x)


@given(a=small_ints, e=st.integers(0, 12), x=st.floats(-1e3, 1e3))
def test_power(models, a, e, x):
    # An Int raised to a negative Int is typed Int by the language, while
    # plain Python gives a Float: exponents here are not negative.
    models.load(ARITHMETIC).check("power", a, e, x)


# ---- Values of and/or, field and element updates, several results -----------------------

UPDATES = """
from dataclasses import dataclass, field


@dataclass
class Meter:
    x: float
    n: int
    on: bool = False
    readings: list[float] = field(default_factory=list)


@dataclass
class Window:
    values: list[int]

    def __len__(self) -> int:
        return len(self.values)

    def __getitem__(self, i: int) -> int:
        return self.values[i]

    def __setitem__(self, i: int, v: int) -> None:
        self.values[i] = v


def either(a: int, b: int, flag: bool) -> list[int]:
    return [a and b, a or b, a and b or flag, flag or a, (a or b) and flag]


def update(m: Meter, k: int, flag: bool) -> float:
    m.x += 1
    m.x *= k
    m.n += flag
    m.n -= k
    m.on = flag or m.n > 3
    m.readings += [m.x]
    m.readings[0] += k
    m.readings[-1] -= flag
    return m.x + m.n


def split(a: int) -> tuple[int, float]:
    return a // 2, a / 2


def unpack(a: int) -> float:
    q, r = split(a)
    r, q2 = split(q + 1)
    return q + r + q2


def slide(w: Window, i: int) -> int:
    w[i] += 5
    w[0] = w[i] * 2
    return len(w) + w[-1]


@dataclass
class Span:
    start: int
    end: int

    def __len__(self) -> int:
        return self.end - self.start


def widen(s: Span, by: int) -> int:
    s.end += by
    return len(s) * 2
"""


@given(a=small_ints, b=small_ints, flag=st.booleans())
def test_and_or_give_an_operand(models, a, b, flag):
    models.load(UPDATES).check("either", a, b, flag)


@given(x=floats | st.integers(-5, 5), n=small_ints, readings=float_lists, k=small_ints,
       flag=st.booleans())
def test_field_and_element_updates(models, x, n, readings, k, flag):
    model = models.load(UPDATES)
    model.check("update", model.module.Meter(x, n, False, readings), k, flag)


@given(a=ints, values=st.lists(small_ints, min_size=1, max_size=4), i=st.integers(-5, 5))
def test_several_results_and_user_containers(models, a, values, i):
    model = models.load(UPDATES)
    model.check("unpack", a)
    model.check("slide", model.module.Window(values), i)


@given(start=small_ints, end=small_ints, by=small_ints)
def test_a_negative_length_fails_as_in_plain_python(models, start, end, by):
    # len() raises ValueError('__len__() should return >= 0'); the compiled
    # run traps there, after the field update.
    model = models.load(UPDATES)
    model.check("widen", model.module.Span(start, end), by)


# ---- Lists ------------------------------------------------------------------------------

LISTS = """
def concat_repeat(xs: list[int], n: int) -> list[int]:
    ys = xs + [n, n]
    zs = [0] * n + xs * 2
    ys += zs
    ys *= 2
    return ys


def copies(xs: list[int]) -> list[list[int]]:
    alias = xs
    copy = xs[:]
    alias += [7]
    copy += [8]
    return [xs, alias, copy]


def member(x: int, xs: list[int]) -> list[bool]:
    return [x in xs, x not in xs, x + 1 in xs and x - 1 not in xs]


def subscripts(grid: list[list[float]], i: int, j: int) -> float:
    grid[i][j] += 1.5
    row = grid[i]
    row[j - 1] = row[j] * 2.0
    grid[i - 1] = row
    return grid[i][-1] - grid[-i][j]


def empty_then_filled(n: int) -> list[list[int]]:
    out: list[list[int]] = []
    for i in range(n):
        out += [[i] * i]
    return out
"""


@given(xs=int_lists, n=st.integers(-2, 4))
def test_list_concatenation_repetition_and_copies(models, xs, n):
    model = models.load(LISTS)
    model.check("concat_repeat", xs, n)
    model.check("copies", xs)
    model.check("member", n, xs)
    model.check("empty_then_filled", n)


@given(grid=st.lists(st.lists(floats, min_size=1, max_size=3), min_size=1, max_size=3),
       i=st.integers(-4, 4), j=st.integers(-4, 4))
def test_nested_subscripts_and_shared_rows(models, grid, i, j):
    # An index out of range fails both ways; a negative one counts from the
    # end; a row stored into another slot is shared, not copied.
    models.load(LISTS).check("subscripts", grid, i, j)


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


# ---- Generated equality, hashing and copies ---------------------------------------------

EQUALITY = """
from dataclasses import dataclass, field

from tarnivex.modelling import clone, clone_into, deep_hash


@dataclass(order=True)
class Job:
    due: int
    length: int
    weight: float = field(default=1.0, compare=False)


@dataclass
class Crew:
    code: int
    jobs: list[Job]
    lead: Job | None = None
    loads: list[float] = field(default_factory=list)
    note: int = field(default=0, compare=False)


def compare(a: Crew, b: Crew, grid: list[list[Job]]) -> list[bool]:
    same_first = False
    if len(a.jobs) > 0 and len(b.jobs) > 0:
        same_first = a.jobs[0] == b.jobs[0]
    return [a == b, a != b, a.jobs == b.jobs, a.lead == b.lead, a.loads == b.loads, same_first,
            grid == [a.jobs, b.jobs], [a.loads] != [b.loads]]


def ordered(jobs: list[Job]) -> list[Job]:
    jobs.sort()
    first = sorted(jobs)
    if len(jobs) > 1 and jobs[0] < jobs[1]:
        first.append(jobs[0])
    return first


def hashes(a: Crew, xs: list[float]) -> list[int]:
    return [deep_hash(a), deep_hash(xs), deep_hash(a.jobs)]


@dataclass(eq=False)
class Token:
    code: int


@dataclass
class Holder:
    token: Token
    tokens: list[Token]


def identities(a: Token, b: Token, holder: Holder, other: Holder) -> list[bool]:
    return [a == b, a != a, a in holder.tokens, b not in holder.tokens, holder == other,
            holder.tokens == other.tokens, None in [a, None]]


def copies(a: Crew, b: Crew) -> Crew:
    other = clone(a)
    other.jobs.append(Job(1, 1))
    clone_into(b, a)
    b.code += 1
    return other
"""

jobs = st.tuples(st.integers(0, 3), st.integers(0, 1), st.sampled_from([0.5, 1.0]))


def make_crew(module, code, job_specs, lead, loads, note):
    jobs_ = [module.Job(*spec) for spec in job_specs]
    return module.Crew(code, jobs_, jobs_[0] if lead and jobs_ else None, loads, note)


crews = st.tuples(st.integers(0, 1), st.lists(jobs, max_size=3), st.booleans(),
                  st.lists(st.sampled_from([0.0, -0.0, 1.5]), max_size=2), st.integers(0, 2))


@given(a=crews, b=crews)
def test_generated_equality_agrees_with_dataclass_equality(models, a, b):
    # -0.0 equals 0.0 in both runs; the compare=False field takes no part.
    model = models.load(EQUALITY)
    m = model.module
    first, second = make_crew(m, *a), make_crew(m, *b)
    model.check("compare", first, second, [second.jobs, first.jobs])
    model.check("compare", make_crew(m, *a), make_crew(m, *a), [first.jobs, second.jobs])
    model.check("hashes", make_crew(m, *a), [0.0, -0.0, 2.5])
    model.check("copies", make_crew(m, *a), make_crew(m, *b))
    model.check("ordered", make_crew(m, *a).jobs)


@pytest.mark.parametrize("shared", [False, True])
def test_an_eq_false_class_compares_by_identity(models, shared):
    # Python compares objects of a dataclass(eq=False) by identity, also as
    # fields of a class that compares by value and as list elements.
    model = models.load(EQUALITY)
    m = model.module
    a, b = m.Token(1), m.Token(1)
    tokens = [a, b] if shared else [m.Token(1)]
    model.check("identities", a, b, m.Holder(a, tokens), m.Holder(a if shared else b, tokens))


FROZEN_COPIES = """
from dataclasses import dataclass

from tarnivex.modelling import clone_into


@dataclass(frozen=True)
class Limits:
    low: int
    marks: list[int]


@dataclass
class Plan:
    limits: Limits


def overwrite(a: Limits, b: Limits, p: Plan, q: Plan) -> list[int]:
    kept = b.marks
    clone_into(a, b)
    clone_into(p, q)
    return [b.low, len(kept), q.limits.low]
"""


def test_clone_into_overwrites_a_frozen_object_as_plain_python_does(models):
    # Plain Python's clone_into rebinds the fields of a frozen destination
    # (object.__setattr__), at the top and inside, so it compiles.
    model = models.load(FROZEN_COPIES)
    m = model.module
    model.check("overwrite", m.Limits(3, [1, 2]), m.Limits(0, []), m.Plan(m.Limits(5, [4])),
                m.Plan(m.Limits(1, [])))


def test_membership_in_a_list_of_objects_that_compare_by_value_is_refused(models):
    # Python finds an element with ==, field by field; the engine compares
    # references.
    source = """
from dataclasses import dataclass


@dataclass
class P:
    x: int


def f(p: P, ps: list[P]) -> bool:
    return p in ps
"""
    with pytest.raises(ValueError, match=r"'in' / 'not in' cannot search a list of 'P' objects"):
        models.load(source)


# The built-ins that the refusal of a library function names, as its note
# writes them: the mean of `statistics.mean`, `clone` for `copy.deepcopy`, and
# for `dataclasses.replace` a copy with the field set or a new object.
NEAR_LIBRARY_FUNCTIONS = """
from dataclasses import dataclass

from tarnivex.modelling import clone


@dataclass
class Leg:
    km: float
    stops: list[int]


def mean_of(xs: list[float]) -> float:
    return sum(xs) / len(xs)


def deep_copy(leg: Leg) -> Leg:
    q = clone(leg)
    q.stops.append(9)
    return q


def replaced(leg: Leg, km: float) -> list[Leg]:
    q = clone(leg)
    q.km = km
    return [q, Leg(km, leg.stops)]
"""


def test_the_built_ins_near_library_functions_compile_as_their_notes_write_them(models):
    model = models.load(NEAR_LIBRARY_FUNCTIONS)
    m = model.module
    model.check("mean_of", [1.0, 2.5, 4.0])
    model.check("mean_of", [])
    model.check("deep_copy", m.Leg(2.0, [1, 2]))
    model.check("replaced", m.Leg(2.0, [1]), 5.0)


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


# ---- Rules of the language where plain Python differs -----------------------------------

RULES = """
import numpy as np
from dataclasses import dataclass
from tarnivex.modelling import Array1D


@dataclass
class Gauge:
    level: float
    count: int


def declared(flag: bool, g: Gauge) -> tuple[float, int, list[float]]:
    g.level = 2
    g.count = flag
    x: float = 1
    return 3, flag, [x, 1, g.count]


def mixed_equal(a: int, x: float) -> bool:
    return a == x


def power(a: int, e: int, x: float, y: float) -> float:
    return a ** e + x ** y


def indexed(a: Array1D[np.float64], flag: bool) -> float:
    i: int = flag
    a[i] += 2.5
    return a[i]


def scaled(a: Array1D[np.float32]) -> float:
    total = 0.0
    for i in range(len(a)):
        total += a[i] * 0.1
    return total


def joined(flag: bool, n: int) -> float:
    return (1.5 if flag else n) * -1 + max(-2.5, n) * -1


def mean_remainder(a: Array1D[np.float64], x: float) -> float:
    return np.mean(a) % x
"""


def test_a_value_takes_its_declared_type(models):
    # An int stored where a Float is declared is that Float, a bool where an
    # Int is declared is that Int: plain Python returns 3, True and 1 here,
    # and leaves 2 and True in the fields.
    model = models.load(RULES)
    gauge = model.module.Gauge(0.5, 0)
    assert model.check("declared", True, gauge) == (3, True, [1, 1, True])


def test_a_bool_held_as_an_int_indexes_one_element(models):
    # `i` is the Int 1, where plain Python keeps True, which NumPy takes for a
    # mask over the whole array.
    model = models.load(RULES)
    values = numpy.zeros(3)
    assert model.engine.call("indexed", values, True) == 2.5
    assert values.tolist() == [0.0, 2.5, 0.0]


def test_an_int_compared_with_a_float_is_compared_as_a_float(models):
    # The Int is promoted to Float before the comparison; plain Python
    # compares the exact values, which differ beyond 2**53.
    model = models.load(RULES)
    big = 2**53 + 1
    assert model.module.mixed_equal(big, 2.0**53) is False
    assert model.engine.call("mixed_equal", big, 2.0**53) is True
    model.check("mixed_equal", 2**53, 2.0**53)


@pytest.mark.parametrize("args", [(2, -1, 1.0, 1.0), (1, 0, -8.0, 1 / 3)])
def test_a_power_without_a_value_of_its_type_fails(models, args):
    # `**` of two Ints is an Int, of two Floats a Float; plain Python gives a
    # Float for a negative Int exponent and a complex number for a negative
    # Float base with a fractional exponent.
    model = models.load(RULES)
    assert isinstance(model.module.power(*args), (float, complex))
    with pytest.raises(NotRepresentable):
        model.engine.call("power", *args)


def test_an_element_of_a_float32_array_is_read_as_a_float(models):
    # Elements read from a float32 array are Floats (double precision), while
    # NumPy computes on in float32: the compiled sum is the one of the
    # elements widened to float.
    model = models.load(RULES)
    values = numpy.array([0.1, 0.7, 1e10], dtype=numpy.float32)
    compiled = model.engine.call("scaled", values.copy())
    assert compiled == sum(float(v) * 0.1 for v in values)
    assert compiled != float(model.module.scaled(values.copy()))


def test_numbers_joined_into_one_take_their_common_type(models):
    # A conditional's Int branch and an Int argument of max beside a Float
    # are Floats, whose zero has a sign: plain Python multiplies the Ints
    # 0 * -1 here and returns 0.
    model = models.load(RULES)
    assert math.copysign(1.0, model.module.joined(False, 0)) == 1.0
    assert math.copysign(1.0, model.engine.call("joined", False, 0)) == -1.0
    model.check("joined", True, 3)


def test_a_numpy_scalar_is_a_float(models):
    # A reduction or an element of an array is a Float, which is not divided
    # by zero; plain Python's NumPy scalar gives NaN with a warning.
    model = models.load(RULES)
    with numpy.errstate(invalid="ignore"):
        assert math.isnan(model.module.mean_remainder(numpy.ones(2), 0.0))
    with pytest.raises(ZeroDivisionError):
        model.engine.call("mean_remainder", numpy.ones(2), 0.0)
    model.check("mean_remainder", numpy.ones(2), 0.75)


# ---- Arrays, random generators and distributions ----------------------------------------

ARRAYS = """
import numpy as np
from tarnivex.modelling import Array1D, Array2D, DiscreteDist, Generator, default_rng, reseed


def arrays(n: int, xs: list[float], flags: list[bool]) -> list[float]:
    a = np.zeros(n)
    b = np.array(xs)
    m = np.ones((2, 3), dtype=np.int64)
    f = np.full(n, 2.5)
    for i in range(n):
        a[i] = i * 0.5 + f[i]
    m[1, 2] = n
    row = m[1]
    row[0] = 4
    out = [np.sum(a), float(np.max(m)), float(m[1, 0]), float(m.shape[1]), float(len(b)),
           float(np.count_nonzero(a)), float(np.sum(np.array(flags)))]
    if len(xs) > 0:
        out.append(np.mean(b) + b[0] + np.min(b) + b.max())
    return out


def fill(grid: Array2D[np.float64], value: float) -> float:
    for r in range(grid.shape[0]):
        for c in range(grid.shape[1]):
            grid[r, c] += value * r - c
    like = np.zeros_like(grid)
    like[0, 0] = grid[0, 0]
    return np.sum(grid) + np.sum(like)


def draws(seed: int, xs: list[float], ws: list[float]) -> list[float]:
    rng = default_rng(seed)
    nrng = np.random.default_rng(seed)
    out = [rng.random(), rng.uniform(1.0, 2.0), nrng.random(), nrng.uniform(-1.0, 1.0),
           float(rng.choice(10)), float(nrng.choice(7)), float(rng.choice(xs, p=ws)),
           nrng.choice(xs, p=ws), rng.choice(xs), nrng.choice(xs)]
    reseed(rng, seed + 1)
    reseed(nrng, seed + 1)
    out.append(rng.random() + nrng.random())
    return out


def shared_stream(rng: Generator, n: int) -> float:
    total = 0.0
    for _ in range(n):
        total += rng.random()
    return total


def numpy_stream(rng: np.random.Generator, n: int) -> float:
    total = 0.0
    for _ in range(n):
        total += rng.uniform(0.0, 2.0)
    return total


def distributions(mean: float, rng: Generator) -> list[float]:
    d = DiscreteDist.poisson(mean)
    e = DiscreteDist.adan_eenige_resing(mean + 1.0, mean + 3.0)
    both = d.add(e)
    return [float(DiscreteDist.poisson_sample(mean, rng)),
            float(DiscreteDist.adan_eenige_resing_sample(mean + 2.0, mean + 5.0, rng)),
            DiscreteDist.least_variance_for_moment_fit(mean + 0.5),
            float(both.take_maximum_with(3).invert().mix(d, 0.25).add(e).offset)]
"""


@given(n=st.integers(0, 5), xs=st.lists(st.floats(-100, 100), max_size=4),
       flags=st.lists(st.booleans(), max_size=4))
def test_arrays(models, n, xs, flags):
    models.load(ARRAYS).check("arrays", n, xs, flags)


@given(rows=st.integers(1, 3), cols=st.integers(1, 3), value=st.floats(-10, 10))
def test_two_dimensional_arrays_change_in_place(models, rows, cols, value):
    grid = numpy.arange(rows * cols, dtype=numpy.float64).reshape(rows, cols)
    models.load(ARRAYS).check("fill", grid, value)


@given(seed=st.integers(0, 2**32), xs=st.lists(st.floats(-5, 5), min_size=1, max_size=4),
       data=st.data())
def test_random_draws_follow_the_same_streams(models, seed, xs, data):
    weights = data.draw(st.lists(st.integers(0, 3), min_size=len(xs), max_size=len(xs))
                        .filter(any))
    ws = [w / sum(weights) for w in weights]
    models.load(ARRAYS).check("draws", seed, xs, ws)


def test_a_generator_argument_is_drawn_from_in_place(models):
    model = models.load(ARRAYS)
    model.check("shared_stream", model.module.default_rng(5), 4)
    model.check("numpy_stream", numpy.random.default_rng(5), 4)


@given(mean=st.floats(0.5, 8))
def test_distributions(models, mean):
    model = models.load(ARRAYS)
    model.check("distributions", mean, model.module.default_rng(int(mean * 10)))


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


# ---- World results delivered by a flush that every path passes -------------------------

DELIVERIES = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n


def end_of_period() -> None:
    sync_worlds()


def settle(x: int) -> int:
    if x > 0:
        sync_worlds()
        return 1
    end_of_period()
    return 0


def close_books() -> None:
    end_of_period()


def settle_down(x: int) -> None:
    if x > 0:
        settle_down(x - 1)
    else:
        sync_worlds()


def through_a_helper(x: int) -> int:
    r = Plant(x).step(1)
    end_of_period()
    return r


def through_helpers(x: int) -> int:
    r = Plant(x).step(2)
    close_books()
    settle_down(x)
    return r + settle(x)


def after_a_loop_without_break(x: int) -> int:
    r = Plant(x).step(3)
    n = 0
    for i in range(x):
        n += i
    else:
        sync_worlds()
    return r + n


def after_a_while_without_break(x: int) -> int:
    r = Plant(x).step(4)
    n = x
    while n > 0:
        n -= 1
    else:
        sync_worlds()
    return r + n


def after_while_true(x: int) -> int:
    r = Plant(x).step(5)
    n = 0
    while True:
        n += 1
        if n > x:
            sync_worlds()
            break
    return r + n


def flushed() -> bool:
    sync_worlds()
    return True


def flush_in_the_left_operand(x: int) -> int:
    r = Plant(x).step(6)
    if flushed() and x > 0:
        return r
    return r + 1


def flush_on_the_true_exit(x: int) -> int:
    r = Plant(x).step(7)
    if x > 0 and flushed():
        return r
    return 0


def flush_in_both_arms(x: int) -> int:
    r = Plant(x).step(8)
    ok = flushed() if x > 0 else flushed()
    return r


def flush_in_a_loop_test(x: int) -> int:
    r = Plant(x).step(9)
    n = x
    while flushed() and n > 0:
        n -= 1
    return r + n
"""


@pytest.mark.parametrize("name", ["through_a_helper", "through_helpers",
                                  "after_a_loop_without_break", "after_a_while_without_break",
                                  "after_while_true", "flush_in_the_left_operand",
                                  "flush_on_the_true_exit", "flush_in_both_arms",
                                  "flush_in_a_loop_test"])
@pytest.mark.parametrize("x", [0, 3])
def test_a_world_result_is_read_after_a_flush_that_every_path_passes(models, name, x):
    models.load(DELIVERIES).check(name, x)


# ---- Methods called on None ------------------------------------------------------------

NONE_RECEIVERS = """
from dataclasses import dataclass
from typing import Optional


@dataclass
class Part:
    v: int

    @staticmethod
    def scrap_value(x: int) -> int:
        return x + 1

    @classmethod
    def spare(cls, x: int) -> int:
        return x + 2

    def constant(self) -> int:
        return 7

    def nxt(self) -> Optional["Part"]:
        return Part(self.v - 1) if self.v > 3 else None


def part_if_large(x: int) -> Optional[Part]:
    return Part(x) if x > 2 else None


def static_on_none(x: int) -> int:
    p: Optional[Part] = None
    if x > 2:
        p = Part(x)
    return p.scrap_value(x)


def class_method_on_none(x: int) -> int:
    p = part_if_large(x)
    return p.spare(x)


def on_a_method_result(x: int) -> int:
    return Part(x).nxt().scrap_value(x)


def body_reads_nothing(x: int) -> int:
    p = part_if_large(x)
    return p.constant()


def arguments_after_the_lookup(x: int, log: list[int]) -> int:
    p = part_if_large(x)
    log.append(1)
    return p.scrap_value(log.pop())


def guarded(x: int) -> int:
    p = part_if_large(x)
    if p is None:
        return -1
    return p.scrap_value(x) + p.constant()


def with_a_fallback(x: int) -> int:
    p = part_if_large(x)
    if p is not None:
        return p.spare(x)
    return Part.spare(x)
"""


@pytest.mark.parametrize("name", ["static_on_none", "class_method_on_none",
                                  "on_a_method_result", "body_reads_nothing", "guarded",
                                  "with_a_fallback"])
@pytest.mark.parametrize("x", [0, 3, 5])
def test_a_method_called_on_none_fails_as_plain_python_fails(models, name, x):
    # Plain Python finds no attribute on None, whatever the method reads.
    models.load(NONE_RECEIVERS).check(name, x)


def test_a_method_on_none_fails_before_its_arguments_are_evaluated(models):
    model = models.load(NONE_RECEIVERS)
    for x in (0, 5):
        model.check("arguments_after_the_lookup", x, [])


# ---- What a path knows holds only where it ran -------------------------------------------

MACHINES = """
from dataclasses import dataclass
from typing import Optional, Protocol

from tarnivex.modelling import implements


class Repairable(Protocol):
    def repair_cost(self) -> float: ...


@dataclass
class Machine:
    rate: float

    def ready(self) -> bool:
        return self.rate > 3.0

    def repair_cost(self) -> float:
        return self.rate * 2.0

    def constant(self) -> int:
        return 7

    @staticmethod
    def scrap_value(x: int) -> int:
        return x + 1


def pick(x: int) -> Optional[Machine]:
    return Machine(float(x)) if x > 2 else None
"""

SKIPPED_OPERANDS = MACHINES + """

# A method call in an operand that may be skipped tests its receiver for None
# only on the paths that run it.
def after_and(x: int, flag: bool) -> int:
    m = pick(x)
    ok = flag and m.constant() > 0
    return m.scrap_value(x)


def after_or(x: int, flag: bool) -> int:
    m = pick(x)
    ok = flag or m.constant() > 0
    return m.scrap_value(x)


def after_a_conditional_arm(x: int, flag: bool) -> int:
    m = pick(x)
    k = m.constant() if flag else 0
    return m.scrap_value(x) + k


def after_a_loop_test(x: int, flag: bool) -> int:
    m = pick(x)
    n = 0
    while flag and n < 3 and m.constant() > n:
        n += 1
    return m.scrap_value(n)


def after_an_assert(x: int, flag: bool) -> int:
    m = pick(x)
    assert flag or m.constant() > 0, "no machine"
    return m.scrap_value(x)


# The guards that do hold where the test stands.
def guard_as_its_own_if(x: int, flag: bool) -> float:
    spare = pick(x)
    bonus = 0.0
    if spare is not None:
        if flag and spare.ready():
            bonus = 5.0
        if implements(spare, Repairable):
            bonus += spare.repair_cost()
    return bonus


def early_return_first(x: int, flag: bool) -> float:
    spare = pick(x)
    if spare is None:
        return -1.0
    if flag or spare.ready():
        return 1.0
    if implements(spare, Repairable):
        return spare.repair_cost()
    return 0.0


def guard_on_both_exits(x: int, flag: bool) -> float:
    spare = pick(x)
    if spare is None or not spare.ready():
        return 0.0
    if implements(spare, Repairable):
        return spare.repair_cost()
    return 1.0


def guard_in_a_loop_test(x: int, flag: bool) -> float:
    spare = pick(x)
    total = 0.0
    while spare is not None and spare.rate > 2.0:
        if implements(spare, Repairable):
            total += spare.repair_cost()
        spare = pick(int(spare.rate) - 1)
    return total
"""


@pytest.mark.parametrize("name", ["after_and", "after_or", "after_a_conditional_arm",
                                  "after_a_loop_test", "after_an_assert", "guard_as_its_own_if",
                                  "early_return_first", "guard_on_both_exits",
                                  "guard_in_a_loop_test"])
@pytest.mark.parametrize("x, flag", [(0, False), (0, True), (5, False), (5, True)])
def test_a_fact_learned_in_an_operand_holds_only_where_it_ran(models, name, x, flag):
    models.load(SKIPPED_OPERANDS).check(name, x, flag)


UNGUARDED_IMPLEMENTS = MACHINES + """

def {name}(x: int) -> float:
    spare = pick(x)
    bonus = 0.0
    {guard}
        bonus = 5.0
    if implements(spare, Repairable):
        bonus += spare.repair_cost()
    return bonus
"""


@pytest.mark.parametrize("name, guard", [
    ("guarded_on_the_left", "if spare is not None and spare.ready():"),
    ("tested_in_the_right_operand", "if x > 100 and spare.ready():"),
    ("tested_in_or", "if x < 100 or spare.ready():"),
    ("tested_in_an_arm", "if (spare.ready() if x > 100 else False):"),
    ("tested_in_a_loop_test", "while x > 100 and spare.ready() and bonus < 1.0:"),
])
def test_implements_is_refused_where_none_can_still_reach_it(models, name, guard):
    # Plain Python asks about type(None) where `pick` gives None, which does
    # not conform; the declared class does.
    with pytest.raises(ValueError) as caught:
        models.load(UNGUARDED_IMPLEMENTS.format(name=name, guard=guard))
    assert str(caught.value).startswith(f"In function '{name}' (")
    assert "line 6: implements(): 'spare' may be None" in str(caught.value)


NONE_IN_A_DISPLAY = """
from dataclasses import dataclass


@dataclass
class Point:
    x: float


def with_a_gap(p: Point) -> list[Point]:
    return [p, None, p]
"""


def test_a_none_element_narrowed_in_a_display_is_read_by_the_display(models):
    # The display reads the element's conversion, which passes None on.
    model = models.load(NONE_IN_A_DISPLAY)
    model.check("with_a_gap", model.module.Point(1.5))

"""Reference runs of small functions: each statement and expression kind,
compiled and run on the reference engine, against the same source run as
plain Python, on hand-picked and on randomised inputs."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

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


@pytest.mark.parametrize("n", [0, 1, 2, 10])
def test_recursive_calls(models, n):
    models.load(OBJECTS).check("fib", n)


def test_an_object_shared_by_two_containers_stays_shared(models):
    model = models.load(OBJECTS)
    m = model.module
    item = m.Item(3, m.Kind.SMALL)
    box = m.Box([item, item], 50, heaviest=item)
    model.check("pack", box, [4, 60, 2.5])

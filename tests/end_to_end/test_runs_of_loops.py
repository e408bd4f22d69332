"""Reference runs of loops: `for` over a range with a run-time step, over lists
and `enumerate`, `while`, `break`, `continue` and `else`, compiled and run on
the reference engine against the same source run as plain Python."""

import pytest
from hypothesis import given

from support.run_inputs import float_lists, int_lists, ints, small_ints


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

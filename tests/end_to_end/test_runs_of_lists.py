"""Reference runs of lists: concatenation, repetition, copies, membership,
nested subscripts and shared rows."""

from hypothesis import given
from hypothesis import strategies as st

from support.run_inputs import floats, int_lists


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

"""Reference runs of arrays, random generators and distributions: NumPy arrays
of one and two dimensions, the streams of both kinds of generator, and the
distributions."""

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st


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


# A Bool shares the integer storage: stored into an array of ints, it is the
# Int 0 or 1, as plain Python stores it.
BOOLS_INTO_INTS = """
from typing import Annotated

import numpy as np
from numpy.typing import NDArray
from tarnivex.modelling import Rank


def mark(a: NDArray[np.int64], h: Annotated[NDArray[np.int64], Rank(2)], k: int,
         x: float) -> int:
    a[k] = x > 0.0
    h[k, 0] = x > 0.0
    h[k, -1] = not x > 0.0
    return int(a[k] * 10 + h[k, 0])
"""


@pytest.mark.parametrize("k, x", [(1, 2.5), (0, -0.0), (-1, float("nan")), (1, float("inf")),
                                  (2, 1.0)])
def test_a_bool_stored_into_an_array_of_ints_is_0_or_1(models, k, x):
    models.load(BOOLS_INTO_INTS).check("mark", numpy.array([5, -3, 7]),
                                       numpy.array([[4, 4], [-4, 4]]), k, x)

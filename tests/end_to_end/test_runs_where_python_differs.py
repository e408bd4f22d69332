"""Rules of the language where plain Python differs: a value takes its declared
type, an Int compared with a Float is a Float, `**` keeps its operands' type,
array elements and NumPy scalars are Floats, a Float has no identity. Each
test names the rule that it shows."""

import math

import numpy
import pytest

from support.executing import NotRepresentable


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


def nan_found(r: float, xs: list[float]) -> list[bool]:
    return [[r] == [r], r in [r], xs == xs, r in xs]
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


def test_a_float_has_no_identity(models):
    # `==` of two lists of Floats and `in` over one compare the numbers, so a
    # NaN element is unequal to itself; plain Python finds the same float
    # object equal to itself first, in both lists or in the list. Only NaN
    # tells the two apart, with or without a world.
    model = models.load(RULES)
    nan = float("nan")
    assert model.module.nan_found(nan, [nan]) == [True, True, True, True]
    assert model.engine.call("nan_found", nan, [nan]) == [False, False, False, False]
    for r in (1.5, -0.0, float("inf")):
        model.check("nan_found", r, [r, 0.0])

"""Reference runs of arithmetic and comparisons: Int, Float and Bool operands
mixed, division and remainder, powers, augmented assignment, chained
comparisons and conditional expressions."""

from hypothesis import given
from hypothesis import strategies as st

from support.run_inputs import floats, ints, small_ints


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

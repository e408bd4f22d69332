"""Reference runs of the values of `and` / `or`, field and element updates,
several results, and user containers."""

from hypothesis import given
from hypothesis import strategies as st

from support.run_inputs import float_lists, floats, ints, small_ints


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

"""Reference runs of generated equality, hashing and copies: dataclass
equality and ordering, identity for eq=False classes, `clone` and
`clone_into`, and the built-ins that stand near library functions."""

import re

import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.messages import first_line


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


# The lists that generated equality and hashing hand to their list helpers
# may be const: the fields of a const class, `ConstList` fields, and the inner
# lists of either. A helper only reads them, so they pass as they are, by
# every route into generated code.
CONST_LISTS = """
from dataclasses import dataclass

from tarnivex.modelling import ConstList, clone, const_dataclass, deep_hash
from tarnivex.modelling import separate_world_class, sync_worlds


@const_dataclass
class Part:
    size: int


@const_dataclass
class Rows:
    rows: list[float]
    n: int


@const_dataclass
class Parts:
    parts: list[Part]


@const_dataclass
class Grid:
    grid: list[list[int]]


@const_dataclass
class Racks:
    racks: list[list[Part]]


@dataclass
class Box:
    weights: ConstList[float]
    parts: ConstList[Part]
    racks: ConstList[list[Part]]


@dataclass
class Crate:
    rows: Rows
    n: int


@separate_world_class
@dataclass
class Site:
    caps: ConstList[int]
    parts: Parts

    def key(self) -> int:
        return deep_hash(self)

    def same(self, other: "Site") -> bool:
        return self == other


def hash_rows(x: int) -> list[int]:
    return [deep_hash(Rows([1.0, float(x)], x)), deep_hash(Rows([], 0))]


def hash_parts(x: int) -> list[int]:
    return [deep_hash(Parts([Part(x), Part(2)])), deep_hash(Parts([]))]


def hash_grid(x: int) -> list[int]:
    return [deep_hash(Grid([[x, 2], [3]])), deep_hash(Grid([]))]


def hash_racks(x: int) -> list[int]:
    return [deep_hash(Racks([[Part(x)], [Part(2)]])), deep_hash(Racks([]))]


def equal_parts(x: int) -> list[bool]:
    a = Parts([Part(x), Part(2)])
    b = Parts([Part(1), Part(2)])
    return [a == b, a != b, a == Parts([Part(x)])]


def equal_grids(x: int) -> list[bool]:
    a = Grid([[x, 2], [3]])
    b = Grid([[1, 2], [3]])
    return [a == b, a != b, a == Grid([[x, 2]])]


def equal_racks(x: int) -> list[bool]:
    a = Racks([[Part(x)], [Part(2)]])
    b = Racks([[Part(1)], [Part(2)]])
    return [a == b, a != b, a == Racks([[Part(x)]])]


def boxes(x: int) -> list[int]:
    a = Box([1.0, float(x)], [Part(x)], [[Part(2)], [Part(x)]])
    b = Box([1.0, 1.0], [Part(1)], [[Part(2)], [Part(1)]])
    return [deep_hash(a), deep_hash(b), 1 if a == b else 0, 1 if a != clone(a) else 0]


def crates(x: int) -> list[int]:
    a = Crate(Rows([float(x)], 1), 1)
    b = Crate(Rows([1.0], 1), 1)
    return [deep_hash(a), 1 if a == b else 0]


def sites(x: int) -> list[int]:
    a = Site([x, 2], Parts([Part(x)]))
    b = Site([1, 2], Parts([Part(1)]))
    same = a.same(clone(b))
    key = a.key()
    sync_worlds()
    return [key, 1 if same else 0, 1 if a == b else 0]
"""


@pytest.mark.parametrize("name", [
    "hash_rows", "hash_parts", "hash_grid", "hash_racks", "equal_parts", "equal_grids",
    "equal_racks", "boxes", "crates", "sites"])
def test_generated_equality_and_hashing_read_const_lists(models, name):
    model = models.load(CONST_LISTS, roots=(name,))
    for x in (1, 3):
        model.check(name, x)


def test_a_user_function_takes_no_const_list_where_it_declares_a_mutable_one(models):
    # Only a generated function takes the const list as it is, because it
    # only reads it; a user function may write it, also one named like a
    # generated helper.
    source = CONST_LISTS + """

def _qv_hash_list1__float(la: list[float]) -> int:
    la.append(1.0)
    return len(la)


def grow(x: int) -> int:
    return _qv_hash_list1__float(Rows([1.0], x).rows)
"""
    with pytest.raises(ValueError, match=r"Type mismatch for argument 'la': expected "
                                         r"list\[Float\], got const list\[Float\]"):
        models.load(source, roots=("grow",))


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


# Python's lists find each two elements that are one object equal before they
# compare them: a list inside a list, and an object (whose class's __eq__
# then is not called). A Float has no identity in compiled code, so the rows
# compare the same float object only inside one list: `x + 0.0` is another.
ONE_OBJECT = """
from dataclasses import dataclass


@dataclass
class Cell:
    v: float


@dataclass
class Odd:
    v: float

    def __eq__(self, other: "Odd") -> bool:
        return self.v == other.v


def rows_of(x: float) -> list[bool]:
    row = [x, 1.0]
    rows = [[x], row]
    return [[row] == [row], rows == rows, [row] != [row], [[row]] == [[row]],
            rows == [rows[0], row], [row] == [[x + 0.0, 1.0]], rows == [[x + 0.0], row]]


def cubes_of(x: float) -> list[bool]:
    cube = [[[x]], [[1.0, x]]]
    return [cube == cube, [cube[0]] == [cube[0]], cube == [cube[0], [[1.0, x + 0.0]]]]


def cells_of(x: float) -> list[bool]:
    c = Cell(x)
    grid = [[c], [Cell(x)]]
    return [grid == grid, [[c]] == [[c]], grid == [[c], [Cell(x)]], [c] == [Cell(x)]]


def odd_of(x: float) -> list[bool]:
    o = Odd(x)
    return [[o] == [o], [[o]] == [[o]], [o] != [o], [o] == [Odd(x)]]


def ints_of(n: int) -> list[bool]:
    row = [n, 1]
    return [[row] == [row], [row] == [[n, 1]], [[row]] != [[[n, 2]]]]
"""


@pytest.mark.parametrize("name", ["rows_of", "cubes_of", "cells_of", "odd_of"])
@pytest.mark.parametrize("x", [1.5, float("nan"), -0.0, float("inf")])
def test_list_equality_finds_one_object_equal_to_itself_first(models, name, x):
    models.load(ONE_OBJECT).check(name, x)


def test_list_equality_of_ints_is_the_same_with_or_without_identity(models):
    for n in [0, -3, 7]:
        models.load(ONE_OBJECT).check("ints_of", n)


# A const list of lists crosses into a world as a copy with lists of its own:
# where one side of a list's == may be that copy and the other its original,
# the identity test of their lists is one a copy answers otherwise (a list of
# Floats holding NaN equals itself, not its copy), and the comparison is
# refused at the user's line, or at the helper's line where a helper makes
# it. Lists of ints, and a list compared with itself, compile.
CROSSED_GRIDS = """
from dataclasses import dataclass

from tarnivex.modelling import ConstList, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Site:
    grid: ConstList[list[float]]
    counts: ConstList[list[int]]

    def size(self) -> int:
        return len(self.grid)


def same(u: ConstList[list[float]], v: ConstList[list[float]]) -> bool:
    return u == v


def crossed(x: float) -> bool:
    g: ConstList[list[float]] = [[x, 1.0], [2.0]]
    a = Site(g, [[1]])
    return a.grid == g


def crossed_in_a_helper(x: float) -> bool:
    g: ConstList[list[float]] = [[x, 1.0], [2.0]]
    a = Site(g, [[1]])
    return same(a.grid, g)


def crossed_ints(n: int) -> bool:
    c: ConstList[list[int]] = [[n], [2]]
    a = Site([[1.0]], c)
    return a.counts == c


def kept_here(x: float) -> bool:
    g: ConstList[list[float]] = [[x, 1.0], [2.0]]
    a = Site(g, [[1]])
    n = a.size()
    sync_worlds()
    return g == g and n == 2
"""


@pytest.mark.parametrize("name, line, reason", [
    ("crossed", 4, r"The comparison here compares lists of lists element by element, each two "
                   r"lists that they hold by identity first"),
    ("crossed_in_a_helper", 4, r"The call of 'same' here passes a value that may be a copy that "
                               r"a world boundary made .* to a comparison \(line 2 of 'same'\) "
                               r"that compares lists of lists"),
])
def test_list_equality_that_a_world_copy_may_answer_otherwise_is_refused(models, name, line,
                                                                         reason):
    with pytest.raises(ValueError) as caught:
        models.load(CROSSED_GRIDS, (name,))
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{name}' (") and f"), line {line}: " in heading
    assert re.search(reason, heading), heading
    [note] = [n for n in caught.value.__notes__ if "lists of lists element by element" in n]
    assert "a number counted as equal where both hold NaN too" in note


@pytest.mark.parametrize("name, args", [("crossed_ints", [3]), ("crossed_ints", [-1]),
                                        ("kept_here", [float("nan")]), ("kept_here", [0.5])])
def test_list_equality_that_no_world_copy_answers_otherwise_compiles(models, name, args):
    models.load(CROSSED_GRIDS, (name,)).check(name, *args)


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

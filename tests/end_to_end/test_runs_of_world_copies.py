"""Reference runs of identity tests on what a world boundary copies: a bundle's
shell and a const list (with every list it holds) are copied as they cross
into a world, where plain Python hands the world the object itself. An
identity test whose side may be such a copy (`is`, `is not`, `==` and `!=`
of a class declared eq=False, membership among such objects, the generated
`==` of a class that holds one), by any route (a variable, a helper that
hands the value back or tests it, a holder, a list, a const object, a world
method's `self` or parameter), is refused at the user's line; identity tests
on values that never cross, or that the boundary shares, compile and agree
with plain Python on the strict engine."""

import re

import numpy
import pytest

from support.messages import first_line


COPIES = """
from dataclasses import dataclass, field
from typing import Final

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import ConstList, const_dataclass, separate_world_class, sync_worlds


@dataclass
class Spec:
    rate: Final[float]
    weights: Final[NDArray[np.float64]] = field(compare=False)


@dataclass(eq=False)
class Tag:
    n: Final[int]


@dataclass
class Level:
    n: Final[int]


@const_dataclass
class Cfg:
    k: int


@const_dataclass
class Shelf:
    rows: list[int]


@dataclass
class Holder:
    spec: Spec


@dataclass
class Label:
    tag: Tag


@separate_world_class
@dataclass
class Cell:
    n: int


@separate_world_class
@dataclass
class Booth:
    tag: Tag
    n: int


@separate_world_class
@dataclass
class Stall:
    level: Level


@separate_world_class
@dataclass
class Site:
    spec: Spec
    tag: Tag
    cfgs: ConstList[Cfg]
    rows: ConstList[list[int]]
    spare: Spec | None = None
    held: Holder | None = None
    cell: Cell | None = None

    def keep(self, s: Spec) -> int:
        self.spare = s
        return 0

    def hold(self, s: Spec) -> int:
        self.held = Holder(s)
        return 0

    def holds(self, s: Spec) -> bool:
        return self.spec is s

    def tagged(self, t: Tag) -> bool:
        return self.tag == t

    def twin(self, s: Spec) -> bool:
        return same(self.spec, s)

    def same_row(self, rows: ConstList[list[int]]) -> bool:
        return rows[0] is self.rows[0]

    def open_cell(self) -> int:
        self.cell = Cell(1)
        return 0


def same(x: Spec, y: Spec) -> bool:
    return x is y


def spec_of(w: Site) -> Spec:
    return w.spec


def among(x: Tag, tags: list[Tag]) -> bool:
    return x in tags


def is_fresh(x: Spec, w: NDArray[np.float64]) -> bool:
    return x is Spec(1.5, w)


def same_or_none(x: Spec, y: Spec | None) -> bool:
    return x is y


def same_wrapped(x: Spec, y: Spec) -> bool:
    return same(x, y)


def same_deep(x: Spec, y: Spec, k: int) -> bool:
    if k <= 0:
        return x is y
    return same_deep(y, x, k - 1)


def open_site(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> Site:
    return Site(Spec(1.5, w), Tag(7), cfgs, rows)


# ---- Refused: each form, and each route -----------------------------------------------


def spec_kept(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return a.spec is s


def specs_of_two_sites(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                       rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    t = Tag(7)
    a = Site(s, t, cfgs, rows)
    b = Site(s, t, cfgs, rows)
    return a.spec is b.spec


def spec_not_kept(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return a.spec is not s


def tag_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return a.tag == t


def tag_unequal(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return t != a.tag


def tag_in_list(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return a.tag in [t]


def tag_not_among(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return t not in [Tag(1), a.tag]


def kept_by_a_method(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                     rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = open_site(w, cfgs, rows)
    a.keep(s)
    sync_worlds()
    return a.spare is s


def in_a_method(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    r = a.holds(s)
    sync_worlds()
    return r


def tag_in_a_method(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                    rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    r = a.tagged(t)
    sync_worlds()
    return r


def helper_in_a_method(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                       rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    r = a.twin(s)
    sync_worlds()
    return r


def row_in_a_method(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                    rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    r = a.same_row(rows)
    sync_worlds()
    return r


def const_list_kept(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                    rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return a.cfgs is cfgs


def row_kept(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return a.rows[0] is rows[0]


def labels_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return Label(a.tag) == Label(t)


def spec_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return a.spec == s


def booths_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                 rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Booth(t, 1)
    b = Booth(t, 1)
    return a == b


def through_a_variable(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                       rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    x = a.spec
    return x is s


def through_a_helper(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                     rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return spec_of(a) is s


def through_a_holder(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                     rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    h = Holder(a.spec)
    return h.spec is s


def through_a_list(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    specs = [s, a.spec]
    return specs[1] is specs[0]


def through_a_testing_helper(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                             rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return same(s, a.spec)


def among_in_a_helper(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                      rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return among(t, [a.tag])


def against_a_helpers_own(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                          rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return is_fresh(a.spec, w)


def through_a_wrapper(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                      rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return same_wrapped(a.spec, s)


def through_recursion(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                      rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return same_deep(s, a.spec, 3)


def deep_in_the_world(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                      rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = open_site(w, cfgs, rows)
    a.hold(s)
    sync_worlds()
    h = a.held
    return h is not None and h.spec is s


def through_a_const_object(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                           rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    shelf = Shelf(a.rows[0])
    return shelf.rows is rows[0]


# ---- Compiled: values that never cross, or that the boundary shares --------------------


def two_local_bundles(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                      rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    t = Spec(1.5, w)
    return s is not t and s is s and same(s, s)


def local_bundles_through_helpers(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                  rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    t = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    return same_deep(s, s, 3) and not same_wrapped(s, t) and a.spec.rate == 1.5


def bundle_in_a_plain_holder(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                             rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    h = Holder(s)
    return h.spec is s and [s, h.spec][1] is s


def crossed_but_tested_outside(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                               rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    t = Tag(7)
    a = Site(s, t, cfgs, rows)
    return a.spec.rate > 0.0 and s is Holder(s).spec and t == t and t in [t] and cfgs is cfgs


def optional_field_is_none(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                           rows: ConstList[list[int]]) -> bool:
    a = open_site(w, cfgs, rows)
    return (a.spare is None and not (a.held is not None) and a.tag != None
            and not same_or_none(a.spec, None))


def shared_arrays(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return a.spec.weights is w


def world_objects(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    a = open_site(w, cfgs, rows)
    b = open_site(w, cfgs, rows)
    c = a
    a.open_cell()
    sync_worlds()
    cell = a.cell
    return a is not b and c is a and cell is not None and cell is a.cell


def const_objects(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return a.cfgs[0] is cfgs[0]


def bundles_by_value(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                     rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    t = Tag(7)
    lv = Level(3)
    a = Site(s, t, cfgs, rows)
    b = Stall(lv)
    return (a.spec.rate == s.rate and a.tag.n == t.n and a.rows[0] == rows[0] and a.cfgs == cfgs
            and b.level == lv and s == Spec(1.5, w))
"""

# (root, the function that holds the refusal, its line, what the refusal says)
COPIED = "may be a copy that a world boundary made"
HELD = r"it is part of what a @separate_world_class object \('Site'\) holds"
BUNDLE = r"copies the shell of a bundle \(an object of class 'Spec'\)"
REFUSED = [
    ("spec_kept", "spec_kept", 4, rf"^'a.spec' {COPIED}: {HELD}, .*{BUNDLE}.* 'is' here"),
    ("specs_of_two_sites", "specs_of_two_sites", 7, rf"^'a.spec' {COPIED}: {HELD}"),
    ("spec_not_kept", "spec_not_kept", 4, rf"^'a.spec' {COPIED}: .* 'is not' here"),
    ("tag_equal", "tag_equal", 4,
     rf"^The comparison here compares objects of class 'Tag' \(declared eq=False\) by identity, "
     rf"and a value it compares {COPIED}: {HELD}"),
    ("tag_unequal", "tag_unequal", 4, r"^The comparison here compares objects of class 'Tag'"),
    ("tag_in_list", "tag_in_list", 4, rf"^'a.tag' {COPIED}: {HELD}, .*'in' here"),
    ("tag_not_among", "tag_not_among", 4,
     rf"^Each element of '\[Tag\(1\), a.tag\]' {COPIED}: .*'not in' here"),
    ("kept_by_a_method", "kept_by_a_method", 7, rf"^'a.spare' {COPIED}: {HELD}"),
    ("in_a_method", "Site.holds", 2, rf"^'self.spec' {COPIED}: {HELD}"),
    ("tag_in_a_method", "Site.tagged", 2, r"^The comparison here compares objects of class 'Tag'"),
    ("helper_in_a_method", "Site.twin", 2,
     rf"^The call of 'same' here passes a value that {COPIED} \({HELD}\) to an identity test "
     r"\('is', line 2 of 'same'\)"),
    ("row_in_a_method", "Site.same_row", 2,
     rf"^'rows\[0\]' {COPIED}: it is, or is part of, parameter 'rows' of 'Site.same_row', a "
     r"method of a @separate_world_class, which receives its own copy"),
    ("const_list_kept", "const_list_kept", 4,
     rf"^'a.cfgs' {COPIED}: {HELD}, and a world boundary copies a const list"),
    ("row_kept", "row_kept", 3, rf"^'a.rows\[0\]' {COPIED}: {HELD}"),
    ("labels_equal", "labels_equal", 4, r"^The comparison here compares objects of class 'Tag'"),
    ("spec_equal", "spec_equal", 4,
     r"^The comparison here compares objects of class 'Spec' by identity first \(plain Python "
     r"finds an object equal to itself before it compares its fields, so one whose Float field "
     rf"holds NaN equals itself but not a copy of itself\), and a value it compares {COPIED}: "
     rf"{HELD}"),
    ("booths_equal", "booths_equal", 6,
     r"^The comparison here compares objects of class 'Tag' \(declared eq=False\) by identity, "
     rf"and a value it compares {COPIED}: it is part of what a @separate_world_class object "
     r"\('Booth'\) holds"),
    ("through_a_variable", "through_a_variable", 6, rf"^'x' {COPIED}: {HELD}"),
    ("through_a_helper", "through_a_helper", 5, rf"^'spec_of\(a\)' {COPIED}: {HELD}"),
    ("through_a_holder", "through_a_holder", 6, rf"^'h.spec' {COPIED}: {HELD}"),
    ("through_a_list", "through_a_list", 5, rf"^'specs\[1\]' {COPIED}: {HELD}"),
    ("through_a_testing_helper", "through_a_testing_helper", 5,
     rf"^The call of 'same' here passes a value that {COPIED} \({HELD}\)"),
    ("among_in_a_helper", "among_in_a_helper", 5,
     rf"^The call of 'among' here passes a value that {COPIED} \({HELD}\) to an identity test "
     r"\('in', line 2 of 'among'\)"),
    ("against_a_helpers_own", "against_a_helpers_own", 4,
     rf"^The call of 'is_fresh' here passes a value that {COPIED}"),
    ("through_a_wrapper", "through_a_wrapper", 5,
     rf"^The call of 'same_wrapped' here passes a value that {COPIED} \({HELD}\) to an identity "
     r"test \('is', line 2 of 'same'\)"),
    ("through_recursion", "through_recursion", 5,
     rf"^The call of 'same_deep' here passes a value that {COPIED} \({HELD}\) to an identity "
     r"test \('is', line 3 of 'same_deep'\)"),
    ("deep_in_the_world", "deep_in_the_world", 8, rf"^'h.spec' {COPIED}: {HELD}"),
    ("through_a_const_object", "through_a_const_object", 5,
     rf"^'shelf.rows' {COPIED}: it is read out of an object of a const class"),
]


@pytest.mark.parametrize("root, name, line, reason", REFUSED, ids=[row[0] for row in REFUSED])
def test_an_identity_test_that_may_see_a_world_copy_is_refused_at_the_users_line(
        models, root, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(COPIES, roots=(root,))
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{name}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading.partition(f"line {line}: ")[2]), heading
    assert any(note.startswith("Compare what tells the values apart with == instead of their "
                               "identity") for note in caught.value.__notes__)


VALID = ["two_local_bundles", "local_bundles_through_helpers", "bundle_in_a_plain_holder",
         "crossed_but_tested_outside", "optional_field_is_none", "shared_arrays", "world_objects",
         "const_objects", "bundles_by_value"]


@pytest.mark.parametrize("name", VALID)
def test_an_identity_test_on_what_never_crosses_or_is_shared_agrees(models, name):
    model = models.load(COPIES, roots=(name,))
    model.check(name, numpy.array([0.5, 2.0]), [model.module.Cfg(3)], [[1, 2], [3]])

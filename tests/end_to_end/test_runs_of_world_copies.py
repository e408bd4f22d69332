"""Reference runs of identity tests on what a world boundary copies: a bundle's
shell and a const list (with every list it holds) are copied as they cross
into a world, where plain Python hands the world the object itself. An
identity test whose side may be such a copy (`is`, `is not`, `==` and `!=`
of a class declared eq=False, membership among such objects, the generated
`==` of a class that holds one), by any route (a variable, a helper that
hands the value back or tests it, a holder, a list, a const object, a world
method's `self` or parameter), is refused at the user's line; identity tests
on values that never cross, or that the boundary shares, compile and agree
with plain Python on the strict engine.

Each refusal's note says what tells the values apart instead, the objects'
fields or the lists' elements; where it gives code, that code pasted in as
the note says compiles and agrees with the refused code run as plain
Python."""

import ast
import re

import numpy
import pytest

from support.messages import first_line
from support.note_code import followed, gives_code


# World classes that both models below hold: a mill of a value-compared rate,
# a twin of two tags and two const lists whose methods test them, and a depot
# of a const rack.
MILL_TWIN_DEPOT = """

@separate_world_class
@dataclass
class Mill:
    rate: Rate


@separate_world_class
@dataclass
class Twin:
    a: Tag
    b: Tag
    p: ConstList[int]
    q: ConstList[int]

    def same(self) -> bool:
        return self.a is self.b

    def pair(self, t: Tag, u: Tag) -> bool:
        return t is u

    def on_self(self, t: Tag) -> bool:
        return self.pair(t, t)

    def lists(self, p: ConstList[int], q: ConstList[int]) -> bool:
        return p is q


@const_dataclass
class Rack:
    rows: list[int]


@separate_world_class
@dataclass
class Depot:
    rack: Rack
"""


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


@dataclass
class Rate:
    r: Final[float]

    def __eq__(self, other: "Rate") -> bool:
        return self.r == other.r


@const_dataclass
class Cfg:
    k: int


@const_dataclass
class Shelf:
    rows: list[int]


@const_dataclass
class Sheet:
    rows: list[list[int]]


@separate_world_class
@dataclass
class Ledger:
    sheet: Sheet


@dataclass
class Holder:
    spec: Spec


@dataclass
class Label:
    tag: Tag


@dataclass
class Own:
    tag: Tag

    def __eq__(self, other: "Own") -> bool:
        return self.tag is other.tag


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

""" + MILL_TWIN_DEPOT + """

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

    def holds_its_own(self) -> bool:
        return self.holds(self.spec)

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


def labels_match(x: Label, y: Label) -> bool:
    return x == y


def same_wrapped(x: Spec, y: Spec) -> bool:
    return same(x, y)


def same_deep(x: Spec, y: Spec, k: int) -> bool:
    if k <= 0:
        return x is y
    return same_deep(y, x, k - 1)


def open_site(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> Site:
    return Site(Spec(1.5, w), Tag(7), cfgs, rows)


def copy_is(s: Spec, t: Spec, cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    a = Site(s, Tag(7), cfgs, rows)
    return a.spec is t


def specs_equal(a: Site, b: Site) -> bool:
    return a.spec == b.spec


def shelved(a: Site) -> ConstList[int]:
    shelf = Shelf(a.rows[0])
    return shelf.rows


def shelf_rows(shelf: Shelf) -> ConstList[int]:
    return shelf.rows


def sheet_rows(sheet: Sheet) -> ConstList[list[int]]:
    return sheet.rows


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


def labels_equal_in_a_helper(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                             rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return labels_match(Label(a.tag), Label(t))


def owns_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return Own(a.tag) == Own(t)


def lists_of_owns_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                        rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return [Own(a.tag)] == [Own(t)]


def rates_equal(w: NDArray[np.float64], cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> bool:
    q = Rate(w[0])
    a = Mill(q)
    return [a.rate] == [q]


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


def handed_back_through_a_const_object(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                       rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return shelved(a) is rows[0]


def a_row_of_a_sheet_made_from_a_copy(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                      rows: ConstList[list[int]]) -> bool:
    base = Sheet([[1], [2]])
    a = Site(Spec(1.5, w), Tag(7), cfgs, base.rows)
    sheet = Sheet(a.rows)
    return sheet.rows[0] is base.rows[0]


def a_row_a_helper_reads_out_of_a_sheet(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                        rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return sheet_rows(Sheet(a.rows))[0] is rows[0]


def a_list_a_helper_reads_out_of_a_shelf(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                         rows: ConstList[list[int]]) -> bool:
    c = Twin(Tag(1), Tag(2), rows[0], [3])
    return shelf_rows(Shelf(c.p)) is rows[0]


def one_method_two_crossings(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                             rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    b = Twin(t, Tag(1), [1], [2])
    d = Twin(Tag(2), Tag(3), [1], [2])
    r = d.pair(t, b.a)
    sync_worlds()
    return r


def copies_made_in_a_loop(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                          rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    twins: list[Twin] = []
    for k in range(2):
        twins.append(Twin(t, t, [k], [k]))
    return twins[0].a is twins[1].b


def a_copy_and_a_copy_of_a_copy(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    b = Twin(t, t, [1], [2])
    c = Twin(t, b.a, [1], [2])
    return c.a is c.b


def const_lists_at_one_crossing(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                rows: ConstList[list[int]]) -> bool:
    c = Twin(Tag(1), Tag(2), rows[0], rows[0])
    return c.p is c.q


def const_lists_to_one_call(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                            rows: ConstList[list[int]]) -> bool:
    c = Twin(Tag(1), Tag(2), [3], [4])
    r = c.lists(rows[0], rows[0])
    sync_worlds()
    return r


def copy_of(s: Spec, cfgs: ConstList[Cfg], rows: ConstList[list[int]]) -> Spec:
    a = Site(s, Tag(7), cfgs, rows)
    return a.spec


def fresh_spec(w: NDArray[np.float64]) -> Spec:
    return Spec(1.5, w)


def holder_of(w: NDArray[np.float64]) -> Holder:
    return Holder(Spec(1.5, w))


def a_copy_of_what_a_helper_made(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                 rows: ConstList[list[int]]) -> bool:
    h = holder_of(w)
    a = Site(h.spec, Tag(7), cfgs, rows)
    return a.spec is h.spec


def a_helpers_copy_of_what_a_helper_made(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                         rows: ConstList[list[int]]) -> bool:
    h = holder_of(w)
    return copy_of(h.spec, cfgs, rows) is h.spec


def a_copy_handed_back(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                       rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    return copy_of(s, cfgs, rows) is s


def a_value_a_helper_made(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                          rows: ConstList[list[int]]) -> bool:
    x = fresh_spec(w)
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    return a.spec is x or copy_of(Spec(1.5, w), cfgs, rows) is x


def in_rack(rack: Rack, p: ConstList[int]) -> bool:
    return rack.rows is p


def held_by_a_const_object_against_its_copy(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                            rows: ConstList[list[int]]) -> bool:
    rack = Rack([1, 2])
    c = Twin(Tag(1), Tag(2), rack.rows, [3])
    return in_rack(rack, c.p)


def copied_in_a_helper(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                       rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    return copy_is(s, s, cfgs, rows)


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


def rates_by_their_eq(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                      rows: ConstList[list[int]]) -> bool:
    q = Rate(w[0])
    a = Mill(q)
    return a.rate == q and [q] == [q]


def specs_made_apart(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                     rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(w[0], w), Tag(7), cfgs, rows)
    b = Site(Spec(w[0], w), Tag(7), cfgs, rows)
    return (a.spec == b.spec or a.spec is b.spec or specs_equal(a, b)
            or same_deep(a.spec, b.spec, 3))


def tag_that_never_crossed(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                           rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    u = Tag(7)
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    tags = [a.tag]
    tags.append(t)
    return a.tag is t or t is u or a.spec is Spec(1.5, w) or a.tag == Tag(7)


def copies_of_one_crossing(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                           rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    c = Twin(t, t, [1], [2])
    r = c.same()
    s = c.pair(t, t)
    o = c.on_self(Tag(1))
    sync_worlds()
    a = Site(Spec(1.5, w), t, cfgs, rows)
    return c.a is c.b and r and s and o and c.p is c.p and a.rows is a.rows


def one_object_twice_in_a_loop(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                               rows: ConstList[list[int]]) -> bool:
    t = Tag(7)
    c = Twin(Tag(1), Tag(2), [1], [2])
    every = True
    for k in range(3):
        r = c.pair(t, t)
        sync_worlds()
        every = every and r
    return every


def copies_of_a_copy_at_one_crossing(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                     rows: ConstList[list[int]]) -> bool:
    b = Twin(Tag(7), Tag(8), [1], [2])
    c = Twin(b.a, b.a, [1], [2])
    r = c.pair(b.b, b.b)
    sync_worlds()
    return c.a is c.b and r


def rows_a_const_object_holds(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                              rows: ConstList[list[int]]) -> bool:
    sheet = Sheet([[1], [2]])
    d = Ledger(sheet)
    return d.sheet.rows[0] is sheet.rows[0] and sheet_rows(d.sheet)[1] is sheet.rows[1]


def a_call_on_self(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                   rows: ConstList[list[int]]) -> bool:
    a = Site(Spec(1.5, w), Tag(7), cfgs, rows)
    r = a.holds_its_own()
    sync_worlds()
    return r


def a_value_against_itself(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                           rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    a = Site(s, Tag(7), cfgs, rows)
    x = s if w[0] > 1.0 else a.spec
    return x is x


def what_a_const_object_holds(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                              rows: ConstList[list[int]]) -> bool:
    rack = Rack([1, 2])
    d = Depot(rack)
    return d.rack.rows is rack.rows and d.rack.rows is not rows[0]


def copied_in_a_helper_from_another(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                                    rows: ConstList[list[int]]) -> bool:
    s = Spec(1.5, w)
    return copy_is(s, Spec(1.5, w), cfgs, rows) or is_fresh(s, w)


def spec_searched(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                  rows: ConstList[list[int]]) -> bool:
    s = Spec(w[0], w)
    a = Site(s, Tag(7), cfgs, rows)
    return a.spec in [s]


def spec_searched_with_eq(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                          rows: ConstList[list[int]]) -> bool:
    s = Spec(w[0], w)
    a = Site(s, Tag(7), cfgs, rows)
    for q in [s]:
        if q == a.spec:
            return True
    return False


def spec_searched_by_fields(w: NDArray[np.float64], cfgs: ConstList[Cfg],
                            rows: ConstList[list[int]]) -> bool:
    s = Spec(w[0], w)
    a = Site(s, Tag(7), cfgs, rows)
    for q in [s]:
        if q.rate == a.spec.rate or (q.rate != q.rate and a.spec.rate != a.spec.rate):
            return True
    return False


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
    # A world method's parameters against its object's fields: copies made
    # at two crossings, refused where its caller passes one object.
    ("in_a_method", "in_a_method", 4,
     rf"^The call of 'Site.holds' here passes a value that {COPIED} \({HELD}\) to an identity "
     r"test \('is', line 2 of 'Site.holds'\)"),
    ("tag_in_a_method", "tag_in_a_method", 5,
     rf"^The call of 'Site.tagged' here passes a value that {COPIED} \({HELD}\) to a comparison "
     r"\(line 2 of 'Site.tagged'\) that compares objects of class 'Tag' \(declared eq=False\) by "
     r"identity"),
    ("helper_in_a_method", "helper_in_a_method", 5,
     rf"^The call of 'Site.twin' here passes a value that {COPIED} \({HELD}\) to an identity "
     r"test \('is', line 2 of 'same'\)"),
    ("row_in_a_method", "row_in_a_method", 4,
     rf"^The call of 'Site.same_row' here passes a value that {COPIED} \(it was copied as it "
     r"crossed into a world on line 4\) to an identity test \('is', line 2 of 'Site.same_row'\)"),
    ("const_list_kept", "const_list_kept", 4,
     rf"^'a.cfgs' {COPIED}: {HELD}, and a world boundary copies a const list"),
    ("row_kept", "row_kept", 3, rf"^'a.rows\[0\]' {COPIED}: {HELD}"),
    ("labels_equal", "labels_equal", 4, r"^The comparison here compares objects of class 'Tag'"),
    ("labels_equal_in_a_helper", "labels_equal_in_a_helper", 5,
     rf"^The call of 'labels_match' here passes a value that {COPIED} \({HELD}\) to a comparison "
     r"\(line 2 of 'labels_match'\) that compares objects of class 'Tag' \(declared eq=False\) "
     r"by identity"),
    # A class's own __eq__ that generated code calls: the comparison the user
    # wrote is named, not the function the compiler made.
    ("owns_equal", "owns_equal", 4,
     rf"^The comparison here of two 'Own' objects passes a value that {COPIED} \({HELD}\) to an "
     r"identity test in their __eq__ \('is', line 2 of 'Own.__eq__'\)"),
    ("lists_of_owns_equal", "lists_of_owns_equal", 5,
     rf"^The comparison here of two lists of 'Own' objects passes a value that {COPIED} "
     r"\(.*\) to an identity test in their __eq__ \('is', line 2 of 'Own.__eq__'\)"),
    ("rates_equal", "rates_equal", 4,
     r"^The comparison here compares objects of class 'Rate' by identity first \(plain Python "
     r"finds an element equal to itself before it calls the class's __eq__, which need not find "
     rf"a copy of it equal to it\), and a value it compares {COPIED}: it is part of what a "
     r"@separate_world_class object \('Mill'\) holds"),
    ("spec_equal", "spec_equal", 4,
     r"^The comparison here compares objects of class 'Spec' by identity first \(plain Python "
     r"finds an object equal to itself before it compares its fields, so one whose float field "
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
    ("through_a_wrapper", "through_a_wrapper", 5,
     rf"^The call of 'same_wrapped' here passes a value that {COPIED} \({HELD}\) to an identity "
     r"test \('is', line 2 of 'same'\)"),
    ("through_recursion", "through_recursion", 5,
     rf"^The call of 'same_deep' here passes a value that {COPIED} \({HELD}\) to an identity "
     r"test \('is', line 3 of 'same_deep'\)"),
    ("deep_in_the_world", "deep_in_the_world", 8, rf"^'h.spec' {COPIED}: {HELD}"),
    ("through_a_const_object", "through_a_const_object", 5,
     rf"^'shelf.rows' {COPIED}: {HELD}"),
    ("handed_back_through_a_const_object", "handed_back_through_a_const_object", 4,
     rf"^'shelved\(a\)' {COPIED}: {HELD}"),
    # What is read out of a const object that compiled code made from a
    # copy is that copy at every part that it holds, however deep, and
    # through a helper that hands it back.
    ("a_row_of_a_sheet_made_from_a_copy", "a_row_of_a_sheet_made_from_a_copy", 6,
     rf"^'sheet.rows\[0\]' {COPIED}: {HELD}"),
    ("a_row_a_helper_reads_out_of_a_sheet", "a_row_a_helper_reads_out_of_a_sheet", 4,
     rf"^'sheet_rows\(Sheet\(a.rows\)\)\[0\]' {COPIED}: {HELD}"),
    ("a_list_a_helper_reads_out_of_a_shelf", "a_list_a_helper_reads_out_of_a_shelf", 4,
     rf"^'shelf_rows\(Shelf\(c.p\)\)' {COPIED}: it is part of what a @separate_world_class "
     r"object \('Twin'\) holds"),
    ("one_method_two_crossings", "one_method_two_crossings", 6,
     rf"^The call of 'Twin.pair' here passes a value that {COPIED} \(it is a copy, made as it "
     r"crossed into a world on line 6, of what a @separate_world_class object \('Twin'\) "
     r"holds\) to an identity test \('is', line 2 of 'Twin.pair'\)"),
    ("copies_made_in_a_loop", "copies_made_in_a_loop", 7,
     rf"^'twins\[0\].a' {COPIED}: it is part of what a @separate_world_class object \('Twin'\)"),
    ("a_copy_and_a_copy_of_a_copy", "a_copy_and_a_copy_of_a_copy", 6,
     rf"^'c.b' {COPIED}: it is a copy, made as it crossed into a world on line 5, of what a "
     r"@separate_world_class object \('Twin'\) holds, and"),
    ("const_lists_at_one_crossing", "const_lists_at_one_crossing", 4,
     rf"^'c.p' {COPIED}: it is part of what a @separate_world_class object \('Twin'\) holds, "
     r"and a world boundary copies a const list"),
    ("const_lists_to_one_call", "const_lists_to_one_call", 4,
     rf"^The call of 'Twin.lists' here passes a value that {COPIED} \(it was copied as it "
     r"crossed into a world on line 4\) to an identity test \('is', line 2 of 'Twin.lists'\)"),
    ("a_copy_of_what_a_helper_made", "a_copy_of_what_a_helper_made", 5,
     rf"^'a.spec' {COPIED}: {HELD}"),
    ("a_helpers_copy_of_what_a_helper_made", "a_helpers_copy_of_what_a_helper_made", 4,
     rf"^'copy_of\(h.spec, cfgs, rows\)' {COPIED}: {HELD}"),
    ("a_copy_handed_back", "a_copy_handed_back", 4,
     rf"^'copy_of\(s, cfgs, rows\)' {COPIED}: {HELD}"),
    ("held_by_a_const_object_against_its_copy", "held_by_a_const_object_against_its_copy", 5,
     rf"^The call of 'in_rack' here passes a value that {COPIED} \(it is part of what a "
     r"@separate_world_class object \('Twin'\) holds\) to an identity test \('is', line 2 of "
     r"'in_rack'\)"),
    ("copied_in_a_helper", "copied_in_a_helper", 4,
     r"^The call of 'copy_is' here passes values to an identity test \('is', line 3 of "
     r"'copy_is'\) that compares one of them, or what it holds, with a copy of the other that "
     r"a world boundary made there"),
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
    # What the note says, kind by kind, is pinned below.
    assert any(note.startswith(("Compare the ", "In place of "))
               for note in caught.value.__notes__), caught.value.__notes__


VALID = ["two_local_bundles", "local_bundles_through_helpers", "bundle_in_a_plain_holder",
         "crossed_but_tested_outside", "optional_field_is_none", "shared_arrays", "world_objects",
         "const_objects", "rates_by_their_eq", "bundles_by_value", "against_a_helpers_own",
         # Where no copy can change the answer: values made apart, a value that
         # never crossed, copies made at one crossing (a world method's
         # parameters among them), a call on self, what a const object holds.
         "specs_made_apart", "tag_that_never_crossed", "copies_of_one_crossing",
         "a_value_against_itself", "a_call_on_self", "a_value_a_helper_made",
         "what_a_const_object_holds", "copied_in_a_helper_from_another",
         # One object passed twice to a world method: one crossing on every
         # run of the loop, so the two parameters are one copy each time.
         "one_object_twice_in_a_loop", "copies_of_a_copy_at_one_crossing",
         # What a const object that compiled code never makes from a copy
         # holds, at any depth and through a helper, is what it was made with.
         "rows_a_const_object_holds"]


@pytest.mark.parametrize("name", VALID)
def test_an_identity_test_that_no_copy_can_change_compiles_and_agrees(models, name):
    model = models.load(COPIES, roots=(name,))
    for w in (numpy.array([0.5, 2.0]), numpy.array([float("nan"), -0.0])):
        model.check(name, w, [model.module.Cfg(3)], [[1, 2], [3]])


def chain_of_worlds(crossings, result):
    """A tag passed through `crossings` world constructions in turn, into
    the same variable, each a world class of its own."""
    source = ("from dataclasses import dataclass\nfrom typing import Final\n\n"
              "from tarnivex.modelling import separate_world_class\n\n\n"
              "@dataclass(eq=False)\nclass Tag:\n    n: Final[int]\n")
    for k in range(crossings):
        source += f"\n\n@separate_world_class\n@dataclass\nclass B{k}:\n    tag: Tag\n"
    source += "\n\ndef spin(x: int) -> int:\n    t = Tag(x)\n    u = t\n"
    source += "".join(f"    t = B{k}(t).tag\n" for k in range(crossings))
    return source + f"    return {result}\n"


@pytest.mark.parametrize("crossings", [3, 40])
def test_a_tag_through_a_chain_of_worlds_is_judged_at_any_length(models, crossings):
    # Each crossing copies what the last one copied: a copy of a copy of
    # ... is a copy that nothing tells apart from its original, and the
    # copies of a variable that every crossing copies stay few.
    models.load(chain_of_worlds(crossings, "t.n"), roots=("spin",)).check("spin", 3)
    with pytest.raises(ValueError) as caught:
        models.load(chain_of_worlds(crossings, "int(t is u)"), roots=("spin",))
    heading = first_line(caught.value)
    assert re.search(rf"\), line {crossings + 4}: 't' {COPIED}: it is part of what a "
                     r"@separate_world_class object \('B\d+'\) holds", heading), heading


def test_a_search_among_copies_is_told_to_compare_the_fields(models):
    # `in` over a bundle with a Float field is refused for its ==; the loop
    # with == it advises is refused in turn where the elements may be
    # copies, and the loop over the fields that it advises there compiles.
    with pytest.raises(ValueError) as caught:
        models.load(COPIES, roots=("spec_searched",))
    assert first_line(caught.value).endswith(
        "Compare the elements with == in a loop instead. Where they may be copies that a world "
        "boundary made (a bundle that crossed into a world), whose == would be refused in turn, "
        "compare their fields one by one in the loop: what tells two objects of class 'Spec' "
        "apart is their field 'rate', compared with == and counted as equal where both hold NaN "
        "too ('u == v or (u != u and v != v)', as u != u holds only for NaN). Counting NaN as "
        "equal makes the object itself, or its copy, match whatever it holds, as 'in' finds the "
        "object itself; an element whose fields are equal but for a NaN on both sides then "
        "matches too, where 'in' finds it unequal."), first_line(caught.value)
    with pytest.raises(ValueError, match=COPIED):
        models.load(COPIES, roots=("spec_searched_with_eq",))
    model = models.load(COPIES, roots=("spec_searched_by_fields",))
    plain = models.module(COPIES)
    for w in (numpy.array([0.5, 2.0]), numpy.array([-0.0, 1.0]), numpy.array([float("inf")]),
              numpy.array([float("nan")])):
        args = (w, [model.module.Cfg(3)], [[1, 2], [3]])
        assert model.check("spec_searched_by_fields", *args) == plain.spec_searched(*args)


# ---- Routes that compose: a copy held by a const object made here, copies of
# loop rounds crossed again, one value handed twice to one crossing ---------------------

ROUTES = """
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import ConstList, clone, const_dataclass, separate_world_class, sync_worlds


@dataclass(eq=False)
class Tag:
    n: Final[int]


@separate_world_class
@dataclass
class Box:
    tag: Tag

    def put(self, t: Tag) -> int:
        self.tag = t
        return 0


@separate_world_class
@dataclass
class Two:
    a: Tag
    b: Tag

    def pair(self, t: Tag, u: Tag) -> bool:
        return t is u


@separate_world_class
@dataclass
class Row:
    r: ConstList[int]

    def put(self, r: ConstList[int]) -> int:
        self.r = r
        return 0


@separate_world_class
@dataclass
class Pair:
    p: ConstList[int]
    q: ConstList[int]


@const_dataclass
class Grid:
    rows: list[list[int]]


@const_dataclass
class Outer:
    grid: Grid
    n: int


@const_dataclass
class Cube:
    rows: list[list[list[list[int]]]]


@separate_world_class
@dataclass
class Crate:
    rows: ConstList[list[list[list[int]]]]


def wrap(v: ConstList[int]) -> Grid:
    return Grid([v])


def first_row(g: Grid) -> ConstList[int]:
    return g.rows[0]


def holds_first(grid: Grid, row: ConstList[int]) -> bool:
    return grid.rows[0] is row


@dataclass
class Kept:
    tag: Tag
    tags: list[Tag]


def nine_kept(x: int) -> Kept:
    t = Tag(x)
    tags = [Tag(1), Tag(2), Tag(3), Tag(4), Tag(5), Tag(6), Tag(7), Tag(8), Box(t).tag]
    return Kept(t, tags)


# ---- A const object made here from what holds a copy ----


def grid_of_a_literal(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    a = Row(r)
    g = Grid([a.r, [2]])
    return g.rows[0] is r


def grid_a_helper_builds(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    a = Row(r)
    return wrap(a.r).rows[0] is r


def grid_inside_another(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    a = Row(r)
    return Outer(Grid([a.r]), 3).grid.rows[0] is r


def grid_of_a_literal_built_in_a_loop(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    g = Grid([[0]])
    for k in range(2):
        g = Grid([Row(r).r, [k]])
    return g.rows[0] is r


def a_helper_reads_what_the_caller_made(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    a = Row(r)
    return first_row(Grid([a.r])) is r


def a_helper_tests_a_copy_against_a_const_read(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    return holds_first(Grid([r]), Row(r).r)


def grid_of_what_a_world_method_kept(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    w = Row([0])
    w.put(r)
    sync_worlds()
    return Grid([[2], w.r]).rows[1] is r


def a_cube_two_levels_deep(x: int) -> bool:
    base = Cube([[[[x]], [[2]]], [[[3]]]])
    c = Crate(base.rows)
    g = Cube(c.rows)
    return g.rows[0][0] is base.rows[0][0]


def a_cube_three_levels_deep(x: int) -> bool:
    base = Cube([[[[x]], [[2]]], [[[3]]]])
    c = Crate(base.rows)
    g = Cube(c.rows)
    return g.rows[0][0][0] is base.rows[0][0][0]


# ---- Copies of two rounds crossed again, one const list twice ----


def one_const_list_twice(x: int) -> bool:
    r: ConstList[int] = [x]
    c = Pair(r, r)
    return c.p is c.q


def rounds_in_a_list(x: int) -> bool:
    t = Tag(x)
    out: list[Tag] = []
    for k in range(2):
        out.append(Box(t).tag)
    d = Two(out[0], out[1])
    return d.a is d.b


def rounds_in_two_variables(x: int) -> bool:
    t = Tag(x)
    first = Tag(0)
    c = Tag(0)
    for k in range(2):
        c = Box(t).tag
        if k == 0:
            first = c
    d = Two(c, first)
    return d.a is d.b


def rounds_to_a_world_method(x: int) -> bool:
    t = Tag(x)
    first = Tag(0)
    c = Tag(0)
    for k in range(2):
        c = Box(t).tag
        if k == 0:
            first = c
    d = Two(Tag(1), Tag(2))
    r = d.pair(c, first)
    sync_worlds()
    return r


def rounds_of_a_world_call(x: int) -> bool:
    t = Tag(x)
    w = Box(Tag(0))
    out: list[Tag] = []
    for k in range(2):
        w.put(t)
        sync_worlds()
        out.append(w.tag)
    d = Two(out[0], out[1])
    return d.a is d.b


def rounds_over_a_list(x: int) -> bool:
    t = Tag(x)
    out: list[Tag] = []
    for v in [t, t]:
        out.append(Box(v).tag)
    d = Two(out[0], out[1])
    return d.a is d.b


def worlds_made_in_a_loop(x: int) -> bool:
    t = Tag(x)
    boxes: list[Box] = []
    for k in range(2):
        boxes.append(Box(t))
    d = Two(boxes[0].tag, boxes[1].tag)
    return d.a is d.b


# ---- More objects in one list than a value tells apart ----


def a_copy_among_nine_a_helper_made(x: int) -> bool:
    k = nine_kept(x)
    return k.tags[8] is k.tag


def a_copy_among_nine_cloned(x: int) -> bool:
    k = clone(nine_kept(x))
    return k.tags[8] is k.tag


# ---- Compiled: one value handed twice to one crossing ----


def one_of_five_copies_twice(x: int) -> bool:
    t = Tag(x)
    b1 = Box(t)
    b2 = Box(t)
    b3 = Box(t)
    b4 = Box(t)
    b5 = Box(t)
    u = b1.tag
    if x % 5 == 1:
        u = b2.tag
    if x % 5 == 2:
        u = b3.tag
    if x % 5 == 3:
        u = b4.tag
    if x % 5 == 4:
        u = b5.tag
    c = Two(u, u)
    return c.a is c.b


def a_copy_of_a_copy_of_a_copy_twice(x: int) -> bool:
    a = Box(Tag(x))
    b = Box(a.tag)
    c = Box(b.tag)
    d = Two(c.tag, c.tag)
    return d.a is d.b


def a_value_and_its_alias(x: int) -> bool:
    t = Tag(x)
    b1 = Box(t)
    b2 = Box(t)
    u = b1.tag
    if x > 0:
        u = b2.tag
    v = u
    c = Two(u, v)
    return c.a is c.b


def an_alias_reassigned_before_the_crossing(x: int) -> bool:
    t = Tag(x)
    b1 = Box(t)
    b2 = Box(t)
    u = b1.tag
    v = u
    if x > 0:
        u = b2.tag
    c = Two(u, v)
    return c.a is c.b


def an_alias_reassigned_in_a_loop(x: int) -> bool:
    t = Tag(x)
    b = Box(t)
    v = t
    for i in range(x):
        v = b.tag
    c = Two(t, v)
    return c.a is c.b


def one_element_of_one_copy_read_twice(x: int) -> bool:
    c = Crate([[[[x]]], [[[2]]]])
    return c.rows[0] is c.rows[0]


def a_round_copy_twice(x: int) -> bool:
    t = Tag(x)
    every = True
    d = Two(t, t)
    for k in range(3):
        c = Box(t).tag
        same = d.pair(c, c)
        sync_worlds()
        every = every and same
    return every
"""

CONST_HOLDS = rf"{COPIED}: it is read out of an object of a const class, which may hold such a copy"
ROW_HOLDS = rf"{COPIED}: it is part of what a @separate_world_class object \('Row'\) holds"
BOX_HOLDS = rf"{COPIED}: it is part of what a @separate_world_class object \('Box'\) holds"


def of_a_round(line):
    """Why a copy of a copy that a crossing in a loop made may be a copy."""
    return (rf"it is a copy, made as it crossed into a world on line {line}, of what a "
            r"@separate_world_class object \('Box'\) holds, which a loop may copy anew in each "
            r"round")

ROUTES_REFUSED = [
    # Whatever holds the copy when the const object is made (a literal made
    # here, a helper's literal, the const object inside another, a literal
    # of a loop's round, a copy a world method kept), what is read out of
    # the const object is that copy, at every depth: the walk follows what
    # an object that the function makes is made with.
    ("grid_of_a_literal", 5, rf"^'g.rows\[0\]' {ROW_HOLDS}"),
    ("grid_a_helper_builds", 4, rf"^'wrap\(a.r\).rows\[0\]' {ROW_HOLDS}"),
    ("grid_inside_another", 4, rf"^'Outer\(Grid\(\[a.r\]\), 3\).grid.rows\[0\]' {ROW_HOLDS}"),
    ("grid_of_a_literal_built_in_a_loop", 6, rf"^'g.rows\[0\]' {ROW_HOLDS}"),
    # A helper summarised before its caller makes the const object from a
    # copy reads it as the caller's value, which the caller judges.
    ("a_helper_reads_what_the_caller_made", 4, rf"^'first_row\(Grid\(\[a.r\]\)\)' {ROW_HOLDS}"),
    # A helper's read out of a const object that its callers pass, against
    # another value they pass: the callers judge what they pass there.
    ("a_helper_tests_a_copy_against_a_const_read", 3,
     rf"^The call of 'holds_first' here passes a value that {COPIED} \(it is part of what a "
     r"@separate_world_class object \('Row'\) holds\) to an identity test \('is', line 2 of "
     r"'holds_first'\)"),
    ("grid_of_what_a_world_method_kept", 6, rf"^'Grid\(\[\[2\], w.r\]\).rows\[1\]' {ROW_HOLDS}"),
    ("a_cube_two_levels_deep", 5,
     rf"^'g.rows\[0\]\[0\]' {COPIED}: it is part of what a @separate_world_class object "
     r"\('Crate'\) holds"),
    ("a_cube_three_levels_deep", 5,
     rf"^'g.rows\[0\]\[0\]\[0\]' {COPIED}: it is part of what a @separate_world_class object "
     r"\('Crate'\) holds"),
    # One const list handed twice to one crossing is copied twice.
    ("one_const_list_twice", 4,
     rf"^'c.p' {COPIED}: it is part of what a @separate_world_class object \('Pair'\) holds, "
     r"and a world boundary copies a const list"),
    # Copies that a crossing made in two rounds of a loop are two objects,
    # and so are their copies at one run of another crossing.
    ("rounds_in_a_list", 7, rf"^'d.a' {COPIED}: {of_a_round(6)}, and"),
    ("rounds_in_two_variables", 10, rf"^'d.a' {COPIED}: {of_a_round(9)}, and"),
    ("rounds_to_a_world_method", 10,
     rf"^The call of 'Two.pair' here passes a value that {COPIED} \({of_a_round(10)}\) to an "
     r"identity test \('is', line 2 of 'Two.pair'\)"),
    ("rounds_of_a_world_call", 10, rf"^'d.a' {COPIED}: {of_a_round(9)}, and"),
    ("rounds_over_a_list", 7, rf"^'d.a' {COPIED}: {of_a_round(6)}, and"),
    ("worlds_made_in_a_loop", 7, rf"^'d.a' {COPIED}: {of_a_round(6)}, and"),
    # A helper's list of more objects than a value tells apart, one a world's
    # copy: past the bound that copy is still one, which the helper's callers
    # take as a copy that the call made, and so is its clone.
    ("a_copy_among_nine_a_helper_made", 3, rf"^'k.tags\[8\]' {BOX_HOLDS}"),
    ("a_copy_among_nine_cloned", 3,
     rf"^'k.tags\[8\]' {COPIED}: the call of 'nine_kept' \(line 2\) may hand it over as a copy"),
    # A variable that takes another's value holds that one object only until
    # either is assigned again.
    ("an_alias_reassigned_before_the_crossing", 10, rf"^'c.a' {COPIED}"),
    # On a path that runs the loop the alias holds the world's copy; on the
    # one that skips it, the original: they are one value on no path there.
    ("an_alias_reassigned_in_a_loop", 8, rf"^'c.b' {COPIED}"),
]


@pytest.mark.parametrize("root, line, reason", ROUTES_REFUSED, ids=[row[0] for row in ROUTES_REFUSED])
def test_a_copy_is_followed_along_every_route(models, root, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(ROUTES, roots=(root,))
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{root}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading.partition(f"line {line}: ")[2]), heading


def route_alone(root):
    """The classes and helpers of ROUTES with the function `root` alone, as
    `f`."""
    functions = {node.name: ast.get_source_segment(ROUTES, node)
                 for node in ast.parse(ROUTES).body if isinstance(node, ast.FunctionDef)}
    prelude = ROUTES[:ROUTES.index("\n# ---- A const object made here")]
    return f"{prelude}\n\n{functions[root].replace(f'def {root}(', 'def f(', 1)}\n"


# A test in a world method, and one of two lists of lists, get words.
@pytest.mark.parametrize("root", [row[0] for row in ROUTES_REFUSED if row[0] not in (
    "a_cube_two_levels_deep", "rounds_to_a_world_method",
    "a_helper_tests_a_copy_against_a_const_read")])
def test_the_note_on_a_route_followed_once_agrees_with_the_refused_code(models, root):
    # What tells the values apart instead, pasted in where the note says,
    # compiles and gives what the refused test gives as plain Python.
    model, notes, refusal = followed(models, route_alone(root))
    assert refusal is None and len(notes) == 1, refusal
    refused = getattr(models.module(ROUTES), root)
    for x in range(-1, 4):
        assert model.check("f", x) == refused(x), x


# One value handed twice to one run of a crossing gives one copy, whatever
# the value is: a copy of one of five world objects, a copy of a copy of a
# copy, or a copy of a loop's round handed to a world method in that round;
# and one element of one copy read twice is one object.
@pytest.mark.parametrize("root", ["one_of_five_copies_twice", "a_copy_of_a_copy_of_a_copy_twice",
                                  "a_round_copy_twice", "a_value_and_its_alias",
                                  "one_element_of_one_copy_read_twice"])
def test_one_value_twice_at_one_crossing_compiles_and_agrees(models, root):
    model = models.load(ROUTES, roots=(root,))
    for x in range(-1, 6):
        assert model.check(root, x) is True


# ---- Deep copies ----------------------------------------------------------------------

# `clone` and `clone_into` make a new object of each one that their argument
# reaches, keeping which of them are one object, but share every object of a
# const class: what a clone holds there is what its original holds, a world's
# copy included; and the copy that a crossing makes of what `clone(x)` gives
# it does the same. An identity test through a clone is judged as the same
# test of its original.
CLONES = """
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import (ConstList, clone, clone_into, const_dataclass,
                                separate_world_class)


@dataclass
class Tag:
    n: Final[int]


@dataclass
class Pair:
    a: Tag
    b: Tag


@separate_world_class
@dataclass
class Site:
    t: Tag


@separate_world_class
@dataclass
class Row:
    r: ConstList[int]


@const_dataclass
class Grid:
    rows: list[list[int]]


@dataclass
class Holder:
    g: Grid


@separate_world_class
@dataclass
class Keeper:
    h: Holder


def copy_of(h: Holder) -> Holder:
    return clone(h)


def rows_of_a_cloned_grid(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    g = Grid([Row(r).r, [2]])
    return clone(g).rows[0] is r


def rows_of_a_cloned_holder(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h = Holder(Grid([Row(r).r, [2]]))
    return clone(h).g.rows[0] is r


def rows_cloned_into_a_holder(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    d = Holder(Grid([[3]]))
    clone_into(Holder(Grid([Row(r).r, [2]])), d)
    return d.g.rows[0] is r


def rows_of_a_helpers_clone(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h = Holder(Grid([Row(r).r, [2]]))
    return copy_of(h).g.rows[0] is r


def rows_that_a_world_keeps_cloned(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    return Keeper(clone(Holder(Grid([Row(r).r, [2]])))).h.g.rows[0] is r


def parts_of_a_clone(x: int) -> bool:
    t = Tag(x)
    s = Site(t)
    c = clone(Pair(t, s.t))
    return c.a is c.b


# ---- Compiled: what no copy changes ----


def a_clone_shares_its_grid(x: int) -> bool:
    h = Holder(Grid([[x]]))
    return clone(h).g is h.g


def parts_of_a_clone_of_my_own(x: int) -> bool:
    t = Tag(x)
    c = clone(Pair(t, t))
    return c.a is c.b


def a_clone_apart_from_its_original(x: int) -> bool:
    t = Tag(x)
    p = Pair(t, t)
    return clone(p).a is p.a
"""

CLONES_REFUSED = [
    ("rows_of_a_cloned_grid", 4, rf"^'clone\(g\).rows\[0\]' {COPIED}"),
    ("rows_of_a_cloned_holder", 4, rf"^'clone\(h\).g.rows\[0\]' {COPIED}"),
    ("rows_cloned_into_a_holder", 5, rf"^'d.g.rows\[0\]' {COPIED}"),
    ("rows_of_a_helpers_clone", 4, rf"^'copy_of\(h\).g.rows\[0\]' {COPIED}"),
    ("rows_that_a_world_keeps_cloned", 3,
     rf"^'Keeper\(clone\(Holder\(Grid\(\[Row\(r\).r, \[2\]\]\)\)\)\).h.g.rows\[0\]' "
     rf"{COPIED}"),
    ("parts_of_a_clone", 5, rf"^'c.b' {COPIED}"),
]


@pytest.mark.parametrize("root, line, reason", CLONES_REFUSED,
                         ids=[row[0] for row in CLONES_REFUSED])
def test_what_a_clone_shares_or_copies_is_followed(models, root, line, reason):
    # Each gives another answer as plain Python than with the world's
    # copies (True where the copies give False).
    assert getattr(models.module(CLONES), root)(2) is True
    with pytest.raises(ValueError) as caught:
        models.load(CLONES, roots=(root,))
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{root}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading.partition(f"line {line}: ")[2]), heading


@pytest.mark.parametrize("root", ["a_clone_shares_its_grid", "parts_of_a_clone_of_my_own",
                                  "a_clone_apart_from_its_original"])
def test_a_test_through_a_clone_that_no_copy_changes_compiles_and_agrees(models, root):
    model = models.load(CLONES, roots=(root,))
    for x in range(-1, 3):
        model.check(root, x)


# ---- New lists of the same elements, and changes of what a const list holds -------------

# A slice, sorted(), .copy(), +, * and .pop() make a new list that holds the
# very lists of the list they are made of, whatever type the new list is
# given: the rows of a const list's copy reach code through them, and so do
# the rows of a list that a helper made, which cross with it. An identity
# test through them is judged as one through the const list itself.
SAME_ELEMENTS = """
from dataclasses import dataclass
from typing import Final

from tarnivex.modelling import ConstList, const_dataclass, separate_world_class, sync_worlds


@dataclass(eq=False)
class Tag:
    n: Final[int]


@separate_world_class
@dataclass
class Lot:
    g: ConstList[list[int]]


@separate_world_class
@dataclass
class Block:
    g: ConstList[list[list[int]]]

    def size(self) -> int:
        return len(self.g[0][0])


@separate_world_class
@dataclass
class Plot:
    rows: ConstList[list[int]]

    def shortest_is_first(self, g: ConstList[list[int]]) -> bool:
        return sorted(g)[0] is self.rows[0]

    def grow(self) -> int:
        s = sorted(self.rows)
        s[0].append(9)
        return len(self.rows[0])


@separate_world_class
@dataclass
class Row:
    r: ConstList[int]


@separate_world_class
@dataclass
class Box:
    tag: Tag


@const_dataclass
class Deep:
    rows: list[list[int]]


@const_dataclass
class Mid:
    rows: list[list[int]]


@const_dataclass
class Top:
    rows: list[list[int]]


def sorted_rows(rows: ConstList[list[int]]) -> list[list[int]]:
    return sorted(rows)


def grid_of() -> ConstList[list[int]]:
    return [[1, 2], [3]]


def same_tag(a: Tag, b: Tag) -> bool:
    return a is b


def grow(rows: list[list[int]]) -> None:
    rows[0].append(9)


def same_row(a: ConstList[int], b: ConstList[int]) -> bool:
    return a is b


def hop_grid(g: ConstList[list[int]], k: int) -> ConstList[list[int]]:
    if k <= 0:
        return g
    return hop_grid(Lot(g).g, k - 1)


# ---- Refused ----


def in_a_slice(x: int) -> bool:
    g: ConstList[list[int]] = [[x], [1]]
    h = Lot(g).g
    for u in h[:]:
        if u is g[0]:
            return True
    return False


def sorted_lanes(x: int) -> bool:
    g: ConstList[list[int]] = [[x, 2], [1]]
    return sorted(Plot(g).rows)[0] is g[0]


def a_copy_held_then_sliced(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h: ConstList[list[int]] = [Row(r).r]
    return h[:][0] is r


def a_copy_held_then_copied(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h: ConstList[list[int]] = [Row(r).r]
    return h.copy()[0] is r


def a_copy_held_then_added(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h: ConstList[list[int]] = [Row(r).r]
    return (h + [[3]])[0] is r


def a_copy_held_then_repeated(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h: ConstList[list[int]] = [Row(r).r]
    return (h * 2)[1] is r


def a_copy_popped(x: int) -> bool:
    r: ConstList[int] = [x, 1]
    h: ConstList[list[int]] = [Row(r).r]
    s = h[:]
    return s.pop() is r


def the_original_sliced(x: int) -> bool:
    g: ConstList[list[int]] = [[x], [1]]
    h = Lot(g).g
    return g[:][0] is h[0]


def through_a_helper_that_sorts(x: int) -> bool:
    g: ConstList[list[int]] = [[x, 2], [1]]
    return sorted_rows(Plot(g).rows)[0] is g[0]


def in_a_world_method(x: int) -> bool:
    g: ConstList[list[int]] = [[x, 2], [1]]
    p = Plot(g)
    same = p.shortest_is_first(g)
    sync_worlds()
    return same


def rows_of_a_helpers_grid(n: int) -> bool:
    g = grid_of()
    a = Lot(g)
    return a.g[0] is g[0]


def a_row_of_a_helpers_grid_by_index(n: int) -> bool:
    g = grid_of()
    a = Lot(g)
    row = a.g[n % 2]
    return row is g[n % 2]


def rows_of_a_helpers_grid_in_two_worlds(n: int) -> bool:
    g = grid_of()
    return Lot(g).g[0] is Lot(g).g[0]


def two_rounds_to_a_plain_helper(x: int) -> bool:
    t = Tag(x)
    first = Tag(0)
    c = Tag(0)
    for k in range(2):
        c = Box(t).tag
        if k == 0:
            first = c
    return same_tag(c, first)


def deep_of_a_copy(x: int) -> Deep:
    r: ConstList[int] = [x, 1]
    return Deep([Row(r).r, r])


def mid_of(x: int) -> Mid:
    d = deep_of_a_copy(x)
    return Mid([d.rows[0], d.rows[1]])


def top_of(x: int) -> Top:
    m = mid_of(x)
    return Top([m.rows[0], m.rows[1]])


def a_chain_of_three_const_classes(x: int) -> bool:
    t = top_of(x)
    return t.rows[0] is t.rows[1]


def a_copy_beside_its_original_in_one_list(x: int) -> bool:
    g: ConstList[list[int]] = [[3], [x]]
    c: ConstList[list[int]] = Lot(g).g
    q: ConstList[list[list[int]]] = [g, c]
    return same_row(g[0], c[0]) and len(q) == 2


def rows_of_a_recursion_that_crosses(x: int) -> bool:
    r: ConstList[int] = [2, x]
    g: ConstList[list[int]] = [r, [2]]
    h = hop_grid(g, 1)
    return h[0] is r


# ---- Changes of what a const list holds: refused ----


def a_change_through_a_sorted_copy(x: int) -> int:
    g: ConstList[list[int]] = [[x], [x + 1]]
    p = Plot(g)
    s = sorted(p.rows)
    s[0].append(9)
    return len(g[0])


def a_change_through_a_slice_after_the_crossing(x: int) -> int:
    g: ConstList[list[int]] = [[x], [x + 1]]
    p = Plot(g)
    g[:][0].append(9)
    return len(p.rows[0])


def a_change_three_lists_deep(x: int) -> int:
    g: ConstList[list[list[int]]] = [[[x]], [[2]]]
    c = Block(g)
    s = g[:]
    s[0][0].append(9)
    n = c.size()
    sync_worlds()
    return n


def a_change_whose_result_is_kept(x: int) -> int:
    g: ConstList[list[int]] = [[x], [x + 1]]
    p = Plot(g)
    y = g[:][0].pop()
    return y + len(p.rows)


def a_change_in_a_helper(x: int) -> int:
    g: ConstList[list[int]] = [[x], [x + 1]]
    p = Plot(g)
    grow(sorted(p.rows))
    return len(g[0])


def a_change_in_a_world_method(x: int) -> int:
    g: ConstList[list[int]] = [[x], [x + 1]]
    p = Plot(g)
    n = p.grow()
    sync_worlds()
    return n + len(g[0])


# ---- Compiled: what no copy changes ----


def a_copy_of_a_row_changed(x: int) -> int:
    g: ConstList[list[int]] = [[x], [x + 1]]
    p = Plot(g)
    s = sorted(p.rows)
    r = s[0][:]
    r.append(9)
    return len(r) + len(g[0]) + len(p.rows[0])


def a_sorted_copy_of_rows_of_my_own(x: int) -> bool:
    a: list[int] = [x]
    b: list[int] = [1]
    s = sorted([a, b])
    s[0].append(2)
    return s[0] is a or s[0] is b
"""

SAME_LISTS = (rf"{COPIED}: it is part of what a @separate_world_class object \('(Lot|Plot)'\) "
              r"holds, and a world boundary copies a const list, with every list it holds")
CHANGES = r"changes a list that the const list '.*' \(line \d+\) may hold, and no code may change"

SAME_ELEMENTS_REFUSED = [
    ("in_a_slice", 5, rf"^'u' {SAME_LISTS}"),
    ("sorted_lanes", 3, rf"^'sorted\(Plot\(g\).rows\)\[0\]' {SAME_LISTS}"),
    ("a_copy_held_then_sliced", 4, rf"^'h\[:\]\[0\]' {COPIED}"),
    ("a_copy_held_then_copied", 4, rf"^'h.copy\(\)\[0\]' {COPIED}"),
    ("a_copy_held_then_added", 4, rf"^'\(h \+ \[\[3\]\]\)\[0\]' {COPIED}"),
    ("a_copy_held_then_repeated", 4, rf"^'\(h \* 2\)\[1\]' {COPIED}"),
    ("a_copy_popped", 5, rf"^'s.pop\(\)' {COPIED}"),
    ("the_original_sliced", 4, rf"{COPIED}"),
    ("through_a_helper_that_sorts", 3, rf"{COPIED}"),
    ("in_a_world_method", 4, rf"^The call of 'Plot.shortest_is_first' here passes a value that {COPIED}"),
    ("rows_of_a_helpers_grid", 4, rf"^'a.g\[0\]' {SAME_LISTS}"),
    ("a_row_of_a_helpers_grid_by_index", 5, rf"^'row' {SAME_LISTS}"),
    ("rows_of_a_helpers_grid_in_two_worlds", 3, rf"{COPIED}"),
    ("two_rounds_to_a_plain_helper", 9,
     rf"^The call of 'same_tag' here passes a value that {COPIED}"),
    ("a_chain_of_three_const_classes", 3, rf"^'t.rows\[0\]' {COPIED}"),
    # A copy and its original in one list are one place, whose rows are
    # copies of each other all the same; a recursion that crosses at each
    # level hands back a copy of a copy.
    ("a_copy_beside_its_original_in_one_list", 5,
     rf"^The call of 'same_row' here passes a value that {COPIED}"),
    ("rows_of_a_recursion_that_crosses", 5, rf"^'h\[0\]' {COPIED}"),
    ("a_change_through_a_sorted_copy", 5, rf"^'s\[0\].append\(9\)' {CHANGES}"),
    # The const list is named as the user names it: the variable it is
    # assigned to.
    ("a_change_through_a_slice_after_the_crossing", 4,
     r"^'g\[:\]\[0\].append\(9\)' changes a list that the const list 'g' \(line 2\) may hold"),
    # What a const list holds is const at every depth of lists.
    ("a_change_three_lists_deep", 5,
     r"^'s\[0\]\[0\].append\(9\)' changes a list that the const list 'g' \(line 2\) may hold"),
    # The change is named by its own code, the const list by its variable.
    ("a_change_whose_result_is_kept", 4,
     r"^'g\[:\]\[0\].pop\(\)' changes a list that the const list 'g' \(line 2\) may hold"),
    ("a_change_in_a_helper", 4,
     r"^'grow\(sorted\(p.rows\)\)' passes 'grow' a list that the const list 'p.rows' "
     r"\(line 4\) may hold, and 'grow' changes it \('rows\[0\].append\(9\)', line 2 of "
     r"'grow'\)"),
]


@pytest.mark.parametrize("root, line, reason", SAME_ELEMENTS_REFUSED,
                         ids=[row[0] for row in SAME_ELEMENTS_REFUSED])
def test_what_a_new_list_of_the_same_elements_holds_is_followed(models, root, line, reason):
    # Each refused function gives another answer as plain Python than it
    # would with the world's copies: so much the rows stand for.
    with pytest.raises(ValueError) as caught:
        models.load(SAME_ELEMENTS, roots=(root,))
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{root}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading.partition(f"line {line}: ")[2]), heading


def test_a_world_method_may_not_change_what_its_const_list_holds(models):
    with pytest.raises(ValueError) as caught:
        models.load(SAME_ELEMENTS, roots=("a_change_in_a_world_method",))
    heading = first_line(caught.value)
    assert heading.startswith("In function 'Plot.grow' ("), heading
    assert re.search(rf"line 3: 's\[0\].append\(9\)' {CHANGES}", heading), heading


@pytest.mark.parametrize("root", ["a_copy_of_a_row_changed", "a_sorted_copy_of_rows_of_my_own"])
def test_a_list_that_no_const_list_holds_changes_as_it_may(models, root):
    model = models.load(SAME_ELEMENTS, roots=(root,))
    for x in range(-1, 4):
        model.check(root, x)


# ---- The notes: what to write instead ---------------------------------------------------

NOTES = """
from dataclasses import dataclass, field
from enum import Enum
from typing import Final

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import ConstList, const_dataclass, separate_world_class


class Mode(Enum):
    DRY = 1
    WET = 2


@dataclass
class Spec:
    rate: Final[float]
    weights: Final[NDArray[np.float64]] = field(compare=False)


@dataclass
class Lot:
    n: Final[int]
    x: Final[float]
    on: Final[bool]
    mode: Final[Mode]


@dataclass
class Grid:
    rate: Final[float]
    cells: Final[NDArray[np.float64]]


@dataclass(eq=False)
class Tag:
    n: Final[int]


@dataclass(eq=False)
class Mark:
    pass


@dataclass
class Rate:
    r: Final[float]

    def __eq__(self, other: "Rate") -> bool:
        return self.r == other.r


@const_dataclass
class Cfg:
    k: int


@const_dataclass
class Shelf:
    rows: list[int]


@dataclass
class Label:
    tag: Tag


@separate_world_class
@dataclass
class Site:
    spec: Spec
    lot: Lot
    tag: Tag
    cfgs: ConstList[Cfg]
    rows: ConstList[list[int]]
    xs: ConstList[float]
    grid: Grid | None = None
    mark: Mark | None = None
    spare: Spec | None = None

""" + MILL_TWIN_DEPOT + """

def lot_of(a: Site) -> Lot:
    return a.lot


def spec_seen(a: Site, seen: list[int]) -> Spec:
    seen.append(len(seen))
    return a.spec


def same(x: Spec, y: Spec) -> bool:
    return x is y


def among(x: Tag, tags: list[Tag]) -> bool:
    return x in tags


@dataclass
class Own:
    tag: Tag

    def __eq__(self, other: "Own") -> bool:
        return self.tag is other.tag


def pick(r: float, same: bool) -> bool:
    return same if r > 0.0 else not same


@separate_world_class
@dataclass
class Table:
    cells: ConstList[list[float]]


"""

# Each row's `f` opens a site on what it makes of its arguments.
OPEN = ("def f(r: float, n: int, w: NDArray[np.float64], rows: ConstList[list[int]],\n"
        "      xs: ConstList[float]) -> bool:\n"
        "    s = Spec(r, w)\n"
        "    lot = Lot(n, r, n > 0, Mode.WET)\n"
        "    t = Tag(n)\n"
        "    a = Site(s, lot, t, [Cfg(n)], rows, xs)\n")

KEEP = (" Or keep the value outside the world and test it there: a @separate_world_class object "
        "holds, and its methods receive, their own copy of each bundle and const list that "
        "crosses into its world.")
FIELDS = "Compare the fields of the two objects instead of their identity."
LISTS = ("Compare the lists with == instead of their identity: == compares their elements, which "
         "is what tells two such lists apart.")
SPEC_RATE = "what tells two objects of class 'Spec' apart is their field 'rate', compared with =="
TAG_N = "what tells two objects of class 'Tag' apart is their field 'n', compared with =="
LOT_FIELDS = ("What tells two objects of class 'Lot' apart is their fields 'n', 'x', 'on' and "
              "'mode', compared with ==")
# How a Float field is compared, and why: an object and its copy pass for one
# whatever they hold, as plain Python finds one object there.
NAN_EQUAL = ("counted as equal where both hold NaN too ('u == v or (u != u and v != v)', as u != u "
             "holds only for NaN)")
SPEC_RATE_NAN = f"{SPEC_RATE} and {NAN_EQUAL}"
LOT_FIELDS_NAN = f"{LOT_FIELDS}, the float field 'x' {NAN_EQUAL}"
NAN = (" Counting NaN as equal makes an object and its copy pass for one whatever they hold, as "
       "plain Python finds one object there.")
IS = (" Two objects whose fields are equal (NaN counting as equal to NaN) then pass for one, "
      "where 'is' finds two objects.")
IS_NOT = (" Two objects whose fields are equal (NaN counting as equal to NaN) then pass for one, "
          "where 'is not' finds two objects.")
TAG_IS = " Two objects whose fields are equal then pass for one, where 'is' finds two objects."
FLOAT_LISTS = ("That compares what tells two such lists apart. Counting NaN as equal makes a list "
               "and its copy pass for one whatever they hold, as plain Python finds one list "
               "there; two lists whose elements are equal (NaN counting as equal to NaN) then "
               "pass for one too, where '{}' finds two lists. (Compiled, == of the two lists "
               "compares the numbers and finds an element that holds NaN unequal to itself, where "
               "plain Python finds the same float object in both lists equal to itself.)")
EQ_FALSE = (" Two objects whose fields are equal then pass for one, where '{}' of class 'Tag' "
            "(declared eq=False) finds two objects.")

# (id, the body of `f` after OPEN, the note, whether it gives code)
NOTED = [
    ("is", "    return a.spec is s\n",
     f"{FIELDS} Use 'a.spec.rate == s.rate or (a.spec.rate != a.spec.rate and s.rate != s.rate)' "
     f"in place of 'a.spec is s'.\n{SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}.{IS}{NAN}{KEEP}",
     True),
    ("is not", "    return a.spec is not s\n",
     f"{FIELDS} Use 'a.spec.rate != s.rate and (a.spec.rate == a.spec.rate or s.rate == s.rate)' "
     f"in place of 'a.spec is not s'.\n{SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}.{IS_NOT}{NAN}"
     f"{KEEP}", True),
    ("two copies of one object",
     "    b = Site(s, lot, t, [], rows, xs)\n    return a.spec is b.spec\n",
     f"{FIELDS} Use 'a.spec.rate == b.spec.rate or (a.spec.rate != a.spec.rate and b.spec.rate != "
     f"b.spec.rate)' in place of 'a.spec is b.spec'.\n{SPEC_RATE_NAN[0].upper()}"
     f"{SPEC_RATE_NAN[1:]}.{IS}{NAN}{KEEP}", True),
    ("== of a class declared eq=False", "    return a.tag == t\n",
     f"{FIELDS} Use 'a.tag.n == t.n' in place of 'a.tag == t'.\n"
     f"{TAG_N[0].upper()}{TAG_N[1:]}.{EQ_FALSE.format('==')}{KEEP}", True),
    ("!= of a class declared eq=False", "    return t != a.tag\n",
     f"{FIELDS} Use 't.n != a.tag.n' in place of 't != a.tag'.\n"
     f"{TAG_N[0].upper()}{TAG_N[1:]}.{EQ_FALSE.format('!=')}{KEEP}", True),
    ("== that finds an object equal to itself first", "    return a.spec == s\n",
     f"{FIELDS} Use 'a.spec.rate == s.rate or (a.spec.rate != a.spec.rate and s.rate != s.rate)' "
     f"in place of 'a.spec == s'.\n{SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}. The == of the "
     "objects compares the same fields, once it finds that they are two objects. Counting NaN as "
     "equal makes an object and its copy pass for equal whatever they hold, as '==' of the objects "
     "finds an object equal to itself before it compares its fields; two objects whose fields are "
     "equal but for a NaN on both sides then pass for equal, where that '==' finds them unequal."
     f"{KEEP}", True),
    ("an operand that may be None",
     "    b = Site(s, lot, t, [], rows, xs, None, None, s)\n    return b.spare is not s\n",
     f"{FIELDS} Use 'b.spare is None or (b.spare.rate != s.rate and (b.spare.rate == b.spare.rate "
     "or s.rate == s.rate))' in place of 'b.spare is not s'.\n"
     f"{SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}.{IS_NOT}{NAN}{KEEP}", True),
    ("two operands that may be None",
     "    b = Site(s, lot, t, [], rows, xs, None, None, s)\n"
     "    c = Site(s, lot, t, [], rows, xs, None, None, s)\n    return b.spare is c.spare\n",
     "Compare the fields of 'b.spare' and 'c.spare' one by one instead of their identity. "
     "'b.spare' and 'c.spare' may be None, whose fields cannot be read: test them with 'is None' "
     f"first (two Nones are one object to 'is'). {SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}.{IS}"
     f"{NAN}{KEEP}", False),
    ("fields of several kinds, in parentheses", "    return n > 0 and a.lot is not lot\n",
     f"{FIELDS} Use '(a.lot.n != lot.n or (a.lot.x != lot.x and (a.lot.x == a.lot.x or lot.x == "
     "lot.x)) or a.lot.on != lot.on or (a.lot.mode != lot.mode))' in place of 'a.lot is not lot'."
     f"\n{LOT_FIELDS_NAN}.{IS_NOT}{NAN}{KEEP}", True),
    ("an operand bound first", "    return lot_of(a) is lot\n",
     f"{FIELDS} Write these lines before line 7 ('return lot_of(a) is lot'), and use 'left.n == "
     "lot.n and (left.x == lot.x or (left.x != left.x and lot.x != lot.x)) and (left.on == lot.on) "
     "and (left.mode == lot.mode)' in place of 'lot_of(a) is lot' in it:\n    left = lot_of(a)\n"
     f"{LOT_FIELDS_NAN}.{IS}{NAN}{KEEP}", True),
    ("an operand with an effect, bound first",
     "    seen: list[int] = []\n    found = spec_seen(a, seen) is s\n"
     "    return found and len(seen) == 1\n",
     f"{FIELDS} Write these lines before line 8 ('found = spec_seen(a, seen) is s'), and use "
     "'left.rate == s.rate or (left.rate != left.rate and s.rate != s.rate)' in place of "
     "'spec_seen(a, seen) is s' in it:\n    left = spec_seen(a, seen)\n"
     f"{SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}.{IS}{NAN}{KEEP}", True),
    ("an operand bound first in a branch", "    return lot_of(a) is lot if n > 0 else False\n",
     "Compare the fields of 'lot_of(a)' and 'lot' one by one instead of their identity. Since "
     "'lot_of(a) is lot' evaluates 'lot_of(a)' once, bind it to a variable where 'lot_of(a) is "
     "lot' evaluates it: after what the statement evaluates before it, and only where the "
     "statement reaches it. "
     f"{LOT_FIELDS_NAN}.{IS}{NAN}{KEEP}", False),
    ("an array field", "    g = Grid(r, w)\n    b = Site(s, lot, t, [], rows, xs, g)\n"
     "    return b.grid is g\n",
     "Compare the fields of 'b.grid' and 'g' one by one instead of their identity. 'b.grid' may "
     "be None, whose fields cannot be read: test 'b.grid is not None' first. What tells "
     f"two objects of class 'Grid' apart is their field 'rate', compared with == and {NAN_EQUAL}, "
     "and their field 'cells', an array, compared element by element in a loop over its indices "
     "once the lengths agree, a float counted as equal where both hold NaN too (compiled code "
     f"compares no array with ==).{IS}{NAN}{KEEP}", False),
    ("a class that compares no fields",
     "    m = Mark()\n    b = Site(s, lot, t, [], rows, xs, None, m)\n    return b.mark is m\n",
     "Nothing but identity tells two objects of class 'Mark' apart: the class compares no "
     f"fields.{KEEP}", False),
    ("membership", "    return a.tag in [t]\n",
     "In place of 'in' here, compare the fields of 'a.tag' with those of each element of '[t]' "
     f"one by one, in a loop over the elements: {TAG_N}. An element whose fields are equal then "
     f"passes for the value, where 'in' finds two objects.{KEEP}", False),
    ("a test in a helper", "    return same(s, a.spec)\n",
     "In place of 'is' on line 2 of 'same', compare the fields of the two objects one by one: "
     f"{SPEC_RATE_NAN}.{IS}{NAN}{KEEP}", False),
    ("membership in a helper", "    return among(t, [a.tag])\n",
     "In place of 'in' on line 2 of 'among', compare the fields of the value with those of each "
     f"element of the list one by one, in a loop over the elements: {TAG_N}. An element whose "
     f"fields are equal then passes for the value, where 'in' finds two objects.{KEEP}", False),
    ("generated equality of what holds the objects", "    return Label(a.tag) == Label(t)\n",
     "In place of this comparison, compare the two values part by part: each object of class "
     "'Tag' among their parts (the value of a field, or an element of a list), which it compares "
     "by identity (declared eq=False), by that object's fields one by one, and every other part "
     f"with ==: {TAG_N}.{KEEP}", False),
    ("lists of objects whose class defines __eq__",
     "    q = Rate(r)\n    b = Mill(q)\n    return [b.rate] == [q]\n",
     "In place of this comparison, compare each two lists of objects of class 'Rate' that it "
     "compares (the values themselves, their elements or their fields) by their lengths, then "
     "their elements one by one with == in a loop over their indices: == of two objects of class "
     "'Rate' calls its __eq__, as == of the lists does once it finds two elements that are not "
     "one object. An element that __eq__ finds unequal to itself is then unequal to itself, where "
     f"== of the lists finds it equal to itself.{KEEP}", False),
    ("a const list", "    return a.rows[0] is rows[0]\n",
     f"{LISTS} Use 'a.rows[0] == rows[0]' in place of 'a.rows[0] is rows[0]'.\n{KEEP[1:]}", True),
    ("a const list read out of a const object",
     "    shelf = Shelf(a.rows[0])\n    return shelf.rows is rows[0]\n",
     f"{LISTS} Use 'shelf.rows == rows[0]' in place of 'shelf.rows is rows[0]'.\n{KEEP[1:]}",
     True),
    ("a const list of const objects",
     "    b = Site(s, lot, t, a.cfgs, rows, xs)\n    return b.cfgs is a.cfgs\n",
     "Compare the lists with == instead of their identity: 'b.cfgs == a.cfgs' compares their "
     f"elements, which is what tells two such lists apart.{KEEP}", False),
    ("a const list of lists of floats",
     "    g = Table([xs])\n    h = Table(g.cells)\n    return g.cells is h.cells\n",
     "In place of 'is' here, compare the lengths of 'g.cells' and 'h.cells', then their elements "
     "one by one with == in a loop over their indices (at each depth of a list of lists), an "
     f"element {NAN_EQUAL}. {FLOAT_LISTS.format('is')}{KEEP}", False),
    ("a const list of floats", "    return a.xs is not xs\n",
     "Compare the lists' lengths, then their elements one by one in a loop, instead of their "
     "identity. Write these lines before line 7 ('return a.xs is not xs'), and use 'not same' in "
     "place of 'a.xs is not xs' in it:\n"
     "    same = len(a.xs) == len(xs)\n"
     "    if same:\n"
     "        for k in range(len(a.xs)):\n"
     "            if a.xs[k] != xs[k] and (a.xs[k] == a.xs[k] or xs[k] == xs[k]):\n"
     "                same = False\n"
     "                break\n"
     f"{FLOAT_LISTS.format('is not')}{KEEP}", True),
    ("a class's own __eq__ that generated code calls", "    return [Own(a.tag)] == [Own(t)]\n",
     "In place of 'is' on line 2 of 'Own.__eq__', compare the fields of the two objects one by "
     f"one: {TAG_N}.{TAG_IS}{KEEP}", False),
    # The comparison inside `not` and as a keyword argument's value.
    ("is under not", "    return not (a.spec is s)\n",
     f"{FIELDS} Use 'a.spec.rate == s.rate or (a.spec.rate != a.spec.rate and s.rate != s.rate)' "
     f"in place of 'a.spec is s'.\n{SPEC_RATE_NAN[0].upper()}{SPEC_RATE_NAN[1:]}.{IS}{NAN}{KEEP}",
     True),
    ("== as a keyword argument", "    return pick(r, same=a.tag == t)\n",
     f"{FIELDS} Use 'a.tag.n == t.n' in place of 'a.tag == t'.\n"
     f"{TAG_N[0].upper()}{TAG_N[1:]}.{EQ_FALSE.format('==')}{KEEP}", True),
]


@pytest.mark.parametrize("body, note, code", [row[1:] for row in NOTED],
                         ids=[row[0] for row in NOTED])
def test_the_refusal_says_what_tells_the_values_apart(models, body, note, code):
    with pytest.raises(ValueError) as caught:
        models.load(NOTES + OPEN + body, roots=("f",))
    assert note in caught.value.__notes__, caught.value.__notes__
    assert gives_code(note) == code


def test_the_note_is_the_same_whatever_other_tests_follow(models):
    # A later test that the world rules refuse too is a construct of the
    # user's that the note's code leaves as it stands: the code is offered.
    alone = "    return a.lot is lot\n"
    beside = "    first = a.lot is lot\n    second = a.tag is t\n    return first and second\n"
    notes = []
    for body in (alone, beside):
        with pytest.raises(ValueError) as caught:
            models.load(NOTES + OPEN + body, roots=("f",))
        assert first_line(caught.value).endswith("'a.lot' may be a copy that a world boundary "
                                                 "made: it is part of what a "
                                                 "@separate_world_class object ('Site') holds, "
                                                 "and a world boundary copies the shell of a "
                                                 "bundle (an object of class 'Lot') as it "
                                                 "crosses. 'is' here would tell the copy apart "
                                                 "from the value it was made from, where plain "
                                                 "Python finds one object."), first_line(caught.value)
        notes.append([note for note in caught.value.__notes__ if note.startswith("Compare")])
    assert gives_code(notes[0][0]) and notes[0] == notes[1], notes


# A test of identity against an object made in place has one answer, in plain
# Python and in compiled code alike, whatever the fields hold: no other value
# is that object, so no copy can change it.
MADE_IN_PLACE = [
    ("== of a class declared eq=False", "    return a.tag == Tag(n)\n"),
    ("is", "    return a.spec is Spec(r, w)\n"),
    ("is not", "    return Spec(r, w) is not a.spec\n"),
]


@pytest.mark.parametrize("body", [row[1] for row in MADE_IN_PLACE],
                         ids=[row[0] for row in MADE_IN_PLACE])
def test_a_test_against_an_object_made_in_place_compiles_and_agrees(models, body):
    model = models.load(NOTES + OPEN + body, roots=("f",))
    arrays = (numpy.array([0.5, 2.0]), [[1, 2], [3]], [0.5, 1.5])
    for args in [(1.5, 2), (float("nan"), 0)]:
        model.check("f", *args, *arrays)


# Inputs on which the note's code gives what the refused code gives as plain
# Python, which has one object on both sides: a Float field that holds NaN
# among them, where the object equals itself and its copy holds NaN too.
AGREEING = ["1.5, 2", "-0.0, 0", "2.5, -1", "float('inf'), 3", "float('nan'), 1"]


@pytest.mark.parametrize("body", [row[1] for row in NOTED if row[3]],
                         ids=[row[0] for row in NOTED if row[3]])
def test_the_code_of_the_note_compiles_and_agrees_with_the_refused_code(models, body):
    source = NOTES + OPEN + body
    model, notes, refusal = followed(models, source)
    assert refusal is None and len(notes) == 1, refusal
    original = models.module(source)
    arrays = (numpy.array([0.5, 2.0]), [[1, 2], [3]], [0.5, 1.5])
    for args_text in AGREEING:
        args = (*eval(f"({args_text},)"), *arrays)
        assert model.check("f", *args) == original.f(*args), args_text


@pytest.mark.parametrize("body", [
    "    return a.xs is not xs\n",
    "    return xs is a.xs\n",
    "    b = Site(s, lot, t, [], rows, xs)\n    return a.xs is b.xs\n",
], ids=["is not", "is", "two copies of one list"])
def test_the_loop_over_two_lists_of_floats_runs_as_plain_python(models, body):
    # The note's loop, pasted, compares the lengths and then each element,
    # NaN counted as equal to NaN: it gives what the refused identity test
    # gives as plain Python, which has one list on both sides, whatever the
    # list holds.
    source = NOTES + OPEN + body
    model, notes, refusal = followed(models, source)
    assert refusal is None and len(notes) == 1, refusal
    original = models.module(source)
    nan = float("nan")
    for xs in ([], [1.5, 1.5], [-0.0, float("inf"), -2.0], [nan, -1.0], [2.0, nan, nan],
               [float("-inf"), nan]):
        args = (1.5, 2, numpy.array([0.5, 2.0]), [[1, 2], [3]], xs)
        assert model.check("f", *args) == original.f(*args), xs

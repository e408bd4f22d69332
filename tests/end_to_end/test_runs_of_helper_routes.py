"""Reference runs of world state reached through a helper whose summary makes
a value's parts one: a bundle or a const list whose shell crosses into a
world inside the helper (a factory helper, one that opens a world and reads,
hands back or stores the bundle's array, one that leaves a call on it
pending), and world objects held deep below a parameter (a chain of holders,
handed on by one-line helpers level by level, an estate of regions of farms
of barns of pens). Each route is refused at the user's line; its
look-alike, which reads after the flush or reads nothing a call holds,
compiles and agrees with plain Python on the strict engine. Also: a touch
made while the helper's own call is pending, a fused clone of a const class
into a world call, and a deep fan-out of holders handed from helper to
helper."""

import pytest

from support.forked import in_a_child
from support.messages import assert_refused_at, message_of
from support.model_sources import axis_source
from support.note_code import with_sync_where_the_note_says

ARRAY_READ = r"An array of float64 \(rank 1\) is read here while .* may not have run yet"


def helper_reads(helper):
    """What a refusal at the call of `helper` says: the helper reads what a
    pending call holds."""
    return rf"The call of '{helper}' here reads.* may not have run yet"


# ---- A bundle or a const list that crosses into a world inside a helper --------------------

# `Mill` keeps the prices (a bundle: its shell is copied, its array shared),
# `Press` a const list of arrays (copied, its arrays shared), and `Kiln` the
# array itself, so that a caller's own call holds the bundle's array by its
# field while the helper sees the bundle's parts as one.
SHELLS = """
from dataclasses import dataclass
from typing import Final

import numpy as np

from tarnivex.modelling import Array1D, ConstList, separate_world_class, sync_worlds


@dataclass
class Prices:
    base: Final[Array1D[np.float64]]
    scale: Final[float]


@separate_world_class
@dataclass
class Mill:
    p: Prices
    made: float

    def run(self, k: int) -> float:
        self.p.base[0] += float(k) * self.p.scale
        self.made += self.p.base[0]
        return self.made


@separate_world_class
@dataclass
class Press:
    rows: ConstList[Array1D[np.float64]]
    made: float

    def run(self, k: int) -> float:
        self.rows[0][0] += 2.0 * k
        self.made += self.rows[0][0]
        return self.made


@separate_world_class
@dataclass
class Kiln:
    heat: Array1D[np.float64]

    def fire(self, k: int) -> float:
        self.heat[0] += 3.0 * k
        return self.heat[0]


@dataclass
class Gauge:
    seen: Array1D[np.float64]


def open_mill(p: Prices) -> Mill:
    return Mill(p, 0.0)


def open_and_quote(p: Prices) -> tuple[Mill, float]:
    return Mill(p, 0.0), p.base[0]


def open_with_base(p: Prices) -> tuple[Mill, Array1D[np.float64]]:
    return Mill(p, 0.0), p.base


def open_into(p: Prices, g: Gauge) -> Mill:
    g.seen = p.base
    return Mill(p, 0.0)


def start_run(p: Prices, k: int) -> None:
    m = Mill(p, 0.0)
    m.run(k)


def open_press(rows: ConstList[Array1D[np.float64]]) -> Press:
    return Press(rows, 0.0)


def press_and_quote(rows: ConstList[Array1D[np.float64]]) -> tuple[Press, float]:
    return Press(rows, 0.0), rows[0][0]


def press_with_row(rows: ConstList[Array1D[np.float64]]) -> tuple[Press, Array1D[np.float64]]:
    return Press(rows, 0.0), rows[0]


def press_into(rows: ConstList[Array1D[np.float64]], g: Gauge) -> Press:
    g.seen = rows[0]
    return Press(rows, 0.0)


def start_press(rows: ConstList[Array1D[np.float64]], k: int) -> None:
    m = Press(rows, 0.0)
    m.run(k)


def factory_read(x: int) -> float:
    p = Prices(np.zeros(3), 2.0)
    m = open_mill(p)
    m.run(x)
    {flush}v = p.base[0]
    sync_worlds()
    return v


def quoted_beside(x: int) -> float:
    p = Prices(np.zeros(3), 2.0)
    k = Kiln(p.base)
    k.fire(x)
    {flush}m, q = open_and_quote(p)
    sync_worlds()
    return q


def base_handed_back(x: int) -> float:
    p = Prices(np.zeros(3), 2.0)
    k = Kiln(p.base)
    k.fire(x)
    m, b = open_with_base(p)
    {flush}v = b[0]
    sync_worlds()
    return v


def base_stored(x: int) -> float:
    p = Prices(np.zeros(3), 2.0)
    g = Gauge(np.ones(3))
    k = Kiln(p.base)
    k.fire(x)
    m = open_into(p, g)
    {flush}v = g.seen[0]
    sync_worlds()
    return v


def run_left_pending(x: int) -> float:
    p = Prices(np.zeros(3), 2.0)
    start_run(p, x)
    {flush}v = p.base[0]
    sync_worlds()
    return v


def press_factory_read(x: int) -> float:
    a = np.zeros(3)
    m = open_press([a])
    m.run(x)
    {flush}v = a[0]
    sync_worlds()
    return v


def press_quoted_beside(x: int) -> float:
    a = np.zeros(3)
    k = Kiln(a)
    k.fire(x)
    {flush}m, q = press_and_quote([a])
    sync_worlds()
    return q


def press_row_handed_back(x: int) -> float:
    a = np.zeros(3)
    k = Kiln(a)
    k.fire(x)
    m, b = press_with_row([a])
    {flush}v = b[0]
    sync_worlds()
    return v


def press_row_stored(x: int) -> float:
    a = np.zeros(3)
    g = Gauge(np.ones(3))
    k = Kiln(a)
    k.fire(x)
    m = press_into([a], g)
    {flush}v = g.seen[0]
    sync_worlds()
    return v


def press_left_pending(x: int) -> float:
    a = np.zeros(3)
    start_press([a], x)
    {flush}v = a[0]
    sync_worlds()
    return v
"""


def shells(flush=""):
    return SHELLS.replace("{flush}", flush)


def array_joined_by(helper, line):
    """What a refusal says of an array that a helper's call made the same
    as the one a pending call shares: the call that did."""
    return (r"An array of float64 \(rank 1\), which may be the same object as another since the "
            rf"call of '{helper}' \(line {line}\), is read here while .* may not have run yet")


# The root, the line of the look, and what the refusal says.
SHELL_ROUTES = [
    ("factory_read", 5, ARRAY_READ),
    ("quoted_beside", 5, helper_reads("open_and_quote")),
    ("base_handed_back", 6, array_joined_by("open_with_base", 5)),
    ("base_stored", 7, array_joined_by("open_into", 6)),
    ("run_left_pending", 4, ARRAY_READ),
    ("press_factory_read", 5, ARRAY_READ),
    ("press_quoted_beside", 5, helper_reads("press_and_quote")),
    ("press_row_handed_back", 6, array_joined_by("press_with_row", 5)),
    ("press_row_stored", 7, array_joined_by("press_into", 6)),
    ("press_left_pending", 4, ARRAY_READ),
]


@pytest.mark.parametrize("name, line, reason", SHELL_ROUTES, ids=[row[0] for row in SHELL_ROUTES])
def test_a_look_through_a_shell_that_a_helper_made_cross_is_refused(models, name, line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(shells(), roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


@pytest.mark.parametrize("name", [row[0] for row in SHELL_ROUTES])
@pytest.mark.parametrize("x", [0, 3])
def test_the_same_look_after_the_flush_agrees(models, name, x):
    models.load(shells("sync_worlds()\n    "), roots=(name,)).check(name, x)


# ---- A world object below a chain of holders ----------------------------------------------

def holders(depth, relayed=False):
    """Holders `H0` ... `H{depth - 1}`, each holding the next, the last a
    Tank: the Tank is `depth` classes below a helper's `H0` parameter. The
    caller keeps the Tank under a name of its own, calls it, and then has a
    helper read the Tank through the chain (`level_below`), or hand it back
    (`tank_below`), before or after the flush. `relayed`: each level's
    helper hands the next holder on to the next level's, so that the chain
    is as deep in the summaries as in the classes, while each helper's code
    stays one line."""
    path = "h" + ".inner" * (depth - 1) + ".tank"
    if relayed:
        path = "relay_1(h.inner)" if depth > 1 else "h.tank"
    classes = "".join(f"\n\n@dataclass\nclass H{level}:\n    inner: H{level + 1}\n    n: int\n"
                      for level in range(depth - 1))
    chain = "".join(f"H{level}(" for level in range(depth)) + "t, 1)" + ", 1)" * (depth - 1)
    relays = "".join(f"\n\ndef relay_{level}(h: H{level}) -> Tank:\n"
                     f"    return {'h.tank' if level == depth - 1 else f'relay_{level + 1}(h.inner)'}\n"
                     for level in range(1, depth))
    return f"""
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Tank:
    level: float

    def fill(self, k: float) -> float:
        self.level += k
        return self.level


@dataclass
class H{depth - 1}:
    tank: Tank
    n: int
{classes}

def level_below(h: H0) -> float:
    return {path}.level


def tank_below(h: H0) -> Tank:
    return {path}
{relays if relayed else ""}

def read_below(x: int) -> float:
    t = Tank(1.0)
    h = {chain}
    t.fill(float(x))
    {{flush}}v = level_below(h)
    sync_worlds()
    return v


def handed_back_from_below(x: int) -> float:
    t = Tank(1.0)
    h = {chain}
    t.fill(float(x))
    u = tank_below(h)
    {{flush}}v = u.level
    sync_worlds()
    return v
"""


# The root, the line of the look, and what the refusal says.
BELOW = [
    ("read_below", 5, helper_reads("level_below")),
    ("handed_back_from_below", 6, r"is read here .* may not have run yet"),
]


@pytest.mark.parametrize("depth, relayed, name, line, reason",
                         [(depth, relayed, *row) for depth, relayed in
                          [(8, False), (9, False), (12, True)] for row in BELOW]
                         + [(80, True, *BELOW[0])])
def test_a_world_object_deep_below_a_helpers_parameter_is_refused(models, depth, relayed, name,
                                                                  line, reason):
    with pytest.raises(ValueError) as caught:
        models.load(holders(depth, relayed).replace("{flush}", ""), roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


@pytest.mark.parametrize("depth, relayed, name", [
    (8, False, "read_below"), (9, False, "read_below"), (12, True, "read_below"),
    (80, True, "read_below"), (8, False, "handed_back_from_below"),
    (9, False, "handed_back_from_below"), (12, True, "handed_back_from_below")])
def test_a_world_object_deep_below_read_after_the_flush_agrees(models, depth, relayed, name):
    source = holders(depth, relayed).replace("{flush}", "sync_worlds()\n    ")
    models.load(source, roots=(name,)).check(name, 3)


@pytest.mark.parametrize("depth", [80, 150])
@pytest.mark.parametrize("x", [0, 3])
def test_a_chain_that_one_line_helpers_hand_on_level_by_level_stays_apart(models, depth, x):
    # Each one-line helper's summary keeps apart all that the next one's
    # kept apart: handing the Tank back reads the holders above it, which no
    # pending call holds.
    source = holders(depth, relayed=True).replace("{flush}", "sync_worlds()\n    ")
    models.load(source, roots=("handed_back_from_below",)).check("handed_back_from_below", x)


# ---- An estate of regions of farms of barns of pens ---------------------------------------

# Lists between the levels put the pens as deep below a helper's estate
# parameter as a chain of eight holders does. One pen fed, or every pen fed
# by one helper's nested loops; then the report, before the flush (refused
# where the report is called: plain Python's report sees the fed pens) or
# after it.
ESTATE = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Pen:
    weight: float

    def feed(self, kg: float) -> float:
        self.weight += kg
        return self.weight


@dataclass
class Barn:
    pens: list[Pen]


@dataclass
class Farm:
    barns: list[Barn]


@dataclass
class Region:
    farms: list[Farm]


@dataclass
class Estate:
    regions: list[Region]


def new_estate(w: float) -> Estate:
    return Estate([Region([Farm([Barn([Pen(w), Pen(w)])])])])


def report(e: Estate) -> float:
    total = 0.0
    for r in e.regions:
        for f in r.farms:
            for b in f.barns:
                for p in b.pens:
                    total += p.weight
    return total


def feed_all(e: Estate, kg: float) -> None:
    for r in e.regions:
        for f in r.farms:
            for b in f.barns:
                for p in b.pens:
                    p.feed(kg)


def one_pen(x: int) -> float:
    e = new_estate(4.0)
    e.regions[0].farms[0].barns[0].pens[0].feed(4.0 * x)
    {flush}t = report(e)
    sync_worlds()
    return t


def every_pen(x: int) -> float:
    e = new_estate(4.0)
    feed_all(e, 4.0 * x)
    {flush}t = report(e)
    sync_worlds()
    return t
"""


@pytest.mark.parametrize("name", ["one_pen", "every_pen"])
def test_an_estates_report_before_the_flush_is_refused_where_it_is_called(models, name):
    with pytest.raises(ValueError) as caught:
        models.load(ESTATE.replace("{flush}", ""), roots=(name,))
    assert_refused_at(caught.value, name, 4, helper_reads("report"))


@pytest.mark.parametrize("name", ["one_pen", "every_pen"])
@pytest.mark.parametrize("x", [0, 4])
def test_an_estates_report_after_the_flush_agrees(models, name, x):
    # At x = 4 plain Python's report of one fed pen is 24.0; a report of the
    # pens before the calls ran would give 8.0.
    model = models.load(ESTATE.replace("{flush}", "sync_worlds()\n    "), roots=(name,))
    assert model.check(name, x) == {("one_pen", 0): 8.0, ("one_pen", 4): 24.0,
                                    ("every_pen", 0): 8.0, ("every_pen", 4): 40.0}[name, x]


# ---- A touch made while the helper's own call is pending ----------------------------------

# Each helper keeps one bin, or several in turn, and counts the list it is
# given while a bin's call may be pending; a caller passes the list of the
# bin whose call is pending at some count, of another bin, or a fresh list.
BINS = """
from dataclasses import dataclass

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Bin:
    kept: list[int]

    def keep(self, k: int) -> None:
        self.kept.append(k)

    def mark(self, k: int) -> None:
        self.kept[0] = k


@dataclass
class Holder:
    b: Bin


def count_after_keep(b: Bin, l: list[int]) -> int:
    b.keep(1)
    n = len(l)
    sync_worlds()
    return n


def count_twice(a: Bin, b: Bin, l: list[int]) -> int:
    a.keep(1)
    n = len(l)
    sync_worlds()
    b.keep(1)
    m = len(l)
    sync_worlds()
    return n + m


def count_both(a: Bin, b: Bin, l: list[int]) -> int:
    return count_after_keep(a, l) + count_after_keep(b, l)


def count_held(g: Holder, h: Holder, l: list[int]) -> int:
    g.b.keep(1)
    n = len(l)
    sync_worlds()
    h.b.keep(1)
    m = len(l)
    sync_worlds()
    return n + m


def count_after_both(a: Bin, b: Bin, l: list[int]) -> int:
    a.keep(1)
    b.keep(1)
    n = len(l)
    sync_worlds()
    return n


def count_three(a: Bin, b: Bin, c: Bin, l: list[int]) -> int:
    a.keep(1)
    n = len(l)
    sync_worlds()
    b.keep(1)
    m = len(l)
    sync_worlds()
    c.keep(1)
    o = len(l)
    sync_worlds()
    return n + m + o


def count_in_elif(b: Bin, l: list[int], k: int) -> int:
    b.keep(1)
    n = 0
    if k > 5:
        n = 1
    elif len(l) > 1:
        n = 2
    sync_worlds()
    return n


def count_in_while(b: Bin, l: list[int]) -> int:
    n = 0
    while n < len(l):
        b.mark(n)
        n += 1
    sync_worlds()
    return n + l[0]


def kept_counted(x: int) -> int:
    b = Bin(clone([x]))
    n = count_after_keep(b, b.kept)
    return n + len(b.kept)


def other_list_counted(x: int) -> int:
    b = Bin(clone([x]))
    n = count_after_keep(b, [x, x])
    return n + len(b.kept)


def other_bins_list_counted(x: int) -> int:
    b = Bin(clone([x]))
    c = Bin(clone([x, x]))
    n = count_after_keep(b, c.kept)
    return n + len(b.kept) + len(c.kept)


def elif_counted(x: int) -> int:
    b = Bin(clone([x]))
    return count_in_elif(b, b.kept, x)


def while_counted(x: int) -> int:
    b = Bin(clone([x, x]))
    return count_in_while(b, b.kept)


def second_bin(x: int) -> int:
    a = Bin(clone([x]))
    b = Bin(clone([1, 2]))
    return count_twice(a, b, {list})


def wrapped_second_bin(x: int) -> int:
    a = Bin(clone([x]))
    b = Bin(clone([1, 2]))
    return count_both(a, b, {list})


def both_kept(x: int) -> int:
    a = Bin(clone([x]))
    b = Bin(clone([1, 2]))
    return count_after_both(a, b, {list})


def second_holder(x: int) -> int:
    g = Holder(Bin(clone([x])))
    h = Holder(Bin(clone([1, 2])))
    return count_held(g, h, {list_held})


def same_bin_twice(x: int) -> int:
    a = Bin(clone([x]))
    b = Bin(clone([1, 2]))
    return count_three(a, b, b, {list})


def alias_of_a_bin(x: int) -> int:
    a = Bin(clone([x]))
    b = Bin(clone([1, 2]))
    c = b
    return count_three(a, a, c, {list})
"""


def bins(list_of_b="b.kept"):
    return BINS.replace("{list}", list_of_b).replace(
        "{list_held}", list_of_b.replace("b.", "h.b.", 1))


def test_a_helper_that_touches_what_its_own_pending_call_holds_is_refused_at_the_call(models):
    # `l` is `b.kept`: plain Python counts the element that `keep` appended.
    with pytest.raises(ValueError) as caught:
        models.load(bins(), roots=("kept_counted",))
    assert_refused_at(caught.value, "kept_counted", 3, helper_reads("count_after_keep"))


def while_pending(helper, line, keep_line, through=None):
    """What a refusal says of `helper`'s count of its list at `line` while
    the bin's call at `keep_line` may be pending."""
    made = (rf"\(line {keep_line}\)" if through is None
            else rf"\(made by '{through}', called on line {keep_line}\)")
    return (rf"The call of '{helper}' here reads, through its argument 'l', a value that a "
            rf"@separate_world_class object \('Bin'\) holds \(line {line} of "
            rf"'{through or helper}'\) while a call of a method of 'Bin' that '{helper}' makes "
            rf"{made} may not have run yet")


# The root, the line of the call, and what the refusal says: every pending
# call's hold is kept, a later one's too, through a wrapper and a holder, and
# where one bin is passed twice or under two names; of two calls pending at
# once, the one that holds the list is named.
LATER_HOLDS = [
    ("second_bin", 4, while_pending("count_twice", 6, 5)),
    ("both_kept", 4, while_pending("count_after_both", 4, 3)),
    ("wrapped_second_bin", 4, while_pending("count_both", 3, 2, through="count_after_keep")),
    ("second_holder", 4, while_pending("count_held", 6, 5)),
    ("same_bin_twice", 4, while_pending("count_three", 6, 5)),
    ("alias_of_a_bin", 5, while_pending("count_three", 9, 8)),
]


@pytest.mark.parametrize("name, line, reason", LATER_HOLDS, ids=[row[0] for row in LATER_HOLDS])
def test_a_later_pending_calls_hold_of_the_list_a_helper_counts_is_refused(models, name, line,
                                                                          reason):
    with pytest.raises(ValueError) as caught:
        models.load(bins(), roots=(name,))
    assert_refused_at(caught.value, name, line, reason)


@pytest.mark.parametrize("name", [*(row[0] for row in LATER_HOLDS), "elif_counted",
                                  "while_counted"])
def test_the_note_on_a_helpers_read_while_its_call_pends_works_as_written(models, name):
    # The flush goes where the read stands, which may be a helper's helper;
    # a helper that reads again while a later call pends is refused again,
    # at that read, and followed again. It goes before the statement that
    # holds the read (the `if` of an `elif` test), and after the body of a
    # loop whose head reads, which each later round passes before the head.
    source = bins()
    for _ in range(3):
        try:
            model = models.load(source, roots=(name,))
            break
        except ValueError as error:
            note = next(n for n in error.__notes__ if n.startswith("Call sync_worlds() "))
            source = with_sync_where_the_note_says(source, note)
    else:
        pytest.fail(f"still refused after three notes followed:\n{source}")
    for x in (0, 3):
        model.check(name, x)


@pytest.mark.parametrize("name", ["other_list_counted", "other_bins_list_counted",
                                  *(row[0] for row in LATER_HOLDS)])
@pytest.mark.parametrize("x", [0, 3])
def test_the_same_helper_given_a_list_its_call_does_not_hold_agrees(models, name, x):
    # Another bin's list, or a fresh one, is no part of what the helper's
    # own calls hold.
    source = BINS if name.endswith("counted") else bins("[x, 4]")
    models.load(source, roots=(name,)).check(name, x)


# Three lots of slots, each slot holding a bin: a helper that counts every
# lot passes its budget, past which the slots of the three lots are one, and
# counts the list it is given while a bin of each lot is kept in turn.
def lots(slots):
    classes = "".join(f"\n\n@dataclass\nclass Slot{i}:\n    bin: Bin\n    n: int\n"
                      for i in range(slots))
    return f"""
from dataclasses import dataclass

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Bin:
    kept: list[int]

    def keep(self, k: int) -> None:
        self.kept.append(k)
{classes}

@dataclass
class Lot:
{"".join(f"    s{i}: Slot{i}\n" for i in range(slots))}

def make_lot(x: int) -> Lot:
    return Lot({", ".join(f"Slot{i}(Bin(clone([x, {i}])), {i})" for i in range(slots))})


def size_of(t: Lot) -> int:
    return {" + ".join(f"len(t.s{i}.bin.kept)" for i in range(slots))}


def count_lots(a: Lot, b: Lot, c: Lot, l: list[int]) -> int:
    s = size_of(a) + size_of(b) + size_of(c)
    a.s0.bin.keep(1)
    n = len(l)
    sync_worlds()
    b.s0.bin.keep(1)
    m = len(l)
    sync_worlds()
    c.s0.bin.keep(1)
    o = len(l)
    sync_worlds()
    return s + n + m + o


def spare_list(x: int) -> int:
    a = make_lot(x)
    b = make_lot(x + 1)
    c = make_lot(x + 2)
    spare = [x, 1]
    return count_lots(a, b, c, spare)


def third_lots_list(x: int) -> int:
    a = make_lot(x)
    b = make_lot(x + 1)
    c = make_lot(x + 2)
    return count_lots(a, b, c, c.s0.bin.kept)


def same_lot_twice(x: int) -> int:
    a = make_lot(x)
    b = make_lot(x + 1)
    return count_lots(a, b, b, b.s0.bin.kept)
"""


@pytest.mark.parametrize("slots", [4, 20])
@pytest.mark.parametrize("name, line", [("third_lots_list", 5), ("same_lot_twice", 4)])
def test_a_later_lots_hold_of_the_list_is_refused_past_the_budget(models, slots, name, line):
    with pytest.raises(ValueError) as caught:
        models.load(lots(slots), roots=(name,))
    assert_refused_at(caught.value, name, line, helper_reads("count_lots"))


@pytest.mark.parametrize("slots", [4, 20])
@pytest.mark.parametrize("x", [0, 3])
def test_a_spare_list_beside_lots_past_the_budget_agrees(models, slots, x):
    # The list parameter stays apart from the bins' lists that the summary
    # makes one.
    models.load(lots(slots), roots=("spare_list",)).check("spare_list", x)


# ---- The reason a refusal gives, through a helper as at the user's own line ----------------

# Plants in lists of regions, a read of one region's plant while another's
# call may be pending, at the user's line and through a helper; hubs that a
# helper makes one by a store, and a read of the second while the first's
# call may be pending.
REASONS = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Plant:
    v: float

    def add(self, k: float) -> float:
        self.v += k
        return self.v


@dataclass
class Region:
    plants: list[Plant]


@separate_world_class
@dataclass
class Hub:
    stored: float

    def ship(self, k: float) -> float:
        self.stored += k
        return self.stored


@dataclass
class Route:
    hub: Hub


def half(r: Region) -> float:
    return r.plants[0].v / 2.0


def through_a_helper(x: int) -> float:
    regions = [Region([Plant(1.0)]), Region([Plant(2.0)])]
    regions[1].plants[0].add(float(x))
    {flush}h = half(regions[0])
    sync_worlds()
    return h


def direct(x: int) -> float:
    regions = [Region([Plant(1.0)]), Region([Plant(2.0)])]
    regions[1].plants[0].add(float(x))
    {flush}h = regions[0].plants[0].v / 2.0
    sync_worlds()
    return h


def link(r1: Route, r2: Route) -> None:
    r2.hub = r1.hub


def linked(x: int) -> float:
    r1 = Route(Hub(1.0))
    r2 = Route(Hub(2.0))
    link(r1, r2)
    r1.hub.ship(float(x))
    {flush}v = r2.hub.stored
    sync_worlds()
    return v


def linked_here(x: int) -> float:
    r1 = Route(Hub(1.0))
    r2 = Route(Hub(2.0))
    r2.hub = r1.hub
    r1.hub.ship(float(x))
    {flush}v = r2.hub.stored
    sync_worlds()
    return v
"""

# The root and the first line of its refusal, exactly: a read through a
# helper gives the reason that the same read at the user's line gives, and a
# helper that makes two objects one is named as the call that did.
REASON_WORDS = [
    ("direct", "Field 'v' of a @separate_world_class object ('Plant'), an element of the list at "
               "line 2, whose elements this compile does not tell apart, is read here while a "
               "call of a method of 'Plant' (line 3) may not have run yet: world calls run at "
               "sync_worlds(), and this can be reached from that call without passing "
               "sync_worlds()."),
    ("through_a_helper", "The call of 'half' here reads field 'v' of a @separate_world_class "
                         "object ('Plant') (line 2 of 'half'), an element of the list at line "
                         "2, whose elements this compile does not tell apart, while a call of a "
                         "method of 'Plant' (line 3) may not have run yet: world calls run at "
                         "sync_worlds(), and this call can be reached from that call without "
                         "passing sync_worlds()."),
    ("linked_here", "Field 'stored' of a @separate_world_class object ('Hub') is read here while a "
                    "call of a method of 'Hub' (line 5) may not have run yet: world calls run at "
                    "sync_worlds(), and this can be reached from that call without passing "
                    "sync_worlds()."),
    ("linked", "Field 'stored' of a @separate_world_class object ('Hub'), which may be the same "
               "object as another since the call of 'link' (line 4), is read here while a call of "
               "a method of 'Hub' (line 5) may not have run yet: world calls run at "
               "sync_worlds(), and this can be reached from that call without passing "
               "sync_worlds()."),
]


@pytest.mark.parametrize("name, message", REASON_WORDS, ids=[row[0] for row in REASON_WORDS])
def test_a_refusal_gives_its_reason_through_a_helper_and_names_the_call_that_linked(models, name,
                                                                                    message):
    with pytest.raises(ValueError) as caught:
        models.load(REASONS.replace("{flush}", ""), roots=(name,))
    assert message_of(caught.value) == message


@pytest.mark.parametrize("name", [row[0] for row in REASON_WORDS])
def test_the_same_reads_after_the_flush_agree(models, name):
    models.load(REASONS.replace("{flush}", "sync_worlds()\n    "), roots=(name,)).check(name, 3)


# ---- The call that holds what is read ------------------------------------------------------

# A loop dispatches each plant of a list, then the spare plant is dispatched:
# what the spare holds is held by its own call, not by the loop's.
SPARE = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Plant:
    v: float

    def add(self, k: float) -> float:
        self.v += k
        return self.v


@dataclass
class Estate:
    plants: list[Plant]
    spare: Plant


def run_all(e: Estate) -> None:
    for p in e.plants:
        p.add(1.0)


def spare_read(x: int) -> float:
    e = Estate([Plant(1.0), Plant(2.0)], Plant(float(x)))
    for p in e.plants:
        p.add(1.0)
    {spare}t = e.spare.v
    sync_worlds()
    return t


def spare_read_after_a_helper(x: int) -> float:
    e = Estate([Plant(1.0), Plant(2.0)], Plant(float(x)))
    run_all(e)
    {spare}t = e.spare.v
    sync_worlds()
    return t
"""


@pytest.mark.parametrize("name, line, holder", [("spare_read", 6, 5),
                                                ("spare_read_after_a_helper", 5, 4)])
def test_a_refusal_names_the_call_that_holds_what_is_read(models, name, line, holder):
    with pytest.raises(ValueError) as caught:
        models.load(SPARE.replace("{spare}", "e.spare.add(1.0)\n    "), roots=(name,))
    assert_refused_at(caught.value, name, line,
                      rf"Field 'v' of a @separate_world_class object \('Plant'\) is read here "
                      rf"while a call of a method of 'Plant' \(line {holder}\) may not have run "
                      r"yet")


@pytest.mark.parametrize("name", ["spare_read", "spare_read_after_a_helper"])
@pytest.mark.parametrize("x", [0, 3])
def test_the_spare_that_no_call_holds_is_read_and_agrees(models, name, x):
    models.load(SPARE.replace("{spare}", ""), roots=(name,)).check(name, x)


# ---- A fused clone of a const class into a world call --------------------------------------

CLONES = """
from dataclasses import dataclass

from tarnivex.modelling import clone, const_dataclass, separate_world_class, sync_worlds


@const_dataclass
class Params:
    cap: int
    cost: float


@const_dataclass
class Plan:
    params: Params
    days: int


@separate_world_class
@dataclass
class Depot:
    stock: int

    def take_params(self, p: Params, k: int) -> int:
        return p.cap + k

    def take_plan(self, plan: Plan) -> int:
        return plan.params.cap * plan.days + self.stock


def literal(x: int) -> int:
    d = Depot(3)
    r = d.take_params(clone(Params(x, 1.5)), 1)
    sync_worlds()
    return r


def local(x: int) -> int:
    p = Params(x, 1.5)
    d = Depot(3)
    r = d.take_params(clone(p), 1)
    sync_worlds()
    return r


def nested(x: int) -> int:
    d = Depot(3)
    r = d.take_plan(clone(Plan(Params(x, 0.5), 2)))
    sync_worlds()
    return r


def beside_an_unfused_call(x: int) -> int:
    p = Params(x, 1.5)
    d = Depot(3)
    a = d.take_params(p, 2)
    b = d.take_params(clone(p), 1)
    sync_worlds()
    return a + b
"""


@pytest.mark.parametrize("name", ["literal", "local", "nested", "beside_an_unfused_call"])
def test_a_fused_clone_of_a_const_class_into_a_world_call_agrees(models, name):
    # In a child of its own: a crash of the compile, which these programs
    # have caused, fails this row alone.
    in_a_child(lambda: models.load(CLONES, roots=(name,)).check(name, 3))


# ---- Holders that fan out, handed from helper to helper ------------------------------------

def test_holders_that_fan_out_four_ways_eight_levels_deep_compile(models):
    # The program of the benchmark's fan-out axis (bench/axes.py) at eight
    # levels: 120 lines, whose holders reach 4 ** 7 objects of the last
    # class. A summary sized by the code compiles it at once; one that gives
    # every field a subtree of its own takes about a minute.
    models.load(axis_source("fan-out", 8), roots=("root",))

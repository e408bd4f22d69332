"""Reference runs of recursion over holders of world objects in shapes that
settle slowly: ladders of helpers, each calling the one after it on fresh
yards and the one before it on its own, one turning the yards round, so that
what a helper reads travels one helper a call against the calls' order.

Every ladder compiles and agrees with plain Python on the strict engine
after a flush, and is refused at the caller's line where a yard that a world
call holds may be read before it runs. A recursive cycle's own answers are
bounded in sweeps; past the bound every member takes one coarse answer,
which settles at once and refuses all that the members' own answers would:
the rows set a small bound to reach it."""

import re

import pytest

from support.messages import assert_refused_at, message_of
from tarnivex.interpreter.expressions.world_boundary import _most_cycle_sweeps


def ladder(members, yards, shape="one class", flush=True):
    """`members` helpers `m0`, `m1`, ... over `yards` yards, each holding a
    world object: `m0` reads its first yard and calls `m{last}` on its yards
    turned by one (`m{members // 2}` for the shape "other back edge"); each
    other `m_i` calls `m_{i-1}` on its own yards; each but the last calls
    `m_{i+1}` on fresh yards. `root` dispatches the yard it passes last, then
    (with `flush`) flushes. Shapes: "one class"; "two classes", a yard of two
    world objects of two classes, the middle helper reading the second;
    "lists", each yard a list of one."""
    lists = shape == "lists"
    yard_type = "list[Yard]" if lists else "Yard"
    first = "[0]" if lists else ""
    parameters = ", ".join(f"y{j}: {yard_type}" for j in range(yards))
    fresh = ", ".join("fresh()" for _ in range(yards))
    own = ", ".join(f"y{j}" for j in range(yards))
    turned = ", ".join(f"y{(j + 1) % yards}" for j in range(yards))
    round_to = members // 2 if shape == "other back edge" else members - 1
    second = shape == "two classes"
    source = f"""
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class W:
    v: float

    def run(self, k: float) -> float:
        self.v += k
        return self.v


@separate_world_class
@dataclass
class U:
    v: float

    def run(self, k: float) -> float:
        self.v -= k
        return self.v


@dataclass
class Yard:
    w: W
    u: U


def fresh() -> {yard_type}:
    return {"[" if lists else ""}Yard(W(1.0), U(2.0)){"]" if lists else ""}
"""
    for member in range(members):
        body = ["if d <= 0:", "    return 0.0", "r = 0.0"]
        if member == 0:
            body.append(f"r += y0{first}.w.v")
        if second and member == members // 2:
            body.append(f"r += y0{first}.u.v")
        if member + 1 < members:
            body.append(f"r += m{member + 1}({fresh}, d - 1)")
        if member == 0:
            body.append(f"r += m{round_to}({turned}, d - 1)")
        else:
            body.append(f"r += m{member - 1}({own}, d - 1)")
        body.append("return r")
        source += f"\n\ndef m{member}({parameters}, d: int) -> float:\n"
        source += "".join(f"    {line}\n" for line in body)
    dispatched = "u" if second else "w"
    passed = ", ".join(["fresh()"] * (yards - 1) + ["a"])
    source += f"""

def root(x: int) -> float:
    a = fresh()
    a{first}.{dispatched}.run(1.0)
    {"sync_worlds()" if flush else "pass"}
    return m0({passed}, x)
"""
    return source


SHAPES = ["one class", "two classes", "lists", "other back edge"]
SIZES = [(4, 2), (23, 7), (60, 20)]


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("members, yards", SIZES)
def test_a_ladder_settles_in_few_sweeps_and_agrees(models, shape, members, yards):
    model = models.load(ladder(members, yards, shape), roots=("root",))
    model.check("root", 3)
    # An answer crosses the ladder in two sweeps; a member's places are made
    # one by type after eight growths or sixteen sweeps, after which little
    # is left to grow.
    assert _most_cycle_sweeps(model.program._function_registry) <= 24


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("members, yards", SIZES[:2])
def test_a_ladder_that_may_read_a_dispatched_yard_is_refused(models, shape, members, yards):
    # The yard passed last is turned to the front after as many laps as
    # there are yards: the recursion may read it while its call pends.
    with pytest.raises(ValueError) as caught:
        models.load(ladder(members, yards, shape, flush=False), roots=("root",))
    assert_refused_at(caught.value, "root", 5, r"^.*: The call of 'm0' here reads field 'v'")


# Past the bound, each member's answer is the cycle's one coarse answer: the
# same verdicts where it can tell, and every program that it compiles agrees.
@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("limit", [1, 2])
def test_past_the_bound_a_ladder_takes_the_coarse_answer_and_agrees(models, shape, limit):
    model = models.load(ladder(23, 7, shape), roots=("root",), sweep_limit=limit)
    model.check("root", 3)
    # The bound's sweeps, then one over the coarse answer that adds nothing.
    assert _most_cycle_sweeps(model.program._function_registry) == limit + 1


@pytest.mark.parametrize("shape", SHAPES)
def test_past_the_bound_a_read_while_pending_is_refused_and_says_why(models, shape):
    with pytest.raises(ValueError) as caught:
        models.load(ladder(23, 7, shape, flush=False), roots=("root",), sweep_limit=1)
    assert_refused_at(caught.value, "root", 5, r"^.*: The call of 'm0' here reads field 'v'")
    assert ("which its summary does not tell apart from any other value that the recursion of "
            "'m0' reaches, as a recursion that does not settle within its bound of sweeps is "
            "summarised as a whole, while a call of a method of") in message_of(caught.value)


# A helper that ties two nodes into each other and copies one: the copy
# reads both, though each holds the other and neither is outermost.
TIED = """
from dataclasses import dataclass

from tarnivex.modelling import clone, separate_world_class, sync_worlds


@separate_world_class
@dataclass
class W:
    v: float

    def run(self, k: float) -> float:
        self.v += k
        return self.v


@dataclass
class Node:
    w: W
    other: "Node | None"


def tie_and_copy(a: Node, b: Node) -> Node:
    a.other = b
    b.other = a
    return clone(a)


def root(x: float) -> float:
    a = Node(W(x), None)
    b = Node(W(1.0), None)
    b.w.run(2.0)
    {flush}
    c = tie_and_copy(a, b)
    sync_worlds()
    if c.other is None:
        return 0.0
    return c.other.w.v
"""


def test_a_copy_of_values_that_hold_each_other_round_reads_both(models):
    with pytest.raises(ValueError) as caught:
        models.load(TIED.format(flush="pass"), roots=("root",))
    assert_refused_at(caught.value, "root", 6,
                      r"The call of 'tie_and_copy' here reads a @separate_world_class object "
                      r"\('W'\) that an object of class 'Node' holds \(line 4 of 'tie_and_copy'\)")


@pytest.mark.parametrize("x", [0.0, -2.5])
def test_the_same_copy_after_the_flush_agrees(models, x):
    models.load(TIED.format(flush="sync_worlds()"), roots=("root",)).check("root", x)


# Recursive helpers whose answers the coarse answer must keep: a part of a
# parameter handed back, a world call left pending on a parameter, and an
# identity test of the parameters.
HELPERS = """
from dataclasses import dataclass
from typing import Final
from tarnivex.modelling import separate_world_class, sync_worlds

@dataclass(eq=False)
class Tag:
    n: Final[int]


@separate_world_class
@dataclass
class W:
    v: float
    tag: Tag
    items: list[float]

    def run(self, k: float) -> float:
        self.v += k
        self.items.append(k)
        return self.v

@dataclass
class Yard:
    w: W


def pick(y: Yard, d: int) -> W:
    if d <= 0:
        return y.w
    return pick(y, d - 1)


def kick(y: Yard, d: int) -> None:
    if d <= 0:
        y.w.run(1.0)
        return
    kick(y, d - 1)


def same(t: Tag, u: Tag, d: int) -> bool:
    if d <= 0:
        return t is u
    return same(t, u, d - 1)


def crossed(t: Tag, u: Tag, d: int) -> bool:
    if d <= 0:
        w = W(0.0, t, [])
        return w.tag is u
    return crossed(t, u, d - 1)


def wait(d: int) -> int:
    if d <= 0:
        return 0
    if d == 5:
        sync_worlds()
    return wait(d - 1)


def count(l: list[float], d: int) -> int:
    if d <= 0:
        return len(l)
    return count(l, d - 1)


def run_then_count(w: W, l: list[float]) -> int:
    w.run(1.0)
    n = len(l)
    sync_worlds()
    return n


def poke(w: W, l: list[float], d: int) -> int:
    if d <= 0:
        return run_then_count(w, l)
    return poke(w, l, d - 1)


def prod(w: W, l: list[float], d: int) -> int:
    if d <= 0:
        w.run(1.0)
        n = len(l)
        sync_worlds()
        return n
    return prod(w, l, d - 1)


def picked(x: int) -> float:
    a = Yard(W(2.0, Tag(1), []))
    w = pick(a, x)
    a.w.run(1.0)
    {flush}
    return w.v


def kicked(x: int) -> float:
    a = Yard(W(2.0, Tag(1), []))
    kick(a, x)
    {flush}
    return a.w.v


def waited(x: int) -> float:
    a = Yard(W(2.0, Tag(1), []))
    a.w.run(1.0)
    wait(x)
    {flush}
    return a.w.v


def counted(x: int) -> int:
    a = W(2.0, Tag(1), [])
    l = a.items
    a.run(1.0)
    {flush}
    return count(l, x)


def poked(x: int) -> int:
    a = W(2.0, Tag(1), [])
    {flush}
    return poke(a, a.items, x)


def prodded(x: int) -> int:
    a = W(2.0, Tag(1), [])
    {flush}
    return prod(a, a.items, x)


def crossed_once(x: int) -> bool:
    t = Tag(x)
    {flush}
    return crossed(t, t, x)


def crossed_apart(x: int) -> bool:
    t = Tag(x)
    {flush}
    return crossed(t, Tag(x), x)


def same_tag(x: int) -> bool:
    t = Tag(x)
    a = W(0.0, t, [])
    {flush}
    return same(a.tag, t, x)
"""


# Each root is refused at its line; past the bound, where the coarse answer
# makes one of a helper's own reads unsafe, at the helper's line, saying so.
@pytest.mark.parametrize("limit", [None, 1])
@pytest.mark.parametrize("root, line", [("picked", 6), ("kicked", 5), ("same_tag", 5),
                                        ("waited", 6), ("counted", 6), ("poked", 4),
                                        ("prodded", 4), ("crossed_once", 4)])
def test_past_the_bound_what_a_recursive_helper_relates_holds_or_tests_is_refused(
        models, limit, root, line):
    with pytest.raises(ValueError) as caught:
        models.load(HELPERS.replace("{flush}", "pass"), roots=(root,), sweep_limit=limit)
    heading = str(caught.value).splitlines()[0]
    if f"In function '{root}' (" not in heading:
        assert limit is not None and "does not settle within its bound of sweeps" in heading
    else:
        assert f"), line {line}: " in heading, heading


@pytest.mark.parametrize("limit", [None, 1])
@pytest.mark.parametrize("root", ["picked", "kicked", "waited", "counted"])
def test_past_the_bound_the_same_helpers_after_the_flush_agree(models, limit, root):
    model = models.load(HELPERS.replace("{flush}", "sync_worlds()"), roots=(root,),
                        sweep_limit=limit)
    for x in (0, 2):
        model.check(root, x)


def test_a_test_between_values_made_apart_compiles_and_past_the_bound_is_refused_as_coarse(
        models):
    # The coarse answer makes every value that the recursion reaches one
    # class, so both sides of its test may be one value: refused, and the
    # words say why.
    source = HELPERS.replace("{flush}", "pass")
    model = models.load(source, roots=("crossed_apart",))
    for x in (0, 2):
        model.check("crossed_apart", x)
    with pytest.raises(ValueError) as caught:
        models.load(source, roots=("crossed_apart",), sweep_limit=1)
    assert message_of(caught.value).endswith(
        "The recursion of 'crossed' does not settle within its bound of sweeps, so its summary, "
        "taken as a whole, does not tell apart the values that it reaches.")


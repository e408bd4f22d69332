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

from support.messages import assert_refused_at, first_line, message_of
from tarnivex.interpreter.world_effects import _most_cycle_sweeps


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
    # An answer crosses a ladder of these shapes in two sweeps; a member's
    # places are made one by type after eight growths or sixteen sweeps,
    # after which little is left to grow. (A zigzag, whose reads travel up
    # and down the sweep order by turns, takes about a sweep per member.)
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


def pending_items(d: int) -> list[float]:
    if d <= 0:
        w = W(2.0, Tag(1), [])
        l = w.items
        w.run(1.0)
        return l
    return pending_items(d - 1)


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


def handed_over(x: int) -> int:
    l = pending_items(x)
    {flush}
    return len(l)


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


# Each root is refused at its line, for the fact that its helper's answer
# gives; past the bound, for the fact that the coarse answer keeps, where it
# makes one of a helper's own reads unsafe at the helper's line, saying so.
WHILE_PENDING = "may not have run yet"
COARSE = ("does not tell apart from any other value that the recursion of '{}' reaches, as a "
          "recursion that does not settle within its bound of sweeps is summarised as a whole")
COARSE_READ = ("reads a value that its summary, as a recursion that does not settle within its "
               "bound of sweeps is summarised as a whole, does not tell apart from what a "
               r"@separate_world_class object \('W'\) holds")
COARSE_TEST = ("The recursion of '{}' does not settle within its bound of sweeps, so its summary, "
               "taken as a whole, does not tell apart the values that it reaches.")
COPY_TESTED = (r"The call of 'same' here passes a value that may be a copy that a world boundary "
               r"made \(it is part of what a @separate_world_class object \('W'\) holds\) to an "
               r"identity test \('is', line 3 of 'same'\)")
CROSSED = (r"The call of 'crossed' here passes values to an identity test \('is', line 4 of "
           r"'crossed'\) that compares one of them, or what it holds, with a copy of the other")
# (root, sweep limit, the function and line of the refusal, what it says)
PAST_THE_BOUND = [
    ("picked", None, "picked", 6,
     r"^Field 'v' of a @separate_world_class object \('W'\), which may be the same object as "
     rf"another since the call of 'pick' \(line 3\), is read here .*{WHILE_PENDING}"),
    ("picked", 1, "picked", 6,
     r"^Field 'v' of a @separate_world_class object \('W'\), which the summary of the call of "
     rf"'pick' \(line 3\) {COARSE.format('pick')}, is read here"),
    ("kicked", None, "kicked", 5,
     r"^Field 'v' of a @separate_world_class object \('W'\) is read here while a call of a "
     r"method of 'W' \(made by 'kick', called on line 3\)"),
    # The yard's field that no method writes is read; the world object's,
    # which the coarse answer does not tell apart, is refused.
    ("kicked", 1, "kicked", 5,
     r"^Field 'v' of a @separate_world_class object \('W'\), which the summary of the call of "
     rf"'kick' \(line 3\) {COARSE.format('kick')}, is read here while a call of a method of 'W' "
     r"\(made by 'kick', called on line 3\)"),
    ("same_tag", None, "same_tag", 5, rf"^{COPY_TESTED}, .*plain Python finds one object\.$"),
    ("same_tag", 1, "same_tag", 5, rf"^{COPY_TESTED}, .* {re.escape(COARSE_TEST.format('same'))}$"),
    ("waited", None, "waited", 6,
     r"^Field 'v' of a @separate_world_class object \('W'\) is read here while a call of a "
     rf"method of 'W' \(line 3\) {WHILE_PENDING}"),
    ("waited", 1, "waited", 6,
     r"^Field 'v' of a @separate_world_class object \('W'\) is read here while a call of a "
     rf"method of 'W' \(line 3\) {WHILE_PENDING}"),
    ("counted", None, "counted", 6,
     r"^The call of 'count' here reads, through its argument 'l', a value that a "
     r"@separate_world_class object \('W'\) holds \(line 3 of 'count'\) while a call of a "
     r"method of 'W' \(line 4\)"),
    ("counted", 1, "counted", 6,
     rf"^The call of 'count' here {COARSE_READ} \(line 3 of 'count'\) while a call of a method "
     r"of 'W' \(line 4\)"),
    ("poked", None, "poked", 4,
     r"^The call of 'poke' here reads, through its argument 'l', a value that a "
     r"@separate_world_class object \('W'\) holds \(line 3 of 'run_then_count'\) while a call "
     r"of a method of 'W' that 'poke' makes \(made by 'run_then_count', called on line 3\)"),
    # Past the bound the recursion's own call may be pending while it passes
    # its parameters on, which the coarse answer does not tell apart.
    ("poked", 1, "poke", 4,
     rf"^The call of 'poke' here {COARSE_READ} \(line 3 of 'run_then_count'\) while a call of a "
     r"method of 'W' that 'poke' makes \(made by 'run_then_count', called on line 3\)"),
    ("prodded", None, "prodded", 4,
     r"^The call of 'prod' here reads, through its argument 'l', a value that a "
     r"@separate_world_class object \('W'\) holds \(line 4 of 'prod'\) while a call of a "
     r"method of 'W' that 'prod' makes \(line 3\)"),
    ("prodded", 1, "prod", 4,
     rf"^A list, which the summary of the call of 'prod' \(line 7\) {COARSE.format('prod')}, "
     r"among them what a @separate_world_class object \('W'\) holds, is read here while a call "
     r"of a method of 'W' \(line 3\)"),
    ("crossed_once", None, "crossed_once", 4, rf"^{CROSSED}.*plain Python finds one object\.$"),
    ("crossed_once", 1, "crossed", 5,
     rf"^{CROSSED}.* {re.escape(COARSE_TEST.format('crossed'))}$"),
    # What the helper hands back is part of the world object that its
    # pending call holds: the coarse answer keeps the class's world classes.
    ("handed_over", None, "handed_over", 4,
     r"^A list that a @separate_world_class object \('W'\) holds is read here while a call of a "
     r"method of 'W' \(made by 'pending_items', called on line 2\)"),
    ("handed_over", 1, "handed_over", 4,
     rf"^A list, which the summary of the call of 'pending_items' \(line 2\) "
     rf"{COARSE.format('pending_items')}, among them what a @separate_world_class object "
     r"\('W'\) holds, is read here while a call of a method of 'W' \(made by 'pending_items', "
     r"called on line 2\)"),
]


@pytest.mark.parametrize("root, limit, name, line, fact", PAST_THE_BOUND,
                         ids=[f"{row[0]}-{row[1] or 'settled'}" for row in PAST_THE_BOUND])
def test_past_the_bound_what_a_recursive_helper_relates_holds_or_tests_is_refused(
        models, root, limit, name, line, fact):
    with pytest.raises(ValueError) as caught:
        models.load(HELPERS.replace("{flush}", "pass"), roots=(root,), sweep_limit=limit)
    heading = first_line(caught.value)
    assert heading.startswith(f"In function '{name}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(fact, heading.partition(f"line {line}: ")[2]), heading


@pytest.mark.parametrize("limit", [None, 1])
@pytest.mark.parametrize("root", ["picked", "kicked", "waited", "counted", "handed_over"])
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


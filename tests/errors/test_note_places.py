"""Each note that gives code, written in each place a modeller writes it:
the cells of a table, note kinds by places. A cell's function is refused,
the note's code is pasted in where its lead sentence says (`paste`), and so
on for the refusals of the pasted code, until it compiles; then it runs both
ways, compiled and as plain Python, on inputs with ties, empty lists,
negative numbers, -0.0, NaN and inf, and the runs agree, or both fail with
exceptions that the notes name. Where a place keeps no code exact (a branch
of a conditional), the note gives words; a comprehension, which the
compiler refuses before the note's expression, gets loops that carry the
expression over to its own note, or words.
"""

import math
import textwrap
from dataclasses import dataclass

import pytest

from support.note_code import followed
from support.reference_runs import assert_agree, outcome_of

HEADER = """
import statistics
from dataclasses import dataclass
from enum import Enum


class Tone(Enum):
    LOW = 2
    HIGH = 1


def grab(v: list[float]) -> float:
    v.append(0.25)
    return 1.0


def grab_ints(v: list[int]) -> float:
    v.append(-4)
    return 1.0


def twice(v: float) -> float:
    return v * 2.0


@dataclass
class Box:
    level: float


def lift(c: Box) -> float:
    c.level += 1.5
    return 1.0


@dataclass
class Pack:
    items: list[float]

    def __len__(self) -> int:
        return len(self.items)

    def __eq__(self, other: "Pack") -> bool:
        return len(self.items) == len(other.items)
"""

SIGNATURE = "def f(xs: list[float], ns: list[int], x: float, n: int, t: float) -> {returns}:\n"

NAN, INF = math.nan, math.inf

# The arguments (xs, ns, x, n, t) of the runs: ties, negatives, -0.0 beside
# 0.0, floats beside ints, empty lists, NaN and inf.
PLAIN = ([1.5, -2.0, 0.5, 1.5, -0.0, 2.25], [25, 3, -5, 21, 7, -15, 14, 3], 1.234, 12, 6.0)
TIES = ([2.0, 2.0, -2.0], [3, -3, 3, 0], -3.14159, -7, 0.75)
EMPTY = ([], [], 0.999, 0, -1.0)
SHORT = ([-0.0], [0], 12.0, 1, 0.0)
NOT_FINITE = ([NAN, 1.0, INF], [0, 2], 2.5, 3, 2.0)


@dataclass
class Kind:
    """A note kind: the refused expression, what its value is (a number, a
    truth value, a list, or a statement of its own), the list it reads, the
    list type it gives, whether its note's code has lines, the runs, and
    the lines that make what the expression reads beside the arguments."""

    expression: str
    value: str
    reads: str = "xs"
    list_type: str = "list[float]"
    has_lines: bool = True
    runs: tuple = (PLAIN, TIES, EMPTY, SHORT, NOT_FINITE)
    setup: str = ""


# Round's note names inf and NaN, -0.0 and halves: its runs leave them out.
ROUND_RUNS = (PLAIN, TIES, EMPTY, SHORT)

KINDS = {
    "round float": Kind("round(x, 1)", "number", has_lines=False, runs=ROUND_RUNS),
    "round int": Kind("round(n, 2)", "number", has_lines=False, runs=ROUND_RUNS),
    "mean": Kind("statistics.mean(xs)", "number", has_lines=False),
    "fmean of a generator": Kind("statistics.fmean(v * 2 for v in xs)", "number",
                                 runs=(PLAIN, TIES, EMPTY, SHORT)),
    "sum of ints": Kind("sum(v * 2 for v in ns if v != 3)", "number", reads="ns"),
    # Not empty: plain Python's sum of no floats is the int 0, whose negation
    # keeps no sign, where the compiled sum of a list of floats is 0.0 (the
    # compiler's `sum`, with or without the note).
    "sum of floats": Kind("sum(v / 2 for v in xs)", "number",
                          runs=(PLAIN, TIES, SHORT, NOT_FINITE)),
    "max by a key": Kind("max(ns, key=abs)", "number", reads="ns"),
    "min over a range": Kind("min(range(len(xs)), key=lambda k: xs[k])", "number"),
    "max of a generator by a key": Kind("max((v * 2 for v in ns), key=abs)", "number",
                                        reads="ns"),
    "max of a comprehension": Kind("max([v * 2 for v in ns])", "number", reads="ns"),
    "any": Kind("any(v > 3 for v in ns)", "truth", reads="ns"),
    # Raises where a value is 0: run where plain Python does not run it,
    # it raises where plain Python gives a value.
    "any of a division": Kind("any(10 // v > 1 for v in ns)", "truth", reads="ns"),
    "sum of a division": Kind("sum(10 // v for v in ns)", "number", reads="ns"),
    "all": Kind("all(v > -6 for v in ns)", "truth", reads="ns"),
    "sorted by a key": Kind("sorted(ns, key=lambda v: v // 10)", "list", reads="ns",
                            list_type="list[int]"),
    "sorted by a tuple": Kind("sorted(ns, key=lambda v: (v % 3, -v))", "list", reads="ns",
                              list_type="list[int]"),
    # Its note names NaN, which no order holds.
    "sorted descending": Kind("sorted(xs, reverse=True)", "list",
                              runs=(PLAIN, TIES, EMPTY, SHORT)),
    "comprehension": Kind("[v * 2 for v in ns if v > 0]", "list", reads="ns",
                          list_type="list[int]"),
    "part of a list": Kind("xs[-2:]", "list"),
    "max with a default": Kind("max(ns, default=n)", "number", reads="ns", has_lines=False),
    "sum from a start": Kind("sum((v * 2 for v in ns), n)", "number", reads="ns"),
    "assignment expression": Kind("(m := len(ns) * t)", "number", reads="ns"),
    "sort in place": Kind("ns.sort(key=abs)", "statement", reads="ns"),
    # Raises where it runs: plain Python's ValueError, the note's
    # AssertionError, as the note says.
    "raise": Kind("raise ValueError(f'no {n}')", "statement", reads="ns"),
    "pop at an index": Kind("ns.pop(1)", "number", reads="ns"),
    "chained comparison": Kind("0.0 < x <= t", "truth", has_lines=False),
    # A middle operand that calls a function that appends to the list the
    # operand before it reads, and one that Python calls only where the
    # comparison before it holds.
    "chained comparison of a call": Kind("len(ns) < grab_ints(ns) + t <= len(ns) * 2.0", "truth",
                                         reads="ns"),
    "chained comparison whose call Python may skip": Kind("t < 1.0 < grab_ints(ns) * t < 3.0",
                                                          "truth", reads="ns"),
    # Membership that finds the value itself first: a list among lists, in a
    # tuple of lists, and a float in a tuple (whose runs hold no NaN that is
    # one float object on both sides, which the note names).
    "membership in a list of lists": Kind("xs in [[t], xs]", "truth"),
    "membership in a tuple of lists": Kind("xs not in ([x], xs)", "truth"),
    "membership in a tuple": Kind("x in (t, 2.5)", "truth", has_lines=False),
    "copy of a list": Kind("list(xs)", "list", has_lines=False),
    # Put in without its parentheses, the copy's method would copy the
    # second branch only, and the first would be the argument itself.
    "copy of a conditional list": Kind("list(xs if t > 0 else [x, t])", "list",
                                       has_lines=False),
    "list of an enum": Kind("len(list(Tone)) * t", "number", has_lines=False),
    "enum class as a value": Kind("len(Tone) * t", "number", has_lines=False),
    "member of an enum class": Kind("Tone.LOW in Tone", "truth", has_lines=False),
    "dictionary read at once": Kind("{1: t, 0: x}[n % 2]", "number", has_lines=False),
    "dictionary read by a member": Kind("{Tone.HIGH: t, Tone.LOW: x}[Tone.LOW]", "number",
                                        has_lines=False),
    # The runs' keys are -7, 0, 1, 3 and 12: some held, some not, one negative.
    "dictionary read with a default": Kind("{0: x, 1: t, 2: -x}.get(n, 0.5)", "number"),
    # Lines that call a function that appends to xs, which a part of the
    # statement read before them. Not empty: see "sum of floats".
    "sum of calls that change a list": Kind("sum(grab(xs) * v for v in ns)", "number",
                                            runs=(PLAIN, TIES, SHORT, NOT_FINITE)),
    "max by a key that changes a list": Kind("max(ns, key=lambda v: grab(xs) * v)", "number"),
    # Lines that change a field, which a part of the statement read before
    # them. Not empty: see "sum of floats".
    "sum of calls that change a field": Kind("sum(lift(c) * v for v in ns)", "number", reads="ns",
                                             runs=(PLAIN, TIES, SHORT, NOT_FINITE),
                                             setup="    c = Box(t)\n"),
}

# The places, by the kind of value: the function's return type and body,
# `{E}` standing for the refused expression, `{L}` for the list it reads and
# `{V}` for a value that a loop's body appends to it, so that a loop's test
# changes from one turn to the next.
NUMBER_PLACES = {
    "value": ("float", "    y = {E}\n    return y\n"),
    "operand of /": ("float", "    return t / {E}\n"),
    "left of /": ("float", "    return {E} / t\n"),
    "operand of //": ("float", "    return t // {E}\n"),
    "left of **": ("float", "    return {E} ** 2\n"),
    "right of **": ("float", "    return 1.5 ** {E}\n"),
    "unary -": ("float", "    return -{E}\n"),
    "under - and **": ("float", "    return -{E} ** 2\n"),
    "left of *": ("float", "    return {E} * 3\n"),
    "right of *": ("float", "    return 3 * {E}\n"),
    "argument": ("float", "    return twice({E})\n"),
    "subscript": ("float", "    ws = [1.5, 2.5, 3.5]\n    return ws[int({E}) % 3]\n"),
    "return": ("float", "    return {E}\n"),
    "augmented assignment": ("float", "    s = t\n    s += {E}\n    return s\n"),
    "for header": ("float", "    s = 0.0\n    for v in [{E}, t]:\n        s = s * 2.0 + v\n"
                            "    return s\n"),
    "if test": ("float", "    if {E} > t:\n        return 1.0\n    return 0.0\n"),
    "elif test": ("float", "    if t > 100.0:\n        return 2.0\n    elif {E} > t:\n"
                           "        return 1.0\n    return 0.0\n"),
    "while test": ("float", "    k = 0\n    while {E} > t + k and k < 3:\n        {L}.append({V})\n"
                            "        k += 1\n    return k * 1.0\n"),
    "right of and": ("float", "    ok = t > 0.5 and {E} > 1\n    return 1.0 if ok else 0.0\n"),
    "right of or": ("float", "    ok = t > 0.5 or {E} > 1\n    return 1.0 if ok else 0.0\n"),
    "branch": ("float", "    return {E} if t > 0 else t\n"),
    "comprehension": ("float", "    return sum([{E} + w for w in xs])\n"),
    "one-line if": ("float", "    if t > 0: return {E}\n    return 0.0\n"),
    "beside an effect": ("float", "    return grab{G}({L}) + {E}\n"),
    # Parts that Python reads before the expression, which a note's lines
    # must not run ahead of: a length, an element, a class's own `__len__`
    # and `__eq__`, the element that an augmented assignment adds to.
    "after a length": ("float", "    return len({L}) + {E}\n"),
    "after an element": ("float", "    return {L}[-1] + {E}\n"),
    "after a user length": ("float", "    p = Pack(xs)\n    return len(p) + {E}\n"),
    "after a user equality": ("float", "    p = Pack(xs)\n    q = Pack([t])\n"
                                       "    return (p == q) * 1.0 + {E}\n"),
    "augmented element": ("float", "    xs.append(t)\n    xs[-1] += {E}\n"
                                   "    return xs[-1] + len(xs)\n"),
    "after a field": ("float", "    c = Box(t)\n    return c.level + {E}\n"),
    # Leads whose lines' text stands twice: the code goes where the numbers
    # say. The last line of a loop's lines stands in its body before; the
    # first line of a statement stands before a change to the list that the
    # expression reads; the statement itself stands twice.
    "repeated last line": ("float", "    k = 0\n    while {E} > t + k and k < 4:\n"
                                    "        {L}.append({V})\n        if k > 1:\n"
                                    "            k += 1\n        k += 1\n    return k * 1.0\n"),
    "repeated first line": ("float", "    y = twice(\n        t)\n    {L}.append({V})\n"
                                     "    y = twice(\n        {E})\n    return y\n"),
    "repeated statement": ("float", "    s = t\n    s += {E}\n    {L}.append({V})\n"
                                    "    s += {E}\n    return s\n"),
}


def while_with_else(leave):
    """A `while` test in a loop, whose `else` body ends with `leave`, a
    `break` or `continue` of the loop around it; the `while` also ends by
    a `break` of its own, which skips the `else`."""
    return ("float", "    s = 0.0\n    k = 0\n    for r in range(3):\n        k = 0\n"
                     "        while {E} and k < 3:\n            {L}.append({V})\n"
                     "            k += 1\n            if k > r + 1: break\n        else:\n"
                     "            s += 10.0\n" + leave + "        s += 1.0\n"
                     "    return s * 10.0 + k\n")


TRUTH_PLACES = {
    "value": ("float", "    b = {E}\n    return 1.0 if b else 0.0\n"),
    "return": ("bool", "    return {E}\n"),
    "argument": ("float", "    return twice(float({E}))\n"),
    "not": ("bool", "    return not {E}\n"),
    "if test": ("float", "    if {E}:\n        return 1.0\n    return 0.0\n"),
    "elif test": ("float", "    if t > 100.0:\n        return 2.0\n    elif {E}:\n"
                           "        return 1.0\n    return 0.0\n"),
    "while test": ("float", "    k = 0\n    while {E} and k < 3:\n        {L}.append({V})\n"
                            "        k += 1\n    return k * 1.0\n"),
    "right of and": ("bool", "    return t > 0.5 and {E}\n"),
    "right of or": ("bool", "    return t > 0.5 or {E}\n"),
    "branch": ("bool", "    return {E} if t > 0 else False\n"),
    "comprehension": ("float", "    return sum([w for w in xs if {E}])\n"),
    "one-line if": ("bool", "    if t > 0: return {E}\n    return False\n"),
    "beside an effect": ("bool", "    return grab{G}({L}) > 0 and {E}\n"),
    "while with an else that breaks": while_with_else("            break\n"),
    # Bounded, so that code whose `continue` goes on with the wrong loop ends.
    "while with an else that goes on": while_with_else("            if s < 25.0:\n"
                                                       "                continue\n"),
}

LIST_PLACES = {
    "value": ("{T}", "    ys = {E}\n    return ys\n"),
    # A list that is changed after: the list it was made from stays as it was.
    "changed after": ("float", "    ys = {E}\n    ys.append({V})\n"
                               "    return len({L}) * 10.0 + len(ys)\n"),
    "return": ("{T}", "    return {E}\n"),
    "argument": ("float", "    return len({E}) * 1.0\n"),
    "subscript": ("float", "    return {E}[0] * 1.0\n"),
    "augmented assignment": ("float", "    s = t\n    s += len({E})\n    return s\n"),
    "for header": ("float", "    s = 0.0\n    for v in {E}:\n        s = s * 2.0 + v\n"
                            "    return s\n"),
    "if test": ("float", "    if len({E}) > 2:\n        return 1.0\n    return 0.0\n"),
    "elif test": ("float", "    if t > 100.0:\n        return 2.0\n    elif len({E}) > 2:\n"
                           "        return 1.0\n    return 0.0\n"),
    "while test": ("float", "    k = 0\n    while len({E}) > k and k < 9:\n"
                            "        {L}.append({V})\n        k += 1\n    return k * 1.0\n"),
    "right of and": ("bool", "    return t > 0.5 and len({E}) > 1\n"),
    "right of or": ("bool", "    return t > 0.5 or len({E}) > 1\n"),
    "branch": ("float", "    return len({E}) * 1.0 if t > 0 else t\n"),
    "comprehension": ("float", "    return sum([v * 2.0 for v in {E}])\n"),
    "one-line if": ("float", "    if t > 0: return len({E}) * 1.0\n    return 0.0\n"),
    "beside an effect": ("float", "    return grab{G}({L}) + len({E})\n"),
}

STATEMENT_PLACES = {
    "statement": ("float", "    {E}\n    return t\n"),
    "one-line if": ("float", "    if t > 0: {E}\n    return t\n"),
    "loop body": ("float", "    for k in range(2):\n        {E}\n    return t\n"),
    "elif body": ("float", "    if t > 100.0:\n        return 1.0\n    elif t > 0:\n        {E}\n"
                           "    return t\n"),
    "while body": ("float", "    k = 0\n    while k < 2:\n        {E}\n        k += 1\n"
                            "    return t\n"),
    "repeated statement": ("float", "    if t > 100.0:\n        {E}\n    {L}.append({V})\n"
                                    "    {E}\n    return t\n"),
}

PLACES = {"number": NUMBER_PLACES, "truth": TRUTH_PLACES, "list": LIST_PLACES,
          "statement": STATEMENT_PLACES}


def gives_words(kind, place):
    """The cells whose notes give words: a conditional's branch, where lines
    before the statement would run where plain Python does not. A
    comprehension, which is refused before the expression in it, gives the
    loops that carry the expression over, which the expression's own note
    then follows, where the type of its values is known; else words (None:
    either)."""
    if place == "comprehension":
        return None
    return place == "branch" and kind.has_lines


CELLS = [pytest.param(kind_name, place, id=f"{kind_name} | {place}")
         for kind_name, kind in KINDS.items() for place in PLACES[kind.value]]


def cell_source(kind, place):
    returns, body = PLACES[kind.value][place]
    body = body.format(E=kind.expression, L=kind.reads, G="_ints" if kind.reads == "ns" else "",
                       T=kind.list_type, V="-10" if kind.reads == "ns" else "-10.5")
    return (textwrap.dedent(HEADER) + "\n\n" +
            SIGNATURE.format(returns=returns.format(T=kind.list_type)) + kind.setup + body)


def run(module, args):
    return outcome_of(lambda: module.f(*args))


@pytest.mark.parametrize("kind_name, place", CELLS)
def test_a_note_pasted_in_each_place_compiles_and_agrees_with_plain_python(models, kind_name,
                                                                           place):
    kind = KINDS[kind_name]
    source = cell_source(kind, place)
    model, notes, refusal = followed(models, source)
    words = gives_words(kind, place)
    if words or (words is None and refusal is not None):
        assert refusal is not None, f"code was given where words were due:\n{notes}"
        assert [n for n in refusal.__notes__ if not n.startswith("Velquin compilation failed")]
        return
    assert refusal is None, f"the note gives no code: {refusal.__notes__}"
    assert notes, "nothing was refused"
    original = models.module(source)
    for args in kind.runs:
        expected_args, actual_args = [list(a) if isinstance(a, list) else a for a in args], \
            [list(a) if isinstance(a, list) else a for a in args]
        expected = run(original, expected_args)
        actual = run(model.module, actual_args)
        if (expected.error is not None and actual.error is not None and
                repr(expected.error) != repr(actual.error)):
            # A difference that a note names: both fail, each with the
            # exception (or the message) that the note says.
            differs = ((type(expected.error).__name__, type(actual.error).__name__)
                       if type(expected.error) is not type(actual.error)
                       else (str(expected.error), str(actual.error)))
            named = [n for n in notes if all(each in n for each in differs)]
            assert named, (f"f{args}: {expected.error!r} as plain Python, {actual.error!r} "
                           "after the notes, which name no such difference")
            continue
        assert_agree(model.engine, model.signature("f"), (expected, expected_args),
                     (actual, actual_args), f"f{args}")
        model.check("f", *args)

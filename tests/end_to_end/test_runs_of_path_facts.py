"""Reference runs of what the compile follows along paths: world results read
after a flush that every path passes, methods called on None, facts learned
in an operand that hold only where it ran, `implements` where None can still
reach it, and a None narrowed in a display."""

import pytest


# ---- World results delivered by a flush that every path passes -------------------------

DELIVERIES = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@separate_world_class
@dataclass
class Plant:
    n: int

    def step(self, k: int) -> int:
        self.n += k
        return self.n


def end_of_period() -> None:
    sync_worlds()


def settle(x: int) -> int:
    if x > 0:
        sync_worlds()
        return 1
    end_of_period()
    return 0


def close_books() -> None:
    end_of_period()


def settle_down(x: int) -> None:
    if x > 0:
        settle_down(x - 1)
    else:
        sync_worlds()


def through_a_helper(x: int) -> int:
    r = Plant(x).step(1)
    end_of_period()
    return r


def through_helpers(x: int) -> int:
    r = Plant(x).step(2)
    close_books()
    settle_down(x)
    return r + settle(x)


def after_a_loop_without_break(x: int) -> int:
    r = Plant(x).step(3)
    n = 0
    for i in range(x):
        n += i
    else:
        sync_worlds()
    return r + n


def after_a_while_without_break(x: int) -> int:
    r = Plant(x).step(4)
    n = x
    while n > 0:
        n -= 1
    else:
        sync_worlds()
    return r + n


def after_while_true(x: int) -> int:
    r = Plant(x).step(5)
    n = 0
    while True:
        n += 1
        if n > x:
            sync_worlds()
            break
    return r + n


def flushed() -> bool:
    sync_worlds()
    return True


def flush_in_the_left_operand(x: int) -> int:
    r = Plant(x).step(6)
    if flushed() and x > 0:
        return r
    return r + 1


def flush_on_the_true_exit(x: int) -> int:
    r = Plant(x).step(7)
    if x > 0 and flushed():
        return r
    return 0


def flush_in_both_arms(x: int) -> int:
    r = Plant(x).step(8)
    ok = flushed() if x > 0 else flushed()
    return r


def flush_in_a_loop_test(x: int) -> int:
    r = Plant(x).step(9)
    n = x
    while flushed() and n > 0:
        n -= 1
    return r + n
"""


@pytest.mark.parametrize("name", ["through_a_helper", "through_helpers",
                                  "after_a_loop_without_break", "after_a_while_without_break",
                                  "after_while_true", "flush_in_the_left_operand",
                                  "flush_on_the_true_exit", "flush_in_both_arms",
                                  "flush_in_a_loop_test"])
@pytest.mark.parametrize("x", [0, 3])
def test_a_world_result_is_read_after_a_flush_that_every_path_passes(models, name, x):
    models.load(DELIVERIES).check(name, x)


# ---- Methods called on None ------------------------------------------------------------

NONE_RECEIVERS = """
from dataclasses import dataclass
from typing import Optional


@dataclass
class Part:
    v: int

    @staticmethod
    def scrap_value(x: int) -> int:
        return x + 1

    @classmethod
    def spare(cls, x: int) -> int:
        return x + 2

    def constant(self) -> int:
        return 7

    def nxt(self) -> Optional["Part"]:
        return Part(self.v - 1) if self.v > 3 else None


def part_if_large(x: int) -> Optional[Part]:
    return Part(x) if x > 2 else None


def static_on_none(x: int) -> int:
    p: Optional[Part] = None
    if x > 2:
        p = Part(x)
    return p.scrap_value(x)


def class_method_on_none(x: int) -> int:
    p = part_if_large(x)
    return p.spare(x)


def on_a_method_result(x: int) -> int:
    return Part(x).nxt().scrap_value(x)


def body_reads_nothing(x: int) -> int:
    p = part_if_large(x)
    return p.constant()


def arguments_after_the_lookup(x: int, log: list[int]) -> int:
    p = part_if_large(x)
    log.append(1)
    return p.scrap_value(log.pop())


def guarded(x: int) -> int:
    p = part_if_large(x)
    if p is None:
        return -1
    return p.scrap_value(x) + p.constant()


def with_a_fallback(x: int) -> int:
    p = part_if_large(x)
    if p is not None:
        return p.spare(x)
    return Part.spare(x)
"""


@pytest.mark.parametrize("name", ["static_on_none", "class_method_on_none",
                                  "on_a_method_result", "body_reads_nothing", "guarded",
                                  "with_a_fallback"])
@pytest.mark.parametrize("x", [0, 3, 5])
def test_a_method_called_on_none_fails_as_plain_python_fails(models, name, x):
    # Plain Python finds no attribute on None, whatever the method reads.
    models.load(NONE_RECEIVERS).check(name, x)


def test_a_method_on_none_fails_before_its_arguments_are_evaluated(models):
    model = models.load(NONE_RECEIVERS)
    for x in (0, 5):
        model.check("arguments_after_the_lookup", x, [])


# ---- What a path knows holds only where it ran -------------------------------------------

MACHINES = """
from dataclasses import dataclass
from typing import Optional, Protocol

from tarnivex.modelling import implements


class Repairable(Protocol):
    def repair_cost(self) -> float: ...


@dataclass
class Machine:
    rate: float

    def ready(self) -> bool:
        return self.rate > 3.0

    def repair_cost(self) -> float:
        return self.rate * 2.0

    def constant(self) -> int:
        return 7

    @staticmethod
    def scrap_value(x: int) -> int:
        return x + 1


def pick(x: int) -> Optional[Machine]:
    return Machine(float(x)) if x > 2 else None
"""

SKIPPED_OPERANDS = MACHINES + """

# A method call in an operand that may be skipped tests its receiver for None
# only on the paths that run it.
def after_and(x: int, flag: bool) -> int:
    m = pick(x)
    ok = flag and m.constant() > 0
    return m.scrap_value(x)


def after_or(x: int, flag: bool) -> int:
    m = pick(x)
    ok = flag or m.constant() > 0
    return m.scrap_value(x)


def after_a_conditional_arm(x: int, flag: bool) -> int:
    m = pick(x)
    k = m.constant() if flag else 0
    return m.scrap_value(x) + k


def after_a_loop_test(x: int, flag: bool) -> int:
    m = pick(x)
    n = 0
    while flag and n < 3 and m.constant() > n:
        n += 1
    return m.scrap_value(n)


def after_an_assert(x: int, flag: bool) -> int:
    m = pick(x)
    assert flag or m.constant() > 0, "no machine"
    return m.scrap_value(x)


# The guards that do hold where the test stands.
def guard_as_its_own_if(x: int, flag: bool) -> float:
    spare = pick(x)
    bonus = 0.0
    if spare is not None:
        if flag and spare.ready():
            bonus = 5.0
        if implements(spare, Repairable):
            bonus += spare.repair_cost()
    return bonus


def early_return_first(x: int, flag: bool) -> float:
    spare = pick(x)
    if spare is None:
        return -1.0
    if flag or spare.ready():
        return 1.0
    if implements(spare, Repairable):
        return spare.repair_cost()
    return 0.0


def guard_on_both_exits(x: int, flag: bool) -> float:
    spare = pick(x)
    if spare is None or not spare.ready():
        return 0.0
    if implements(spare, Repairable):
        return spare.repair_cost()
    return 1.0


def guard_in_a_loop_test(x: int, flag: bool) -> float:
    spare = pick(x)
    total = 0.0
    while spare is not None and spare.rate > 2.0:
        if implements(spare, Repairable):
            total += spare.repair_cost()
        spare = pick(int(spare.rate) - 1)
    return total
"""


@pytest.mark.parametrize("name", ["after_and", "after_or", "after_a_conditional_arm",
                                  "after_a_loop_test", "after_an_assert", "guard_as_its_own_if",
                                  "early_return_first", "guard_on_both_exits",
                                  "guard_in_a_loop_test"])
@pytest.mark.parametrize("x, flag", [(0, False), (0, True), (5, False), (5, True)])
def test_a_fact_learned_in_an_operand_holds_only_where_it_ran(models, name, x, flag):
    models.load(SKIPPED_OPERANDS).check(name, x, flag)


UNGUARDED_IMPLEMENTS = MACHINES + """

def {name}(x: int) -> float:
    spare = pick(x)
    bonus = 0.0
    {guard}
        bonus = 5.0
    if implements(spare, Repairable):
        bonus += spare.repair_cost()
    return bonus
"""


@pytest.mark.parametrize("name, guard", [
    ("guarded_on_the_left", "if spare is not None and spare.ready():"),
    ("tested_in_the_right_operand", "if x > 100 and spare.ready():"),
    ("tested_in_or", "if x < 100 or spare.ready():"),
    ("tested_in_an_arm", "if (spare.ready() if x > 100 else False):"),
    ("tested_in_a_loop_test", "while x > 100 and spare.ready() and bonus < 1.0:"),
])
def test_implements_is_refused_where_none_can_still_reach_it(models, name, guard):
    # Plain Python asks about type(None) where `pick` gives None, which does
    # not conform; the declared class does.
    with pytest.raises(ValueError) as caught:
        models.load(UNGUARDED_IMPLEMENTS.format(name=name, guard=guard))
    assert str(caught.value).startswith(f"In function '{name}' (")
    assert "line 6: implements(): 'spare' may be None" in str(caught.value)


# A loop's else body that learns a fact on its own: after the loop, the paths
# that left it by `break` meet the one that ran out through the else body.
LOOP_EXITS = MACHINES + """

def {for_name}(x: int) -> float:
    spare = pick(x)
    for i in range(3):
        if i == x:
            {on_break}break
    else:
        if spare is None:
            return -1.0
    if implements(spare, Repairable):
        return spare.repair_cost()
    return 0.0


def {while_name}(x: int) -> float:
    spare = pick(x)
    i = 0
    while i < 3:
        if i == x:
            {on_break}break
        i += 1
    else:
        if spare is None:
            return -1.0
    if implements(spare, Repairable):
        return spare.repair_cost()
    return 0.0
"""
GUARDED_BREAK = """if spare is None:
                return -2.0
            """


@pytest.mark.parametrize("name, line", [("for_else", 9), ("while_else", 11)])
def test_implements_is_refused_where_a_break_brings_none_past_the_else(models, name, line):
    # x = 0 leaves by `break` with None; the else body alone learned the fact.
    with pytest.raises(ValueError) as caught:
        models.load(LOOP_EXITS.format(for_name="for_else", while_name="while_else",
                                      on_break=""), roots=(name,))
    assert str(caught.value).startswith(f"In function '{name}' (")
    assert f"line {line}: implements(): 'spare' may be None" in str(caught.value)


@pytest.mark.parametrize("name", ["guarded_for_else", "guarded_while_else"])
@pytest.mark.parametrize("x", [0, 1, 3, 5])
def test_implements_agrees_where_every_exit_of_the_loop_learned_the_fact(models, name, x):
    models.load(LOOP_EXITS.format(for_name="guarded_for_else", while_name="guarded_while_else",
                                  on_break=GUARDED_BREAK)).check(name, x)


NONE_IN_A_DISPLAY = """
from dataclasses import dataclass


@dataclass
class Point:
    x: float


def with_a_gap(p: Point) -> list[Point]:
    return [p, None, p]
"""


def test_a_none_element_narrowed_in_a_display_is_read_by_the_display(models):
    # The display reads the element's conversion, which passes None on.
    model = models.load(NONE_IN_A_DISPLAY)
    model.check("with_a_gap", model.module.Point(1.5))

"""The compiler's contract on any function: random Velquin functions
(support/random_functions/), and mutants of the example models, either compile, with every compiled function listed and
the data model built, or are refused with a located value, type or
not-implemented error that is no internal error. Never another exception
kind, never a crash (each function is compiled in a child process of its own,
so that a crash fails its seed). A random function that compiles also runs as plain
Python does, on a few argument sets, except where the language prescribes a
difference: such a seed is skipped with the difference named. A random
function of only what the language accepts must compile. A fixed stretch of
seeds of each kind runs here, and it reaches every shape of the facts that the
compile follows along paths (guards of values that may be None, `implements`
tests, world calls and flushes, in every place an expression can put them)
and of world state touched (world objects and arrays by every route, helpers
that touch, dispatch, or flush then dispatch, one world object under two
names or in two positions, helpers that only read, lists of world objects
handed to helpers); tools/fuzz-compiler runs as
many as asked. Random identity routes (a value's steps across world
boundaries, then an identity test of two values met) compile and run as plain
Python, or are refused, but one whose test no world copy can change must
compile; their stretch reaches every step, place and form of comparison.
Every random function that compiles also gives plain Python's answer run
with the world boundary's copies made (the copy oracle). Copy programs
compose every operation the language accepts on what a world boundary copies
or shares: their stretch, but for the shapes the compiler does not handle
yet, compiles, agreeing with both plain runs, or is refused, and reaches
every shape, both outcomes and every op and built-in that may carry an
object. Every random function that compiles also gives plain Python's
answer run with its world calls at the flush, as compiled code runs them.
Pending reads read what a pending world call may change, for every way
its code writes, beside the call and after the flush: their stretch
compiles, agreeing with the three plain runs, or is refused, and reaches
every shape and both outcomes. Faults that the random functions found are
cases here, shrunk."""

import functools
import os
import pathlib
import random
import subprocess
import sys
import textwrap
import warnings

import pytest

from support.compiling import compile_model
from support.forked import Crashed, in_a_child
from support.random_functions import (COPY_SHAPES, PRELUDE, READ_SHAPES, ROUTE_SHAPES,
                                      ROUTES_PRELUDE, by_a_copy_rule, by_a_pending_rule, check,
                                      expected_shapes, host_accepts, pending_in, random_copies,
                                      random_model, random_mutant, random_reads, random_routes,
                                      shapes)
from support.random_functions.pending_reads import (HOST_CLONE_INTO, HOST_STORE, READ_AFTER,
                                                    READS, RESULT_BEFORE, WRITES)
from support.shrinking import shrink
from tarnivex.interpreter.control_flow_context import _effects_of_builtins, _effects_of_ops

# Functions of any choice, most of which make a mistake somewhere on purpose
# and are refused; and functions of only what the language accepts, which
# compile and are compared with plain Python.
SEEDS = range(250)
VALID_SEEDS = range(250)

# The argument sets each compiled function runs on.
RUNS = 3

# Identity routes, each refused or compiled and compared with plain Python,
# a stretch of them compiled in one child process.
ROUTE_SEEDS = range(500)
ROUTE_STRETCH = 50

# What the refusal of an identity test says of the value that a world copy
# may change.
COPIED = "may be a copy that a world boundary made"

# Copy programs, each compiled and judged by both plain runs (without and
# with the world boundary's copies) or refused, a stretch of them compiled in
# one child process; written without the shapes that the compiler does not
# handle yet.
COPY_SEEDS = range(1000)
COPY_STRETCH = 50
COPIES_PENDING = pending_in("copies")

# Pending reads, each compiled and judged by the three plain runs (at once,
# with the world boundary's copies, and with the world calls at the flush)
# or refused, a stretch of them compiled in one child process.
READ_SEEDS = range(1000)
READ_STRETCH = 50

# The ops and the built-ins' families whose entries say that their result
# (or an operand) may be, hold or be held by another operand, or that hand
# their operands to a callee: those by which an object a world copied may
# travel, which the copy programs must all reach, but those that no object a
# world copied can travel by, each named with the reason.
OPS, BUILTINS = _effects_of_ops(), _effects_of_builtins()
CARRYING = ({op for op, (_, _, accesses, relations) in OPS.items()
             if relations or any(how == "delegated" for _, how, _ in accesses)}
            | {entry[0] for entry in BUILTINS if entry[6]})
UNREACHABLE: dict[str, str] = {
    "dist.take_maximum_with": "it hands back the distribution it is given, which holds numbers "
                              "only: no value that a world boundary copies or shares is one",
}


@functools.cache
def sources(valid=False):
    return [(seed, source) for seed in (VALID_SEEDS if valid else SEEDS)
            if host_accepts(source := random_model(random.Random(seed), valid=valid))]


@pytest.mark.parametrize("seed, source, valid", [
    pytest.param(seed, source, valid, id=f"{'valid ' * valid}seed {seed}")
    for valid in (False, True) for seed, source in sources(valid)])
def test_a_random_function_compiles_or_is_refused_and_runs_as_plain_python(seed, source, valid):
    # In a child of its own: a crash of the compiler fails this seed alone.
    verdict = in_a_child(lambda: check(source, runs=RUNS))
    assert verdict.fault is None, f"seed {seed}: {verdict.fault}"
    assert not (valid and verdict.refusal), (
        f"seed {seed}: a function of only what the language accepts is refused: "
        f"{verdict.refusal}")
    if verdict.prescribed or verdict.uncompared:
        pytest.skip(f"seed {seed}: " + "; ".join(
            [*verdict.prescribed, *(f"not compared: {why}" for why in verdict.uncompared)]))


@functools.cache
def routes():
    return {seed: random_routes(random.Random(seed)) for seed in ROUTE_SEEDS}


@pytest.mark.parametrize("first", ROUTE_SEEDS[::ROUTE_STRETCH],
                         ids=lambda first: f"routes seeds {first}-{first + ROUTE_STRETCH - 1}")
def test_identity_routes_compile_and_run_as_plain_python_or_are_refused(first):
    # A crash of the compiler fails this stretch alone; tools/fuzz-compiler
    # --identity --first-seed names its seed.
    assert in_a_child(_faults, routes, range(first, first + ROUTE_STRETCH)) == {}


def _faults(programs, seeds):
    """The faults that `check` finds in the programs of `seeds` among
    `programs()`, by seed."""
    faults = {}
    for seed in seeds:
        program = programs()[seed]
        verdict = check(program.source, runs=RUNS, certain=getattr(program, "certain", False))
        if verdict.fault is not None:
            faults[seed] = verdict.fault
    return faults


def test_the_identity_stretch_reaches_every_route_and_both_outcomes():
    """Every step, place and form of comparison, a test certain to compile,
    and both outcomes: a stretch whose every test is refused, or none, would
    test half of the rule."""
    assert set().union(*(module.shapes for module in routes().values())) == ROUTE_SHAPES
    assert any(module.certain for module in routes().values())
    outcomes = set()
    for module in routes().values():
        try:
            outcomes.add(in_a_child(_route_outcome, module.source))
        except Crashed:
            continue
        if outcomes >= {"compiled", "refused an identity test"}:
            break
    assert outcomes >= {"compiled", "refused an identity test"}


def _route_outcome(source):
    try:
        compile_model(source, "f")
        return "compiled"
    except (ValueError, TypeError, NotImplementedError) as error:
        return "refused an identity test" if COPIED in str(error) else "refused"


@functools.cache
def copy_programs():
    return {seed: random_copies(random.Random(seed), withheld=COPIES_PENDING)
            for seed in COPY_SEEDS}


@pytest.mark.parametrize("first", COPY_SEEDS[::COPY_STRETCH],
                         ids=lambda first: (f"copy programs seeds "
                                            f"{first}-{first + COPY_STRETCH - 1}"))
def test_copy_programs_compile_agreeing_with_plain_python_and_its_copies_or_are_refused(first):
    # tools/fuzz-compiler --copies --first-seed names a seed's fault, and
    # shrinks it with --shrink.
    assert in_a_child(_faults, copy_programs, range(first, first + COPY_STRETCH)) == {}


def test_the_copy_stretch_reaches_every_shape_and_both_outcomes():
    """Every shape of operation but those pending, and both a program that
    compiles and one refused by a rule of the world boundary's copies,
    compiling only until it has seen them."""
    assert set().union(*(program.shapes for program in copy_programs().values())) == (
        COPY_SHAPES - COPIES_PENDING)
    outcomes = set()
    for first in COPY_SEEDS[::COPY_STRETCH]:
        outcomes |= in_a_child(_copy_outcomes, range(first, first + COPY_STRETCH))
        if outcomes >= {"compiled", "refused by a copy rule"}:
            break
    assert outcomes >= {"compiled", "refused by a copy rule"}


def _copy_outcomes(seeds):
    outcomes = set()
    for seed in seeds:
        try:
            compile_model(copy_programs()[seed].source, "f")
            outcomes.add("compiled")
        except (ValueError, TypeError, NotImplementedError) as error:
            outcomes.add("refused by a copy rule" if by_a_copy_rule(str(error)) else "refused")
    return outcomes


def test_the_copy_stretch_reaches_every_op_and_built_in_that_may_carry_an_object():
    """The listings of the stretch's compiled programs hold every op and
    every built-in's family whose entry relates what it gives to what it is
    given, but those the language gives no way to reach; compiling only
    until they do."""
    assert not UNREACHABLE.keys() - CARRYING
    seen = set()
    for first in COPY_SEEDS[::COPY_STRETCH]:
        seen |= in_a_child(_listed, range(first, first + COPY_STRETCH))
        if seen >= CARRYING - UNREACHABLE.keys():
            break
    assert CARRYING - UNREACHABLE.keys() - seen == set()
    assert seen.isdisjoint(UNREACHABLE)


def _listed(seeds):
    """The ops and built-ins' families in the listings of every function
    that the programs of `seeds` compile."""
    seen = set()
    for seed in seeds:
        try:
            program = compile_model(copy_programs()[seed].source, "f")
        except (ValueError, TypeError, NotImplementedError):
            continue
        strings = program.finish().string_constants
        registry = program._function_registry
        for name in program.compiled_functions():
            for block in registry.get_instructions(name)["blocks"]:
                for instruction in block.instructions:
                    seen.add(instruction["op"])
                    if instruction["op"] == "CALL_BI":
                        seen.add(_family(strings[instruction["builtin_method_name_index"]]
                                         .removeprefix("QV!")))
    return seen


def _family(name):
    """The built-in's entry name, as the table is looked up: its whole
    name's, else its longest family prefix's."""
    if any(not entry[1] and entry[0] == name for entry in BUILTINS):
        return name
    return max((entry[0] for entry in BUILTINS if entry[1] and name.startswith(entry[0])),
               key=len)


@functools.cache
def read_programs():
    return {seed: random_reads(random.Random(seed)) for seed in READ_SEEDS}


@pytest.mark.parametrize("first", READ_SEEDS[::READ_STRETCH],
                         ids=lambda first: (f"pending reads seeds "
                                            f"{first}-{first + READ_STRETCH - 1}"))
def test_pending_reads_compile_agreeing_with_the_flush_or_are_refused(first):
    # tools/fuzz-compiler --reads --first-seed names a seed's fault, and
    # shrinks it with --shrink.
    assert in_a_child(_faults, read_programs, range(first, first + READ_STRETCH)) == {}


def test_the_read_stretch_reaches_every_shape_and_both_outcomes():
    """Every way of writing, place, call, target and route of reading, and
    both a program that compiles and one refused for what a pending call
    may change: a stretch whose every read is refused, or none, would test
    half of the rule. And for every way of writing, a program that reads
    beside the pending call and compiles: what the call does not write
    stays readable. Compiling only until it has seen them."""
    assert set().union(*(program.shapes for program in read_programs().values())) == READ_SHAPES
    expected = {"compiled", "refused by a pending rule",
                *(f"compiled, read beside a call that writes by {write}" for write in WRITES)}
    outcomes = set()
    for first in READ_SEEDS[::READ_STRETCH]:
        outcomes |= in_a_child(_read_outcomes, range(first, first + READ_STRETCH))
        if outcomes >= expected:
            break
    assert expected - outcomes == set()


# The routes that read beside the pending call, before the flush.
READS_BESIDE = frozenset(READS) - {READ_AFTER, RESULT_BEFORE, HOST_STORE, HOST_CLONE_INTO}


def _read_outcomes(seeds):
    outcomes = set()
    for seed in seeds:
        program = read_programs()[seed]
        try:
            compile_model(program.source, "f")
        except (ValueError, TypeError, NotImplementedError) as error:
            outcomes.add("refused by a pending rule" if by_a_pending_rule(str(error))
                         else "refused")
            continue
        outcomes.add("compiled")
        if program.shapes & READS_BESIDE:
            outcomes |= {f"compiled, read beside a call that writes by {write}"
                         for write in program.shapes & set(WRITES)}
    return outcomes


@pytest.mark.parametrize("first", range(0, 100, 50))
def test_mutants_of_the_examples_compile_or_are_refused_with_a_located_error(first):
    faults = {}
    for seed in range(first, first + 50):
        source = random_mutant(random.Random(seed))
        if host_accepts(source) and (fault := check(source, names=()).fault) is not None:
            faults[seed] = fault
    assert faults == {}


@pytest.mark.parametrize("valid", [False, True])
def test_the_stretch_reaches_every_shape_of_path_facts(valid):
    assert set().union(*(shapes(source) for _, source in sources(valid))) == expected_shapes(valid)


def test_the_generator_reaches_both_outcomes():
    """Neither outcome alone: a generator whose every function failed the
    same early way would test nothing; and among the refusals, stale touches
    of what a pending world call holds, which the mistakes elsewhere in a
    function would hide."""
    expected = {"compiled", "refused", "refused a stale touch"}
    outcomes = set()
    for _, source in sources():
        try:
            outcomes.add(in_a_child(_outcome, source))
        except Crashed:
            # A seed that crashes the compiler fails the property's own test.
            continue
        if outcomes >= expected:
            break
    assert outcomes == expected


def _outcome(source):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SyntaxWarning)
            compile_model(source, "f")
        return "compiled"
    except (ValueError, TypeError, NotImplementedError) as error:
        return "refused a stale touch" if "may not have run yet" in str(error) else "refused"


def test_a_seed_writes_the_same_function_in_every_process():
    """`tools/fuzz-compiler --first-seed S` shows a seed's function again only
    if nothing the writer draws depends on the process, such as the order of
    a set of strings, which the hash seed decides."""
    probe = ("import random\n"
             "from support.random_functions import random_model\n"
             "from support.random_functions import random_routes\n"
             "from support.random_functions import random_copies\n"
             "from support.random_functions import random_reads\n"
             "for seed in range(40):\n"
             "    for valid in (False, True):\n"
             "        print(random_model(random.Random(seed), valid=valid))\n"
             "    routes = random_routes(random.Random(seed))\n"
             "    print(routes.source, sorted(routes.shapes), routes.certain)\n"
             "    program = random_copies(random.Random(seed))\n"
             "    print(program.source, sorted(program.shapes))\n"
             "    program = random_reads(random.Random(seed))\n"
             "    print(program.source, sorted(program.shapes))\n")
    written = {subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True,
                              check=True, cwd=pathlib.Path(__file__).parents[1],
                              env={**os.environ, "PYTHONHASHSEED": str(hash_seed)}).stdout
               for hash_seed in (1, 2, 3)}
    assert len(written) == 1


# Random functions shrunk from the faults that they showed, on the prelude of
# them all: each compiles and runs as plain Python, or differs only as a rule
# of the language says (a Bool held as an Int indexes one element).
@pytest.mark.parametrize("function", [
    pytest.param("""
        def f(t: Tank) -> float:
            v = t.sum_rows([np.ones(LIMIT), np.ones(LIMIT)])
            sync_worlds()
            v /= 0.0
            return v
    """, id="a Float a world call gives, divided by zero"),
    pytest.param("""
        def f() -> int:
            ws = sorted([Plant(1), Plant(3)] * (10 ** 2 * LIMIT))
            return len(ws)
    """, id="a long sort of world objects"),
    pytest.param("""
        def f(xs: list[int], x: int) -> int:
            w = Plant(1)
            xs[0] = w.n
            w.step(x)
            s = xs[0]
            sync_worlds()
            return s
    """, id="an Int read out of a field, into a list"),
    pytest.param("""
        def f(xs: list[int], x: int) -> int:
            w = Plant(1)
            w.n = xs[0]
            w.step(x)
            s = xs[0]
            sync_worlds()
            return s
    """, id="an Int of a list, into a field"),
    pytest.param("""
        def f(k: Keeper, x: int) -> int:
            h = deep_hash(k)
            w = Plant(1)
            w.step(x)
            k.tag += 7
            sync_worlds()
            return k.tag + h
    """, id="a hash of a holder of a world object"),
    pytest.param("""
        def f() -> float:
            a = np.ones(3)
            k = 0
            a[7 if k > 0 else True] = 5.0
            return float(a[0])
    """, id="an index that may be a Bool"),
    pytest.param("""
        def f() -> float:
            a = np.ones(3)
            for i in [1, True]:
                a[i] = 5.0
            return float(a[0])
    """, id="an index that a list of Ints holds as a Bool"),
])
def test_a_shrunk_random_function_compiles_and_runs_as_plain_python(function):
    verdict = check(PRELUDE + textwrap.dedent(function), runs=RUNS)
    assert (verdict.refusal, verdict.fault) == (None, None)


# Identity routes shrunk from the faults that they showed, on their prelude.
# A test that a world copy may change is refused: a const object made from a
# const list that may be a copy holds the copy, at every depth and through
# every helper; and copies made in two rounds of a loop are two objects,
# though one crossing copies them again together. A test that no copy can
# change compiles and runs as plain Python: one variable handed twice to one
# crossing, whatever it holds.
@pytest.mark.parametrize("function", [
    pytest.param("""
        def f(x: int) -> bool:
            r: ConstList[int] = [x, 1]
            a = Shelf(r)
            g = Grid([a.row, [2]])
            return g.rows[0] is r
    """, id="a const object made from a literal that holds a copy"),
    pytest.param("""
        def f(x: int) -> bool:
            r: ConstList[int] = [x, 1]
            return wrap(Shelf(r).row).rows[0] is r
    """, id="a const object that a helper builds on a copy"),
    pytest.param("""
        def f(x: int) -> bool:
            r: ConstList[int] = [x, 1]
            return Outer(Grid([Shelf(r).row]), 3).grid.rows[0] is r
    """, id="a const object inside another, made from a copy"),
    pytest.param("""
        def f(x: int) -> bool:
            r: ConstList[int] = [x, 1]
            w = Shelf([0])
            w.put(r)
            sync_worlds()
            return Grid([[2], w.row]).rows[1] is r
    """, id="a const object made from a copy that a world method stored"),
    pytest.param("""
        def f(x: int) -> bool:
            r: ConstList[int] = [x, 1]
            g = Grid([[0]])
            for k in range(2):
                g = Grid([Shelf(r).row, [2]])
            return g.rows[0] is r
    """, id="a const object made in a loop from a copy"),
    pytest.param("""
        def f(x: int) -> bool:
            r: ConstList[int] = [x, 1]
            return Grid([Shelf(r).row]).rows[0] is Grid([Rack(1, r).row]).rows[0]
    """, id="two const objects made from copies made at two crossings"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            out: list[Tag] = []
            for k in range(2):
                out.append(Box(t).tag)
            d = Two(out[0], out[1])
            return d.a is d.b
    """, id="two rounds' copies handed to one crossing"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            ws: list[Box] = []
            for k in range(2):
                ws.append(Box(t))
            d = Two(ws[0].tag, ws[1].tag)
            return d.a is d.b
    """, id="the copies of world objects made in two rounds, handed to one crossing"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            ws: list[Box] = []
            for k in range(2):
                ws.append(Box(t))
            d = Two(Tag(0), Tag(0))
            r = d.pair(ws[0].tag, ws[1].tag)
            sync_worlds()
            return r
    """, id="two rounds' copies compared by a world method"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            w = Box(Tag(0))
            out: list[Tag] = []
            for k in range(2):
                w.put(t)
                sync_worlds()
                out.append(w.tag)
            d = Two(out[0], out[1])
            return d.a is d.b
    """, id="two rounds' copies made by a world call, handed to one crossing"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            out: list[Tag] = []
            for s in [t, t]:
                out.append(Box(s).tag)
            d = Two(out[0], out[1])
            return d.a is d.b
    """, id="copies made in a loop over a list of one value twice, handed to one crossing"),
    pytest.param("""
        def f(x: int) -> bool:
            g = Gauge(math.nan)
            ws: list[Dial] = []
            for k in range(2):
                ws.append(Dial(g))
            d = Dials(ws[0].gauge, ws[1].gauge)
            return d.a == d.b
    """, id="two rounds' copies of a NaN bundle handed to one crossing, compared with =="),
])
def test_a_shrunk_identity_route_that_a_copy_may_change_is_refused(function):
    verdict = check(ROUTES_PRELUDE + textwrap.dedent(function), runs=RUNS)
    assert verdict.fault is None, verdict.fault
    assert verdict.refusal is not None and COPIED in verdict.refusal, verdict.refusal


@pytest.mark.parametrize("function", [
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            u = t
            if x > 5:
                u = Box(t).tag
            elif x > 1:
                u = Crate(2, t).tag
            elif x > 0:
                u = Two(t, Tag(0)).a
            elif x > -2:
                u = Hub(t, Gauge(1.5), [0]).tag
            else:
                u = Two(Tag(0), t).b
            c = Two(u, u)
            return c.a is c.b
    """, id="a copy of one of five world objects chosen by branches"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            u = Box(Crate(1, Two(t, Tag(0)).a).tag).tag
            c = Two(u, u)
            return c.a is c.b
    """, id="a copy of a copy of a copy"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            u = Box(Box(Box(t).tag).tag).tag
            d = Two(Tag(0), Tag(0))
            r = d.pair(u, u)
            sync_worlds()
            return r
    """, id="a copy of a copy of a copy, handed twice to a world method"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            u = t
            if x > 0:
                u = Box(t).tag
            c = Two(u, u)
            return c.a is c.b
    """, id="the value or its copy"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            u = open_tag(t).tag
            c = Two(u, u)
            return c.a is c.b
    """, id="a copy that a helper's crossing made"),
    pytest.param("""
        def f(x: int) -> bool:
            t = Tag(x)
            h = Holder(t, Gauge(1.5), [0])
            u = h.tag
            v = hop_tag(t, 1)
            c = Two(u, u)
            return c.a is c.b
    """, id="a holder's value that a recursive helper took across"),
])
def test_one_variable_handed_twice_to_one_crossing_compiles_and_runs_as_plain_python(function):
    verdict = check(ROUTES_PRELUDE + textwrap.dedent(function), runs=RUNS, certain=True)
    assert verdict.fault is None, verdict.fault


def test_a_fault_shrinks_to_what_shows_it():
    """tools/fuzz-compiler --shrink: statements deleted, in the function and
    around it, a branch replaced by its body, parameters dropped."""
    source = textwrap.dedent("""
        LIMIT = 3


        def helper(a: int) -> int:
            return a


        def f(a: int, b: bool) -> int:
            x = helper(a)
            if b and a > LIMIT:
                y = x + 1
                z = 1 // 0
            else:
                y = 2
            return y
    """)
    shrunk = shrink(source, lambda text: "1 // 0" in text and "def f(" in text)
    assert shrunk == "def f() -> int:\n    z = 1 // 0\n"

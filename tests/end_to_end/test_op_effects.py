"""The op table's effects and the built-ins' entries against what the
reference engine does, op by op and built-in by built-in, both ways.

Each case is one instruction, built directly and run on the engine with
recording on (`Engine.record_effects`), with a value in each operand position
that tells the depths apart: a world object whose field holds a list, a list
holding one (a list of lists of them, for comparisons), an array (a grid, for
reads of a row). What the op reads and writes is learned from the values, not
from the engine's own look points: every list is observed and the objects'
field reads report (`observing.py`), whatever code the engine runs; an
array's elements, which NumPy reads without asking, count as read where
replacing them (by zeros, by NaNs), in a run of their own, changes what the
op does. A state that changed is a write.

What the op did must be what the row (or, for a `CALL_BI`, the built-in's
entry) states, for the values given: every read and write it made through an
operand is one that the row states (a write stated covers a read of the same
values: the analysis refuses a write wherever it refuses a read), the engine
looked (through its strict checks) at everything the op read or wrote, and
the relations among the operands' values are the ones the row states
wherever both values hold anything. Besides, every access and relation that a
row states is made in some case on values where it differs from the depths
beside it, so that no statement of the table goes untried.

The operands that a row delegates to a call's callee or to a return are not
compared with the row: what the callee does, its own instructions do, and
the call itself must read into nothing.
"""

import dataclasses
import functools
import math

import numpy
import pytest

from support.executing import Trapped, spelled_operands
from support.executing.observing import observed, observed_fields
from support.records import BOOL, FLOAT, INT, T, arr, list_of
from tarnivex import modelling
from tarnivex.interpreter.control_flow_context import (BasicBlock, _effects_of_builtins,
                                                       _effects_of_ops)


SOURCE = """
import enum
from dataclasses import dataclass, field

from tarnivex.modelling import separate_world_class, sync_worlds


class Tone(enum.Enum):
    LOW = 1
    HIGH = 2


@separate_world_class
@dataclass(order=True)
class Pen:
    n: int
    log: list[int] = field(compare=False)

    def grow(self, k: int) -> int:
        self.n += k
        return self.n


@dataclass
class Box:
    pen: Pen
    items: list[Pen]


def keep(b: Box) -> Box:
    return b


def grow_one(p: Pen, t: Tone) -> int:
    r = p.grow(t.value)
    sync_worlds()
    return r


@separate_world_class
@dataclass(order=True)
class Rank:
    n: int
    m: int


def in_order(pens: list[Pen], a: Rank, b: Rank) -> bool:
    return sorted(pens) == pens and a < b
"""

OPS = _effects_of_ops()
BUILTINS = _effects_of_builtins()

PEN, PEN_OR_NONE, BOX = T("Object", "Pen"), T("Object", "Pen", none=True), T("Object", "Box")
RANK = T("Object", "Rank")
PENS, PENS2, PENS3 = list_of(PEN), list_of(PEN, 2), list_of(PEN, 3)
INTS, FLOATS, FLOATS2 = list_of(INT), list_of(FLOAT), list_of(FLOAT, 2)
GRID, ROW = arr("float64", 2), arr("float64", 1)
NUMPY_RNG, NATIVE_RNG = T("Object", "QV!Generator"), T("Object", "QV!QVNativeGenerator")
DIST, TONE = T("Object", "DiscreteDist"), T("Enum", "Tone")


@pytest.fixture(scope="module")
def observe(models):
    """What a case's instruction does (`observed_case`), each case run once:
    on the model's engine, recording, with the field reads of the model's
    objects and of distributions reporting."""
    model = models.load(SOURCE)
    seen = model.engine.record_effects()
    classes = [model.module.Pen, model.module.Box, model.module.Rank]
    with observed_fields([*classes, modelling.DiscreteDist]):
        yield functools.cache(lambda case: observed_case(model, seen, classes, case))


class Instruction:
    """One instruction under test, in a function of its own: its sources
    are the function's parameters, its destinations what the function
    returns after a flush."""

    def __init__(self, model):
        self.model = model
        self.module = model.module
        self.engine = model.engine
        self.inputs, self.args, self.results = [], [], []
        self.temp_types = {}
        # How the run failed, where it may: the exception's type and text.
        self.failure = None

    # What the values are made of.
    def pen(self, n=1):
        return self.module.Pen(n, [n, n + 1])

    def box(self, n=1):
        return self.module.Box(self.pen(n), [self.pen(n + 1)])

    def source(self, type_info, value):
        temp = len(self.inputs)
        self.inputs.append(type_info)
        self.args.append(self.engine.adopt(observed(value), type_info))
        self.temp_types[temp] = type_info
        return temp

    def result(self, type_info):
        temp = 100 + len(self.results)
        self.results.append(temp)
        self.temp_types[temp] = type_info
        return temp

    def constant(self, number):
        self.engine.int_constants.append(number)
        return len(self.engine.int_constants) - 1

    def string(self, text):
        self.engine.string_constants.append(text)
        return len(self.engine.string_constants) - 1

    def function(self, name):
        names = self.model.program._function_registry._function_name_to_index
        (index,) = [i for n, i in names.items() if n.split("$")[0] == name]
        return index

    def run(self, seen, op, keys, failing=False):
        """Runs the instruction; returns what the engine saw of it. Only a
        trap, or any failure where `failing`, ends the run short."""
        instr = {"op": op, **keys}
        instr["operand_list"] = spelled_operands(instr)
        returned = instr["temps"] if op == "RETURN" else self.results
        after = [{"op": "SYNC_WORLDS", "operand_list": []},
                 {"op": "RETURN", "temps": returned, "operand_list": list(returned)}]
        blocks = []
        for label, instructions in (("entry", [instr]), ("next", after)):
            block = BasicBlock(label)
            block.instructions = instructions
            block.can_fall_through = label == "entry"
            blocks.append(block)
        signature = {"inputs": self.inputs,
                     "outputs": [self.temp_types[t] for t in returned]}
        seen.clear()
        try:
            self.engine.run_blocks("case", signature, {"blocks": blocks}, self.temp_types,
                                   *self.args)
        except Exception as error:
            if not (failing or (op == "TRAP" and isinstance(error, Trapped))):
                raise
            self.failure = (type(error).__name__, str(error))
        (record,) = [r for r in seen if r.instruction is instr]
        return record


# ---- The cases ---------------------------------------------------------------------------

def _op(op, keys):
    """A case of `op`, whose keys `keys` makes from an `Instruction`."""
    def case(i):
        return op, keys(i)
    case.op = op
    return case


def _binary(op, left, right, result, make):
    return _op(op, lambda i: dict(left_temp=i.source(left, make(i)),
                                  right_temp=i.source(right, make(i)), temp=i.result(result)))


def _unary(op, source, result, make):
    return _op(op, lambda i: dict(src_temp=i.source(source, make(i)), temp=i.result(result)))


def _number(value):
    return lambda i: value


def _grid(i):
    return numpy.array([[1.0, 2.0], [3.0, 4.0]])


def _nested(i):
    return [[i.pen(1)]]


def _pens(i):
    return [i.pen(2), i.pen(1)]


OP_CASES = [
    _op("LOAD_CONST", lambda i: dict(const_index=i.constant(7), temp=i.result(INT))),
    _op("LOAD_NONE_REF", lambda i: dict(temp=i.result(PEN_OR_NONE))),
    _op("LOAD_EMPTY_LIST", lambda i: dict(temp=i.result(PENS))),
    _op("LOAD_FIELD", lambda i: dict(obj_temp=i.source(BOX, i.box()), field_index=1,
                                  temp=i.result(PENS))),
    _op("LOAD_FIELD", lambda i: dict(obj_temp=i.source(BOX, i.box()), field_index=0,
                                  temp=i.result(PEN))),
    _op("STORE_FIELD", lambda i: dict(obj_temp=i.source(BOX, i.box()), field_index=1,
                                   temp=i.source(PENS, [i.pen(5)]))),
    _op("STORE_FIELD", lambda i: dict(obj_temp=i.source(PEN, i.pen()), field_index=1,
                                   temp=i.source(INTS, [9]))),
    _unary("MOVE", PENS, PENS, lambda i: [i.pen()]),
    _unary("MV_TMP", GRID, GRID, _grid),
    _unary("MOVE_WORLD_RESULT", PEN, PEN, lambda i: i.pen()),
    _unary("CAST", PENS, BOOL, lambda i: [i.pen()]),
    _unary("CAST", PENS2, PENS2, _nested),
    _unary("CAST", PEN_OR_NONE, PEN, lambda i: i.pen()),
    _unary("CAST", GRID, BOOL, _grid),
    _unary("NOT", BOOL, BOOL, _number(True)),
    _unary("LEN", PENS, INT, lambda i: [i.pen()]),
    _unary("LEN", GRID, INT, _grid),
    _unary("LIST_COPY", PENS, PENS, lambda i: [i.pen()]),
    *[_binary(op, INT, INT, INT, _number(7))
      for op in ("ADD", "SUB", "MULT", "FLOOR_DIV", "MOD", "POW")],
    _binary("DIV", INT, INT, FLOAT, _number(7)),
    *[case for op in ("EQ", "NE") for case in (
        _binary(op, PENS2, PENS2, BOOL, _nested),
        _binary(op, PENS, PENS, BOOL, lambda i: [i.pen()]),
        _binary(op, PEN, PEN, BOOL, lambda i: i.pen()),
        _binary(op, GRID, GRID, BOOL, _grid))],
    *[case for op in ("LT", "LE", "GT", "GE") for case in (
        _binary(op, RANK, RANK, BOOL, lambda i: i.module.Rank(1, 2)),
        _binary(op, PENS2, PENS2, BOOL, _nested))],
    *[_binary(op, PEN, PEN, BOOL, lambda i: i.pen()) for op in ("IS", "ISNOT")],
    _binary("LIST_CONCAT", PENS, PENS, PENS, lambda i: [i.pen()]),
    _op("JUMP", lambda i: dict(target_label_index=i.string("next"))),
    _op("JUMP_IF_FALSE", lambda i: dict(temp=i.source(BOOL, False),
                                     target_label_index=i.string("next"))),
    _op("JUMP_IF_TRUE", lambda i: dict(temp=i.source(BOOL, False),
                                    target_label_index=i.string("next"))),
    _op("CALL", lambda i: dict(func_index=i.function("keep"), arg_temps=[i.source(BOX, i.box())],
                            result_temps=[i.result(BOX)])),
    _op("CALL", lambda i: dict(func_index=i.function("Pen.grow"),
                            arg_temps=[i.source(PEN, i.pen()), i.source(INT, 2)],
                            result_temps=[i.result(INT)])),
    _op("CALL_SELF", lambda i: dict(func_index=i.function("Pen.grow"),
                                 arg_temps=[i.source(PEN, i.pen()), i.source(INT, 2)],
                                 result_temps=[i.result(INT)])),
    _op("NEW", lambda i: dict(class_name_index=i.string("Box"),
                           arg_temps=[i.source(PEN, i.pen()), i.source(PENS, [i.pen(2)])],
                           temp=i.result(BOX))),
    _op("NEW_LIST", lambda i: dict(arg_temps=[i.source(PEN, i.pen()), i.source(PEN, i.pen(2))],
                                temp=i.result(PENS))),
    _op("RETURN", lambda i: dict(temps=[i.source(PENS, [i.pen()])])),
    _op("SYNC_WORLDS", lambda i: {}),
    _op("LIST_APPEND", lambda i: dict(list_temp=i.source(PENS, [i.pen()]),
                                   value_temp=i.source(PEN, i.pen(2)))),
    _op("LIST_RESERVE", lambda i: dict(list_temp=i.source(PENS, [i.pen()]),
                                    capacity_temp=i.source(INT, 4))),
    *[_op(op, lambda i: dict(list_temp=i.source(PENS2, _nested(i)), index_temp=i.source(INT, 0),
                             temp=i.result(PENS)))
      for op in ("LIST_GET", "LIST_GET_S")],
    _op("LIST_SET", lambda i: dict(list_temp=i.source(PENS, [i.pen()]), index_temp=i.source(INT, 0),
                                value_temp=i.source(PEN, i.pen(2)))),
    _op("ARRAY_GET", lambda i: dict(array_temp=i.source(GRID, _grid(i)),
                                 index_temps=[i.source(INT, 0), i.source(INT, 1)],
                                 temp=i.result(FLOAT))),
    _op("ARRAY_GET", lambda i: dict(array_temp=i.source(GRID, _grid(i)),
                                 index_temps=[i.source(INT, 1)], temp=i.result(ROW))),
    _op("ARRAY_SET", lambda i: dict(array_temp=i.source(GRID, _grid(i)),
                                 index_temps=[i.source(INT, 0), i.source(INT, 1)],
                                 value_temp=i.source(FLOAT, 9.0))),
    _op("ARRAY_SET", lambda i: dict(array_temp=i.source(GRID, _grid(i)),
                                 index_temps=[i.source(INT, 0)],
                                 value_temp=i.source(ROW, numpy.array([7.0, 8.0])))),
    _op("LIST_CLEAR", lambda i: dict(list_temp=i.source(PENS, [i.pen()]))),
    _op("LIST_EXTEND", lambda i: dict(list_temp=i.source(PENS, [i.pen()]),
                                   other_temp=i.source(PENS, [i.pen(2)]))),
    _op("LIST_REPEAT", lambda i: dict(list_temp=i.source(PENS, [i.pen()]),
                                   count_temp=i.source(INT, 2), temp=i.result(PENS))),
    _op("LIST_REPEAT_INPLACE", lambda i: dict(list_temp=i.source(PENS, [i.pen()]),
                                           count_temp=i.source(INT, 2))),
    _op("LIST_POP", lambda i: dict(list_temp=i.source(PENS, _pens(i)), temp=i.result(PEN))),
    *[case for op in ("LIST_CONTAINS", "LIST_NOT_CONTAINS") for case in (
        _op(op, lambda i: dict(value_temp=i.source(PENS2, _nested(i)),
                               list_temp=i.source(PENS3, [_nested(i)]), temp=i.result(BOOL))),
        _op(op, lambda i: dict(value_temp=i.source(PEN, i.pen()),
                               list_temp=i.source(PENS, [i.pen(2)]), temp=i.result(BOOL))))],
    _op("TRAP", lambda i: dict(error_msg_index=i.string("stopped"))),
    _op("ASSERT", lambda i: dict(condition_temp=i.source(BOOL, True),
                              error_msg_index=i.string("never"))),
]


def _builtin(name, arguments, result):
    """A CALL_BI of `name` on the values that `arguments` make, one per
    (type, maker) pair."""
    def case(i):
        return "CALL_BI", dict(builtin_method_name_index=i.string("QV!" + name),
                               arg_temps=[i.source(t, make(i)) for t, make in arguments],
                               result_temps=[i.result(result)])
    case.op = name
    return case


def _numbers(*values):
    return [(FLOAT if type(v) is float else INT, _number(v)) for v in values]


def _rng(i):
    return numpy.random.Generator(numpy.random.PCG64(5))


def _native_rng(i):
    return modelling.default_rng(5)


def _dist(i):
    return modelling.DiscreteDist.poisson(2.0)


BUILTIN_CASES = [
    *[_builtin(f"math.{name}", _numbers(2.0), result) for name, result in (
        ("sqrt", FLOAT), ("exp", FLOAT), ("log", FLOAT), ("log10", FLOAT), ("sin", FLOAT),
        ("cos", FLOAT), ("tan", FLOAT), ("floor", INT), ("ceil", INT), ("isfinite", BOOL),
        ("isnan", BOOL))],
    _builtin("math.abs_ff", _numbers(-2.0), FLOAT),
    _builtin("math.abs_ii", _numbers(-2), INT),
    _builtin("round_fi", _numbers(2.5), INT),
    _builtin("time.sleep", _numbers(0.0), FLOAT),
    _builtin("tarnivex.monotonic", _numbers(0.0), FLOAT),
    _builtin("tarnivex.hash_mix", _numbers(3, 4), INT),
    _builtin("tarnivex.hash_mix_float", _numbers(3, 4.5), INT),
    _builtin("tarnivex.eq_guard_enter", _numbers(0.0), FLOAT),
    _builtin("tarnivex.eq_guard_leave", _numbers(0.0), FLOAT),
    _builtin("combine_seeds", _numbers(1, 2, 3, 4, 5), INT),
    _builtin("min_i", _numbers(3, 2), INT),
    _builtin("max_f", _numbers(3.0, 2.0, 4.0), FLOAT),
    _builtin("value", [(TONE, lambda i: i.module.Tone.HIGH)], INT),
    _builtin("numpy.shape_get", [(GRID, _grid), *_numbers(1)], INT),
    _builtin("clone_list", [(PENS, lambda i: [i.pen()])], PENS),
    _builtin("clone_obj", [(BOX, lambda i: i.box())], BOX),
    _builtin("clone_nd", [(GRID, _grid)], GRID),
    _builtin("clone_into_list", [(PENS, lambda i: [i.pen(3), i.pen(4)]),
                                 (PENS, lambda i: [i.pen(1)])], FLOAT),
    _builtin("clone_into_obj", [(BOX, lambda i: i.module.Box(i.pen(3), [i.pen(4), i.pen(5)])),
                                (BOX, lambda i: i.box(1))], FLOAT),
    _builtin("tarnivex.default_rng_i", _numbers(5), NATIVE_RNG),
    _builtin("numpy.random.default_rng_i", _numbers(5), NUMPY_RNG),
    _builtin("reseed_qv", [(NATIVE_RNG, _native_rng), *_numbers(9)], FLOAT),
    _builtin("reseed_np", [(NUMPY_RNG, _rng), *_numbers(9)], FLOAT),
    _builtin("Generator.random", [(NUMPY_RNG, _rng)], FLOAT),
    _builtin("QVNativeGenerator.random", [(NATIVE_RNG, _native_rng)], FLOAT),
    _builtin("Generator.uniform", [(NUMPY_RNG, _rng), *_numbers(1.0, 2.0)], FLOAT),
    _builtin("QVNativeGenerator.uniform", [(NATIVE_RNG, _native_rng), *_numbers(1.0, 2.0)],
             FLOAT),
    _builtin("Generator.choice_lo", [(NUMPY_RNG, _rng), (PENS, _pens)], PEN),
    _builtin("Generator.choice_lo_paf64", [(NUMPY_RNG, _rng), (PENS, _pens),
                                           (ROW, lambda i: numpy.array([0.5, 0.5]))], PEN),
    _builtin("QVNativeGenerator.choice_lo", [(NATIVE_RNG, _native_rng), (PENS, _pens)], PEN),
    _builtin("QVNativeGenerator.choice_lo_paf64",
             [(NATIVE_RNG, _native_rng), (PENS, _pens),
              (ROW, lambda i: numpy.array([0.5, 0.5]))], PEN),
    _builtin("dist.constant", _numbers(2), DIST),
    _builtin("dist.poisson", _numbers(2.0), DIST),
    _builtin("dist.geometric", _numbers(2.0), DIST),
    _builtin("dist.geometric_from_prob", _numbers(0.5), DIST),
    _builtin("dist.binomial", _numbers(4, 0.5), DIST),
    _builtin("dist.negative_binomial", _numbers(4, 0.5), DIST),
    _builtin("dist.from_moments", _numbers(4.0, 6.0), DIST),
    _builtin("dist.least_variance_for_moment_fit", _numbers(4.0), FLOAT),
    _builtin("dist.custom", [(ROW, lambda i: numpy.array([0.25, 0.75])), *_numbers(1)], DIST),
    _builtin("dist.poisson_sample", [*_numbers(2.0), (NUMPY_RNG, _rng)], INT),
    _builtin("dist.geometric_sample", [*_numbers(2.0), (NUMPY_RNG, _rng)], INT),
    _builtin("dist.geometric_from_prob_sample", [*_numbers(0.5), (NUMPY_RNG, _rng)], INT),
    _builtin("dist.binomial_sample", [*_numbers(4, 0.5), (NUMPY_RNG, _rng)], INT),
    _builtin("dist.negative_binomial_sample", [*_numbers(4, 0.5), (NUMPY_RNG, _rng)], INT),
    _builtin("dist.from_moments_sample", [*_numbers(4.0, 6.0), (NUMPY_RNG, _rng)], INT),
    _builtin("dist.add", [(DIST, _dist), (DIST, _dist)], DIST),
    _builtin("dist.mix", [(DIST, _dist), (DIST, _dist), *_numbers(0.5)], DIST),
    _builtin("dist.take_maximum_with", [(DIST, _dist), *_numbers(1)], DIST),
    _builtin("dist.invert", [(DIST, _dist)], DIST),
    _builtin("numpy.zeros_f64", _numbers(2, 2), GRID),
    _builtin("numpy.ones_f64", _numbers(2, 2), GRID),
    _builtin("numpy.full_f64", _numbers(2, 2, 1.5), GRID),
    _builtin("numpy.zeros_like_f64", [(GRID, _grid)], GRID),
    _builtin("numpy.ones_like_f64", [(GRID, _grid)], GRID),
    _builtin("numpy.full_like_f64", [(GRID, _grid), *_numbers(1.5)], GRID),
    _builtin("numpy.array_LA_lf_f64", [(FLOATS2, lambda i: [[1.0, 2.0], [3.0, 4.0]])], GRID),
    _builtin("numpy.array_AA_f64_f64", [(GRID, _grid)], GRID),
    *[_builtin(f"numpy.{name}_f64", [(GRID, _grid)], result) for name, result in (
        ("sum", FLOAT), ("mean", FLOAT), ("count_nonzero", INT), ("min", FLOAT),
        ("max", FLOAT), ("any", BOOL), ("all", BOOL))],
    _builtin("any_lo", [(PENS, _pens)], BOOL),
    _builtin("all_lo", [(PENS, _pens)], BOOL),
    _builtin("sum_lf", [(FLOATS, lambda i: [1.0, 2.0])], FLOAT),
    _builtin("min_lo", [(PENS, _pens)], PEN),
    _builtin("max_lo", [(PENS, _pens)], PEN),
    _builtin("sorted_lo", [(PENS, _pens)], PENS),
    _builtin("sort_lo", [(PENS, _pens)], PENS),
    _builtin("heapify_lo", [(PENS, _pens)], PENS),
    _builtin("heappush_lo", [(PENS, lambda i: [i.pen(1), i.pen(2)]), (PEN, lambda i: i.pen(0))],
             PENS),
    _builtin("heappop_lo", [(PENS, lambda i: [i.pen(1), i.pen(2), i.pen(3)])], PEN),
]


# ---- What a row states -------------------------------------------------------------------

@dataclasses.dataclass
class Stated:
    """What a row or a built-in's entry states, by operand key (or argument:
    a position, "result", "every argument")."""

    kind: str
    copies: bool
    accesses: list
    relations: list


def entry_of(name):
    """The built-in's entry: its whole name's, else its longest family
    prefix's, as the table is looked up."""
    whole = [e for e in BUILTINS if not e[1] and e[0] == name]
    family = sorted((e for e in BUILTINS if e[1] and name.startswith(e[0])),
                    key=lambda e: len(e[0]))
    found = whole or family[-1:]
    assert found, f"no entry for the built-in {name}"
    return found[0]


def stated(record):
    if record.builtin is not None:
        _, _, _, _, copies, accesses, relations = entry_of(record.builtin)
        return Stated("builtin", copies, accesses, relations)
    return Stated(*OPS[record.op])


def key_of(record, position):
    """What a row names an operand position by: its key, or, for a
    built-in's, its argument."""
    key, _, index = position.partition("[")
    if record.builtin is None:
        return key
    return "result" if key == "result_temps" else int(index.rstrip("]"))


def accesses_at(record, row, position, writes):
    key = key_of(record, position)
    return [depth for stated_key, depth, written in row.accesses
            if written == writes and (stated_key == key or (stated_key == "every argument"
                                                            and key != "result"))]


def expected_looks(record, position, depths, how):
    looks = {}
    for depth in depths:
        for value, kind in record.shows(depth, position, how).items():
            if looks.get(value) != "reads":
                looks[value] = kind
    return looks


def _relation(kind, a, b):
    """A relation between two operand positions: a part of a whole, in that
    order; "is" (one value) and "holds the same" (two values apart that hold
    the same things) either way round."""
    return ("part", a, b) if kind == "part" else (kind, frozenset((a, b)))


def relations_of(record, row):
    """The relations the row states among the record's operand positions
    whose values hold anything, each with the row's relation it stands
    for."""
    positions = [p for p in record.sources + record.destinations if record.shows("elements", p)]
    found = {}
    for relation in row.relations:
        kind, first, second = relation
        for a in positions:
            for b in positions:
                if a != b and key_of(record, a) == first and key_of(record, b) == second:
                    found[_relation(kind, a, b)] = tuple(relation)
    return found


def seen_relations(record):
    return {_relation(kind, a, b) for kind, a, b in record.relations}


def disagreements(record):
    """Where what the op did and what the row states differ, and where the
    engine did not look at what the op read or wrote."""
    row = stated(record)
    found = []
    for position in record.sources:
        read_depths = accesses_at(record, row, position, writes=False)
        write_depths = accesses_at(record, row, position, writes=True)
        reads, writes = record.observed_reads[position], record.observed_writes[position]
        looks = {**record.read_looks[position], **record.write_looks[position]}
        if "delegated" in read_depths:
            if reads or writes or looks:
                found.append(f"{position}: the op itself reads {record.depth(position, reads)} and "
                             f"writes {record.depth(position, writes, 'writes')}, where its "
                             "callee should")
            continue
        expected_reads = expected_looks(record, position, read_depths, "reads")
        expected_writes = expected_looks(record, position, write_depths, "writes")
        if any(v not in expected_writes and expected_reads.get(v) not in (how, "reads")
               for v, how in reads.items()):
            found.append(f"{position}: the op reads {record.depth(position, reads)}, the row "
                         f"says {' and '.join(read_depths) or 'nothing'}")
        if not set(writes) <= set(expected_writes):
            found.append(f"{position}: the op writes {record.depth(position, writes, 'writes')}, "
                         f"the row says {' and '.join(write_depths) or 'nothing'}")
        # A read without a look is one that the strict engine cannot refuse.
        if any(v not in looks or looks[v] == "length" != how
               for v, how in {**reads, **writes}.items()):
            found.append(f"{position}: the engine's looks (reads "
                         f"{record.depth(position, record.read_looks[position])}, writes "
                         f"{record.depth(position, record.write_looks[position], 'writes')}) "
                         f"miss what the op reads ({record.depth(position, reads)}) or writes "
                         f"({record.depth(position, writes, 'writes')})")
    if row.kind not in ("call", "returns"):
        seen, expected = seen_relations(record), set(relations_of(record, row))
        if seen != expected:
            found.append(f"the engine relates {sorted(map(str, seen))}, the row "
                         f"{sorted(map(str, expected))}")
    return found


# Accesses that a row states and plain Python has no counterpart of, which
# only the engine's look shows: the capacity that a list reserves.
SEEN_BY_THE_LOOK_ALONE = {("LIST_RESERVE", "list_temp")}

DEPTHS = ("none", "length", "held", "indexed", "elements", "compared", "ordered", "whole")


def made(record, position, depth, how):
    """Whether the op's reads (or writes) through `position` need `depth`:
    they reach some value that every shallower depth leaves out."""
    if (record.op, key_of(record, position)) in SEEN_BY_THE_LOOK_ALONE:
        accesses = record.write_looks if how == "writes" else record.read_looks
    else:
        accesses = record.observed_writes if how == "writes" else record.observed_reads
    # Reading a list's elements reads its length too.
    items = set(accesses[position].items())
    items |= {(value, "length") for value, kind in items if kind == "reads"}
    looks = set(record.shows(depth, position, how).items())
    inside = items & looks
    shallower = [other for other in (set(record.shows(d, position, how).items()) for d in DEPTHS)
                 if other < looks]
    return bool(inside) and not any(inside <= other for other in shallower)


def shown(record, row):
    """What of the row this case shows on values that tell it apart: the
    accesses (key, depth, writes) that the op made, and relations."""
    found = set()
    for position in record.sources:
        for writes in (False, True):
            how = "writes" if writes else "reads"
            for depth in accesses_at(record, row, position, writes):
                if depth in ("none", "identity", "delegated"):
                    continue
                looks = record.shows(depth, position, how)
                itself = record.shows("elements", position, how)
                deep = record.shows("whole", position, how)
                # A value that reaches nothing but itself (an array, a
                # generator, a list of numbers) has no depths to tell apart.
                apart = looks and (itself == deep or (
                    (looks != deep or depth in ("whole", "ordered"))
                    and (looks != itself or depth in ("held", "elements", "indexed", "length"))))
                if apart and made(record, position, depth, how):
                    found.add((key_of(record, position), depth, writes))
    found.update(relations_of(record, row).values())
    return found


# ---- What the op does, as the values saw it ----------------------------------------------

def observed_case(model, seen, classes, case):
    """The record of a case's instruction, run with its lists observed and
    its objects' field reads reporting, to which the reads of arrays are
    added: an array counts as read through an operand where replacing its
    elements, in a run of its own, changes what the op does."""
    instruction = Instruction(model)
    op, keys = case(instruction)
    arrays = [_arrays_in(classes, value) for value in instruction.args]
    record = instruction.run(seen, op, keys)
    for position in record.sources:
        temp = temp_at(record.instruction, position)
        for index, array in enumerate(arrays[temp]):
            before = _outcome(record, instruction.failure, array)
            for filling in (0, math.nan):
                replaced = Instruction(model)
                op, keys = case(replaced)
                target = _arrays_in(classes, replaced.args[temp])[index]
                target[...] = filling
                after = replaced.run(seen, op, keys, failing=True)
                if _outcome(after, replaced.failure, target) != before:
                    record.observed_reads[position][id(array)] = "reads"
                    break
    return record


def temp_at(instr, position):
    key, _, index = position.partition("[")
    return instr[key][int(index.rstrip("]"))] if index else instr[key]


def _arrays_in(classes, value):
    """The arrays that a value is or reaches through lists and the program's
    objects, in a fixed order (what a generator or a distribution holds is
    its own)."""
    found, stack, met = [], [value], set()
    while stack:
        item = stack.pop()
        if id(item) in met:
            continue
        met.add(id(item))
        if isinstance(item, numpy.ndarray):
            found.append(item)
        elif isinstance(item, list):
            stack.extend(reversed(item))
        elif type(item) in classes:
            stack.extend(getattr(item, field.name) for field in dataclasses.fields(item))
    return found


def _outcome(record, failure, replaced):
    """What the op did, to compare: how the run failed, its results, and
    what its operands hold after it, by contents (sharing numbered), the
    replaced array and all that shares its memory as one mark."""
    numbers = {}
    return failure, [_described(record.values[position], replaced, numbers)
                     for position in record.destinations + record.sources]


def _described(value, replaced, numbers):
    if isinstance(value, numpy.ndarray):
        if numpy.shares_memory(value, replaced):
            return "the replaced array"
        return value.dtype.str, value.shape, value.tobytes()
    if isinstance(value, list) or dataclasses.is_dataclass(type(value)):
        if id(value) in numbers:
            return "shared", numbers[id(value)]
        numbers[id(value)] = len(numbers)
        items = (value if isinstance(value, list)
                 else [getattr(value, field.name) for field in dataclasses.fields(value)])
        return type(value).__name__, [_described(item, replaced, numbers) for item in items]
    if isinstance(value, numpy.random.Generator):
        return repr(value.bit_generator.state)
    if isinstance(value, modelling.Generator):
        return repr(value._state)
    return repr(value)


@pytest.mark.parametrize("case", OP_CASES + BUILTIN_CASES,
                         ids=lambda case: case.op)
def test_the_engine_does_what_the_row_states(observe, case):
    record = observe(case)
    assert disagreements(record) == [], record


def test_every_statement_of_the_tables_shows_in_a_case(observe):
    # Both ways: a statement that no case makes on values that tell it from
    # the depths beside it would pass whatever the engine did.
    shown_of = {}
    for case in OP_CASES + BUILTIN_CASES:
        record = observe(case)
        name = record.builtin and entry_of(record.builtin)[0]
        shown_of.setdefault((record.op, name), set()).update(shown(record, stated(record)))
    statements = [((op, None), f"{op}", kind, accesses, relations)
                  for op, (kind, _, accesses, relations) in OPS.items() if op != "CALL_BI"]
    statements += [(("CALL_BI", name), f"the built-in {name}", "builtin", accesses, relations)
                   for name, _, _, _, _, accesses, relations in BUILTINS]
    untried = []
    for where, what, kind, accesses, relations in statements:
        if where not in shown_of:
            untried.append(f"{what}: no case")
            continue
        tried = shown_of[where]
        untried += [f"{what}: {key} {depth}{' written' if writes else ''}"
                    for key, depth, writes in accesses
                    if depth not in ("none", "identity", "delegated")
                    and key != "every argument"
                    and (key, depth, writes) not in tried]
        if kind not in ("call", "returns"):
            untried += [f"{what}: {relation}" for relation in map(tuple, relations)
                        if relation not in tried]
    assert untried == [], "\n".join(untried)


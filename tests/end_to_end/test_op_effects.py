"""The op table's effects and the built-ins' entries against what the
reference engine does, op by op and built-in by built-in, both ways.

Each case is one instruction, built directly and run on the engine with
recording on (`Engine.record_effects`), on operands of every kind of value
that the op's types allow (`KINDS`): objects of a plain class, of a const
class, of a bundle and of world classes, a plain object that holds a const
object holding lists and arrays, lists of numbers, of each class's objects
and of lists, at several depths, and arrays; each value made apart, its
lists in falling order and its parts telling the depths apart. What the op
reads and writes is learned from the values, not from the engine's own look
points: every list is observed and the objects' field reads report
(`observing.py`), whatever code the engine runs; an array's elements, which
NumPy reads without asking, count as read where replacing them (by zeros,
by NaNs), in a run of their own, changes what the op does. A state that
changed is a write, however the op set it (the fields of every object that
an operand reaches are compared before and after).

What the op did must be what the row (or, for a `CALL_BI`, the built-in's
entry) states, for the values given:

- every read and write it made through an operand is one that the row
  states (a write stated covers a read of the same values: the analysis
  refuses a write wherever it refuses a read), and the engine looked
  (through its strict checks) at everything the op read or wrote;
- a field of an object that it changed is the field that the row's write
  names (`STORE_FIELD`'s `field_index`), or the row writes `whole` through
  the operand: a write of another depth names no field, so the analyses
  would count none;
- every relation that the recording saw between two operands' values is
  one that the row states (a const object handed back by a deep copy is
  its `deep copy`);
- every value that an operand's value reaches after the op (through const
  objects too) and that another operand reached before it is accounted for
  by the row's relations between the two, directly or through others: any
  value where they are `same`, `part` or `holds the same`, only the objects
  of const classes and what they hold where a `deep copy` is among them,
  none where they are unrelated (a `fresh` result shares nothing).

Besides, every access and relation that a row states is made in some case on
values where it differs from the depths (or relations) beside it, so that no
statement of the table goes untried: a deep copy, on values of which it
shares a const object and copies a value below its top.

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
from typing import Final

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling import const_dataclass, separate_world_class, sync_worlds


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


@const_dataclass
class Plan:
    rows: list[list[int]]
    weights: NDArray[np.float64]


@dataclass
class Stock:
    size: Final[int]
    levels: Final[NDArray[np.float64]]


@dataclass
class Depot:
    plan: Plan
    plans: list[Plan]
    stock: Stock
    marks: list[list[float]]


@separate_world_class
@dataclass
class Site:
    plan: Plan
    stock: Stock
    count: int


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


def holdings(d: Depot, s: Site) -> int:
    return d.stock.size + s.count + len(d.plan.rows)
"""

OPS = _effects_of_ops()
BUILTINS = _effects_of_builtins()

# The fields of the model's classes, in order: a case names a field, and the
# engine's data model gives its index and type.
FIELDS = {"Pen": ("n", "log"), "Rank": ("n", "m"), "Box": ("pen", "items"),
          "Plan": ("rows", "weights"), "Stock": ("size", "levels"),
          "Depot": ("plan", "plans", "stock", "marks"), "Site": ("plan", "stock", "count")}

PEN, BOX, RANK = T("Object", "Pen"), T("Object", "Box"), T("Object", "Rank")
INTS, FLOATS, FLOATS2 = list_of(INT), list_of(FLOAT), list_of(FLOAT, 2)
MATRIX, ROW = arr("float64", 2), arr("float64", 1)
NUMPY_RNG, NATIVE_RNG = T("Object", "QV!Generator"), T("Object", "QV!QVNativeGenerator")
DIST, TONE = T("Object", "DiscreteDist"), T("Enum", "Tone")

# The kinds of values that operands hold, by name: objects of a world class
# (`pen`, `rank`: ordered; `site`: holding a const object and a bundle), of a
# plain class (`box`: holding world objects; `depot`: holding a const object
# that holds lists and an array, const objects in a list, a bundle and lists
# of lists), of a const class (`plan`) and of a bundle (`stock`); lists of
# numbers, of each class's objects, of arrays and of lists, at several depths;
# arrays.
OBJECTS = {"pen": PEN, "rank": RANK, "box": BOX, "depot": T("Object", "Depot"),
           "plan": T("Object", "Plan"), "stock": T("Object", "Stock"), "site": T("Object", "Site")}
# The objects whose fields code may set: neither const nor with Final fields.
CHANGEABLE = ("pen", "rank", "box", "depot", "site")
LISTS = {"ints": INTS, "floats": FLOATS, "ints2": list_of(INT, 2), "floats2": FLOATS2,
         **{f"{name}{'es' if name.endswith('x') else 's'}": list_of(kind)
            for name, kind in OBJECTS.items()},
         "pens2": list_of(PEN, 2), "pens3": list_of(PEN, 3),
         "depots2": list_of(OBJECTS["depot"], 2), "rows": list_of(ROW)}
ARRAYS = {"row": ROW, "matrix": MATRIX}
KINDS = {"int": INT, "float": FLOAT, **OBJECTS, **LISTS, **ARRAYS}
# Lists that the host orders, and the sort category of each (as the names of
# the sort and heap built-ins spell it).
SORTABLE = {"ints": "li", "floats": "lf", "pens": "lo", "ranks": "lo", "ints2": "lln_i",
            "floats2": "lln_f"}
ORDERED = ("pen", "rank", *SORTABLE, "pens2")


def element_of(type_info):
    return {**type_info, "list_level": type_info["list_level"] - 1}


def optional(type_info):
    return {**type_info, "eo_can_be_none": True}


@pytest.fixture(scope="module")
def observe(models):
    """What a case's instruction does (`observed_case`), each case run once:
    on the model's engine, recording, with the field reads of the model's
    objects and of distributions reporting."""
    model = models.load(SOURCE)
    seen = model.engine.record_effects()
    classes = [getattr(model.module, name) for name in FIELDS]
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
    def make(self, type_info, n=1):
        """A value of the type, made apart from every other: its numbers
        from `n` up, each list of two elements in falling order (so that a
        sort changes it), an object's fields made in turn."""
        level = type_info["list_level"]
        if level:
            return [self.make(element_of(type_info), n + 1), self.make(element_of(type_info), n)]
        runtime, instance = type_info["eo_runtime_type"], type_info["instance_type"]
        if runtime == "Int":
            return n
        if runtime == "Float":
            return n + 0.5
        if runtime == "Bool":
            return True
        if runtime == "Enum":
            return self.module.Tone.HIGH
        if instance == "QV!NDArray":
            shape = (2,) * type_info.get("ndarray_rank", 1)
            return numpy.arange(n, n + 2 ** len(shape), dtype=numpy.float64).reshape(shape)
        fields = self.engine.fields_of(instance)
        return getattr(self.module, instance)(
            *[self.make(field_type, n + at) for at, (_, field_type) in enumerate(fields)])

    def field(self, class_name, name):
        """The index and type of a field of the class."""
        fields = self.engine.fields_of(class_name)
        (index,) = [at for at, (field, _) in enumerate(fields) if field == name]
        return index, fields[index][1]

    def source(self, type_info, value):
        temp = len(self.inputs)
        self.inputs.append(type_info)
        self.args.append(self.engine.adopt(observed(value), type_info))
        self.temp_types[temp] = type_info
        return temp

    def made(self, type_info, n=1):
        """A source holding a value of the type made anew."""
        return self.source(type_info, self.make(type_info, n))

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

def _op(op, kinds, keys):
    """A case of `op` on operands of `kinds` (named for the case's id),
    whose keys `keys` makes from an `Instruction`."""
    def case(i):
        return op, keys(i)
    case.id = "-".join((op, *kinds))
    return case


def _binary(op, kind, result):
    """`op` on two values of `kind`, made alike and apart."""
    return _op(op, (kind,), lambda i: dict(left_temp=i.made(KINDS[kind]),
                                           right_temp=i.made(KINDS[kind]), temp=i.result(result)))


def _unary(op, kind, result=None, source=None, how=()):
    """`op` on a value of `kind` (of type `source`, by default the kind's),
    into a temporary of type `result` (by default the source's); `how`
    tells the case from others of the op and kind."""
    source = source or KINDS[kind]
    return _op(op, (kind, *how), lambda i: dict(src_temp=i.made(source),
                                                temp=i.result(result or source)))


def _list_op(op, kind, **keys):
    """`op` on a list of `kind` (`list_temp`) and the keys that `keys` makes
    from the instruction and the list's type."""
    return _op(op, (kind,), lambda i: dict(list_temp=i.made(LISTS[kind]),
                                           **{key: make(i, LISTS[kind])
                                              for key, make in keys.items()}))


def _element(i, list_type):
    return i.made(element_of(list_type), 7)


def _count(i, list_type):
    return i.source(INT, 2)


def _first(i, list_type):
    return i.source(INT, 0)


def _fields_of(kinds):
    """(kind, field name) of every field of the objects of `kinds`."""
    return [(kind, name) for kind in kinds for name in FIELDS[OBJECTS[kind]["instance_type"]]]


def _load_field(kind, name):
    def keys(i):
        index, field_type = i.field(OBJECTS[kind]["instance_type"], name)
        return dict(obj_temp=i.made(OBJECTS[kind]), field_index=index, temp=i.result(field_type))
    return _op("LOAD_FIELD", (kind, name), keys)


def _store_field(kind, name):
    def keys(i):
        index, field_type = i.field(OBJECTS[kind]["instance_type"], name)
        return dict(obj_temp=i.made(OBJECTS[kind]), field_index=index,
                    temp=i.made(field_type, 20))
    return _op("STORE_FIELD", (kind, name), keys)


def _new(kind):
    def keys(i):
        class_name = OBJECTS[kind]["instance_type"]
        return dict(class_name_index=i.string(class_name),
                    arg_temps=[i.made(field_type, 3 + at) for at, (_, field_type)
                               in enumerate(i.engine.fields_of(class_name))],
                    temp=i.result(OBJECTS[kind]))
    return _op("NEW", (kind,), keys)


def _new_list(kind):
    return _op("NEW_LIST", (kind,), lambda i: dict(
        arg_temps=[i.made(KINDS[kind], 1), i.made(KINDS[kind], 4)],
        temp=i.result(list_of(KINDS[kind]))))


def _array_get(kind, indices, result):
    return _op("ARRAY_GET", (kind, str(len(indices))), lambda i: dict(
        array_temp=i.made(ARRAYS[kind]), index_temps=[i.source(INT, at) for at in indices],
        temp=i.result(result)))


def _array_set(kind, indices, value_type):
    return _op("ARRAY_SET", (kind, str(len(indices))), lambda i: dict(
        array_temp=i.made(ARRAYS[kind]), index_temps=[i.source(INT, at) for at in indices],
        value_temp=i.made(value_type, 9)))


NUMBERS = ("int", "float")
# Every kind that an operand may hold whatever the op, but numbers.
ALL = (*OBJECTS, *LISTS, *ARRAYS)

OP_CASES = [
    _op("LOAD_CONST", ("int",), lambda i: dict(const_index=i.constant(7), temp=i.result(INT))),
    *[_op("LOAD_NONE_REF", (kind,),
          lambda i, kind=kind: dict(temp=i.result(optional(OBJECTS[kind]))))
      for kind in OBJECTS],
    *[_op("LOAD_EMPTY_LIST", (kind,), lambda i, kind=kind: dict(temp=i.result(LISTS[kind])))
      for kind in LISTS],
    *[_load_field(kind, name) for kind, name in _fields_of(OBJECTS)],
    *[_store_field(kind, name) for kind, name in _fields_of(CHANGEABLE)],
    *[_unary(op, kind) for op in ("MOVE", "MV_TMP", "MOVE_WORLD_RESULT") for kind in ALL],
    *[_unary("CAST", kind, BOOL, how=("truth",)) for kind in (*LISTS, *ARRAYS)],
    *[_unary("CAST", kind) for kind in LISTS],
    *[_unary("CAST", kind, OBJECTS[kind], optional(OBJECTS[kind]), ("narrowed",))
      for kind in OBJECTS],
    _op("CAST", ("int",), lambda i: dict(src_temp=i.source(INT, 3), temp=i.result(FLOAT))),
    _op("NOT", ("bool",), lambda i: dict(src_temp=i.source(BOOL, True), temp=i.result(BOOL))),
    *[_unary("LEN", kind, INT) for kind in (*LISTS, *ARRAYS)],
    *[_unary("LIST_COPY", kind) for kind in LISTS],
    *[_binary(op, number, INT if number == "int" else FLOAT)
      for op in ("ADD", "SUB", "MULT", "FLOOR_DIV", "MOD", "POW") for number in NUMBERS],
    _binary("DIV", "int", FLOAT),
    *[_binary(op, kind, BOOL) for op in ("EQ", "NE", "IS", "ISNOT") for kind in ALL],
    *[_binary(op, kind, BOOL) for op in ("LT", "LE", "GT", "GE") for kind in ORDERED],
    *[_binary("LIST_CONCAT", kind, LISTS[kind]) for kind in LISTS],
    _op("JUMP", (), lambda i: dict(target_label_index=i.string("next"))),
    *[_op(op, (), lambda i: dict(temp=i.source(BOOL, False), target_label_index=i.string("next")))
      for op in ("JUMP_IF_FALSE", "JUMP_IF_TRUE")],
    _op("CALL", ("keep",), lambda i: dict(func_index=i.function("keep"), arg_temps=[i.made(BOX)],
                                          result_temps=[i.result(BOX)])),
    *[_op(op, ("Pen.grow",), lambda i: dict(func_index=i.function("Pen.grow"),
                                             arg_temps=[i.made(PEN), i.source(INT, 2)],
                                             result_temps=[i.result(INT)]))
      for op in ("CALL", "CALL_SELF")],
    *[_new(kind) for kind in OBJECTS],
    *[_new_list(kind) for kind in (*NUMBERS, *ALL)],
    *[_op("RETURN", (kind,), lambda i, kind=kind: dict(temps=[i.made(KINDS[kind])]))
      for kind in ALL],
    _op("SYNC_WORLDS", (), lambda i: {}),
    *[_list_op("LIST_APPEND", kind, value_temp=_element) for kind in LISTS],
    *[_list_op("LIST_RESERVE", kind, capacity_temp=_count) for kind in LISTS],
    *[_list_op(op, kind, index_temp=_first, temp=lambda i, t: i.result(element_of(t)))
      for op in ("LIST_GET", "LIST_GET_S") for kind in LISTS],
    *[_list_op("LIST_SET", kind, index_temp=_first, value_temp=_element) for kind in LISTS],
    _array_get("matrix", (0, 1), FLOAT),
    _array_get("matrix", (1,), ROW),
    _array_get("row", (1,), FLOAT),
    _array_set("matrix", (0, 1), FLOAT),
    _array_set("matrix", (0,), ROW),
    _array_set("row", (1,), FLOAT),
    *[_list_op("LIST_CLEAR", kind) for kind in LISTS],
    *[_list_op("LIST_EXTEND", kind, other_temp=lambda i, t: i.made(t, 5)) for kind in LISTS],
    *[_list_op("LIST_REPEAT", kind, count_temp=_count, temp=lambda i, t: i.result(t))
      for kind in LISTS],
    *[_list_op("LIST_REPEAT_INPLACE", kind, count_temp=_count) for kind in LISTS],
    *[_list_op("LIST_POP", kind, temp=lambda i, t: i.result(element_of(t))) for kind in LISTS],
    *[_op(op, (kind,), lambda i, kind=kind: dict(value_temp=_element(i, LISTS[kind]),
                                                 list_temp=i.made(LISTS[kind]),
                                                 temp=i.result(BOOL)))
      for op in ("LIST_CONTAINS", "LIST_NOT_CONTAINS") for kind in LISTS],
    _op("TRAP", (), lambda i: dict(error_msg_index=i.string("stopped"))),
    _op("ASSERT", (), lambda i: dict(condition_temp=i.source(BOOL, True),
                                     error_msg_index=i.string("never"))),
]


def _builtin(name, arguments, result, kinds=()):
    """A CALL_BI of `name` on the values that `arguments` make, one per
    (type, maker) pair; `kinds` name the operands' kinds in the case's id."""
    def case(i):
        return "CALL_BI", dict(builtin_method_name_index=i.string("QV!" + name),
                               arg_temps=[i.source(t, make(i)) for t, make in arguments],
                               result_temps=[i.result(result)])
    case.id = "-".join((name, *kinds))
    return case


def _of(kind, n=1):
    """An argument of `kind`, made from `n` up."""
    return KINDS[kind], lambda i: i.make(KINDS[kind], n)


def _numbers(*values):
    return [(FLOAT if type(v) is float else INT, lambda i, v=v: v) for v in values]


def _rng(i):
    return numpy.random.Generator(numpy.random.PCG64(5))


def _native_rng(i):
    return modelling.default_rng(5)


def _dist(i):
    return modelling.DiscreteDist.poisson(2.0)


# The element code of a list kind in the names of `any`, `all` and `choice`.
def _element_code(kind):
    return {"ints": "li", "floats": "lf"}.get(kind, "lo")


FLAT_LISTS = [kind for kind in LISTS if LISTS[kind]["list_level"] == 1]
GENERATORS = (("Generator", NUMPY_RNG, _rng), ("QVNativeGenerator", NATIVE_RNG, _native_rng))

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
    *[_builtin("numpy.shape_get", [_of(kind), *_numbers(0)], INT, (kind,)) for kind in ARRAYS],
    *[_builtin("clone_list", [_of(kind)], LISTS[kind], (kind,)) for kind in LISTS],
    *[_builtin("clone_obj", [_of(kind)], OBJECTS[kind], (kind,)) for kind in OBJECTS],
    *[_builtin("clone_nd", [_of(kind)], ARRAYS[kind], (kind,)) for kind in ARRAYS],
    # The source's values differ from the destination's everywhere, so that
    # overwriting changes every part.
    *[_builtin("clone_into_list", [_of(kind, 10), _of(kind)], FLOAT, (kind,)) for kind in LISTS],
    *[_builtin("clone_into_obj", [_of(kind, 10), _of(kind)], FLOAT, (kind,))
      for kind in CHANGEABLE],
    _builtin("tarnivex.default_rng_i", _numbers(5), NATIVE_RNG),
    _builtin("numpy.random.default_rng_i", _numbers(5), NUMPY_RNG),
    _builtin("reseed_qv", [(NATIVE_RNG, _native_rng), *_numbers(9)], FLOAT),
    _builtin("reseed_np", [(NUMPY_RNG, _rng), *_numbers(9)], FLOAT),
    *[_builtin(f"{name}.random", [(rng, make)], FLOAT) for name, rng, make in GENERATORS],
    *[_builtin(f"{name}.uniform", [(rng, make), *_numbers(1.0, 2.0)], FLOAT)
      for name, rng, make in GENERATORS],
    *[case for name, rng, make in GENERATORS for kind in FLAT_LISTS for case in (
        _builtin(f"{name}.choice_{_element_code(kind)}", [(rng, make), _of(kind)],
                 element_of(LISTS[kind]), (kind,)),
        _builtin(f"{name}.choice_{_element_code(kind)}_paf64",
                 [(rng, make), _of(kind), (ROW, lambda i: numpy.array([0.5, 0.5]))],
                 element_of(LISTS[kind]), (kind,)))],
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
    # Above the distribution's least value, at or past its greatest, and at
    # or below its least, where the distribution is its own maximum.
    *[_builtin("dist.take_maximum_with", [(DIST, _dist), *_numbers(value)], DIST, (where,))
      for where, value in (("inside", 1), ("past", 50), ("below", 0))],
    _builtin("dist.invert", [(DIST, _dist)], DIST),
    _builtin("numpy.zeros_f64", _numbers(2, 2), MATRIX),
    _builtin("numpy.ones_f64", _numbers(2, 2), MATRIX),
    _builtin("numpy.full_f64", _numbers(2, 2, 1.5), MATRIX),
    *[_builtin(f"numpy.{name}_like_f64", [_of(kind), *_numbers(1.5)[:extra]], ARRAYS[kind],
               (kind,))
      for name, extra in (("zeros", 0), ("ones", 0), ("full", 1)) for kind in ARRAYS],
    *[_builtin(f"numpy.array_LA_{code}_f64", [_of(kind)], MATRIX if level == 2 else ROW, (kind,))
      for kind, code, level in (("floats2", "lf", 2), ("floats", "lf", 1), ("ints2", "li", 2),
                                ("ints", "li", 1))],
    *[_builtin("numpy.array_AA_f64_f64", [_of(kind)], ARRAYS[kind], (kind,)) for kind in ARRAYS],
    *[_builtin(f"numpy.{name}_f64", [_of(kind)], result, (kind,)) for name, result in (
        ("sum", FLOAT), ("mean", FLOAT), ("count_nonzero", INT), ("min", FLOAT),
        ("max", FLOAT), ("any", BOOL), ("all", BOOL)) for kind in ARRAYS],
    # An array has no truth of its own.
    *[_builtin(f"{name}_{_element_code(kind)}", [_of(kind)], BOOL, (kind,))
      for name in ("any", "all") for kind in FLAT_LISTS if kind != "rows"],
    _builtin("sum_lf", [_of("floats")], FLOAT),
    _builtin("sum_li", [_of("ints")], INT),
    *[_builtin(f"{name}_{SORTABLE[kind]}", [_of(kind)], element_of(LISTS[kind]), (kind,))
      for name in ("min", "max") for kind in ("ints", "floats", "pens", "ranks")],
    *[_builtin(f"{name}_{category}", [_of(kind)], LISTS[kind], (kind,))
      for name in ("sorted", "sort", "heapify") for kind, category in SORTABLE.items()],
    *[_builtin(f"heappush_{category}", [_of(kind), (element_of(LISTS[kind]),
                                                    lambda i, kind=kind: i.make(
                                                        element_of(LISTS[kind]), 0))],
               LISTS[kind], (kind,))
      for kind, category in SORTABLE.items()],
    *[_builtin(f"heappop_{category}", [_of(kind)], element_of(LISTS[kind]), (kind,))
      for kind, category in SORTABLE.items()],
]


# Cases whose row (or entry) states less than the op does, by case id, with
# what the op does that it does not state: each fails until its row is
# corrected, and then fails as an unexpected pass, so that the mark goes.
STATES_LESS: dict[str, str] = {}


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
    """A relation between two operand positions: a part of a whole, and an
    original and its deep copy, in that order; "is" (one value) and "holds
    the same" (two values apart that hold the same things) either way
    round."""
    return (kind, a, b) if kind in ("part", "deep copy") else (kind, frozenset((a, b)))


def relations_of(record, row):
    """The relations the row states among the record's operand positions,
    each with the row's relation it stands for."""
    positions = record.sources + record.destinations
    found = {}
    for relation in row.relations:
        kind, first, second, _ = relation
        for a in positions:
            for b in positions:
                if a != b and key_of(record, a) == first and key_of(record, b) == second:
                    found[_relation(kind, a, b)] = tuple(relation)
    return found


def seen_relations(record):
    return {_relation(kind, a, b) for kind, a, b in record.relations}


def covered(record, relation, stated_relations):
    """Whether the row states a relation that the recording saw: the same;
    or a deep copy, for one value that is a const object (which a deep copy
    hands back itself), and for two that hold the same things where the
    one is a deep copy of the other that copied nothing below its top
    (what they hold is const)."""
    if relation in stated_relations:
        return True
    kind, pair = relation[0], relation[1:]
    if kind not in ("is", "holds the same"):
        return False
    a, b = sorted(*pair)
    for original, copy in ((a, b), (b, a)):
        if ("deep copy", original, copy) not in stated_relations:
            continue
        if kind == "holds the same" and (original, copy) in record.copied_below_top:
            return True
        value = record.values[original]
        if kind == "is" and id(value) in record.const_held.get(original, ()):
            return True
    return False


def linked(record, row, position, source):
    """How the row's relations account for what the op made `position`'s
    value share with `source`'s: "all" where a chain of `same`, `part` and
    `holds the same` joins them (one may be, hold or be held by the other),
    "const" where a chain joins them only through a deep copy (which shares
    the objects of const classes), None where nothing does."""
    edges = [(relation[0], set(relation[1]) if len(relation) == 2 else set(relation[1:]))
             for relation in relations_of(record, row)]
    for kinds, answer in (({"is", "part", "holds the same"}, "all"),
                          ({"is", "part", "holds the same", "deep copy"}, "const")):
        reached, work = {position}, [position]
        while work:
            at = work.pop()
            for kind, ends in edges:
                if kind in kinds and at in ends:
                    for other in ends - reached:
                        reached.add(other)
                        work.append(other)
        if source in reached:
            return answer
    return None


def named_field(record, row, position):
    """The name of the field that the row's relations name for the object
    at `position` (the field of `field_index`, as `STORE_FIELD`'s row
    names it), or None."""
    key = key_of(record, position)
    if not any(kind == "part" and second == key and at == "named field"
               for kind, _, second, at in row.relations):
        return None
    value = record.values[position]
    fields = record.engine.fields_of(type(value).__name__)
    return fields[record.instruction["field_index"]][0]


def field_writes(record, row, position, write_depths):
    """The fields that the op changed through `position` and that the row
    does not state: a field of an object that the row writes `whole`, or the
    field that it names on the operand's own object, is stated; a write of
    another depth names no field."""
    found = []
    whole = record.shows("whole", position, "writes") if "whole" in write_depths else {}
    field = named_field(record, row, position)
    for key in record.observed_writes[position]:
        fields = record.written_fields.get(key, set())
        if key in whole:
            continue
        if field is not None and key == id(record.values[position]):
            fields = fields - {field}
        if fields:
            found.append(f"{position}: the op sets the field(s) {sorted(fields)} of "
                         f"{record.describe([key])[0]}, the row states "
                         f"{'the field ' + field if field else 'no field'} and writes "
                         f"{' and '.join(write_depths) or 'nothing'}")
    return found


def unaccounted_sharing(record, row):
    """What the op made two operands share that the row's relations between
    them do not account for."""
    found = []
    for (position, source), shared in sorted(record.shared.items()):
        how = linked(record, row, position, source)
        allowed = (shared if how == "all"
                   else record.const_held[source] if how == "const" else set())
        extra = shared - allowed
        if extra:
            found.append(f"{position} shares {record.describe(extra)} with {source}, which the "
                         f"row {'relates only by a deep copy' if how else 'does not relate'}")
    return found


def crosses(record):
    """Whether the instruction is a `NEW` of a world class: its arguments
    cross into the new object's world as a crossing copies them (read as
    deep as it copies), which the analyses take from the crossing, not from
    the row."""
    return (record.op == "NEW" and record.engine.string_constants[
        record.instruction["class_name_index"]] in record.engine._world_classes)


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
        if crosses(record):
            if writes:
                found.append(f"{position}: the crossing writes "
                             f"{record.depth(position, writes, 'writes')}")
        else:
            expected_reads = expected_looks(record, position, read_depths, "reads")
            expected_writes = expected_looks(record, position, write_depths, "writes")
            if any(v not in expected_writes and expected_reads.get(v) not in (how, "reads")
                   for v, how in reads.items()):
                found.append(f"{position}: the op reads {record.depth(position, reads)}, the row "
                             f"says {' and '.join(read_depths) or 'nothing'}")
            if not set(writes) <= set(expected_writes):
                found.append(f"{position}: the op writes "
                             f"{record.depth(position, writes, 'writes')} "
                             f"({record.describe(set(writes) - set(expected_writes))}), the row "
                             f"says {' and '.join(write_depths) or 'nothing'}")
            found += field_writes(record, row, position, write_depths)
        # A read without a look is one that the strict engine cannot refuse.
        if any(v not in looks or looks[v] == "length" != how
               for v, how in {**reads, **writes}.items()):
            found.append(f"{position}: the engine's looks (reads "
                         f"{record.depth(position, record.read_looks[position])}, writes "
                         f"{record.depth(position, record.write_looks[position], 'writes')}) "
                         f"miss what the op reads ({record.depth(position, reads)}) or writes "
                         f"({record.depth(position, writes, 'writes')})")
    if row.kind not in ("call", "returns"):
        stated_relations = relations_of(record, row)
        unstated = [relation for relation in seen_relations(record)
                    if not covered(record, relation, stated_relations)]
        if unstated:
            found.append(f"the engine relates {sorted(map(str, unstated))}, which the row does "
                         f"not state (it states {sorted(map(str, stated_relations))})")
        found += unaccounted_sharing(record, row)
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
    # A relation the op made, on values where it differs from the others: a
    # deep copy that copied a value below its top (where it shared nothing
    # else, it is a shallow copy).
    stated_relations = relations_of(record, row)
    found.update(stated_relations[relation] for relation in seen_relations(record)
                 if relation in stated_relations
                 and (relation[0] != "deep copy" or record.copied_below_top[relation[1:]]))
    return found


# ---- What the op does, as the values saw it ----------------------------------------------

def observed_case(model, seen, classes, case):
    """The record of a case's instruction, run with its lists observed and
    its objects' field reads reporting, to which the reads of arrays are
    added: an array counts as read through an operand where replacing its
    elements, in a run of its own, changes what the op does."""
    # What a const object holds never changes: no op reads it as state.
    classes = [cls for cls in classes if cls.__name__ not in model.engine._const_classes]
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


@pytest.mark.parametrize("case", [
    pytest.param(case, marks=pytest.mark.xfail(strict=True, reason=STATES_LESS[case.id]))
    if case.id in STATES_LESS else case for case in OP_CASES + BUILTIN_CASES],
    ids=lambda case: case.id)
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


"""The core of the reference engine: running a function's blocks on host
values, its temporaries, and what each op means.

Values are the host's own: Int is an `int` that is no `bool` (Int and Bool
share the engine's integer storage, so a Bool that passes into an Int
without an instruction is stored there as the Int 0 or 1), Bool a `bool`,
Float a `float`, an enum value the enum member, an object an instance of the
user's class whose fields are set by name in the data model's field order (no
constructor runs), a list a host list (or one of a subclass, through which
a test observes it) shared by reference as the engine shares it, an array a
NumPy array, a generator NumPy's or the modelling package's. The built-ins
that `CALL_BI` names run the plain-Python functions they stand for
(`builtin_functions.py`).

Each op means what the instruction set and the compilers that emit it say:
`CAST` to Bool is the engine's truth (a number is false when zero, a list when
empty, None is false and every other object true), `==`, `!=` and membership
compare numbers and enum members by value, lists element by element and
every other object by identity (value equality of objects is the generated
equality functions' work). World calls and the flush are the world
boundary's (`worlds.py`).

Where the meaning is left to the engine, the interpreter does what plain
Python does, and these places matter:

- Int arithmetic is unbounded, as the host's integers are (the engine's are
  64 bits); `/`, `//` and `%` by zero fail; `//` and `%` round toward negative
  infinity and take the divisor's sign, for Floats too.
- A power whose plain-Python value its type cannot hold (an Int raised to a
  negative Int is a Float there, a negative Float raised to a fractional power
  a complex number) fails with `NotRepresentable`.
- `LIST_GET`, `LIST_SET` and the array reads and writes count a negative index
  from the end and fail on an index out of range; `LIST_GET_S` is the
  engine's unchecked read, so an index out of range there is a `CompilerFault`.
  An array index is the integer value of its temporary.
- `CAST` to Int or Float converts as `int()` and `float()` do (`int()` of a
  Float truncates toward zero and fails on NaN and the infinities), an Int to
  an enum as the enum class's call does (a value that is no member's fails),
  and an optional object narrowed to its class passes None on.
- An array read of every dimension gives a host `int`, `float` or `bool` (a
  float32 element becomes a double), a read of fewer indices NumPy's view of
  the sub-array; `LEN` of an array is its first dimension.
- Ordering comparisons of two objects compare the leading fields that the
  data model's order info of their class counts, as the engine does (it
  calls no method of the class; a class that the data model gives no order
  info is a `CompilerFault`); other ordering comparisons, `sorted`, the sort
  and heap built-ins, `min` and `max` compare as the host does (objects by
  their dataclass ordering, NaN as the host places it); `sum` of Floats is
  the host's (compensated) sum.
- `LIST_RESERVE` changes nothing a program sees, but looks into the list,
  whose own storage it grows; the equality guard fails past a nesting of
  `EQ_GUARD_LIMIT`.
- A failed `ASSERT` raises the host's `AssertionError` with its message. A
  `TRAP`, and a field read or written on None, stop the run with `Trapped`,
  which names the exception that plain Python raises in the same place
  (`trap_exception`; `AttributeError` for the field), or none for a trap that
  stands on a path plain Python takes without failing.

The interpreter also checks what the engine takes for granted and a faulty
compiler could break, and fails the run with a `CompilerFault` that names the
function and the instruction: every instruction's operand list against its
keys, every call's argument and result counts against the callee's
signature, every jump target and fall-through; a temporary read before
anything wrote it; a run that does not end. The checks of stored types,
const and Final are in `stored_types.py`, those of the world boundary in
`worlds.py`.

A run also stops with `StepLimit`, a `CompilerFault`, when it has done more
work than `max_steps` allows: every instruction counts one step, a list
repetition one per element it makes, an Int power or product one per 64
bits of its result.

Each op says where it looks into a value as it runs (its contents, a list's
length alone, or to write them), through the same checks that keep caller
code out of what a pending world call holds; `record_effects` turns on the
recording of those looks, of what each op reads and changes as the values
themselves report it (`observing.py`), and of how its operands' values came
to relate (`recording.py`), which a test holds against the op table.
"""
import collections
import dataclasses
import enum
import operator
import sys
import textwrap

import numpy

from tarnivex.interpreter.datamodel_builder import build_datamodel_from_registry

from .builtin_functions import (_CHANGING_BUILTINS, _DEEP_READING_BUILTINS, _DUMMY,
                                _SHAPE_READING_BUILTINS, _builtin)
from .faults import (CompilerFault, NotRepresentable, StepLimit, Trapped, _describe,
                     spelled_operands, trap_exception)
from .recording import EffectRecorder
from .stored_types import StoredTypes, _storage, _stored
from .worlds import WorldBoundary, _PendingResult


# The depth of nested guarded equality calls past which the engine fails.
EQ_GUARD_LIMIT = 10_000


def _no_look(value):
    pass


def _equal(left, right, look=_no_look):
    """The engine's `==`: numbers and enum members by value, lists element by
    element, each two elements that are one list or object found equal first
    as plain Python's lists find them (a Float has no identity), every other
    object by identity (value equality of objects is what the generated
    equality functions compute). `look` sees every list whose elements are
    read."""
    if isinstance(left, list) and isinstance(right, list):
        look(left)
        look(right)
        return len(left) == len(right) and all(
            (a is b and not isinstance(a, (int, float, enum.Enum))) or _equal(a, b, look)
            for a, b in zip(left, right))
    if isinstance(left, (int, float, enum.Enum)) or isinstance(right, (int, float, enum.Enum)):
        return left == right
    return left is right


_BINARY = {
    "ADD": operator.add,
    "SUB": operator.sub,
    "MULT": operator.mul,
    "DIV": operator.truediv,
    "FLOOR_DIV": operator.floordiv,
    "MOD": operator.mod,
    "EQ": _equal,
    "NE": lambda left, right: not _equal(left, right),
    "LT": operator.lt,
    "LE": operator.le,
    "GT": operator.gt,
    "GE": operator.ge,
    "IS": operator.is_,
    "ISNOT": operator.is_not,
    "LIST_CONCAT": operator.add,
}


_ORDERINGS = ("LT", "LE", "GT", "GE")


@dataclasses.dataclass
class _Function:
    """One compiled function, prepared for running."""

    name: str
    signature: dict
    temp_types: object
    blocks: list
    # Block position by label.
    positions: dict
    # A method of a world class that runs in its object's world.
    asynchronous: bool


class _Return(Exception):
    """Unwinds the block loop with the returned values."""

    def __init__(self, values):
        self.values = values


class Engine(WorldBoundary, StoredTypes):
    """A compiled program: its functions, constant pools and data model. Its
    world boundary (`WorldBoundary`) and its checks of stored types
    (`StoredTypes`) are in modules of their own."""

    def __init__(self, function_registry, pools, data_model, dataclass_registry,
                 max_steps=5_000_000):
        self._registry = function_registry
        self.int_constants, self.float_constants, self.string_constants = (
            list(pool) for pool in pools)
        self._functions = {}
        self._max_steps = self._steps_left = max_steps
        self._classes = {cls.__name__: cls for cls in dataclass_registry._classes}
        self._builtins = {"QV!tarnivex.eq_guard_enter": self._eq_guard_enter,
                          "QV!tarnivex.eq_guard_leave": self._eq_guard_leave}
        self._eq_depth = 0
        self._bit_generator = None
        # Per class name, its fields in order as (name, type record) pairs,
        # and the number of leading fields that order its objects.
        self._fields = {}
        self._order_counts = {}
        added = []
        self._enums = {}
        # The classes of each kind that the data model names.
        self._world_classes, self._const_classes, self._bundle_classes = set(), set(), set()
        current = None
        for operation, args, keywords in data_model.calls:
            if operation == "add_class":
                name = args[0]
                added.append(name)
                current = self._fields.setdefault(name, [])
                for kind, classes_of_kind in (("world", self._world_classes),
                                              ("is_const", self._const_classes),
                                              ("is_bundle", self._bundle_classes)):
                    if keywords.get(kind):
                        classes_of_kind.add(name)
                if name not in self._classes:
                    raise CompilerFault(f"the data model adds class {name!r}, "
                                        "which the program does not have")
            elif operation == "add_field":
                current.append((args[0], args[1]))
            elif operation == "set_class_order_info":
                self._order_counts[added[args[0]]] = args[2]
            elif operation == "add_enum_objects":
                self._enums.update((cls.__name__, cls) for cls in args[0])
            elif operation == "add_generator_object":
                self._bit_generator = args[1]
        # Per class name, the names of its fields that only `NEW` may set.
        self._fixed_fields = {
            name: {field for field, _ in fields
                   if self._classes[name].__dataclass_params__.frozen
                   or dataclass_registry.field_is_final(name, field)}
            for name, fields in self._fields.items()}
        self._start_run()

    def _start_run(self):
        """Forgets what an earlier run left: queued world calls, and what the
        engine knows of values."""
        self._world_calls = collections.deque()
        self._flushing = 0
        # What queued world calls may change or read, by `id`: objects, lists
        # and generators, and apart the arrays (the views as they crossed).
        self._in_flight = {}
        self._in_flight_arrays = {}
        # Lists, arrays and objects that an object of a const class reaches.
        self._const_values = {}

    def record_effects(self):
        """Records from now on what each instruction that this engine carries
        out does to the values it touches (`recording.py`); returns the list
        that receives a `SeenEffects` per instruction, in the order they
        finish. An engine that records nothing pays nothing for it."""
        recorder = vars(self).get("_recorder")
        if recorder is None:
            recorder = self._recorder = EffectRecorder(self)
        return recorder.seen

    @classmethod
    def of_registries(cls, function_registry, constant_registry, dataclass_registry, **options):
        """The engine for a program whose registries are given: the data model
        is built from the class registry, the pools are the registry's."""
        return cls(function_registry,
                   (constant_registry.int_constants, constant_registry.float_constants,
                    constant_registry.string_constants),
                   build_datamodel_from_registry(dataclass_registry),
                   dataclass_registry, **options)

    def fields_of(self, class_name):
        """The fields of a class of the data model, in order, as pairs of
        name and type record."""
        return self._fields[class_name]

    def adopt(self, value, type_info, _seen=None):
        """`value` in the engine's representation of the type: an Int or Bool
        given where a Float is declared becomes a float, a Bool where an Int
        is declared an int. Lists and objects are converted in place and
        returned."""
        seen = set() if _seen is None else _seen
        level = type_info.get("list_level", 0)
        runtime = type_info["eo_runtime_type"]
        if level > 0:
            if isinstance(value, list) and id(value) not in seen:
                seen.add(id(value))
                element_type = dict(type_info, list_level=level - 1)
                value[:] = [self.adopt(v, element_type, seen) for v in value]
            return value
        if runtime == "Float" and type(value) in (int, bool):
            return float(value)
        if runtime == "Int" and type(value) is bool:
            return int(value)
        if (runtime == "Object" and type(value).__name__ in self._fields
                and id(value) not in seen):
            seen.add(id(value))
            for name, field_type in self._fields[type(value).__name__]:
                object.__setattr__(value, name, self.adopt(getattr(value, name), field_type, seen))
        return value

    # ---- Running ---------------------------------------------------------------------------

    def call(self, name, *args):
        """Runs the registered function `name` (or the one variant of a base
        name) on `args`."""
        index = self._registry.get_function_index(name)
        if index is None:
            raise KeyError(f"no registered function {name!r}")
        return self._outcome(self._function(index), args)

    def run_blocks(self, name, signature, block_structure, temp_types, *args):
        """Runs a function given by its compile results rather than by the
        registry (a function compiled outside any program driver)."""
        function = self._prepare(name, signature, block_structure, temp_types)
        return self._outcome(function, args)

    def _outcome(self, function, args):
        self._steps_left = self._max_steps
        self._eq_depth = 0
        self._start_run()
        try:
            values = self._run(function, list(args))
        except CompilerFault:
            raise
        except Exception:
            # Plain Python ran the queued calls before it failed.
            self._flush()
            raise
        self._flush()
        return values[0] if len(values) == 1 else (values or None)

    def _function(self, index):
        function = self._functions.get(index)
        if function is None:
            registry = self._registry
            block_structure = registry._function_instructions[index]
            (name,) = [n for n, i in registry._function_name_to_index.items() if i == index]
            if block_structure is None:
                raise CompilerFault(f"function {name!r} is called but was never compiled")
            function = self._prepare(name, registry._function_signatures[index],
                                     block_structure, registry._function_temp_types[index])
            self._functions[index] = function
        return function

    def _prepare(self, name, signature, block_structure, temp_types):
        blocks = list(block_structure["blocks"])
        positions = {block.label: i for i, block in enumerate(blocks)}
        for block in blocks:
            for instr in block.instructions:
                self._check_operand_list(name, instr)
                target = instr.get("target_label_index")
                if target is not None and self.string_constants[target] not in positions:
                    raise CompilerFault(f"{name}: {instr} jumps to no block of the function")
        return _Function(name, signature, temp_types, blocks, positions,
                         self._is_world_method(name))

    def _check_operand_list(self, name, instr):
        """The flat operand list the engine reads must say what the keys say."""
        expected = spelled_operands(instr)
        if instr.get("operand_list") != expected:
            raise CompilerFault(f"{name}: operand list {instr.get('operand_list')} of {instr} "
                                f"does not spell its keys {expected}")

    def _run(self, function, args):
        inputs = function.signature["inputs"]
        if len(args) != len(inputs):
            raise CompilerFault(f"{function.name} takes {len(inputs)} values, got {len(args)}")
        temps = {}
        for index, value in enumerate(args):
            self._write(function, temps, index, value, "the call")
        position = 0
        blocks = function.blocks
        try:
            while True:
                block = blocks[position]
                target = None
                for instr in block.instructions:
                    self._spend(1)
                    try:
                        target = self._execute(function, temps, instr)
                    except (_Return, Trapped, AssertionError, NotRepresentable):
                        raise
                    except Exception as error:
                        error.add_note(f"raised by {instr} in block {block.label!r} "
                                       f"of {function.name}")
                        raise
                    if target is not None:
                        break
                if target is None:
                    if not block.can_fall_through or position + 1 == len(blocks):
                        raise CompilerFault(f"{function.name}: block {block.label!r} ends "
                                            "without a successor")
                    position += 1
                else:
                    position = function.positions[self.string_constants[target]]
        except _Return as returned:
            return returned.values

    def _spend(self, steps):
        self._steps_left -= steps
        if self._steps_left < 0:
            raise StepLimit(f"the compiled program does not end within {self._max_steps} steps")

    def _spend_on_repetition(self, items, count):
        """A list repetition costs a step per element it makes; a count beyond
        the host's index size fails at once, as it does in plain Python."""
        if count <= sys.maxsize:
            self._spend(len(items) * max(count, 0))

    # ---- Temporaries -----------------------------------------------------------------------

    def _read(self, function, temps, index, instr):
        try:
            value = temps[index]
        except KeyError:
            raise CompilerFault(f"{function.name}: {_describe(instr)} reads temporary {index} "
                                "before any value is written to it") from None
        if type(value) is _PendingResult:
            raise CompilerFault(f"{function.name}: {_describe(instr)} reads temporary {index}, "
                                "which holds a result of the world call "
                                f"{value.call.callee.name} that the next SYNC_WORLDS delivers")
        return value

    def _write(self, function, temps, index, value, source, delivering=False):
        current = temps.get(index)
        if type(current) is _PendingResult and not delivering:
            raise CompilerFault(f"{function.name}: {_describe(source)} writes temporary "
                                f"{index}, which waits for a result of the world call "
                                f"{current.call.callee.name} until the next SYNC_WORLDS")
        type_info = function.temp_types[index]
        value = _stored(type_info, value)
        if not self._holds(type_info, value):
            raise CompilerFault(f"{function.name}: temporary {index} of type {type_info} "
                                f"receives {value!r} from {_describe(source)}")
        temps[index] = value
        if type(value).__name__ in self._const_classes and id(value) not in self._const_values:
            for reached in self._reach([value], into_const=True):
                self._const_values[id(_storage(reached))] = reached

    # ---- Ops -------------------------------------------------------------------------------

    def _execute(self, function, temps, instr):
        """Carries out one instruction; returns the string-pool index of the
        label to jump to, or None to go on."""
        op = instr["op"]

        def read(key):
            return self._read(function, temps, instr[key], instr)

        def read_all(key):
            return [self._read(function, temps, temp, instr) for temp in instr[key]]

        def contents(key):
            """The value of an operand whose contents the op reads."""
            value = read(key)
            self._require_settled(function, instr, value)
            return value

        def compared(key):
            """The value of an operand whose truth the op takes: a list's
            length, an object's identity, without a look inside."""
            value = read(key)
            if isinstance(value, list):
                self._require_settled(function, instr, value, "length")
            return value

        def look(value):
            self._require_settled(function, instr, value)

        def written(key):
            """The value of an operand whose contents the op writes."""
            value = read(key)
            self._require_settled(function, instr, value, "writes")
            return value

        def changed(key):
            """The value of a list or array operand that the op changes."""
            value = written(key)
            self._require_changeable(function, instr, instr[key], value)
            return value

        def type_of(key):
            return function.temp_types[instr[key]]

        def write(value, key="temp"):
            self._write(function, temps, instr[key], value, instr)

        if op == "POW":
            base, exponent = read("left_temp"), read("right_temp")
            if type(base) in (int, bool) and type(exponent) in (int, bool) and exponent > 0:
                # The result's size, in 64-bit words.
                self._spend(max(abs(base).bit_length() - 1, 0) * exponent // 64)
            value = base ** exponent
            declared = type_of("temp")["eo_runtime_type"]
            if isinstance(value, complex) or (declared != "Float" and type(value) is float):
                raise NotRepresentable(f"{read('left_temp')!r} ** {read('right_temp')!r} "
                                       f"is {value!r}, which is no {declared}")
            write(value)
        elif op in ("EQ", "NE"):
            # Lists element by element, every list that is walked looked
            # into; objects by identity.
            equal = _equal(read("left_temp"), read("right_temp"), look)
            write(equal == (op == "EQ"))
        elif op in _BINARY:
            operand = read if op in ("IS", "ISNOT") else contents
            left, right = operand("left_temp"), operand("right_temp")
            if op == "MULT" and type(left) in (int, bool) and type(right) in (int, bool):
                # The product's size, in 64-bit words: a loop that squares an
                # Int doubles it every time round.
                self._spend((abs(left).bit_length() + abs(right).bit_length()) // 64)
            if op in _ORDERINGS and self._is_object(left) and self._is_object(right):
                left = self._order_key(function, instr, left)
                right = self._order_key(function, instr, right)
            if op in _ORDERINGS:
                # The host compares what the keys or lists hold as deep as it
                # must.
                self._require_settled_throughout(function, instr, [left, right])
            value = _BINARY[op](left, right)
            if op == "LIST_CONCAT":
                self._elements(function, instr, type_of("temp"), value)
            write(value)
        elif op == "LOAD_CONST":
            write(self._constant(type_of("temp"), instr["const_index"]))
        elif op == "LOAD_NONE_REF":
            write(None)
        elif op == "LOAD_EMPTY_LIST":
            write([])
        elif op in ("MOVE", "MV_TMP"):
            value = read("src_temp")
            self._check_moved(function, instr, type_of("src_temp"), type_of("temp"), value)
            write(value)
        elif op == "MOVE_WORLD_RESULT":
            self._bind_world_result(function, temps, instr)
        elif op == "CAST":
            write(self._cast(compared("src_temp"), type_of("temp")))
        elif op == "NOT":
            write(not read("src_temp"))
        elif op == "LEN":
            # An array's length is its shape, which never changes.
            value = read("src_temp")
            if not isinstance(value, numpy.ndarray):
                self._require_settled(function, instr, value, "length")
            write(len(value))
        elif op == "LIST_COPY":
            value = list(contents("src_temp"))
            self._check_moved(function, instr, type_of("src_temp"), type_of("temp"), value)
            write(value)
        elif op == "LOAD_FIELD":
            # A field of an object that a queued call holds is read now and
            # checked once the flush has run the calls queued before the read.
            obj = read("obj_temp")
            name = self._field(function, instr, obj, "read")[0]
            self._require_settled(function, instr, obj, field=name)
            write(getattr(obj, name))
        elif op == "STORE_FIELD":
            self._store_field(function, instr, written("obj_temp"), read("temp"))
        elif op == "JUMP":
            return instr["target_label_index"]
        elif op in ("JUMP_IF_FALSE", "JUMP_IF_TRUE"):
            condition_type = type_of("temp")
            if (condition_type["eo_runtime_type"] not in ("Int", "Bool")
                    or condition_type.get("list_level", 0) != 0):
                raise CompilerFault(f"{function.name}: {op} tests a {condition_type}")
            if bool(read("temp")) == (op == "JUMP_IF_TRUE"):
                return instr["target_label_index"]
        elif op in ("CALL", "CALL_SELF"):
            self._call(function, temps, instr)
        elif op == "NEW":
            class_name = self.string_constants[instr["class_name_index"]]
            write(self._new(function, instr, class_name, read_all("arg_temps")))
        elif op == "NEW_LIST":
            write(self._elements(function, instr, type_of("temp"), read_all("arg_temps")))
        elif op == "CALL_BI":
            self._call_builtin(function, temps, instr)
        elif op == "RETURN":
            outputs = function.signature["outputs"]
            if len(instr["temps"]) != len(outputs):
                raise CompilerFault(f"{function.name} returns {len(instr['temps'])} values "
                                    f"for {len(outputs)} outputs")
            values = tuple(self._read(function, temps, t, instr) for t in instr["temps"])
            for temp, output, value in zip(instr["temps"], outputs, values):
                self._check_moved(function, instr, function.temp_types[temp], output, value)
            raise _Return(values)
        elif op == "SYNC_WORLDS":
            self._flush()
        elif op == "LIST_RESERVE":
            contents("list_temp")
        elif op == "LIST_APPEND":
            items, value = changed("list_temp"), read("value_temp")
            items.append(self._element(function, instr, type_of("list_temp"), value))
        elif op in ("LIST_GET", "LIST_GET_S"):
            items, index = contents("list_temp"), read("index_temp")
            if op == "LIST_GET_S" and not 0 <= index < len(items):
                raise CompilerFault(f"{function.name}: LIST_GET_S at {index} of "
                                    f"{len(items)} elements")
            write(items[index])
        elif op == "LIST_SET":
            items, value = changed("list_temp"), read("value_temp")
            items[read("index_temp")] = self._element(function, instr, type_of("list_temp"), value)
        elif op == "ARRAY_GET":
            # A view (fewer indices than the rank) reads no element; its own
            # reads look into the storage it shares.
            view = function.temp_types[instr["temp"]].get("instance_type") == "QV!NDArray"
            array = read("array_temp") if view else contents("array_temp")
            value = array[self._array_index(function, temps, instr)]
            write(value.item() if isinstance(value, numpy.generic) else value)
        elif op == "ARRAY_SET":
            # A row assignment copies the elements of its array value.
            array, value = changed("array_temp"), read("value_temp")
            if isinstance(value, numpy.ndarray):
                look(value)
            value = self._check_array_element(function, instr, array, value)
            array[self._array_index(function, temps, instr)] = value
        elif op == "LIST_CLEAR":
            changed("list_temp").clear()
        elif op == "LIST_EXTEND":
            items, others = changed("list_temp"), contents("other_temp")
            items.extend(self._elements(function, instr, type_of("list_temp"), others))
        elif op == "LIST_REPEAT":
            items, count = contents("list_temp"), read("count_temp")
            self._spend_on_repetition(items, count)
            value = items * count
            self._check_moved(function, instr, type_of("list_temp"), type_of("temp"), value)
            write(value)
        elif op == "LIST_REPEAT_INPLACE":
            items, count = changed("list_temp"), read("count_temp")
            self._spend_on_repetition(items, count)
            items *= count
        elif op == "LIST_POP":
            write(changed("list_temp").pop())
        elif op in ("LIST_CONTAINS", "LIST_NOT_CONTAINS"):
            value, items = read("value_temp"), contents("list_temp")
            found = any(_equal(value, item, look) for item in items)
            write(found == (op == "LIST_CONTAINS"))
        elif op == "TRAP":
            message = self.string_constants[instr["error_msg_index"]]
            raise Trapped(message, trap_exception(message))
        elif op == "ASSERT":
            if not read("condition_temp"):
                raise AssertionError(self.string_constants[instr["error_msg_index"]])
        else:
            raise CompilerFault(f"{function.name}: unknown op {op!r}")
        return None

    def _call(self, function, temps, instr):
        callee = self._function(instr["func_index"])
        args = [self._read(function, temps, t, instr) for t in instr["arg_temps"]]
        inputs = callee.signature["inputs"]
        for temp, input_type, value in zip(instr["arg_temps"], inputs, args):
            self._check_moved(function, instr, function.temp_types[temp], input_type, value)
        if instr["op"] == "CALL" and callee.asynchronous:
            self._dispatch(function, temps, instr, callee, args)
            return
        results = self._run(callee, args)
        if len(results) != len(instr["result_temps"]):
            raise CompilerFault(f"{function.name}: {callee.name} returns {len(results)} "
                                f"values into {len(instr['result_temps'])} temporaries")
        for temp, output, value in zip(instr["result_temps"], callee.signature["outputs"],
                                       results):
            self._check_moved(function, instr, output, function.temp_types[temp], value)
            self._write(function, temps, temp, value, instr)

    def _call_builtin(self, function, temps, instr):
        name = self.string_constants[instr["builtin_method_name_index"]]
        rest = name.removeprefix("QV!")
        (result,) = instr["result_temps"]
        args = [self._read(function, temps, t, instr) for t in instr["arg_temps"]]
        if rest.startswith(_DEEP_READING_BUILTINS):
            self._require_settled_throughout(function, instr, args)
        elif not rest.startswith(_SHAPE_READING_BUILTINS):
            for value in args:
                self._require_settled(function, instr, value)
        for prefix, position in _CHANGING_BUILTINS:
            if rest.startswith(prefix):
                temp = instr["arg_temps"][position]
                self._require_settled(function, instr, args[position], "writes")
                self._require_changeable(function, instr, temp, args[position])
                if prefix == "heappush_":
                    args[1:] = self._elements(function, instr, function.temp_types[temp],
                                              args[1:])
        value = self._builtin(name)(*args)
        if isinstance(value, numpy.generic):
            value = value.item()
        if isinstance(value, list):
            self._elements(function, instr, function.temp_types[result], value)
        self._write(function, temps, result, value, instr)

    def _builtin(self, name):
        builtin = self._builtins.get(name)
        if builtin is None:
            builtin = _builtin(name, self._bit_generator)
            if builtin is None:
                raise NotImplementedError(f"the reference engine has no built-in {name}")
            self._builtins[name] = builtin
        return builtin

    def _eq_guard_enter(self, dummy):
        """Raises the equality recursion depth; a cycle fails past the
        engine's limit."""
        self._eq_depth += 1
        if self._eq_depth > EQ_GUARD_LIMIT:
            self._eq_depth = 0
            raise RecursionError("maximum equality recursion depth exceeded")
        return _DUMMY

    def _eq_guard_leave(self, dummy):
        self._eq_depth -= 1
        return _DUMMY

    def _constant(self, type_info, index):
        """The value of a `LOAD_CONST`: the pool and the value's kind follow
        the destination's type."""
        runtime = type_info["eo_runtime_type"]
        if runtime == "Float" and type_info.get("list_level", 0) == 0:
            return self.float_constants[index]
        value = self.int_constants[index]
        if runtime == "Bool":
            return bool(value)
        if runtime == "Enum":
            return self._enums[type_info["instance_type"]](value)
        return value

    def _cast(self, value, type_info):
        if type_info.get("list_level", 0) > 0:
            return value
        runtime = type_info["eo_runtime_type"]
        if runtime == "Int":
            return int(value)
        if runtime == "Float":
            return float(value)
        if runtime == "Bool":
            # The engine's truth: a number is false when zero, a list when
            # empty, None is false and any object is true.
            if type(value) in (int, bool, float) or isinstance(value, list):
                return bool(value)
            return value is not None
        if runtime == "Enum":
            return self._enums[type_info["instance_type"]](value)
        return value

    def _is_object(self, value):
        """Whether `value` is an object of one of the program's classes."""
        return self._classes.get(type(value).__name__) is type(value)

    def _order_key(self, function, instr, value):
        """What the engine orders an object by: its leading fields, as many
        as the data model's order info of its class counts."""
        name = type(value).__name__
        if name not in self._order_counts:
            raise CompilerFault(f"{function.name}: {_describe(instr)} orders objects of class "
                                f"{name!r}, which the data model gives no order info")
        count = self._order_counts[name]
        return tuple(getattr(value, field) for field, _ in self._fields[name][:count])

    def _field(self, function, instr, obj, access):
        """The name and type record of the field that `instr` reads or writes
        on `obj`. On None the engine stops the run, where plain Python fails
        with an AttributeError."""
        if obj is None:
            class_name = function.temp_types[instr["obj_temp"]].get("instance_type", "")
            fields = self._fields.get(class_name)
            field = fields[instr["field_index"]][0] if fields else f"#{instr['field_index']}"
            raise Trapped(f"field {class_name}.{field} {access} on None", AttributeError)
        fields = self._fields.get(type(obj).__name__)
        if fields is None:
            raise CompilerFault(f"a field is {access} on {obj!r}, "
                                "whose class the data model does not have")
        return fields[instr["field_index"]]

    def _store_field(self, function, instr, obj, value):
        field, field_type = self._field(function, instr, obj, "written")
        class_name = type(obj).__name__
        if class_name in self._const_classes:
            raise CompilerFault(f"{function.name}: {_describe(instr)} writes field "
                                f"{class_name}.{field} of an object of a const class")
        if field in self._fixed_fields[class_name]:
            raise CompilerFault(f"{function.name}: {_describe(instr)} writes field "
                                f"{class_name}.{field}, which only its construction sets")
        object.__setattr__(obj, field, self._field_value(function, instr, class_name, field,
                                                         field_type, value))

    def _array_index(self, function, temps, instr):
        """The element or sub-array position of an array read or write: the
        integer value of each index temporary."""
        return tuple(operator.index(self._read(function, temps, t, instr))
                     for t in instr["index_temps"])

    def _new(self, function, instr, class_name, values):
        cls, fields = self._classes[class_name], self._fields[class_name]
        if len(values) != len(fields):
            raise CompilerFault(f"NEW {class_name} with {len(values)} values for "
                                f"{len(fields)} fields")
        values = [self._field_value(function, instr, class_name, field, field_type, value)
                  for (field, field_type), value in zip(fields, values)]
        if class_name in self._world_classes:
            crossing = self._crossing(function, instr)
            values = [crossing.cross(value, field_type)
                      for (_, field_type), value in zip(fields, values)]
        obj = object.__new__(cls)
        for (field, _), value in zip(fields, values):
            object.__setattr__(obj, field, value)
        return obj


def execute(compiled, *args, max_steps=100_000):
    """The value that a function compiled by `tests/support/compiling.py` returns for
    `args` (None for no value, a tuple for several)."""
    program = compiled.program
    engine = Engine.of_registries(program.function_signatures, program.const_registry,
                                  program.dataclass_registry, max_steps=max_steps)
    return engine.run_blocks("the compiled function", compiled.signature, compiled.block_structure,
                             compiled.temp_types, *args)


def run_as_python(source, *args):
    """The result of the same source run as plain Python."""
    namespace = {}
    exec(textwrap.dedent(source), namespace)
    func = next(v for k, v in namespace.items() if callable(v) and not k.startswith("__"))
    return func(*args)

"""Reference runs: a block interpreter that executes compiled programs on host
values, so that tests can check that compiled code means what its source
means when run as plain Python. Test infrastructure only.

`Engine` stands for the native engine as far as a test needs one. It takes
what the program driver hands the engine: every function's block structure
and temporary types (by function registry index), the integer, float and
string constant pools, and the data model of the user's classes and enums
(with the class registry, which says which fields are Final). It runs a
function by its registered name and returns what the function returns (None
for no value, a tuple for several). `execute` runs one function compiled by
`tests/support/compiling.py`.

Values are the host's own: Int is an `int` that is no `bool` (Int and Bool
share the engine's integer storage, so a Bool that passes into an Int
without an instruction is stored there as the Int 0 or 1), Bool a `bool`,
Float a `float`, an enum value the enum member, an object an instance of the
user's class whose fields are set by name in the data model's field order (no
constructor runs), a list a host list shared by reference as the engine
shares it, an array a NumPy array, a generator NumPy's or the modelling
package's. The built-ins that `CALL_BI` names run the plain-Python functions
they stand for: the modelling package's, the host's `math`, `heapq` and
`time`, NumPy's; a NumPy generator gets the bit generator class that the data
model names.

Each op means what the instruction set and the compilers that emit it say:
`CAST` to Bool is the engine's truth (a number is false when zero, a list when
empty, None is false and every other object true), `==`, `!=` and membership
compare numbers and enum members by value, lists element by element and
every other object by identity (value equality of objects is the generated
equality functions' work).

Worlds run as the engine runs them. A `CALL` of a world class's method (a
function of the class's own, not a static or class method) is an
asynchronous world call: when it runs, its arguments after the receiver cross
the boundary (arrays and objects of const classes are shared; a bundle's
shell is copied and its arrays shared; a list typed const is copied with its
elements crossed the same way; everything else is copied deep as `clone`
copies, except that a bundle anywhere in it keeps its arrays shared), and the
call is queued. `SYNC_WORLDS` runs the queued calls in the order they were
made (calls that they make join the same flush) and delivers each call's
results into its result temporaries and into the variables that
`MOVE_WORLD_RESULT` bound to them. The arguments of a world class's
constructor cross the same way when `NEW` runs; `CALL_SELF`, like a call of a
static or class method, runs at once.
Calls still queued when the outermost run ends, normally or by a failure other
than a `CompilerFault`, run then, in order, as if the run ended with a flush:
plain Python ran them where they were made, so the arguments' final states
compare.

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
- `LIST_RESERVE` does nothing; the equality guard fails past a nesting of
  `EQ_GUARD_LIMIT`.
- A failed `ASSERT` raises the host's `AssertionError` with its message. A
  `TRAP`, and a field read or written on None, stop the run with `Trapped`,
  which names the exception that plain Python raises in the same place
  (`trap_exception`; `AttributeError` for the field), or none for a trap that
  stands on a path plain Python takes without failing.

The interpreter also checks what the engine takes for granted and a faulty
compiler could break, and fails the run with a `CompilerFault` that names the
function and the instruction:

- every instruction's operand list against its keys, every call's argument
  and result counts against the callee's signature, every jump target and
  fall-through; a temporary read before anything wrote it; a run that does
  not end;
- stored types: every value written into a temporary, a field (`NEW`,
  `STORE_FIELD`), a list element (`NEW_LIST`, `LIST_APPEND`, `LIST_SET`,
  `LIST_EXTEND`, the elements of a list that an op makes, a heap push) or an
  array element holds its declared type: a Float a `float`, an Int an `int`
  and a Bool a `bool`, an enum a member of its enum, an object an instance of
  its class or None, a list a list, an array an array of its dtype and rank,
  an array element the dtype's kind. A list is checked element by element
  where its elements enter it, and throughout where it moves between two
  declared list types that store their elements differently;
- const and Final: a `STORE_FIELD` into an object of a const or frozen class
  or into a Final field (fields are set only by `NEW`), and any change (the
  list ops that change a list, `ARRAY_SET`, the sort and heap built-ins, the
  destination of `clone_into`) of a list or array that its temporary's type
  marks const or that an object of a const class reaches;
- worlds: a read of a temporary that holds a result not yet delivered, and
  any write to it but the next dispatch or binding of the same call's result
  (a loop round, whose later result the flush would leave there);
  and, outside the world code that a flush runs, any look into (a field
  read or written, an element, a length, a built-in's argument, a copy) a
  world object that has a call queued, or anything it reaches, or an array
  that went to a queued call (a bundle's arrays too).

A run also stops with `StepLimit`, a `CompilerFault`, when it has done more
work than `max_steps` allows: every instruction counts one step, a list
repetition one per element it makes, an Int power or product one per 64
bits of its result.
"""
import collections
import copy
import dataclasses
import enum
import heapq
import inspect
import math
import operator
import sys
import textwrap
import time

import numpy

from tarnivex import modelling
from tarnivex.interpreter.datamodel_builder import build_datamodel_from_registry


# The depth of nested guarded equality calls past which the engine fails.
EQ_GUARD_LIMIT = 10_000


class Trapped(Exception):
    """The engine stopped the run at a run-time check: a `TRAP` (the argument
    is its message) or a field read or written on None. `stands_for` is the
    exception that plain Python raises in the same place, None where plain
    Python goes on without failing."""

    def __init__(self, message, stands_for):
        super().__init__(message)
        self.stands_for = stands_for


# What plain Python raises where compiled code reaches a `TRAP`, by the trap's
# message: the table, and plain Python's own message for a method looked up on
# None. The traps of `and` / `or` ("Unreachable: ...") stand on paths that
# plain Python takes without failing, so they stand for nothing.
TRAP_EXCEPTIONS = {"range() step cannot be zero": ValueError,
                   "__len__() should return >= 0": ValueError}
NONE_ATTRIBUTE_TRAP = "'NoneType' object has no attribute "


def trap_exception(message):
    """The exception that plain Python raises where a `TRAP` with this
    message stands, or None."""
    if message.startswith(NONE_ATTRIBUTE_TRAP):
        return AttributeError
    return TRAP_EXCEPTIONS.get(message)


class NotRepresentable(ArithmeticError):
    """A power whose plain-Python value its declared type cannot hold: an Int
    raised to a negative Int (a Float in Python) or a negative Float raised to
    a fractional power (a complex number)."""


class CompilerFault(AssertionError):
    """The compiled code broke an invariant that the engine relies on."""


class StepLimit(CompilerFault):
    """The run did more work than the engine's `max_steps` allow: a program
    that does not end, or one too large to run here."""


def _equal(left, right):
    """The engine's `==`: numbers and enum members by value, lists element by
    element, every other object by identity (value equality of objects is
    what the generated equality functions compute)."""
    if type(left) is list and type(right) is list:
        return len(left) == len(right) and all(map(_equal, left, right))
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

# Ops whose list keys the engine splits by a count taken from elsewhere.
_COUNTED = ("ARRAY_GET", "ARRAY_SET")

_NOT_OPERANDS = ("op", "jump_type", "operand_list")

_ARRAY_DTYPES = {"float64": "float64", "float32": "float32", "int64": "int64", "bool_": "bool"}


def spelled_operands(instr):
    """The flat operand list that the keys of an instruction spell."""
    operands = []
    for key, value in instr.items():
        if key in _NOT_OPERANDS:
            continue
        if isinstance(value, list):
            if instr["op"] in _COUNTED:
                operands.append(len(value))
            operands.extend(value)
        else:
            operands.append(value)
    return operands


def _describe(instr):
    """An instruction as messages name it: its op and its keys."""
    if not isinstance(instr, dict):
        return instr
    operands = " ".join(f"{key}={value}" for key, value in instr.items()
                        if key not in _NOT_OPERANDS)
    return f"{instr['op']} {operands}"


# Values with nothing inside.
_SCALARS = (int, float, bool, str)

# The kind of host value an array element of each dtype is.
_ELEMENT_KIND = {"float64": float, "float32": float, "int64": int, "bool": bool}

# Built-ins that change the list or array they are given, by name prefix, with
# the position of that argument.
_CHANGING_BUILTINS = (("sort_", 0), ("heapify_", 0), ("heappush_", 0), ("heappop_", 0),
                      ("clone_into_", 1))

# Built-ins that read everything their argument reaches.
_DEEP_READING_BUILTINS = ("clone_",)


# The dtype of each suffix of the array built-ins' names.
_DTYPE_OF_SUFFIX = {"f64": numpy.float64, "f32": numpy.float32, "i64": numpy.int64,
                    "bool": numpy.bool_}

# The classmethod of `DiscreteDist` that runs each kernel whose name differs.
_DIST_METHOD_OF_KERNEL = {"from_moments": "adan_eenige_resing",
                          "from_moments_sample": "adan_eenige_resing_sample"}

# Families named by a prefix and a code of the list's element shape, and the
# host function each stands for.
_PREFIXED = (
    ("sorted_", sorted),
    ("sort_", lambda items: (items.sort(), items)[1]),
    ("heapify_", lambda items: (heapq.heapify(items), items)[1]),
    ("heappush_", lambda items, item: (heapq.heappush(items, item), items)[1]),
    ("heappop_", heapq.heappop),
    ("any_l", any),
    ("all_l", all),
    ("sum_lf", lambda items: float(sum(items))),
    ("sum_li", sum),
    ("min_l", min),
    ("max_l", max),
    ("min_", min),
    ("max_", max),
)

# What a built-in that yields no value in the language writes into its result.
_DUMMY = 0.0


def _fixed_builtins():
    """The native built-ins whose name is fixed, each a host function of the
    values of its `arg_temps`."""
    fixed = {
        "value": lambda member: member.value,
        "numpy.shape_get": lambda array, k: array.shape[k],
        "math.abs_ff": abs,
        # `abs` of a Bool keeps its runtime type: the engine hands the
        # integer back unchanged, which a Bool temporary holds as a bool.
        "math.abs_ii": lambda value: type(value)(abs(value)),
        "round_fi": round,
        "time.sleep": lambda seconds: (time.sleep(seconds), _DUMMY)[1],
        "tarnivex.monotonic": lambda dummy: modelling.monotonic(),
        "tarnivex.hash_mix": modelling.hash_mix,
        "tarnivex.hash_mix_float": modelling.hash_mix_float,
        "combine_seeds": modelling.combine_seeds,
        "reseed_qv": lambda rng, seed: (modelling.reseed(rng, seed), _DUMMY)[1],
        "reseed_np": lambda rng, seed: (modelling.reseed(rng, seed), _DUMMY)[1],
        "clone_list": modelling.clone,
        "clone_obj": modelling.clone,
        "clone_nd": modelling.clone,
        "clone_into_list": lambda src, dst: (modelling.clone_into(src, dst), _DUMMY)[1],
        "clone_into_obj": lambda src, dst: (modelling.clone_into(src, dst), _DUMMY)[1],
        "tarnivex.default_rng_i": modelling.default_rng,
        "dist.least_variance_for_moment_fit": modelling.DiscreteDist.least_variance_for_moment_fit,
    }
    for name in ("sqrt", "exp", "log", "log10", "sin", "cos", "tan", "floor", "ceil",
                 "isfinite", "isnan"):
        fixed[f"math.{name}"] = getattr(math, name)
    for method in ("add", "mix", "take_maximum_with", "invert"):
        fixed[f"dist.{method}"] = getattr(modelling.DiscreteDist, method)
    for kind in ("Generator", "QVNativeGenerator"):
        fixed[f"{kind}.random"] = lambda rng: rng.random()
        fixed[f"{kind}.uniform"] = lambda rng, low, high: rng.uniform(low, high)
    return fixed


_FIXED_BUILTINS = _fixed_builtins()


def _choice(rng, a, p=None):
    """`rng.choice(a, p=p)` as plain Python draws it, giving the element of
    `a` itself: NumPy's generator draws the same index for `len(a)` as for
    `a`, and would turn a list of lists into an array."""
    if isinstance(rng, numpy.random.Generator) and not isinstance(a, int):
        return a[rng.choice(len(a), p=p)]
    return rng.choice(a, p=p)


def _array_builtin(rest, bit_generator):
    """The array or NumPy generator built-in named "QV!numpy." + `rest`, or
    None."""
    base, _, suffix = rest.rpartition("_")
    dtype = _DTYPE_OF_SUFFIX.get(suffix)
    if rest.startswith("random.default_rng_"):
        return lambda seed: numpy.random.Generator(bit_generator(seed))
    if dtype is None:
        return None
    if base in ("zeros", "ones"):
        create = getattr(numpy, base)
        return lambda *shape: create(shape, dtype=dtype)
    if base == "full":
        return lambda *operands: numpy.full(operands[:-1], operands[-1], dtype=dtype)
    if base in ("zeros_like", "ones_like", "full_like"):
        create = getattr(numpy, base)
        return lambda *operands: create(*operands, dtype=dtype)
    if base.startswith("array_"):
        return lambda source: numpy.array(source, dtype=dtype)
    if base in ("sum", "mean", "count_nonzero", "min", "max", "any", "all"):
        return getattr(numpy, base)
    return None


def _builtin(name, bit_generator):
    """The host function that the native built-in `name` stands for, or None
    for a name the engine does not have."""
    rest = name.removeprefix("QV!")
    if rest in _FIXED_BUILTINS:
        return _FIXED_BUILTINS[rest]
    if rest.startswith("numpy."):
        return _array_builtin(rest.removeprefix("numpy."), bit_generator)
    if rest.startswith("dist."):
        kernel = rest.removeprefix("dist.")
        return getattr(modelling.DiscreteDist, _DIST_METHOD_OF_KERNEL.get(kernel, kernel), None)
    if rest.startswith(("Generator.choice_", "QVNativeGenerator.choice_")):
        return _choice
    for prefix, function in _PREFIXED:
        if rest.startswith(prefix):
            return function
    return None


class _PendingResult:
    """What a result temporary of an asynchronous world call, and a variable
    bound to it, hold from the call's dispatch until the flush delivers the
    value."""

    __slots__ = ("call", "position", "temp")

    def __init__(self, call, position, temp):
        self.call = call
        # Which of the call's results, and the temporary the call writes it to.
        self.position = position
        self.temp = temp


@dataclasses.dataclass
class _WorldCall:
    """An asynchronous world call waiting for the flush."""

    callee: object
    # The receiver, then the arguments as they crossed the boundary.
    args: list
    # (function, temporaries, temporary, marker) of every place a result goes.
    targets: list = dataclasses.field(default_factory=list)


def _storage(value):
    """The object whose identity stands for a value's contents: an array's
    base array, so that a view counts as its array."""
    while isinstance(value, numpy.ndarray) and isinstance(value.base, numpy.ndarray):
        value = value.base
    return value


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


class Engine:
    """A compiled program: its functions, constant pools and data model."""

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
        # What queued world calls may change or read, by `id` of its storage.
        self._in_flight = {}
        # Lists, arrays and objects that an object of a const class reaches.
        self._const_values = {}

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
            if type(value) is list and id(value) not in seen:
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

    def _is_world_method(self, name):
        """Whether the function registered as `name` is a method of a world
        class that runs in its object's world: one of the class's own, not a
        static or class method."""
        class_name, dot, rest = name.partition(".")
        if not dot or class_name not in self._world_classes:
            return False
        method = inspect.getattr_static(self._classes[class_name], rest.partition("$")[0], None)
        return not isinstance(method, (staticmethod, classmethod))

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

    # ---- Worlds ----------------------------------------------------------------------------

    def _dispatch(self, function, temps, instr, callee, args):
        """Queues an asynchronous world call: its arguments cross now, its
        results are pending until the flush."""
        receiver = args[0]
        if receiver is None:
            raise CompilerFault(f"{function.name}: {_describe(instr)} calls {callee.name} "
                                "on None")
        crossing = _Crossing(self, function, instr)
        args = [receiver] + [crossing.cross(value, type_info) for value, type_info
                             in zip(args[1:], callee.signature["inputs"][1:])]
        result_temps = instr["result_temps"]
        if len(result_temps) != len(callee.signature["outputs"]):
            raise CompilerFault(f"{function.name}: {callee.name} returns "
                                f"{len(callee.signature['outputs'])} values into "
                                f"{len(result_temps)} temporaries")
        call = _WorldCall(callee, args)
        for position, temp in enumerate(result_temps):
            marker = _PendingResult(call, position, temp)
            call.targets.append((function, temps, temp, marker))
            # This replaces a result still pending from an earlier run of the
            # same call, which the flush would overwrite with this one anyway.
            temps[temp] = marker
        self._world_calls.append(call)
        for value in self._reach(args, into_const=False):
            self._in_flight[id(value)] = value

    def _bind_world_result(self, function, temps, instr):
        """`MOVE_WORLD_RESULT`: a pending result goes into the variable too
        when the flush delivers it."""
        value = temps.get(instr["src_temp"])
        if type(value) is not _PendingResult:
            self._write(function, temps, instr["temp"], self._read(function, temps,
                                                                   instr["src_temp"], instr),
                        instr)
            return
        # The variable may still wait for a result of an earlier run of the
        # same call (a loop round); the later result replaces it, as the flush
        # would.
        current = temps.get(instr["temp"])
        if type(current) is _PendingResult and current.temp != value.temp:
            raise CompilerFault(f"{function.name}: {_describe(instr)} binds temporary "
                                f"{instr['temp']}, which waits for a result of the world call "
                                f"{current.call.callee.name}, to another call's result")
        temps[instr["temp"]] = value
        value.call.targets.append((function, temps, instr["temp"], value))

    def _flush(self):
        """Runs the queued world calls in the order they were made and
        delivers their results."""
        self._flushing += 1
        try:
            while self._world_calls:
                call = self._world_calls.popleft()
                results = self._run(call.callee, call.args)
                for function, temps, temp, marker in call.targets:
                    if temps.get(temp) is marker:
                        self._write(function, temps, temp, results[marker.position],
                                    f"the flush of {call.callee.name}", delivering=True)
        except BaseException:
            self._world_calls.clear()
            raise
        finally:
            self._flushing -= 1
            if not self._flushing:
                self._in_flight.clear()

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

    def _require_settled(self, function, instr, value):
        """Caller code may not look into what a queued world call may still
        read or change."""
        if (self._in_flight and not self._flushing
                and id(_storage(value)) in self._in_flight):
            raise CompilerFault(
                f"{function.name}: {_describe(instr)} looks into {_kind(value)} that a world "
                "call pending until the next SYNC_WORLDS may read or change")

    def _reach(self, roots, into_const):
        """Every list, object, array and generator that `roots` reach, each
        once (an array as its storage); objects of const classes and what they
        reach only when `into_const`."""
        seen = set()
        stack = list(roots)
        while stack:
            value = _storage(stack.pop())
            if value is None or isinstance(value, (*_SCALARS, enum.Enum)) or id(value) in seen:
                continue
            seen.add(id(value))
            if type(value) is list:
                stack.extend(value)
            elif dataclasses.is_dataclass(type(value)):
                class_name = type(value).__name__
                if not into_const and class_name in self._const_classes:
                    continue
                stack.extend(getattr(value, field.name) for field in dataclasses.fields(value))
            yield value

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
                self._const_values[id(reached)] = reached

    def _holds(self, type_info, value):
        """Whether `value` is of the engine's representation for the type."""
        if type_info.get("list_level", 0) > 0:
            return type(value) is list
        runtime = type_info["eo_runtime_type"]
        instance = type_info.get("instance_type", "")
        if runtime == "Int":
            return type(value) is int
        if runtime == "Bool":
            return type(value) is bool
        if runtime == "Float":
            return type(value) is float
        if runtime == "Enum":
            return type(value) is self._enums.get(instance)
        if runtime == "Union":
            return True
        if value is None:
            return True
        if instance == "QV!EmptyList":
            return value == [] and type(value) is list
        if instance == "QV!NDArray":
            return (isinstance(value, numpy.ndarray)
                    and value.dtype == _ARRAY_DTYPES[type_info["ndarray_dtype"]]
                    and value.ndim == type_info.get("ndarray_rank", 1))
        if instance == "QV!Generator":
            return isinstance(value, numpy.random.Generator)
        if instance == "QV!QVNativeGenerator":
            return isinstance(value, modelling.Generator)
        return type(value).__name__ == instance

    def _holds_throughout(self, type_info, value):
        """Whether `value` and, for a list, every element at every level hold
        the type."""
        if not self._holds(type_info, _stored(type_info, value)):
            return False
        level = type_info.get("list_level", 0)
        if level == 0:
            return True
        element_type = dict(type_info, list_level=level - 1)
        return all(self._holds_throughout(element_type, v) for v in value)

    def _elements(self, function, instr, list_type, values):
        """`values` as elements of a list of type `list_type` store them; each
        must hold the element type."""
        level = list_type.get("list_level", 0)
        if level == 0:
            return values
        element_type = dict(list_type, list_level=level - 1)
        stored = [_stored(element_type, value) for value in values]
        for value in stored:
            if not self._holds(element_type, value):
                raise CompilerFault(f"{function.name}: {_describe(instr)} puts {value!r} into a "
                                    f"list of {element_type}")
        return stored

    def _element(self, function, instr, list_type, value):
        (stored,) = self._elements(function, instr, list_type, [value])
        return stored

    def _check_moved(self, function, instr, from_type, to_type, value):
        """A list moving between two declared types whose elements are stored
        differently must hold the new type throughout."""
        if (type(value) is list and "Union" not in (from_type["eo_runtime_type"],
                                                    to_type["eo_runtime_type"])
                and _storage_of_type(from_type) != _storage_of_type(to_type)
                and not self._holds_throughout(to_type, value)):
            raise CompilerFault(f"{function.name}: {_describe(instr)} moves {value!r} of type "
                                f"{from_type} where {to_type} is declared")

    def _field_value(self, function, instr, class_name, field, field_type, value):
        """`value` as the field stores it; it must hold the field's type, and
        a list's elements the element type."""
        value = _stored(field_type, value)
        if not self._holds(field_type, value):
            raise CompilerFault(f"{function.name}: {_describe(instr)} stores {value!r} into "
                                f"field {class_name}.{field} of type {field_type}")
        if type(value) is list:
            self._elements(function, instr, field_type, value)
        return value

    def _require_changeable(self, function, instr, temp, value):
        """A const list or array, or one that a const object reaches, never
        changes."""
        if function.temp_types[temp].get("is_const"):
            raise CompilerFault(f"{function.name}: {_describe(instr)} changes temporary "
                                f"{temp}, which is typed const")
        if id(_storage(value)) in self._const_values:
            raise CompilerFault(f"{function.name}: {_describe(instr)} changes {_kind(value)} "
                                "that an object of a const class holds")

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
            """The value of an operand that the op compares: a list element by
            element, an object by identity, without a look inside."""
            value = read(key)
            if type(value) is list:
                self._require_settled(function, instr, value)
            return value

        def changed(key):
            """The value of an operand that the op changes."""
            value = contents(key)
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
        elif op in _BINARY:
            look = read if op in ("IS", "ISNOT") else compared if op in ("EQ", "NE") else contents
            left, right = look("left_temp"), look("right_temp")
            if op == "MULT" and type(left) in (int, bool) and type(right) in (int, bool):
                # The product's size, in 64-bit words: a loop that squares an
                # Int doubles it every time round.
                self._spend((abs(left).bit_length() + abs(right).bit_length()) // 64)
            if op in _ORDERINGS and self._is_object(left) and self._is_object(right):
                left = self._order_key(function, instr, left)
                right = self._order_key(function, instr, right)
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
            write(len(contents("src_temp")))
        elif op == "LIST_COPY":
            value = list(contents("src_temp"))
            self._check_moved(function, instr, type_of("src_temp"), type_of("temp"), value)
            write(value)
        elif op == "LOAD_FIELD":
            obj = contents("obj_temp")
            write(getattr(obj, self._field(function, instr, obj, "read")[0]))
        elif op == "STORE_FIELD":
            self._store_field(function, instr, contents("obj_temp"), read("temp"))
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
            value = contents("array_temp")[self._array_index(function, temps, instr)]
            write(value.item() if isinstance(value, numpy.generic) else value)
        elif op == "ARRAY_SET":
            array, value = changed("array_temp"), read("value_temp")
            self._check_array_element(function, instr, array, value)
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
            value = compared("value_temp")
            found = any(_equal(value, item) for item in contents("list_temp"))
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
        if self._in_flight and not self._flushing:
            deep = rest.startswith(_DEEP_READING_BUILTINS)
            for value in (self._reach(args, into_const=False) if deep else args):
                self._require_settled(function, instr, value)
        for prefix, position in _CHANGING_BUILTINS:
            if rest.startswith(prefix):
                temp = instr["arg_temps"][position]
                self._require_changeable(function, instr, temp, args[position])
                if prefix == "heappush_":
                    args[1:] = self._elements(function, instr, function.temp_types[temp],
                                              args[1:])
        value = self._builtin(name)(*args)
        if isinstance(value, numpy.generic):
            value = value.item()
        if type(value) is list:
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
            return bool(value) if type(value) in (int, bool, float, list) else value is not None
        if runtime == "Enum":
            return self._enums[type_info["instance_type"]](value)
        return value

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

    def _check_array_element(self, function, instr, array, value):
        """What an `ARRAY_SET` stores: a value of the kind of the array's
        dtype, or an array of that dtype for a sub-array."""
        if isinstance(value, numpy.ndarray):
            holds = value.dtype == array.dtype
        else:
            holds = type(value) is _ELEMENT_KIND[array.dtype.name]
        if not holds:
            raise CompilerFault(f"{function.name}: {_describe(instr)} stores {value!r} into an "
                                f"array of {array.dtype}")

    def _new(self, function, instr, class_name, values):
        cls, fields = self._classes[class_name], self._fields[class_name]
        if len(values) != len(fields):
            raise CompilerFault(f"NEW {class_name} with {len(values)} values for "
                                f"{len(fields)} fields")
        values = [self._field_value(function, instr, class_name, field, field_type, value)
                  for (field, field_type), value in zip(fields, values)]
        if class_name in self._world_classes:
            crossing = _Crossing(self, function, instr)
            values = [crossing.cross(value, field_type)
                      for (_, field_type), value in zip(fields, values)]
        obj = object.__new__(cls)
        for (field, _), value in zip(fields, values):
            object.__setattr__(obj, field, value)
        return obj


class _Crossing:
    """Values crossing into a world in one dispatch, as the engine copies
    them: arrays and objects of const classes are shared, a bundle's shell is
    copied with its arrays shared, a list typed const is copied with its
    elements crossed, everything else is copied deep as `clone` copies
    (shared and cyclic structure kept), but a bundle inside keeps its arrays
    shared too. Reading what a queued call may change fails as any look into
    it does."""

    def __init__(self, engine, function, instr):
        self._engine = engine
        self._function = function
        self._instr = instr
        # id of an original -> its copy.
        self._copies = {}

    def cross(self, value, type_info):
        if type(value) is list and type_info.get("is_const"):
            self._engine._require_settled(self._function, self._instr, value)
            element_type = dict(type_info, list_level=type_info["list_level"] - 1)
            return [self.cross(v, element_type) for v in value]
        if isinstance(value, numpy.ndarray):
            return value
        return self._copy(value)

    def _copy(self, value):
        if value is None or isinstance(value, (*_SCALARS, enum.Enum)):
            return value
        known = self._copies.get(id(value))
        if known is not None:
            return known
        self._engine._require_settled(self._function, self._instr, value)
        class_name = type(value).__name__
        if type(value) is list:
            result = []
            self._copies[id(value)] = result
            result.extend(map(self._copy, value))
            return result
        if dataclasses.is_dataclass(type(value)):
            if class_name in self._engine._const_classes:
                return value
            result = object.__new__(type(value))
            self._copies[id(value)] = result
            bundle = class_name in self._engine._bundle_classes
            for field in dataclasses.fields(value):
                item = getattr(value, field.name)
                if not (bundle and isinstance(item, numpy.ndarray)):
                    item = self._copy(item)
                object.__setattr__(result, field.name, item)
            return result
        result = value.copy() if isinstance(value, numpy.ndarray) else copy.deepcopy(value)
        self._copies[id(value)] = result
        return result


def _stored(type_info, value):
    """`value` as a slot of the type holds it: Int and Bool share the engine's
    integer storage, so a Bool passes into an Int without an instruction and
    is the Int 0 or 1 there."""
    if (type(value) is bool and type_info["eo_runtime_type"] == "Int"
            and not type_info.get("list_level", 0)):
        return int(value)
    return value


def _kind(value):
    """How a message names a value that an op looks into."""
    if isinstance(value, numpy.ndarray):
        return "an array"
    if type(value) is list:
        return "a list"
    return f"an object of {type(value).__name__}"


def _storage_of_type(type_info):
    """What decides how a value of the type is stored: its list depth and the
    kind of its innermost elements."""
    return (type_info.get("list_level", 0), type_info["eo_runtime_type"],
            type_info.get("instance_type", ""), type_info.get("ndarray_dtype"),
            type_info.get("ndarray_rank"))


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

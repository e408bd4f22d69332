"""Reference runs: a block interpreter that executes compiled programs on host
values, so that tests can check that compiled code means what its source
means when run as plain Python. Test infrastructure only.

`Engine` stands for the native engine as far as a test needs one. It takes
what the program driver hands the engine: every function's block structure
and temporary types (by function registry index), the integer, float and
string constant pools, and the data model of the user's classes and enums.
It runs a function by its registered name and returns what the function
returns (None for no value, a tuple for several). `execute` runs one function
compiled by `tests/support/compiling.py`.

Values are the host's own: Int and Bool are `int` and `bool` (they share the
engine's integer storage, so either may stand in a temporary of either), Float
is `float`, an enum value is the enum member, an object is an instance of the
user's class whose fields are set by name in the data model's field order (no
constructor runs), a list is a host list shared by reference as the engine
shares it, an array is a NumPy array, a generator is NumPy's or the modelling
package's. The built-ins that `CALL_BI` names run the plain-Python functions
they stand for: the modelling package's, the host's `math`, `heapq` and
`time`, NumPy's; a NumPy generator gets the bit generator class that the data
model names.

Each op means what the instruction set and the compilers that emit it say:
`CAST` to Bool is the engine's truth (a number is false when zero, a list when
empty, None is false and every other object true), `==`, `!=` and membership
compare numbers and enum members by value, lists element by element and
every other object by identity (value equality of objects is the generated
equality functions' work), and the engine copies the arguments of a world
class's constructor and of a world method called from outside its world
(arrays are shared, const objects too, everything else is cloned). Where the
meaning is left to the engine, the interpreter does what plain Python does,
and these places matter:

- Int arithmetic is unbounded, as the host's integers are (the engine's are
  64 bits); `/`, `//` and `%` by zero fail; `//` and `%` round toward negative
  infinity and take the divisor's sign, for Floats too.
- A power whose plain-Python value its type cannot hold (an Int raised to a
  negative Int is a Float there, a negative Float raised to a fractional power
  a complex number) fails with `NotRepresentable`.
- `LIST_GET`, `LIST_SET` and the array reads and writes count a negative index
  from the end and fail on an index out of range; `LIST_GET_S` is the
  engine's unchecked read, so an index out of range there is a `CompilerFault`.
  An array index is the integer value of its temporary (a Bool held in an Int
  temporary is the element 0 or 1, never a NumPy mask).
- `CAST` to Int or Float converts as `int()` and `float()` do (`int()` of a
  Float truncates toward zero and fails on NaN and the infinities), an Int to
  an enum as the enum class's call does (a value that is no member's fails),
  and an optional object narrowed to its class passes None on.
- An array read of every dimension gives a host `int`, `float` or `bool` (a
  float32 element becomes a double), a read of fewer indices NumPy's view of
  the sub-array; `LEN` of an array is its first dimension.
- Ordering comparisons, `sorted`, the sort and heap built-ins, `min` and `max`
  compare as the host does (objects by their dataclass ordering, NaN as the
  host places it); `sum` of Floats is the host's (compensated) sum.
- Separate-world calls run at once, so `SYNC_WORLDS` has nothing left to wait
  for; `LIST_RESERVE` does nothing; the equality guard fails past a nesting of
  `EQ_GUARD_LIMIT`.
- A failed `ASSERT` raises the host's `AssertionError` with its message. A
  `TRAP`, and a field read or written on None, stop the run with `Trapped`,
  which names the exception that plain Python raises in the same place
  (`trap_exception`; `AttributeError` for the field), or none for a trap that
  stands on a path plain Python takes without failing.

The interpreter also checks what the engine takes for granted and a faulty
compiler could break: every instruction's operand list against its keys,
every call's argument and result counts against the callee's signature,
every jump target and fall-through, and every value written into a temporary
against the temporary's type (a Float temporary holds a `float`, an Int or
Bool one an `int` or `bool`, an enum one a member of its enum, an object one
an instance of its class or None, a list one a list, an array one an array of
its dtype and rank). A breach raises `CompilerFault`, as does reading a
temporary that nothing wrote or a run that does not end. A run also stops
with `StepLimit`, a `CompilerFault`, when it has done more work than
`max_steps` allows: every instruction counts one step, a list repetition
one per element it makes, an Int power or product one per 64 bits of its
result.
"""
import dataclasses
import enum
import heapq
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


def _world_copy(value):
    """A value as it arrives across a world boundary: arrays are shared, const
    objects too (a clone shares them), everything else is a clone."""
    return value if isinstance(value, numpy.ndarray) else modelling.clone(value)


# Ops whose list keys the engine splits by a count taken from elsewhere.
_COUNTED = ("ARRAY_GET", "ARRAY_SET")

_NOT_OPERANDS = ("op", "jump_type", "operand_list")

_ARRAY_DTYPES = {"float64": "float64", "float32": "float32", "int64": "int64", "bool_": "bool"}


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
        "math.abs_ii": abs,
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


@dataclasses.dataclass
class _Function:
    """One compiled function, prepared for running."""

    name: str
    signature: dict
    temp_types: object
    blocks: list
    # Block position by label.
    positions: dict


class _Return(Exception):
    """Unwinds the block loop with the returned values."""

    def __init__(self, values):
        self.values = values


class Engine:
    """A compiled program: its functions, constant pools and data model."""

    def __init__(self, function_registry, pools, data_model, classes=(), max_steps=5_000_000):
        self._registry = function_registry
        self.int_constants, self.float_constants, self.string_constants = (
            list(pool) for pool in pools)
        self._functions = {}
        self._max_steps = self._steps_left = max_steps
        self._classes = {cls.__name__: cls for cls in classes}
        self._builtins = {"QV!tarnivex.eq_guard_enter": self._eq_guard_enter,
                          "QV!tarnivex.eq_guard_leave": self._eq_guard_leave}
        self._eq_depth = 0
        self._bit_generator = None
        # Per class name, its fields in order as (name, type record) pairs.
        self._fields = {}
        self._enums = {}
        current = None
        # The classes whose objects live in worlds of their own.
        self._world_classes = set()
        for operation, args, keywords in data_model.calls:
            if operation == "add_class":
                current = self._fields.setdefault(args[0], [])
                if keywords.get("world"):
                    self._world_classes.add(args[0])
                if args[0] not in self._classes:
                    raise CompilerFault(f"the data model adds class {args[0]!r}, "
                                        "which the program does not have")
            elif operation == "add_field":
                current.append((args[0], args[1]))
            elif operation == "add_enum_objects":
                self._enums.update((cls.__name__, cls) for cls in args[0])
            elif operation == "add_generator_object":
                self._bit_generator = args[1]

    @classmethod
    def of_registries(cls, function_registry, constant_registry, dataclass_registry, **options):
        """The engine for a program whose registries are given: the data model
        is built from the class registry, the pools are the registry's."""
        return cls(function_registry,
                   (constant_registry.int_constants, constant_registry.float_constants,
                    constant_registry.string_constants),
                   build_datamodel_from_registry(dataclass_registry),
                   dataclass_registry._classes, **options)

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
        values = self._run(function, list(args))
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
        return _Function(name, signature, temp_types, blocks, positions)

    def _check_operand_list(self, name, instr):
        """The flat operand list the engine reads must say what the keys say."""
        expected = []
        for key, value in instr.items():
            if key in _NOT_OPERANDS:
                continue
            if isinstance(value, list):
                if instr["op"] in _COUNTED:
                    expected.append(len(value))
                expected.extend(value)
            else:
                expected.append(value)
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

    def _read(self, function, temps, index):
        try:
            return temps[index]
        except KeyError:
            raise CompilerFault(f"{function.name}: temporary {index} is read before any "
                                "value is written to it") from None

    def _write(self, function, temps, index, value, source):
        type_info = function.temp_types[index]
        if not self._holds(type_info, value):
            raise CompilerFault(f"{function.name}: temporary {index} of type {type_info} "
                                f"receives {value!r} from {source}")
        temps[index] = value

    def _holds(self, type_info, value):
        """Whether `value` is of the engine's representation for the type."""
        if type_info.get("list_level", 0) > 0:
            return type(value) is list
        runtime = type_info["eo_runtime_type"]
        instance = type_info.get("instance_type", "")
        if runtime in ("Int", "Bool"):
            return type(value) in (int, bool)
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

    # ---- Ops -------------------------------------------------------------------------------

    def _execute(self, function, temps, instr):
        """Carries out one instruction; returns the string-pool index of the
        label to jump to, or None to go on."""
        op = instr["op"]

        def read(key):
            return self._read(function, temps, instr[key])

        def write(value, key="temp"):
            self._write(function, temps, instr[key], value, op)

        if op == "POW":
            base, exponent = read("left_temp"), read("right_temp")
            if type(base) in (int, bool) and type(exponent) in (int, bool) and exponent > 0:
                # The result's size, in 64-bit words.
                self._spend(max(abs(base).bit_length() - 1, 0) * exponent // 64)
            value = base ** exponent
            declared = function.temp_types[instr["temp"]]["eo_runtime_type"]
            if isinstance(value, complex) or (declared != "Float" and type(value) is float):
                raise NotRepresentable(f"{read('left_temp')!r} ** {read('right_temp')!r} "
                                       f"is {value!r}, which is no {declared}")
            write(value)
        elif op in _BINARY:
            left, right = read("left_temp"), read("right_temp")
            if op == "MULT" and type(left) in (int, bool) and type(right) in (int, bool):
                # The product's size, in 64-bit words: a loop that squares an
                # Int doubles it every time round.
                self._spend((abs(left).bit_length() + abs(right).bit_length()) // 64)
            write(_BINARY[op](left, right))
        elif op == "LOAD_CONST":
            write(self._constant(function.temp_types[instr["temp"]], instr["const_index"]))
        elif op == "LOAD_NONE_REF":
            write(None)
        elif op == "LOAD_EMPTY_LIST":
            write([])
        elif op in ("MOVE", "MV_TMP", "MOVE_WORLD_RESULT"):
            write(read("src_temp"))
        elif op == "CAST":
            write(self._cast(read("src_temp"), function.temp_types[instr["temp"]]))
        elif op == "NOT":
            write(not read("src_temp"))
        elif op == "LEN":
            write(len(read("src_temp")))
        elif op == "LIST_COPY":
            write(list(read("src_temp")))
        elif op == "LOAD_FIELD":
            obj = read("obj_temp")
            write(getattr(obj, self._field_name(function, instr, obj, "read")))
        elif op == "STORE_FIELD":
            obj = read("obj_temp")
            object.__setattr__(obj, self._field_name(function, instr, obj, "written"),
                               read("temp"))
        elif op == "JUMP":
            return instr["target_label_index"]
        elif op in ("JUMP_IF_FALSE", "JUMP_IF_TRUE"):
            condition_type = function.temp_types[instr["temp"]]
            if (condition_type["eo_runtime_type"] not in ("Int", "Bool")
                    or condition_type.get("list_level", 0) != 0):
                raise CompilerFault(f"{function.name}: {op} tests a {condition_type}")
            if bool(read("temp")) == (op == "JUMP_IF_TRUE"):
                return instr["target_label_index"]
        elif op in ("CALL", "CALL_SELF"):
            callee = self._function(instr["func_index"])
            args = [self._read(function, temps, t) for t in instr["arg_temps"]]
            if op == "CALL" and callee.name.partition(".")[0] in self._world_classes:
                # A world method called from outside its world: the
                # arguments after the receiver cross the boundary.
                args[1:] = map(_world_copy, args[1:])
            results = self._run(callee, args)
            if len(results) != len(instr["result_temps"]):
                raise CompilerFault(f"{function.name}: {callee.name} returns {len(results)} "
                                    f"values into {len(instr['result_temps'])} temporaries")
            for temp, value in zip(instr["result_temps"], results):
                self._write(function, temps, temp, value, op)
        elif op == "NEW":
            write(self._new(self.string_constants[instr["class_name_index"]],
                            [self._read(function, temps, t) for t in instr["arg_temps"]]))
        elif op == "NEW_LIST":
            write([self._read(function, temps, t) for t in instr["arg_temps"]])
        elif op == "CALL_BI":
            name = self.string_constants[instr["builtin_method_name_index"]]
            (result,) = instr["result_temps"]
            value = self._builtin(name)(*(self._read(function, temps, t)
                                          for t in instr["arg_temps"]))
            if isinstance(value, numpy.generic):
                value = value.item()
            self._write(function, temps, result, value, name)
        elif op == "RETURN":
            outputs = function.signature["outputs"]
            if len(instr["temps"]) != len(outputs):
                raise CompilerFault(f"{function.name} returns {len(instr['temps'])} values "
                                    f"for {len(outputs)} outputs")
            raise _Return(tuple(self._read(function, temps, t) for t in instr["temps"]))
        elif op in ("SYNC_WORLDS", "LIST_RESERVE"):
            pass
        elif op == "LIST_APPEND":
            read("list_temp").append(read("value_temp"))
        elif op in ("LIST_GET", "LIST_GET_S"):
            items, index = read("list_temp"), read("index_temp")
            if op == "LIST_GET_S" and not 0 <= index < len(items):
                raise CompilerFault(f"{function.name}: LIST_GET_S at {index} of "
                                    f"{len(items)} elements")
            write(items[index])
        elif op == "LIST_SET":
            read("list_temp")[read("index_temp")] = read("value_temp")
        elif op == "ARRAY_GET":
            value = read("array_temp")[self._array_index(function, temps, instr)]
            write(value.item() if isinstance(value, numpy.generic) else value)
        elif op == "ARRAY_SET":
            read("array_temp")[self._array_index(function, temps, instr)] = read("value_temp")
        elif op == "LIST_CLEAR":
            read("list_temp").clear()
        elif op == "LIST_EXTEND":
            read("list_temp").extend(read("other_temp"))
        elif op == "LIST_REPEAT":
            items, count = read("list_temp"), read("count_temp")
            self._spend_on_repetition(items, count)
            write(items * count)
        elif op == "LIST_REPEAT_INPLACE":
            items, count = read("list_temp"), read("count_temp")
            self._spend_on_repetition(items, count)
            items *= count
        elif op == "LIST_POP":
            write(read("list_temp").pop())
        elif op in ("LIST_CONTAINS", "LIST_NOT_CONTAINS"):
            value = read("value_temp")
            found = any(_equal(value, item) for item in read("list_temp"))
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

    def _field_name(self, function, instr, obj, access):
        """The name of the field that `instr` reads or writes on `obj`. On None
        the engine stops the run, where plain Python fails with an
        AttributeError."""
        if obj is None:
            class_name = function.temp_types[instr["obj_temp"]].get("instance_type", "")
            fields = self._fields.get(class_name)
            field = fields[instr["field_index"]][0] if fields else f"#{instr['field_index']}"
            raise Trapped(f"field {class_name}.{field} {access} on None", AttributeError)
        fields = self._fields.get(type(obj).__name__)
        if fields is None:
            raise CompilerFault(f"a field is {access} on {obj!r}, "
                                "whose class the data model does not have")
        return fields[instr["field_index"]][0]

    def _array_index(self, function, temps, instr):
        """The element or sub-array position of an array read or write: the
        integer value of each index temporary, so that a Bool held in an Int
        temporary is a position and not a NumPy mask."""
        return tuple(operator.index(self._read(function, temps, t)) for t in instr["index_temps"])

    def _new(self, class_name, values):
        cls, fields = self._classes[class_name], self._fields[class_name]
        if class_name in self._world_classes:
            values = [_world_copy(value) for value in values]
        if len(values) != len(fields):
            raise CompilerFault(f"NEW {class_name} with {len(values)} values for "
                                f"{len(fields)} fields")
        obj = object.__new__(cls)
        for (field_name, _), value in zip(fields, values):
            object.__setattr__(obj, field_name, value)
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

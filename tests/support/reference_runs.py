"""Runs Velquin models both ways, compiled and as plain Python, and compares
what the two runs show.

A model is a Python module (a file written from source text, or an example
model) whose top-level functions the program driver compiles; `Model` loads
it once and runs a function on the same inputs both ways: as plain Python on
one deep copy of the inputs, and on the reference engine (`executing/`) on
another. The two runs agree when they return the same values and leave their
mutable arguments in the same state, or both fail.

Values are compared in their canonical form, read through the declared type
of the value, so that only what a Velquin program can observe counts. Two
rules of the language make it differ from the host's own equality:

- A value takes its declared type: an `int` stored where a Float is declared
  is the Float of the same value, a `bool` stored where an Int is declared is
  the Int 1 or 0 (plain Python keeps the value as it was written). The engine
  is handed its inputs converted the same way.
- Sharing is observable: a list, object or array reached twice (an argument
  returned, one list in two fields) must be shared in both runs.

A NumPy generator made in compiled code runs the bit generator that the data
model names (`USE_PCG64_DXSM` of the engine module); plain Python's
`numpy.random.default_rng` runs PCG64. A model's data model is built here with
the flag off, so that both runs draw the same numbers.

Floats compare by their bits (so -0.0 is not 0.0 and NaN equals NaN), ints
and bools exactly, objects field by field in the data model's order, arrays
by dtype, shape and contents, random generators by the numbers they draw
next. A failure agrees with a failure of the same kind: outside a trap the
engine fails with the host's exception, which must be plain Python's, with the
same message (an assert's f-string message keeps its placeholders as text); a
trap (`executing.Trapped`) must stand for the exception that plain Python
raised.
"""

import ast
import contextlib
import copy
import dataclasses
import importlib
import io
import math
import re
import sys
import textwrap

import numpy

from .executing import CompilerFault, Engine, Trapped
from tarnivex import _core, modelling
from tarnivex.interpreter.world_effects import _limit_cycle_sweeps
from tarnivex.program import Program, defined_functions


class Model:
    """One model module, compiled whole through the program driver."""

    def __init__(self, module, roots=None, sweep_limit=None, **engine_options):
        self.module = module
        definitions = defined_functions(module)
        if roots is not None:
            definitions = [d for d in definitions if d.name in roots]
        self.program = Program()
        if sweep_limit is not None:
            _limit_cycle_sweeps(self.program._function_registry, sweep_limit)
        # The registered name of each root (the first variant of a root with a
        # union parameter).
        self.names = {d.name: self.program.compile([d])[0] for d in definitions}
        flag, _core.USE_PCG64_DXSM = _core.USE_PCG64_DXSM, False
        try:
            compiled = self.program.finish()
        finally:
            _core.USE_PCG64_DXSM = flag
        self.engine = Engine(
            self.program._function_registry,
            (compiled.int_constants, compiled.float_constants, compiled.string_constants),
            compiled.data_model, self.program._dataclass_registry, **engine_options)

    def signature(self, name):
        return self.program._function_registry.get_signature(self.names[name])

    def run_python(self, name, args):
        """The outcome of plain Python on `args` (changed in place)."""
        return outcome_of(lambda: getattr(self.module, name)(*args))

    def run_compiled(self, name, args):
        """The outcome of the compiled function on `args`, converted in place
        to the engine's representation first."""
        signature = self.signature(name)
        args = [self.engine.adopt(value, type_info)
                for value, type_info in zip(args, signature["inputs"])]
        return outcome_of(lambda: self.engine.call(self.names[name], *args)), args

    def check(self, name, *args):
        """Runs `name` both ways on copies of `args`; fails unless the runs
        agree. Returns plain Python's result."""
        python_args, compiled_args = copy.deepcopy(args), copy.deepcopy(args)
        expected = self.run_python(name, python_args)
        actual, compiled_args = self.run_compiled(name, compiled_args)
        signature = self.signature(name)
        assert_agree(self.engine, signature, (expected, python_args), (actual, compiled_args),
                     f"{name}{args!r}")
        return expected.value


@dataclasses.dataclass
class Outcome:
    """What one run of a function gave: its value, or the exception it failed
    with."""

    value: object = None
    error: BaseException | None = None


def outcome_of(run):
    """The outcome of calling `run`; the reference engine's own faults pass."""
    try:
        return Outcome(value=run())
    except (CompilerFault, NotImplementedError):
        raise
    except Exception as error:
        return Outcome(error=error)


def assert_agree(engine, signature, python, compiled, what):
    """Fails unless plain Python's (outcome, arguments) and the compiled
    run's agree: the same results, or a failure in both; and the arguments
    left in the same state."""
    (expected, python_args), (actual, compiled_args) = python, compiled
    if (expected.error is None) != (actual.error is None):
        detail = expected.error if expected.error is not None else actual.error
        side = "plain Python" if expected.error is not None else "the compiled run"
        raise AssertionError(f"{what}: only {side} fails: {detail!r}") from detail
    if actual.error is not None:
        assert failure_kind(actual.error) is type(expected.error), (
            f"{what}: the compiled run fails with {actual.error!r}, plain Python with "
            f"{expected.error!r}")
        if not isinstance(actual.error, Trapped):
            assert _messages_agree(actual.error, expected.error), (
                f"{what}: the compiled run fails with {actual.error!r}, plain Python with "
                f"{expected.error!r}")
    inputs, outputs = signature["inputs"], signature["outputs"]
    expected_view = Canonical(engine).of_run(expected, python_args, inputs, outputs)
    actual_view = Canonical(engine).of_run(actual, compiled_args, inputs, outputs)
    assert expected_view == actual_view, (
        f"{what}: plain Python gives {expected_view}, the compiled run {actual_view}")


def _messages_agree(compiled, python):
    """Whether a compiled run's failure says what plain Python's says. The
    message of an assert written as an f-string keeps its placeholders as
    text ("{x} items"), each standing for whatever plain Python formats
    there."""
    if str(compiled) == str(python):
        return True
    if not isinstance(compiled, AssertionError):
        return False
    parts = re.split(r"\{[^{}]*\}", str(compiled))
    return re.fullmatch(".*".join(map(re.escape, parts)), str(python), re.DOTALL) is not None


def failure_kind(error):
    """The exception type that a failure of a run shows as plain Python: its
    own, or for a trap the one it stands for (None for a trap that plain Python
    never reaches)."""
    return error.stands_for if isinstance(error, Trapped) else type(error)


class Canonical:
    """The canonical form of values, read through their declared types; one
    instance per run, so that sharing is numbered across all its values."""

    def __init__(self, engine):
        self._engine = engine
        self._seen = {}

    def of_run(self, outcome, args, inputs, outputs):
        values = ([] if outcome.error is not None
                  else [outcome.value] if len(outputs) == 1
                  else list(outcome.value or ()))
        return ([self.of(v, t) for v, t in zip(values, outputs)],
                [self.of(v, t) for v, t in zip(args, inputs)])

    def of(self, value, type_info):
        level = type_info.get("list_level", 0)
        if level > 0:
            if type(value) is not list:
                return ("not a list", repr(value))
            return self._shared(value, lambda: (
                "list", [self.of(v, dict(type_info, list_level=level - 1)) for v in value]))
        runtime = type_info["eo_runtime_type"]
        if runtime == "Int":
            return ("Int", _int_value(value))
        if runtime == "Float":
            return ("Float", _float_bits(value))
        if runtime == "Bool":
            return (type(value).__name__, int(value))
        if runtime == "Enum":
            return ("Enum", type(value).__name__, value.value)
        if value is None:
            return None
        instance = type_info.get("instance_type", "")
        if isinstance(value, numpy.ndarray):
            return self._shared(value, lambda: (
                "array", value.dtype.str, value.shape, value.tobytes()))
        if isinstance(value, (numpy.random.Generator, modelling.Generator)):
            return self._shared(value, lambda: ("generator", type(value).__name__,
                                                _next_draws(value)))
        fields = self._engine.fields_of(type(value).__name__)
        assert type(value).__name__ == instance or runtime == "Union", (value, type_info)
        return self._shared(value, lambda: (
            "object", type(value).__name__,
            [self.of(getattr(value, name), field_type) for name, field_type in fields]))

    def _shared(self, value, make):
        number = self._seen.get(id(value))
        if number is not None:
            return ("shared", number)
        self._seen[id(value)] = len(self._seen)
        return make()


def _int_value(value):
    assert isinstance(value, (int, numpy.integer)), value
    return int(value)


def _next_draws(generator):
    """What a generator draws next, which shows its state: drawn from a copy."""
    copied = copy.deepcopy(generator)
    return [copied.random().hex() for _ in range(3)]


def _float_bits(value):
    assert isinstance(value, (int, float, numpy.number)), value
    value = float(value)
    return "nan" if math.isnan(value) else value.hex()


# ---- Loading models ---------------------------------------------------------------------


class ModelFolder:
    """A folder on the module search path into which model sources are
    written and imported as modules of their own, as a user's modules are."""

    def __init__(self, path):
        self._path = path
        self._count = 0
        self._modules = {}
        self._models = {}
        sys.path.insert(0, str(path))

    def module(self, source):
        """`source` written and imported as a module of its own, once per
        text; not compiled."""
        if source not in self._modules:
            self._count += 1
            name = f"velquin_reference_model_{self._count}"
            (self._path / f"{name}.py").write_text(textwrap.dedent(source))
            importlib.invalidate_caches()
            self._modules[source] = importlib.import_module(name)
        return self._modules[source]

    def load(self, source, roots=None, sweep_limit=None):
        """The compiled model of `source`, compiled once per text: a text that
        fails to compile fails again with the same error. `sweep_limit`
        bounds the sweeps of each recursive cycle's own answers, past which
        it takes its coarse answer."""
        key = (source, roots, sweep_limit)
        if key not in self._models:
            try:
                self._models[key] = Model(self.module(source), roots, sweep_limit)
            except Exception as error:
                self._models[key] = error
        found = self._models[key]
        if isinstance(found, Exception):
            # A new exception each time: raising one object again and again
            # would pile up its traceback and notes.
            error = type(found)(*found.args)
            error.__notes__ = list(getattr(found, "__notes__", ()))
            raise error
        return found

    def write_module(self, name, source):
        """Writes `source` as the module `velquin_reference_model_<name>`,
        which models of the folder import and closing the folder unloads."""
        (self._path / f"velquin_reference_model_{name}.py").write_text(textwrap.dedent(source))
        importlib.invalidate_caches()

    def close(self):
        sys.path.remove(str(self._path))
        for name in [n for n in sys.modules if n.startswith("velquin_reference_model_")]:
            del sys.modules[name]


# ---- Replaying a model's main block -----------------------------------------------------


def main_block(path):
    """The code of the `if __name__ == "__main__":` block of a model file."""
    tree = ast.parse(path.read_text())
    for node in tree.body:
        if (isinstance(node, ast.If) and isinstance(node.test, ast.Compare)
                and ast.unparse(node.test) == "__name__ == '__main__'"):
            return compile(ast.Module(node.body, []), str(path), "exec")
    raise AssertionError(f"{path} has no main block")


def replay(model, code, compiled):
    """Runs a model's main block with its top-level functions plain or
    compiled; returns what it printed and, per call of one of those
    functions, its name with the canonical form of its results and of its
    arguments after the call."""
    calls = []
    namespace = dict(vars(model.module))
    for name in model.names:
        namespace[name] = _recorder(model, name, compiled, calls)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(code, namespace)
    return out.getvalue(), calls


def _recorder(model, name, compiled, calls):
    signature = model.signature(name)

    def call(*args):
        if compiled:
            outcome, args = model.run_compiled(name, list(args))
        else:
            outcome = model.run_python(name, args)
        view = Canonical(model.engine).of_run(outcome, args, signature["inputs"],
                                              signature["outputs"])
        calls.append((name, view, None if outcome.error is None else failure_kind(outcome.error)))
        if outcome.error is not None:
            raise outcome.error
        return outcome.value

    return call

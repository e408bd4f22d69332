"""Running `f` of a compiled random module both ways, as plain Python and on
the reference engine, on argument sets made with the model's own classes;
a difference is a fault unless the language prescribes it. And running `f`
as plain Python with the world boundary's copies made (`copy_oracle`), on
the same argument sets, with the world calls run at once and deferred to
the flush, to see whether a copy, or the flush's placement, changes its
answer.
"""

import ast
import contextlib
import copy
import dataclasses
import io
import random
import re
import sys
import warnings

import numpy

from ..copy_oracle import copies_made, view
from ..executing import CompilerFault, NotRepresentable, StepLimit
from ..reference_runs import Outcome, assert_agree, outcome_of


# The work the reference engine may do for one call (`executing.StepLimit`),
# and the lines plain Python may run in the model's own functions.
STEPS = 20_000

# The differences from plain Python that the language prescribes.
PRINT = "print does not evaluate its arguments"
INT_POWER = "Int ** Int stays Int"
FLOAT_POWER = "Float ** Float stays Float"
LOOP_VARIABLE = "a loop variable after a loop that ran no iteration"
BOOL_INDEX = "a Bool held as an Int indexes one element"


def _argument(type_name, rng, module, run=0):
    """A value of one of TYPES, made with the model's own classes. A type that
    admits None gives None on the first run and a value on the second, so
    that both are run; later runs choose."""
    def ints():
        return [rng.choice([0, 1, 2, -3, 7]) for _ in range(rng.randint(0, 3))]

    def number():
        return rng.choice([0.0, 1.5, -2.25, 10.0, 1e300])

    def point():
        return module.Point(number(), number())

    def chain():
        return module.Chain(rng.choice([0, 1, 5]), rng.choice([None, module.Chain(2)]))

    def machine():
        return module.Machine(rng.choice([0.0, 0.5, 1.5, -2.25]), rng.choice([0, 1, 4]))

    def optional(make):
        none = run == 0 if run < 2 else rng.random() < 0.5
        return None if none else make()

    def array():
        return numpy.array([number() for _ in range(rng.randint(1, 4))])

    def plant():
        return module.Plant(rng.choice([0, 1, 7]))

    def store():
        return module.Store(array(), rng.choice([0, 2]))

    def grid():
        return numpy.array([[number() for _ in range(rng.randint(1, 3))]] * rng.randint(1, 3))

    return {
        "int": lambda: rng.choice([0, 1, 2, -3, 7, 10, 100]),
        "float": number,
        "bool": lambda: rng.choice([True, False]),
        "list[int]": ints,
        "list[float]": lambda: [number() for _ in range(rng.randint(0, 3))],
        "list[list[int]]": lambda: [ints() for _ in range(rng.randint(0, 2))],
        "Point": point,
        "Box": lambda: module.Box(ints(), point(), rng.choice(list(module.Color)),
                                  rng.choice([0, 3])),
        "Color": lambda: rng.choice(list(module.Color)),
        "Chain": chain,
        "Chain | None": lambda: optional(chain),
        "list[Point]": lambda: [point() for _ in range(rng.randint(0, 2))],
        "Counter": lambda: module.Counter(rng.choice([0, 4]), ints()),
        "Generator": lambda: module.default_rng(rng.randrange(100)),
        "Array1D[np.float64]": array,
        "Machine": machine,
        "Machine | None": lambda: optional(machine),
        "Plant": plant,
        "Keeper": lambda: module.Keeper(plant(), rng.choice([0, 3])),
        "list[Plant]": lambda: [plant() for _ in range(rng.randint(0, 3))],
        "Store": store,
        "Pack": lambda: module.Pack(array(), rng.choice([0, 2])),
        "Tank": lambda: module.Tank(rng.choice([0, 1, 7]), store(), grid()),
        "Array2D[np.float64]": grid,
    }[type_name]()


def _function_node(text, name="f"):
    return next(node for node in ast.parse(text).body
                if isinstance(node, ast.FunctionDef) and node.name == name)


def argument_sets(module, text, runs, argument_seed):
    """The `runs` argument sets of `f` of `module` (of the source `text`),
    made from a generator seeded by `argument_seed`: one empty set where `f`
    takes none."""
    node = _function_node(text)
    types = [ast.unparse(argument.annotation) for argument in node.args.args]
    rng = random.Random(argument_seed)
    return [tuple(_argument(type_name, rng, module, run) for type_name in types)
            for run in range(runs if types else 1)]


def compare_runs(model, text, arguments, verdict):
    """Runs `f` of the compiled `model` (of the module `text`) on each
    argument set of `arguments`, as plain Python and on the reference
    engine, and adds to `verdict` the first difference that is a fault, the
    prescribed differences met and the calls left uncompared."""
    node = _function_node(text)
    for args in arguments:
        what = f"f{args!r}"
        outcome = _compare(model, node, args)
        if outcome is None:
            continue
        kind, detail = outcome
        if kind == "fault":
            verdict.fail(detail, call=what)
            return
        getattr(verdict, kind).append(f"{detail}: {what}")


@dataclasses.dataclass
class Judged:
    """What the plain runs of `f` gave on argument sets: the first set on
    which plain Python with the world boundary's copies made gives another
    answer than plain Python (`copies`), and the first on which running the
    world calls at the flush, as compiled code runs them, gives another
    answer than running them at once, both with the copies made (`flush`),
    each as (the set, the call, the one outcome, the other) or None; and
    whether every run ended within its budget on every set up to them
    (`ended`)."""

    copies: tuple | None = None
    flush: tuple | None = None
    ended: bool = True


def copies_judged(module, arguments):
    """Runs `f` of `module` on each argument set of `arguments` as plain
    Python, as plain Python with the world boundary's copies made, and so
    with the world calls deferred to the flush (`copy_oracle`), until a set
    shows each difference there is to find (`Judged`)."""
    judged = Judged()
    for args in arguments:
        runs = []
        for made in (None, {}, {"deferred": True}):
            run_args = copy.deepcopy(args)
            if made is None:
                outcome = _run_python(module.f, run_args)
            else:
                with copies_made(module, **made) as boundary:
                    outcome = _run_python(module.f, run_args, boundary.run)
            if outcome is None:
                judged.ended = False
                return judged
            runs.append((outcome, run_args, view(outcome.value, outcome.error, run_args)))
        if judged.copies is None:
            judged.copies = _difference(args, runs[0], runs[1])
        if judged.flush is None:
            judged.flush = _difference(args, runs[1], runs[2])
        if judged.copies is not None and judged.flush is not None:
            break
    return judged


def _difference(args, one, other):
    """(the set, the call, one outcome, the other) where the two runs' views
    differ, else None."""
    (first, first_args, first_view), (second, second_args, second_view) = one, other
    if first_view == second_view:
        return None
    shown = [_shown(first), _shown(second)]
    if first_view[0] == second_view[0]:
        shown = [f"{answer}, its arguments left {left!r}"
                 for answer, left in zip(shown, (first_args, second_args))]
    return (args, f"f{args!r}", *shown)


def _compare(model, node, args):
    """None when the two runs of `f` on `args` agree; else ("prescribed",
    name), ("uncompared", why) or ("fault", what differs)."""
    signature = model.signature("f")
    compiled_args = copy.deepcopy(args)
    try:
        compiled, compiled_args = model.run_compiled("f", list(compiled_args))
    except StepLimit as limit:
        return "uncompared", str(limit)
    except CompilerFault as fault:
        compiled = Outcome(error=fault)
    except NotImplementedError as missing:
        return "fault", str(missing)
    python_args = copy.deepcopy(args)
    python = _run_python(model.module.f, python_args)
    if python is None:
        return "fault", f"plain Python runs past {STEPS} lines, the compiled run ends"
    if isinstance(compiled.error, RecursionError) and not isinstance(python.error,
                                                                       RecursionError):
        # The reference engine runs one call on several frames of the host.
        return "uncompared", "calls nested deeper than the reference engine runs them"
    try:
        if isinstance(compiled.error, CompilerFault):
            raise AssertionError(f"the compiled run breaks an invariant: {compiled.error}")
        assert_agree(model.engine, signature, (python, python_args),
                     (compiled, compiled_args), "f")
    except Exception as difference:  # noqa: BLE001 - a value of no declared type differs too
        rule = _prescribed_rule(model, node, args, python, compiled, signature)
        if rule is not None:
            return "prescribed", rule
        return "fault", (f"{difference}\n  plain Python: {_shown(python)}\n"
                         f"  compiled:     {_shown(compiled)}")
    return None


def _shown(outcome):
    return repr(outcome.error) if outcome.error is not None else repr(outcome.value)


class _TooLong(BaseException):
    """Plain Python ran past its budget of lines."""


def _run_python(function, args, run=None):
    """Plain Python's outcome of `function` on `args` (called through
    `run(function, *args)` where given: the copy oracle's outermost call),
    with what it prints dropped and its warnings silenced; None when it runs
    past STEPS lines of
    the functions of its module. The methods that `dataclasses` generates
    there (from "<string>") do not count: the reference engine runs a sort
    or a comparison of objects as one step, however many of them it orders."""
    lines = 0
    model_globals = function.__globals__

    def trace_line(frame, event, arg):
        nonlocal lines
        lines += 1
        if lines > STEPS:
            raise _TooLong
        return trace_line

    def trace_call(frame, event, arg):
        own = frame.f_globals is model_globals and frame.f_code.co_filename != "<string>"
        return trace_line if own else None

    previous = sys.gettrace()
    sys.settrace(trace_call)
    try:
        with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
            warnings.simplefilter("ignore")
            if run is None:
                return outcome_of(lambda: function(*args))
            return outcome_of(lambda: run(function, *args))
    except _TooLong:
        return None
    finally:
        sys.settrace(previous)


def _int_index(index):
    """An index with every bool in it as the int that compiled code holds."""
    if isinstance(index, tuple):
        return tuple(_int_index(part) for part in index)
    return int(index) if isinstance(index, bool) else index


def _agrees_when_rewritten(model, rewritten, args, signature, label, **names):
    """Whether plain Python, running `rewritten` (the tree of `f` changed as a
    rule of the language says, made afresh beside the model's own functions
    and classes and `names`), agrees with the compiled run."""
    ast.fix_missing_locations(rewritten)
    namespace = dict(vars(model.module), **names)
    exec(compile(ast.Module([rewritten], []), f"<f {label}>", "exec"), namespace)
    python_args = copy.deepcopy(args)
    python = _run_python(namespace["f"], python_args)
    if python is None:
        return False
    compiled_args = copy.deepcopy(args)
    try:
        compiled, compiled_args = model.run_compiled("f", list(compiled_args))
        assert_agree(model.engine, signature, (python, python_args),
                     (compiled, compiled_args), "f")
    except Exception:  # noqa: BLE001 - any difference left is not the rule's
        return False
    return True


def _prescribed_rule(model, node, args, python, compiled, signature):
    """The prescribed difference that explains why the runs differ, or None."""
    if isinstance(compiled.error, NotRepresentable):
        return FLOAT_POWER if str(compiled.error).endswith("no Float") else INT_POWER
    unbound = re.search(r"local variable '(\w+)'", str(python.error or ""))
    if isinstance(python.error, UnboundLocalError) and unbound and unbound[1] in {
            target.id for loop in ast.walk(node) if isinstance(loop, ast.For)
            for target in ast.walk(loop.target) if isinstance(target, ast.Name)}:
        return LOOP_VARIABLE
    # A Bool that an Int holds (a Bool joined with an Int, an element of a
    # list of Ints) is its 0 or 1 in compiled code, where NumPy takes plain
    # Python's bool as a mask: plain Python again, every index as an int.
    if any(isinstance(subscript, ast.Subscript) for subscript in ast.walk(node)):
        indexed = copy.deepcopy(node)
        for subscript in ast.walk(indexed):
            if isinstance(subscript, ast.Subscript):
                subscript.slice = ast.Call(ast.Name("_int_index", ast.Load()), [subscript.slice],
                                           [])
        if _agrees_when_rewritten(model, indexed, args, signature, "with int indices",
                                  _int_index=_int_index):
            return BOOL_INDEX
    if any(isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
           and call.func.id == "print" and (call.args or call.keywords) for call in ast.walk(node)):
        # Plain Python again, with the arguments of print left out.
        silent = copy.deepcopy(node)
        for call in ast.walk(silent):
            if (isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
                    and call.func.id == "print"):
                call.args, call.keywords = [], []
        if _agrees_when_rewritten(model, silent, args, signature, "without print arguments"):
            return PRINT
    return None

"""The verdict on one random module: whether the host accepts it, and
whether the compiler compiles it (and its runs agree with plain Python) or
refuses it with a located user error.
"""

import dataclasses
import textwrap
import warnings

from ..compiling import model_module
from ..reference_runs import Model
from .both_ways import STEPS, compare_runs


def host_accepts(source):
    """Whether the host compiles the module and runs its top level."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SyntaxWarning)
            with model_module(source):
                pass
    except Exception:  # noqa: BLE001 - whatever the host refuses is not compiled
        return False
    return True


def _carries_location(error):
    """A function's line, or for an error of a class the class's."""
    texts = [str(error), *getattr(error, "__notes__", ())]
    return any(text.startswith(("In function", "In dataclass")) for text in texts)


@dataclasses.dataclass
class Verdict:
    """What `check` found. `fault` describes what broke the contract (None
    when nothing did); `prescribed` names each difference from plain Python
    that the language prescribes and that was therefore not counted, with the
    call that showed it; `uncompared` names the calls that were not compared
    and why (a run too long for the reference engine); `refusal` is the
    message of a refusal that kept the contract; `compiled` says that the
    compile succeeded; `kind` is the first line of the fault without the
    call that showed it, to tell faults apart."""

    fault: str | None = None
    prescribed: list = dataclasses.field(default_factory=list)
    uncompared: list = dataclasses.field(default_factory=list)
    # The message of the located error with which the compiler refused.
    refusal: str | None = None
    compiled: bool = False
    kind: str | None = None

    def fail(self, fault, call=None):
        self.fault = fault if call is None else f"{call}: {fault}"
        self.kind = fault.splitlines()[0]
        return self


# The fault of a module whose identity test no world copy can change
# (`identity_routes.Routes.certain`) where the compiler refuses it.
CERTAIN_REFUSED = "an identity test that no world copy can change is refused"


def check(source, names=("f",), runs=0, argument_seed=None, certain=False):
    """Compiles `f` (the functions `names`; all the module's when empty),
    lists every compiled function and builds the data model, and runs `f` on
    `runs` argument sets both ways (`compare_runs`; the arguments drawn from
    `argument_seed`, by default the source). The contract holds when that
    succeeds and the runs agree, or when the compiler refuses with a located
    value, type or not-implemented error that is no internal error; with
    `certain` (the module's identity test is one that no world copy can
    change), only when it compiles."""
    text = textwrap.dedent(source).lstrip("\n")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", SyntaxWarning)
            with model_module(text) as module:
                model = Model(module, roots=names or None, max_steps=STEPS)
        program = model.program
        for name in program.compiled_functions():
            program.format_instructions(name)
            program.format_metadata(name)
    except (ValueError, TypeError, NotImplementedError) as error:
        message = "\n".join([str(error), *getattr(error, "__notes__", ())])
        if "Internal error" in message:
            return Verdict().fail(f"internal error: {type(error).__name__}: {message}")
        if not _carries_location(error):
            return Verdict().fail(f"unlocated {type(error).__name__}: {message}")
        if certain:
            return Verdict(refusal=message).fail(f"{CERTAIN_REFUSED}: {message}")
        return Verdict(refusal=message)
    except Exception as error:  # noqa: BLE001 - any other kind is the fault looked for
        return Verdict().fail(f"{type(error).__name__}: {error}")
    verdict = Verdict(compiled=True)
    if runs:
        compare_runs(model, text, runs, verdict, text if argument_seed is None else argument_seed)
    return verdict

"""The verdict on one random module: whether the host accepts it, and
whether the compiler compiles it (and its runs agree with plain Python, run
at once and with the world boundary's copies and its world calls at the
flush) or refuses it with a located user error.
"""

import copy
import dataclasses
import textwrap
import warnings

from ..compiling import model_module
from ..reference_runs import Model
from .both_ways import STEPS, argument_sets, compare_runs, copies_judged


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
    call that showed it, to tell faults apart. `copies_change` is the first
    argument set on which plain Python with the world boundary's copies made
    (`copy_oracle`) gives another answer than plain Python, as (the call,
    plain Python's outcome, the outcome with the copies), None where none
    did; `flush_change` is the first on which running the world calls at
    the flush, as compiled code runs them, gives another answer than running
    them at once (both with the copies made), alike; `copies_judged` says
    that the plain runs ended on every argument set tried (a refusal is
    judged only where it is by a rule of the world boundary's copies, or
    where `check` is asked to judge every refusal)."""

    fault: str | None = None
    prescribed: list = dataclasses.field(default_factory=list)
    uncompared: list = dataclasses.field(default_factory=list)
    # The message of the located error with which the compiler refused.
    refusal: str | None = None
    compiled: bool = False
    kind: str | None = None
    copies_change: tuple | None = None
    flush_change: tuple | None = None
    copies_judged: bool = False

    def fail(self, fault, call=None):
        self.fault = fault if call is None else f"{call}: {fault}"
        self.kind = fault.splitlines()[0]
        return self

    @property
    def needless(self):
        """A refusal where neither a copy nor the flush's placement changes
        the answer on any argument set tried: no fault, as the rule may
        refuse what it cannot prove, but a measure of its precision."""
        return (self.refusal is not None and self.copies_judged and self.copies_change is None
                and self.flush_change is None)


# The fault of a module whose identity test no world copy can change
# (`identity_routes.Routes.certain`) where the compiler refuses it.
CERTAIN_REFUSED = "an identity test that no world copy can change is refused"

# The fault of a module that compiles though plain Python with the world
# boundary's copies made gives another answer than plain Python.
COPY_CHANGES = "compiled, though a world copy changes the answer"

# The fault of a module that compiles though running its world calls at the
# flush, as compiled code runs them, gives another answer than running them
# at once, as plain Python does.
FLUSH_CHANGES = "compiled, though running the world calls at the flush changes the answer"

# What the refusals by a rule of the world boundary's copies say: an
# identity test that a copy may answer otherwise, and a value that may not
# cross as it is.
COPY_RULES = ("a copy that a world boundary made", "@separate_world_class boundary")

# What the refusals by a rule of what a pending world call may change or
# give say: a touch of what it holds or a read of its result before the
# flush, and what to write instead.
PENDING_RULES = ("may not have run yet", "sync_worlds()")


def by_a_copy_rule(refusal):
    """Whether a refusal's message is one of a rule of the world boundary's
    copies."""
    return any(words in refusal for words in COPY_RULES)


def by_a_pending_rule(refusal):
    """Whether a refusal's message is one of a rule of what a pending world
    call may change or give."""
    return any(words in refusal for words in PENDING_RULES)


def check(source, names=("f",), runs=0, argument_seed=None, certain=False,
          judge_refusals=False):
    """Compiles `f` (the functions `names`; all the module's when empty),
    lists every compiled function and builds the data model, and runs `f` on
    `runs` argument sets (drawn from `argument_seed`, by default the source)
    as plain Python, as plain Python with the world boundary's copies made,
    and so with the world calls run at the flush as compiled code runs them
    (`copies_judged`), and, where it compiled, on the reference engine too
    (`compare_runs`). The contract holds when the compile succeeds, the
    three plain runs agree and the compiled run agrees with them, or when
    the compiler refuses with a located value, type or not-implemented error
    that is no internal error; with `certain` (the module's identity test is
    one that no world copy can change), only when it compiles. A refusal is
    run with the copies only where it is by a copy rule, or with
    `judge_refusals` (a module whose plain runs do nothing but compute)."""
    text = textwrap.dedent(source).lstrip("\n")
    module = None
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
        verdict = Verdict(refusal=message)
        if runs and module is not None and (judge_refusals or by_a_copy_rule(message)):
            arguments = argument_sets(module, text, runs, _seed(text, argument_seed))
            judged = copies_judged(module, arguments)
            verdict.copies_judged = judged.ended
            verdict.copies_change = None if judged.copies is None else judged.copies[1:]
            verdict.flush_change = None if judged.flush is None else judged.flush[1:]
        if certain:
            return verdict.fail(f"{CERTAIN_REFUSED}: {message}")
        return verdict
    except Exception as error:  # noqa: BLE001 - any other kind is the fault looked for
        return Verdict().fail(f"{type(error).__name__}: {error}")
    verdict = Verdict(compiled=True)
    if runs:
        arguments = argument_sets(module, text, runs, _seed(text, argument_seed))
        judged = copies_judged(module, arguments)
        verdict.copies_judged = judged.ended
        if judged.copies is not None:
            args, call, plain, copied = judged.copies
            verdict.copies_change = judged.copies[1:]
            return verdict.fail(f"{COPY_CHANGES}\n  plain Python: {plain}\n"
                                f"  plain Python with the copies: {copied}\n"
                                f"  compiled: {_compiled_outcome(model, args)}", call=call)
        if judged.flush is not None:
            args, call, at_once, deferred = judged.flush
            verdict.flush_change = judged.flush[1:]
            return verdict.fail(f"{FLUSH_CHANGES}\n  world calls at once: {at_once}\n"
                                f"  world calls at the flush: {deferred}\n"
                                f"  compiled: {_compiled_outcome(model, args)}", call=call)
        compare_runs(model, text, arguments, verdict)
    return verdict


def _compiled_outcome(model, args):
    """What the compiled run of `f` gives on `args`, shown."""
    try:
        outcome, _ = model.run_compiled("f", list(copy.deepcopy(args)))
    except Exception as error:  # noqa: BLE001 - shown, as the other runs' failures are
        return f"stops: {error!r}"
    return repr(outcome.error) if outcome.error is not None else repr(outcome.value)


def _seed(text, argument_seed):
    return text if argument_seed is None else argument_seed

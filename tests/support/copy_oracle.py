"""The copy oracle: a model run as plain Python with the copies that a world
boundary makes, for the property that no copy is observable (a compiled
program gives plain Python's answer; one whose answer a copy changes must be
refused).

Plain Python hands a world the very objects it is given. Compiled code
copies some of them as they cross, and `copies_made(module)` makes the same
copies in plain Python, while it is in use, by wrapping the model's world
classes (`@separate_world_class`):

- A world class's constructor, and each method of its own (not a static or
  class method; special methods included), called from outside that world,
  crosses its arguments into the world: every call, but one whose receiver
  is the `self` of the world method that calls it (a call on self runs in
  its own world, as `self.m()` compiles).
- Each argument crosses by its parameter's (for a constructor, its field's)
  declared type, as the reference engine crosses it
  (`executing.worlds.Crossing`, the one statement of these rules): numbers,
  bools, enums and None as they are; arrays and objects of const classes
  shared; a bundle (a dataclass, neither const nor a world class, of Final
  numbers, enums and arrays) with its shell copied and its arrays shared;
  a parameter typed as a const list (`ConstList[...]`) copied with every
  list it holds, its other elements crossed alike, each const list on its
  own; anything else (what `clone(x)` made, which a world may only be given
  so) copied deep as `clone` copies, a bundle inside it keeping its arrays
  shared. The values of one call cross with one table: a bundle met twice
  in one call has one copy.
- What comes back out of a world comes back as the engine delivers it: a
  world method's results are numbers, enums and arrays, and an array comes
  back shared, so results pass as they are; a world object's fields, read
  from outside, are the world's own values.

By default the world's calls run at once, as plain Python runs them.
`copies_made(module, deferred=True)` gives them the placement that compiled
code has, as the reference engine runs them (`executing.worlds`): a world
call made from outside its world crosses its arguments when it is made and
is queued; the model's `sync_worlds()` (wherever its modules bound the name,
and the modelling package's own) runs the queue in the order the calls were
made. Each run of a queued call has a queue of its own, which the calls it
makes (and the functions it calls at once make) join: a `sync_worlds()` in
a world method runs only that queue, and what it leaves queued runs as it
returns, before the next call of the flush that ran it. The boundary's
`run` runs an outermost call, and then the calls still queued when it ends,
whether it ended normally or by a failure, as the engine does. A queued
call's result is a stand-in (`PendingResult`) until its flush: the flush
puts the value into every variable of the running functions that holds the
stand-in, and any other use of the stand-in (a field, an element, an
operator, a conversion, a result handed back by `run`) fails with
`ReadBeforeFlush`, as compiled code cannot read a result there. So a
program that reads what a pending call changes, or a result before its
flush, gives another answer deferred than at once, and must be refused.

The model's modules are left as they were when the run ends, however it
ends: every wrapper, and every `sync_worlds` patched, is put back.

`view(value, error, args)` is what a run shows (its value or failure and
its arguments' final state), to compare a plain run with one with the
copies, at once or deferred (a stand-in left in them shows as one).
"""

import collections
import contextlib
import copy
import dataclasses
import enum
import functools
import inspect
import math
import sys
import types
import typing

import numpy

from tarnivex import modelling
from tarnivex.modelling.constness import is_const_class

from .executing.worlds import Crossing


def _is_world_class(value):
    return (isinstance(value, type) and dataclasses.is_dataclass(value)
            and getattr(value, "__tarniv_world__", False))


def _declared(hint):
    """`hint` without None in a union and without `Final`."""
    if typing.get_origin(hint) is typing.Final:
        (hint,) = typing.get_args(hint)
    if typing.get_origin(hint) in (typing.Union, types.UnionType):
        kept = [arg for arg in typing.get_args(hint) if arg is not type(None)]
        if len(kept) == 1:
            hint = kept[0]
    return hint


def _type_info(hint):
    """The part of a type record that a crossing reads: whether the
    outermost list is const, and how many lists deep the type is."""
    hint = _declared(hint)
    is_const = False
    level = 0
    while True:
        if typing.get_origin(hint) is typing.Annotated:
            metadata = hint.__metadata__
            if level == 0 and any(type(mark).__name__ == "Const" for mark in metadata):
                is_const = True
            hint = typing.get_args(hint)[0]
            continue
        if typing.get_origin(hint) is list:
            level += 1
            hint = typing.get_args(hint)[0]
            continue
        return {"is_const": is_const and level > 0, "list_level": level}


def _is_bundle_field(hint):
    hint = _declared(hint)
    if typing.get_origin(hint) is typing.Annotated:
        hint = typing.get_args(hint)[0]
    if hint in (int, float, bool) or (isinstance(hint, type) and issubclass(hint, enum.Enum)):
        return True
    return typing.get_origin(hint) is numpy.ndarray or hint is numpy.ndarray


def _hints(cls, namespace):
    """The declared types of a class's fields, its names written as text
    read in its module's namespace (`namespace`, the model's, where the
    host no longer lists the module)."""
    module = sys.modules.get(cls.__module__)
    return typing.get_type_hints(cls, globalns=vars(module) if module else namespace,
                                 include_extras=True)


def _is_bundle_class(cls, namespace):
    """Whether the dataclass `cls` is a bundle: neither const nor a world
    class, every field Final and of a number, a bool, an enum or an array."""
    if is_const_class(cls) or _is_world_class(cls):
        return False
    hints = _hints(cls, namespace)
    fields = dataclasses.fields(cls)
    return all(typing.get_origin(hints[field.name]) is typing.Final
               and _is_bundle_field(hints[field.name]) for field in fields)


class _Classes:
    """The const and bundle classes of the values met, by name, as the
    engine names them; each class is judged once."""

    def __init__(self, namespace):
        self.const, self.bundle = set(), set()
        self._judged = set()
        self._namespace = namespace

    def learn(self, value, seen=None):
        """Judges the classes of the dataclass objects that `value` reaches."""
        seen = set() if seen is None else seen
        stack = [value]
        while stack:
            item = stack.pop()
            if id(item) in seen:
                continue
            seen.add(id(item))
            if isinstance(item, list):
                stack.extend(item)
            elif dataclasses.is_dataclass(item) and not isinstance(item, type):
                cls = type(item)
                if cls not in self._judged:
                    self._judged.add(cls)
                    if is_const_class(cls):
                        self.const.add(cls.__name__)
                    elif _is_bundle_class(cls, self._namespace):
                        self.bundle.add(cls.__name__)
                stack.extend(getattr(item, field.name) for field in dataclasses.fields(item))


class ReadBeforeFlush(Exception):
    """A use of a world call's result before the flush that delivers it,
    which compiled code cannot make."""


class PendingResult:
    """What a queued world call gives until the flush delivers its result:
    the flush puts the value into the variables that hold this stand-in,
    and any other use of it fails with `ReadBeforeFlush`. Its text is no
    use: compiled code's `print` does not evaluate its arguments."""

    __slots__ = ("callee",)

    def __init__(self, callee):
        self.callee = callee

    def __repr__(self):
        return f"<the result of {self.callee}, pending until sync_worlds()>"

    __str__ = __repr__

    def __format__(self, spec):
        return repr(self)

    def _used(self, *args, **kwargs):
        raise self.read_early()

    def read_early(self):
        """The failure of a use of this stand-in."""
        return ReadBeforeFlush(f"the result of the world call {self.callee} is used before "
                               "sync_worlds() delivers it")

    def __getattr__(self, name):
        self._used()


for _name in ("bool index int float complex len iter reversed getitem setitem delitem "
              "contains hash eq ne lt le gt ge neg pos abs invert round trunc floor ceil "
              "array copy deepcopy add sub mul truediv floordiv mod divmod pow matmul lshift "
              "rshift and or xor").split():
    setattr(PendingResult, f"__{_name}__", PendingResult._used)
    if _name in ("add sub mul truediv floordiv mod divmod pow matmul lshift rshift and or "
                 "xor").split():
        setattr(PendingResult, f"__r{_name}__", PendingResult._used)
        setattr(PendingResult, f"__i{_name}__", PendingResult._used)


@dataclasses.dataclass
class _QueuedCall:
    """A world call waiting for the flush: the method (unwrapped), its
    receiver, its arguments as they crossed, and the stand-in it gave (a
    tuple of them for a method that returns a tuple, None for one that
    returns nothing)."""

    method: object
    receiver: object
    args: tuple
    kwargs: dict
    result: object


def _stand_in(name, returns):
    """What a deferred call of the world method `name`, whose declared
    result is `returns`, gives until its flush."""
    if returns is None or returns is type(None):
        return None
    if typing.get_origin(returns) is tuple:
        return tuple(PendingResult(name) for _ in typing.get_args(returns))
    return PendingResult(name)


def _stand_in_of(value):
    """The stand-in that a result handed back is, or holds as a tuple's
    part; None where it is none."""
    for item in value if type(value) is tuple else (value,):
        if isinstance(item, PendingResult):
            return item
    return None


class _Boundary:
    """The wrappers of one module's world classes while `copies_made` is in
    use, and with `deferred`, the queue of world calls waiting for the
    flush (`queue`, that of the run being made: the outermost, or a queued
    call's while it runs)."""

    def __init__(self, namespace, deferred=False):
        self.namespace = namespace
        self.classes = _Classes(namespace)
        # The code of each world method: a frame running one is inside its
        # receiver's world.
        self.method_codes = set()
        self.deferred = deferred
        self.queue = collections.deque()

    def run(self, function, *args):
        """`function(*args)` as an outermost call: the world calls still
        queued when it ends, normally or by a failure, run then, as plain
        Python ran them inside it; a result that is still a stand-in fails."""
        try:
            value = function(*args)
        except Exception:
            self.flush()
            raise
        self.flush()
        waiting = _stand_in_of(value)
        if waiting is not None:
            raise waiting.read_early()
        return value

    def flush(self):
        """`sync_worlds()`: runs the queue of the run being made, in the
        order the calls were made, each with a queue of its own that runs
        as it returns, and delivers each call's results. A failure drops
        what is left of the queue and passes."""
        queue = self.queue
        try:
            while queue:
                call = queue.popleft()
                self.queue = collections.deque()
                try:
                    value = call.method(call.receiver, *call.args, **call.kwargs)
                    _deliver(call.result, value)
                    self.flush()
                finally:
                    self.queue = queue
        except BaseException:
            queue.clear()
            raise

    def sync_worlds(self):
        """What the model's `sync_worlds` is while calls are deferred."""
        boundary = self

        def sync_worlds():
            """Runs the world calls queued so far (the copy oracle's)."""
            boundary.flush()

        return sync_worlds

    def cross(self, signature, hints, receiver, args, kwargs):
        """The arguments after the receiver, crossed into its world by their
        declared types; all of them with one table."""
        bound = signature.bind(receiver, *args, **kwargs)
        names = list(bound.arguments)[1:]
        for name in names:
            self.classes.learn(bound.arguments[name])
        crossing = Crossing(self.classes.const, self.classes.bundle)
        for name in names:
            parameter = signature.parameters[name]
            if parameter.kind in (parameter.VAR_POSITIONAL, parameter.VAR_KEYWORD):
                continue
            bound.arguments[name] = crossing.cross(bound.arguments[name],
                                                   _type_info(hints.get(name, object)))
        return bound.args[1:], bound.kwargs

    def from_own_world(self, receiver):
        """Whether the calling frame (the wrapper's caller) is a world
        method's run on `receiver`: a call on self."""
        caller = sys._getframe(2)
        code = caller.f_code
        return (code in self.method_codes and code.co_varnames
                and caller.f_locals.get(code.co_varnames[0]) is receiver)

    def constructor(self, cls, original):
        signature = inspect.signature(original)
        hints = _hints(cls, self.namespace)
        boundary = self

        @functools.wraps(original)
        def construct(receiver, *args, **kwargs):
            args, kwargs = boundary.cross(signature, hints, receiver, args, kwargs)
            return original(receiver, *args, **kwargs)

        return construct

    def method(self, original):
        signature = inspect.signature(original)
        hints = typing.get_type_hints(original, include_extras=True)
        self.method_codes.add(original.__code__)
        boundary = self

        @functools.wraps(original)
        def call(receiver, *args, **kwargs):
            if boundary.from_own_world(receiver):
                return original(receiver, *args, **kwargs)
            args, kwargs = boundary.cross(signature, hints, receiver, args, kwargs)
            if not boundary.deferred:
                return original(receiver, *args, **kwargs)
            result = _stand_in(original.__qualname__, hints.get("return"))
            boundary.queue.append(_QueuedCall(original, receiver, args, kwargs, result))
            return result

        return call


def _deliver(stand_in, value):
    """Puts the value of a call's result into every variable of the running
    functions (the frames on the stack, but this module's) that holds its
    stand-in, or for a tuple of results, the tuple or one of its stand-ins."""
    if stand_in is None:
        return
    pairs = [(stand_in, value)]
    if type(stand_in) is tuple:
        pairs += zip(stand_in, value)
    frame = sys._getframe(1)
    while frame is not None:
        if frame.f_globals is not globals():
            names = frame.f_locals
            for name, held in list(names.items()):
                for waiting, delivered in pairs:
                    if held is waiting:
                        names[name] = delivered
        frame = frame.f_back


def _own_methods(cls):
    """The names and functions of a world class's methods that run in its
    world: the functions that its body and its bases' bodies define, as the
    class finds them (not those that `dataclass` generates, nor those of
    the host's own classes, nor static or class methods)."""
    seen = set()
    for base in cls.__mro__:
        for name, value in vars(base).items():
            if name in seen:
                continue
            seen.add(name)
            if (inspect.isfunction(value) and name != "__init__"
                    and value.__code__.co_filename != "<string>"
                    and value.__module__ == base.__module__
                    and base.__module__ not in ("builtins", "typing")):
                yield name, value


# What `copies_made` puts back where a world class had no attribute of its
# own: none, the method it inherits is wrapped on it.
_INHERITED = object()


def _model_modules(module):
    """`module` and the modules it names: those it imports, and those of
    the classes and functions it imports, where a world class, a helper or
    a name of `sync_worlds` may live; and the modelling package's own."""
    found = {id(module): module}
    for value in list(vars(module).values()):
        owner = value if isinstance(value, types.ModuleType) else (
            sys.modules.get(getattr(value, "__module__", None) or "")
            if isinstance(value, type) or inspect.isfunction(value) else None)
        if owner is not None:
            found.setdefault(id(owner), owner)
    for owner in (modelling, sys.modules[modelling.sync_worlds.__module__]):
        found.setdefault(id(owner), owner)
    return list(found.values())


@contextlib.contextmanager
def copies_made(module, deferred=False):
    """While in use, the world classes of `module` (the module's own and
    those it imports) copy what crosses into their worlds as compiled code
    does; the module's names that hold one of their methods
    (`STEP = Plant.step`) call the wrapped method too. With `deferred`, a
    world call made from outside its world is queued, and every name that
    the model's modules bind to `sync_worlds` runs the queue; run the
    model's outermost call through the boundary given (`run`), which runs
    what is still queued when it ends. Everything is put back when it
    ends."""
    namespace = vars(module)
    boundary = _Boundary(namespace, deferred)
    undo = []
    try:
        if deferred:
            flush, plain = boundary.sync_worlds(), modelling.sync_worlds
            for owner in _model_modules(module):
                for name, value in list(vars(owner).items()):
                    if value is plain:
                        undo.append((owner, name, value))
                        setattr(owner, name, flush)
        for cls in {id(v): v for v in namespace.values() if _is_world_class(v)}.values():
            wrapped = {}
            for name, original in list(_own_methods(cls)):
                wrapped[original] = boundary.method(original)
                undo.append((cls, name, original if name in vars(cls) else _INHERITED))
                setattr(cls, name, wrapped[original])
            original = vars(cls).get("__init__")
            if original is not None:
                undo.append((cls, "__init__", original))
                cls.__init__ = boundary.constructor(cls, original)
            for name, value in list(namespace.items()):
                if inspect.isfunction(value) and value in wrapped:
                    undo.append((module, name, value))
                    setattr(module, name, wrapped[value])
        yield boundary
    finally:
        boundary.queue.clear()
        for owner, name, original in reversed(undo):
            if original is _INHERITED:
                delattr(owner, name)
            else:
                setattr(owner, name, original)


# ---- Outcomes ---------------------------------------------------------------

def view(outcome_value, error, args):
    """What a run shows, to compare two plain runs: its value (or the type
    and text of its failure) and its arguments' final state, each in a
    canonical form whose sharing is numbered across all of them."""
    seen = {}
    shown = (("fails", type(error).__name__, str(error)) if error is not None
             else _canonical(outcome_value, seen))
    return shown, [_canonical(arg, seen) for arg in args]


def _canonical(value, seen):
    if isinstance(value, PendingResult):
        return ("a result never delivered", value.callee)
    if value is None or isinstance(value, (bool, int, str, enum.Enum)):
        return (type(value).__name__, value)
    if isinstance(value, float):
        return ("float", "nan" if math.isnan(value) else value.hex())
    if isinstance(value, numpy.generic):
        return _canonical(value.item(), seen)
    number = seen.get(id(value))
    if number is not None:
        return ("shared", number)
    seen[id(value)] = len(seen)
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [_canonical(item, seen) for item in value])
    if isinstance(value, numpy.ndarray):
        return ("array", value.dtype.str, value.shape, value.tobytes())
    if isinstance(value, (numpy.random.Generator, modelling.Generator)):
        drawn = copy.deepcopy(value)
        return ("generator", [drawn.random().hex() for _ in range(3)])
    if dataclasses.is_dataclass(value):
        return (type(value).__name__, [_canonical(getattr(value, field.name), seen)
                                       for field in dataclasses.fields(value)])
    return ("other", repr(value))

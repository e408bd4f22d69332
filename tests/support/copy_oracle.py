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

The world's calls run at once, where the engine runs them at the next
`sync_worlds()`: a program that compiles never looks at what a pending call
holds, so the order shows nowhere. The model's module is left as it was
when the run ends, however it ends: every wrapper is taken out again.

`view(value, error, args)` is what a run shows (its value or failure and
its arguments' final state), to compare a plain run with one with the
copies.
"""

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


class _Boundary:
    """The wrappers of one module's world classes while `copies_made` is in
    use."""

    def __init__(self, namespace):
        self.namespace = namespace
        self.classes = _Classes(namespace)
        # The code of each world method: a frame running one is inside its
        # receiver's world.
        self.method_codes = set()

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
            if not boundary.from_own_world(receiver):
                args, kwargs = boundary.cross(signature, hints, receiver, args, kwargs)
            return original(receiver, *args, **kwargs)

        return call


def _own_methods(cls):
    """The names and functions of a world class's methods that run in its
    world: the functions its body defines (not those that `dataclass`
    generates, not static or class methods)."""
    for name, value in vars(cls).items():
        if (inspect.isfunction(value) and name != "__init__"
                and value.__code__.co_filename != "<string>"):
            yield name, value


@contextlib.contextmanager
def copies_made(module):
    """While in use, the world classes of `module` (the module's own and
    those it imports) copy what crosses into their worlds as compiled code
    does; the module's names that hold one of their methods
    (`STEP = Plant.step`) call the wrapped method too. Everything is put
    back when it ends."""
    namespace = vars(module)
    boundary = _Boundary(namespace)
    undo = []
    try:
        for cls in {id(v): v for v in namespace.values() if _is_world_class(v)}.values():
            wrapped = {}
            for name, original in list(_own_methods(cls)):
                wrapped[original] = boundary.method(original)
                undo.append((cls, name, original))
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
        for owner, name, original in reversed(undo):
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

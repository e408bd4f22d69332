"""Values that report every access to their contents, so that a test learns
what an op reads and writes from the values themselves, whatever code the
engine runs to carry the op out, and not from the engine's own look points.

- An `ObservedList` is a host list (the engine takes any list for one) whose
  every read of its length or elements, and every change, reports; a list
  that one is compared with, added to or extended by is read as well.
- An object of a class that `observed_fields` hooks reports each read of a
  field (or of all of them at once, as a copy reads them) while the hook is
  on; its class and identity stay what they were, so the engine orders and
  stores it as it would any other.
- `observed(value)` makes every list that a value reaches an `ObservedList`.

Arrays have no such hook: NumPy reads their memory without asking the array.
Changes of state show without one too (`recording.py` compares every reached
value's state before and after an op).

Reports go to the observer that `observing` sets, unless `unobserved` has
paused them: the recording sets one while an instruction runs, and pauses it
for its own walks over values and for the engine's checks of what it takes
for granted, which read values but are not what an op does.
"""

import contextlib
import dataclasses

_observer = None
_paused = 0


def _report(value, how):
    if _observer is not None and not _paused:
        _observer(value, how)


@contextlib.contextmanager
def observing(observer):
    """Reports go to `observer(value, how)` in the block, `how` being
    "length", "reads" or "writes"."""
    global _observer
    previous, _observer = _observer, observer
    try:
        yield
    finally:
        _observer = previous


@contextlib.contextmanager
def unobserved():
    """No access reports in the block."""
    global _paused
    _paused += 1
    try:
        yield
    finally:
        _paused -= 1


class ObservedList(list):
    """A host list that reports every access to its contents."""

    __slots__ = ()


def _reporting(name, hows, reads_other=False):
    method = getattr(list, name)

    def reported(self, *args):
        for how in hows:
            _report(self, how)
        if reads_other and args and isinstance(args[0], ObservedList):
            _report(args[0], "reads")
        return method(self, *args)

    reported.__name__ = name
    return reported


for _name in ("__getitem__", "__iter__", "__reversed__", "__contains__", "index", "count",
              "copy", "__mul__", "__rmul__", "__repr__"):
    setattr(ObservedList, _name, _reporting(_name, ("reads",)))
# NumPy's and the host's C code read a list that they are handed as its
# own methods do, but a list compared with this one, or added to it, is read
# directly.
for _name in ("__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__add__"):
    setattr(ObservedList, _name, _reporting(_name, ("reads",), reads_other=True))
for _name in ("__setitem__", "__delitem__", "append", "insert", "remove", "clear", "reverse",
              "extend", "__iadd__"):
    setattr(ObservedList, _name, _reporting(_name, ("writes",)))
for _name in ("pop", "sort", "__imul__"):
    setattr(ObservedList, _name, _reporting(_name, ("reads", "writes")))
ObservedList.__len__ = _reporting("__len__", ("length",))


def _radd(self, other):
    _report(self, "reads")
    return list.__add__(other, self) if isinstance(other, list) else NotImplemented


ObservedList.__radd__ = _radd


def _field_reads(cls):
    # What reads every field at once: the instance dictionary, and the state
    # that a copy takes.
    names = {field.name for field in dataclasses.fields(cls)} | {"__dict__", "__getstate__"}

    def __getattribute__(self, name):
        if name in names:
            _report(self, "reads")
        return object.__getattribute__(self, name)

    return __getattribute__


@contextlib.contextmanager
def observed_fields(classes):
    """The field reads of every object of `classes` (dataclasses) report in
    the block."""
    own = {cls: vars(cls).get("__getattribute__") for cls in classes}
    for cls in classes:
        cls.__getattribute__ = _field_reads(cls)
    try:
        yield
    finally:
        for cls, method in own.items():
            if method is None:
                del cls.__getattribute__
            else:
                cls.__getattribute__ = method


def observed(value, _made=None):
    """`value` with every list it reaches, itself too, an `ObservedList`
    (shared and cyclic structure kept); objects keep their identity, their
    fields set to what they held, observed."""
    made = {} if _made is None else _made
    if id(value) in made:
        return made[id(value)]
    if isinstance(value, list):
        made[id(value)] = result = ObservedList()
        list.extend(result, [observed(item, made) for item in value])
        return result
    if dataclasses.is_dataclass(type(value)):
        made[id(value)] = value
        for field in dataclasses.fields(value):
            object.__setattr__(value, field.name, observed(getattr(value, field.name), made))
    return value

"""The value hash of Velquin models.

`deep_hash(x)` gives equal integers to values that `==` finds equal: numbers
by value, lists element by element after their length, dataclass objects
field by field over the fields that take part in equality (in declaration
order; those that an inherited generated `__eq__` compares), and objects
whose `__eq__` is hand-written through their `__hash__`. Special methods are
found as `==` finds them: the class's own or inherited. It folds values with `hash_mix` and `hash_mix_float`, whose
arithmetic is fixed bit for bit (64-bit two's complement results), so that
compiled code computes the same hashes.
"""

import dataclasses
import enum
import math
import operator
import struct

import numpy as np

__all__ = ["NONE_HASH", "deep_hash", "hash_mix", "hash_mix_float"]

_MASK64 = (1 << 64) - 1
_INT64_MIN = -(1 << 63)
_INT64_MAX = (1 << 63) - 1

# The hash of None, returned unmixed.
NONE_HASH = 0x2545F4914F6CDD1D


def _signed(value):
    return value - (1 << 64) if value >> 63 else value


def hash_mix(h, value):
    """The running hash `h` with the integer `value` folded in (a bool counts
    as 0 or 1; both are taken modulo 2**64)."""
    z = ((operator.index(h) & _MASK64) * 0x9E3779B97F4A7C15) & _MASK64
    z = (z + (operator.index(value) & _MASK64) + 0x632BE59BD9B4E019) & _MASK64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK64
    return _signed(z ^ (z >> 31))


def hash_mix_float(h, value):
    """The running hash `h` with the float `value` folded in. A float that
    equals a 64-bit integer mixes as that integer (so 1.0 and 1 agree, and
    -0.0 and 0.0); every NaN mixes alike; other floats mix their bits."""
    value = float(value)
    if value.is_integer() and _INT64_MIN <= value <= _INT64_MAX:
        return hash_mix(h, int(value))
    if math.isnan(value):
        value = math.nan
    (bits,) = struct.unpack("<q", struct.pack("<d", value))
    return hash_mix(h, bits)


def _special_method(cls, name):
    """The class of `cls`'s method resolution order whose namespace holds
    `name`, and the value there; (None, None) when only the host's own
    classes (`object`) have it."""
    for owner in cls.__mro__:
        if owner.__module__ != "builtins" and name in vars(owner):
            return owner, vars(owner)[name]
    return None, None


def _is_generated(method):
    """Whether `dataclasses` generated the method (from "<string>" source)."""
    code = getattr(method, "__code__", None)
    return code is not None and code.co_filename == "<string>"


def _user_defined(cls, name):
    """The hand-written `__eq__` or `__hash__` that objects of `cls` call, the
    class's own or inherited (not one that `dataclasses` generated), or
    None."""
    _, method = _special_method(cls, name)
    if method is None or (name == "__hash__" and not callable(method)):
        return None
    return None if _is_generated(method) else method


def _compared_fields(cls):
    """The fields of `cls` that `==` compares: those that a base declares with
    compare=True when objects of `cls` call the `__eq__` generated for the
    base, else those of `cls` with compare=True."""
    fields = dataclasses.fields(cls)
    owner, method = _special_method(cls, "__eq__")
    if owner not in (None, cls) and _is_generated(method) and dataclasses.is_dataclass(owner):
        names = {field.name for field in dataclasses.fields(owner) if field.compare}
        return [field for field in fields if field.name in names]
    return [field for field in fields if field.compare]


def _mix_element(h, value):
    """Folds one field or list element into `h`: numbers and enum members by
    value, everything else by its own hash."""
    if isinstance(value, (bool, int, np.integer, np.bool_)):
        return hash_mix(h, int(value))
    if isinstance(value, (float, np.floating)):
        return hash_mix_float(h, value)
    if isinstance(value, enum.Enum):
        return hash_mix(h, value.value)
    return hash_mix(h, _structure_hash(value))


def _structure_hash(value):
    if value is None:
        return NONE_HASH
    if isinstance(value, list):
        h = hash_mix(0, len(value))
        for element in value:
            h = _mix_element(h, element)
        return h
    cls = type(value)
    if dataclasses.is_dataclass(cls):
        if _user_defined(cls, "__eq__") is not None:
            user_hash = _user_defined(cls, "__hash__")
            if user_hash is None:
                raise TypeError(
                    f"deep_hash: '{cls.__name__}' defines __eq__ without __hash__")
            return user_hash(value)
        h = 0
        for field in _compared_fields(cls):
            h = _mix_element(h, getattr(value, field.name))
        return h
    raise TypeError(
        f"deep_hash: unsupported operand type '{cls.__name__}' — supported: user dataclass "
        "instances, int/bool/float, and (nested) lists of these")


def deep_hash(value):
    """The value hash of `value`: an int, bool, float, dataclass object or a
    (nested) list of these."""
    if isinstance(value, (bool, int, np.integer, np.bool_, float, np.floating)):
        return _mix_element(0, value)
    return _structure_hash(value)

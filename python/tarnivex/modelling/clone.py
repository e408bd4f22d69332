"""Deep copies of model values: `clone(x)` and `clone_into(src, dst)`.

A clone shares every object of a const class (immutable, so sharing cannot be
observed) and copies everything else: lists, arrays, generators and the
objects of other classes, keeping shared and cyclic structure shared and
cyclic in the copy.
"""

import copy
import dataclasses
import enum
import typing

import numpy as np

from tarnivex.modelling.constness import is_const_class

__all__ = ["clone", "clone_into"]


class _Cloner:
    def __init__(self):
        # id of an original -> its copy, or the object overwritten to equal it
        self._copies = {}

    def known(self, value):
        return self._copies.get(id(value))

    def record(self, original, copy_):
        self._copies[id(original)] = copy_

    def copy(self, value):
        if value is None or isinstance(value, (bool, int, float, str, enum.Enum, np.generic)):
            return value
        known = self.known(value)
        if known is not None:
            return known
        if isinstance(value, list):
            result = []
            self.record(value, result)
            result.extend(self.copy(element) for element in value)
            return result
        if isinstance(value, np.ndarray):
            result = value.copy()
        elif dataclasses.is_dataclass(type(value)):
            if is_const_class(type(value)):
                return value
            result = copy.copy(value)
            self.record(value, result)
            for field in dataclasses.fields(value):
                object.__setattr__(result, field.name, self.copy(getattr(value, field.name)))
            return result
        else:
            result = copy.deepcopy(value)
        self.record(value, result)
        return result


def clone(x):
    """A deep copy of an object, a list, an array or a random generator."""
    return _Cloner().copy(x)


def _final_field_names(cls):
    hints = typing.get_type_hints(cls, include_extras=True)
    return [name for name, hint in hints.items()
            if hint is typing.Final or typing.get_origin(hint) is typing.Final]


def _same_shape(src, dst):
    """Whether `dst` can be overwritten in place to equal `src`."""
    if isinstance(src, list):
        return isinstance(dst, list)
    if isinstance(src, np.ndarray):
        return (isinstance(dst, np.ndarray) and dst.shape == src.shape
                and dst.dtype == src.dtype and dst.flags.writeable)
    return (dataclasses.is_dataclass(type(src)) and type(dst) is type(src)
            and not is_const_class(type(dst)) and not _final_field_names(type(dst)))


def _assign_into(src, dst, cloner):
    cloner.record(src, dst)
    if isinstance(src, list):
        common = min(len(src), len(dst))
        for i in range(common):
            dst[i] = _overwritten(src[i], dst[i], cloner)
        del dst[common:]
        dst.extend(cloner.copy(element) for element in src[common:])
    elif isinstance(src, np.ndarray):
        dst[...] = src
    else:
        for field in dataclasses.fields(src):
            current = getattr(dst, field.name)
            object.__setattr__(
                dst, field.name, _overwritten(getattr(src, field.name), current, cloner))


def _overwritten(src, dst, cloner):
    """`dst` overwritten to equal `src` where its structure allows, else a clone
    of `src`."""
    known = cloner.known(src)
    if known is not None:
        return known
    if src is None or dst is None or src is dst or not _same_shape(src, dst):
        return cloner.copy(src)
    _assign_into(src, dst, cloner)
    return dst


def clone_into(src, dst):
    """Overwrites `dst` in place so that it equals `clone(src)`, keeping the
    identity of `dst` and of its parts wherever the structure matches. Both
    are objects of one class that is neither const nor has Final fields, or
    two lists."""
    if isinstance(src, list) and isinstance(dst, list):
        _assign_into(src, dst, _Cloner())
        return
    cls = type(dst)
    if not dataclasses.is_dataclass(cls) or type(src) is not cls:
        raise TypeError(
            "clone_into() requires two objects of the same class or two lists, got "
            f"{type(src).__name__} and {type(dst).__name__}")
    if is_const_class(cls):
        raise TypeError(f"clone_into() destination class '{cls.__name__}' is const (immutable)")
    if _final_field_names(cls):
        raise TypeError(
            f"clone_into() destination class '{cls.__name__}' has Final field(s) (clone_into "
            "rebinds every field of the destination; Final fields are never rebound)")
    if src is not dst:
        _assign_into(src, dst, _Cloner())

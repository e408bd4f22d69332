"""Protocol conformance: `implements(obj, Protocol)` and the function that
decides it, `conforms(cls, Protocol)`.

A class conforms to a protocol class when it derives from it, or when it has
every member the protocol declares: each method as a callable attribute, each
annotated attribute as a dataclass field, a class annotation or an
attribute. The compiler asks `conforms` about a value's declared class and
compiles only the branch that the test selects, so the plain-Python and the
compiled run take the same branch.
"""

import typing

__all__ = ["conforms", "implements"]


def _is_protocol_class(proto):
    return isinstance(proto, type) and bool(getattr(proto, "_is_protocol", False))


def _declares_attribute(cls, name):
    if name in getattr(cls, "__dataclass_fields__", {}):
        return True
    return any(name in getattr(base, "__annotations__", {}) for base in cls.__mro__)


def conforms(cls, proto):
    """Whether the class `cls` conforms to the protocol class `proto`. A type
    error for a first argument that is not a class or a second that is not a
    protocol class."""
    if not isinstance(cls, type):
        raise TypeError(f"conforms() expects a class as its first argument, got {cls!r}")
    if not _is_protocol_class(proto):
        raise TypeError(
            f"{proto!r} is not a protocol class; implements() needs a class derived from "
            "typing.Protocol")
    if proto in cls.__mro__:
        return True
    for name in typing.get_protocol_members(proto):
        declared = getattr(proto, name, None)
        if callable(declared):
            if not callable(getattr(cls, name, None)):
                return False
        elif not (hasattr(cls, name) or _declares_attribute(cls, name)):
            return False
    return True


_decisions = {}


def implements(obj, proto):
    """Whether the class of `obj` conforms to the protocol class `proto`;
    decided once per class and protocol."""
    key = (type(obj), proto)
    decision = _decisions.get(key)
    if decision is None:
        decision = _decisions[key] = conforms(type(obj), proto)
    return decision

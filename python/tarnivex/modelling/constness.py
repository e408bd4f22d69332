"""Const classes: dataclasses whose objects are immutable once constructed."""

import dataclasses

__all__ = ["const_dataclass", "is_const_class"]


def const_dataclass(cls=None, /, **options):
    """A frozen dataclass marked const: `@const_dataclass` or
    `@const_dataclass(eq=False)`, with the options of `dataclasses.dataclass`.
    Compiled code shares a const object instead of copying it."""

    def wrap(cls):
        frozen = dataclasses.dataclass(cls, frozen=True, **options)
        frozen.__tarniv_const__ = True
        return frozen

    return wrap if cls is None else wrap(cls)


def is_const_class(cls):
    """Whether `cls` is declared const (inherited markers count)."""
    return bool(getattr(cls, "__tarniv_const__", False))

"""Type-directed overload names: a base name and one type token per parameter,
joined by "$"."""

from tarnivex.interpreter._native.type_mangling import _UNSAFE, base_of, mangle, type_token

"""Casts: `int(x)`, `float(x)` and `bool(x)` as one CAST."""

from tarnivex.interpreter._native.expressions.call_cast_helper import compile_cast_call

"""Unary operators: negation, unary plus and `not`."""

from tarnivex.interpreter._native.expressions.unary_ops import compile_unaryop

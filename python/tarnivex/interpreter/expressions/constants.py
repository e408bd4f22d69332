"""Literals: None, True/False, integers and floats."""

from tarnivex.interpreter._native.expressions.constants import compile_constant

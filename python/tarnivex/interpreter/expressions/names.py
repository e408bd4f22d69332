"""Bare names: parameters and variables."""

from tarnivex.interpreter._native.expressions.names import compile_name

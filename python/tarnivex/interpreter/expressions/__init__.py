"""The expression compilers. The package gathers the entry point of each
expression kind from its modules, and the compiler of the casts from `calls`."""

from tarnivex.interpreter.expressions.attributes import compile_attribute
from tarnivex.interpreter.expressions.binary_ops import compile_binop
from tarnivex.interpreter.expressions.calls import compile_call, compile_cast_call
from tarnivex.interpreter.expressions.comparisons import compile_compare
from tarnivex.interpreter.expressions.constants import compile_constant
from tarnivex.interpreter.expressions.names import compile_name
from tarnivex.interpreter.expressions.subscript import compile_subscript
from tarnivex.interpreter.expressions.unary_ops import compile_unaryop

__all__ = [
    "compile_constant",
    "compile_name",
    "compile_attribute",
    "compile_subscript",
    "compile_binop",
    "compile_compare",
    "compile_unaryop",
    "compile_call",
    "compile_cast_call",
]

"""The node compilers of the expression dispatcher, gathered from the
expression compilers' package.

`compile_cast_call` joins them here with the typed built-in calls (issue 16).
"""

from tarnivex.interpreter.expressions import (
    compile_attribute,
    compile_binop,
    compile_call,
    compile_compare,
    compile_constant,
    compile_name,
    compile_unaryop,
)

__all__ = [
    "compile_constant",
    "compile_name",
    "compile_attribute",
    "compile_binop",
    "compile_compare",
    "compile_unaryop",
    "compile_call",
]

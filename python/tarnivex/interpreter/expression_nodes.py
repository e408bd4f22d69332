"""The node compilers of the expression dispatcher, gathered from the
expression compilers' package, with the compiler of the casts `int()`,
`float()` and `bool()`."""

from tarnivex.interpreter.expressions import (
    compile_attribute,
    compile_binop,
    compile_call,
    compile_cast_call,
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
    "compile_cast_call",
]

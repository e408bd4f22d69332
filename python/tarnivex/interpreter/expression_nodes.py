"""The node compilers of the expression dispatcher, gathered from the
expression compilers' package.

`compile_call` and `compile_cast_call` join them here with the call compilers
(issues 15 and 16).
"""

from tarnivex.interpreter.expressions import (
    compile_attribute,
    compile_binop,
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
]

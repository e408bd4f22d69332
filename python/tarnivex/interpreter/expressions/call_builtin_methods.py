"""Methods of the built-in object types: `random()` and `uniform()` on the
random generators."""

from tarnivex.interpreter._native.expressions.call_builtin_methods import (
    compile_builtin_method_call,
)

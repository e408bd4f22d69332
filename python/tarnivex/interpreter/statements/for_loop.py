"""For loops over `range(...)`, `enumerate(list)` and lists."""

from tarnivex.interpreter._native.statements.for_loop import (
    _is_enumerate_call,
    _is_range_call,
    compile_for_loop,
)

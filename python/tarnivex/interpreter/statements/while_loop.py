"""While loops, and `break` and `continue` for loops of every kind."""

from tarnivex.interpreter._native.statements.while_loop import (
    compile_break,
    compile_continue,
    compile_while_loop,
)

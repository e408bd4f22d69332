"""Built-in call emission: the CALL_BI of a native built-in."""

from tarnivex.interpreter._native.expressions.call_math_builtins import (
    generate_call_bi_instruction,
)

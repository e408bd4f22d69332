"""Assert messages: a string literal or a simple f-string, fixed at compile time."""

from tarnivex.interpreter._native.statements.assert_helpers import (
    _format_fstring_literal,
    extract_assert_message,
)

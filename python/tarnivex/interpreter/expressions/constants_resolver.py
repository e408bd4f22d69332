"""Module constants and enum members, resolved against the function's module."""

from tarnivex.interpreter._native.expressions.constants_resolver import (
    _try_resolve_constant,
    try_compile_constant,
)

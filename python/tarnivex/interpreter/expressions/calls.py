"""Call compilation: the dotted names of callees and the objects they denote
in the module of the function being compiled."""

from tarnivex.interpreter._native.expressions.calls import (
    _extract_qualified_name,
    _try_resolve_name_to_object,
)

"""Calls: the entry of every call expression, and what a callee name stands for."""

from tarnivex.interpreter._native.expressions.calls import _try_resolve_name_to_object

# The callee-name reader is shared with the module-constant lookup.
from tarnivex.interpreter._native.expressions.constants_resolver import _extract_qualified_name

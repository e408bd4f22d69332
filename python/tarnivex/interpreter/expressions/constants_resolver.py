"""Module constants and enum members, resolved against the function's module.
The qualified names of attribute chains come from the call compilers' own
function, the one object both modules export."""

from tarnivex.interpreter._native.expressions.calls import _extract_qualified_name
from tarnivex.interpreter._native.expressions.constants_resolver import (
    _try_resolve_constant,
    try_compile_constant,
)

"""Call compilation: the entry of every call expression, the routing of
built-in calls, and the dotted names of callees and the objects they denote
in the module of the function being compiled. The cast compiler is bound
here too, from its own module, for the expressions package."""

from tarnivex.interpreter._native.expressions.calls import (
    _extract_qualified_name,
    _try_resolve_name_to_object,
    compile_call,
    try_compile_builtin_call,
)
from tarnivex.interpreter._native.expressions.call_cast_helper import compile_cast_call

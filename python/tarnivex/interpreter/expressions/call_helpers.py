"""Parameter specs of functions and constructors, argument splitting, the
named-argument checks of built-ins, and the emitters of user calls."""

from tarnivex.interpreter._native.expressions.call_helpers import (
    _format_allowed_keyword_names,
    build_dataclass_param_specs,
    build_function_param_specs,
    generate_call_instruction,
    generate_new_instruction,
    parse_call_arguments,
    resolve_named_call_arguments,
)

"""Source text and syntax trees of live functions: where user code enters the
compiler."""

from tarnivex.interpreter._native.ast_extraction import (
    _BUILTIN_FUNCTIONS,
    _class_source,
    _definition_location,
    _extract_own_definition,
    _find_nested_function,
    _module_source,
    extract_function_ast,
    extract_function_ast_from_source,
    extract_function_source_and_ast,
    extract_method_from_dataclass,
    find_function_calls,
)

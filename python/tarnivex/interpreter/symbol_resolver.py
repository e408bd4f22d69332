"""Resolution of the names a function body uses: dataclass methods, functions
and dataclasses of the module of a reference function."""

from tarnivex.interpreter._native.symbol_resolver import (
    SymbolResolver,
    _is_function,
    _is_static_or_class_method,
    _resolve_qualified_name,
)

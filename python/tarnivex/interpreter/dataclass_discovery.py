"""The dataclasses that a function's signature uses."""

from tarnivex.interpreter._native.dataclass_discovery import (
    _UNION_ORIGINS,
    _is_enum_type,
    collect_dataclasses_from_function,
)

"""Validated default values of function parameters and dataclass fields."""

from tarnivex.interpreter._native.default_validator import (
    DefaultValue,
    _extract_constant_from_ast,
    _extract_constant_from_value,
    _validate_and_coerce_default,
    validate_dataclass_field_default,
    validate_default_from_ast,
)

"""Validated default values of function parameters and dataclass fields."""

from tarnivex.interpreter._native.default_validator import DefaultValue

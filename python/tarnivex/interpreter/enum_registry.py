"""The rules of Velquin enums and the registry of the enums a program uses."""

from tarnivex.interpreter._native.enum_registry import EnumRegistry, _validate_enum

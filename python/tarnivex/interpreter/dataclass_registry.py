"""The program's registry of user dataclasses: registration, class facts and
the queries every compiler asks about classes."""

from tarnivex.interpreter._native.dataclass_registry import (
    DataclassRegistry,
    _user_defined_eq,
    _user_defined_hash,
)

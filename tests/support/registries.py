"""Class registries filled the way the program driver fills them."""

from tarnivex.interpreter.dataclass_registry import DataclassRegistry


def registered(*classes, qualified_names=None):
    """A new registry with `classes` (and what they reach) registered."""
    registry = DataclassRegistry()
    registry.add_dataclasses(list(classes), qualified_names)
    return registry

"""The function registry of one program, and the table of a compiled
function's temporary types."""

from tarnivex.interpreter._native.function_registry import FunctionRegistry


class TempTypeSequence(list):
    """The types of a compiled function's temporaries: element i is the
    `TempInfo` of temporary i. Besides everything a list does, it answers the
    read operations of a map from temporary index to record."""

    __slots__ = ()

    def __contains__(self, index):
        return isinstance(index, int) and 0 <= index < len(self)

    def get(self, index, default=None):
        return self[index] if index in self else default

    def keys(self):
        return range(len(self))

    def values(self):
        return list(self)

    def items(self):
        return enumerate(self)

"""Stand-ins for the program's class registry: one that answers the
ordering questions of classes it does not hold (everything else is the real
registry's), and one of a caller's own class that answers every member
through a registry it holds, with a program driver that compiles through
it."""

from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.symbol_resolver import SymbolResolver
from tarnivex.program import Program


class FakeDataclassRegistry(DataclassRegistry):
    """`order`: name -> (category, count) of orderable classes; `reasons`:
    name -> why a class may not be ordered."""

    def __init__(self, order=None, reasons=None):
        super().__init__()
        self.order = dict(order or {})
        self.reasons = dict(reasons or {})

    def order_info(self, class_name):
        return self.order.get(class_name)

    def order_ineligibility_reason(self, class_name):
        if class_name in self.order:
            return None
        return self.reasons.get(class_name)


class OwnDataclassRegistry:
    """A class registry of the caller's own class, neither the program's nor
    a subclass of it: it answers each member through a registry of the
    program's class that it holds."""

    def __init__(self):
        self._held = DataclassRegistry()

    def __getattr__(self, name):
        return getattr(self._held, name)


def program_over_own_registry():
    """A program of the program driver whose class registry, which its
    symbol resolver shares, is an `OwnDataclassRegistry`."""
    program = Program()
    program._dataclass_registry = OwnDataclassRegistry()
    program._symbol_resolver = SymbolResolver(
        program._function_registry, program._dataclass_registry,
        program._register_discovered_function, program._register_discovered_method)
    return program

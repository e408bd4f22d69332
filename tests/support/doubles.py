"""Stand-in for the program's class registry that answers the ordering
questions of classes it does not hold; everything else is the real
registry's."""

from tarnivex.interpreter.dataclass_registry import DataclassRegistry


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

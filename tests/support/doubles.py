"""Stand-in for the program's class registry, answering only the questions the
type utilities and the compilers ask: constness and ordering of a class by
name, the types of the reserved object names, and the enum registry it owns."""

from tarnivex.interpreter.enum_registry import EnumRegistry


class FakeDataclassRegistry:
    """`const`: names of const classes; `const_error`: names whose constness
    question raises ValueError; `order`: name -> (category, count) of orderable
    classes; `reasons`: name -> why a class may not be ordered."""

    def __init__(self, const=(), const_error=(), order=None, reasons=None):
        self.const = set(const)
        self.const_error = set(const_error)
        self.order = dict(order or {})
        self.reasons = dict(reasons or {})
        self.asked = []
        self._enum_registry = EnumRegistry()

    def is_class_const(self, class_name):
        self.asked.append(("is_class_const", class_name))
        if class_name in self.const_error:
            raise ValueError(f"const class '{class_name}' holds a generator")
        return class_name in self.const

    def order_info(self, class_name):
        self.asked.append(("order_info", class_name))
        return self.order.get(class_name)

    def order_ineligibility_reason(self, class_name):
        self.asked.append(("order_ineligibility_reason", class_name))
        if class_name in self.order:
            return None
        return self.reasons.get(class_name)

    def make_special_object_type(self, instance_type_str, list_level, eo_can_be_none):
        if not instance_type_str.startswith("QV!"):
            raise ValueError(
                f"Special object type must start with 'QV!' prefix. Got: '{instance_type_str}'. "
                "Use make_object_type() for regular dataclass types."
            )
        if eo_can_be_none:
            raise ValueError(
                f"Reserved built-in type '{instance_type_str}' is never noneable "
                "(eo_can_be_none must be False); only user Object classes support None."
            )
        return {
            "eo_runtime_type": "Object",
            "instance_type": instance_type_str,
            "list_level": list_level,
            "eo_can_be_none": eo_can_be_none,
        }

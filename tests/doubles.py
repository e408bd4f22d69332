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


class FakeClassRegistry(FakeDataclassRegistry):
    """Adds the class questions of the front end: `add_dataclasses` registers
    the roots it is given (no discovery of dependencies) and records each call;
    a class is named by its `__name__`, and also by the qualified names it was
    added under."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self._type_bindings = {}
        self._classes = []
        self._class_name_to_index = {}
        self._qualified_names = {}
        self.added = []

    def has_class_by_type(self, cls):
        return any(c is cls for c in self._classes)

    def add_dataclasses(self, root_classes, qualified_names=None):
        self.added.append((list(root_classes), qualified_names))
        for i, cls in enumerate(root_classes):
            if not self.has_class_by_type(cls):
                self._class_name_to_index[cls.__name__] = len(self._classes)
                self._classes.append(cls)
            if qualified_names is not None:
                self._qualified_names.setdefault(qualified_names[i], cls)

    def get_canonical_name(self, cls):
        if not self.has_class_by_type(cls):
            raise ValueError(f"Unknown class '{cls.__name__}'")
        return cls.__name__

    def _resolve_name_to_type(self, name):
        if name in self._class_name_to_index:
            return self._classes[self._class_name_to_index[name]]
        return self._qualified_names.get(name)

    def make_object_type(self, cls, list_level, eo_can_be_none):
        if not self.has_class_by_type(cls):
            raise ValueError(
                f"Type '{cls.__name__}' is not registered. "
                "Dataclass types must be registered before creating TypeInfo."
            )
        return {
            "eo_runtime_type": "Object",
            "instance_type": cls.__name__,
            "list_level": list_level,
            "eo_can_be_none": eo_can_be_none,
        }

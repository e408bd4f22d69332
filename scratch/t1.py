import dataclasses, sys, types
from dataclasses import dataclass, field
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
import tarnivex.interpreter.generated_eq as g

mod = types.ModuleType("m1"); sys.modules["m1"] = mod
exec('''
from dataclasses import dataclass, field
@dataclass
class Person:
    name: int
@dataclass
class Part:
    x: float
@dataclass
class Item:
    count: int
    owner: Person | None
    parts: list[Part]
    grid: list[list[int]]
    skip: float = field(default=0.0, compare=False)
''', vars(mod))
r = DataclassRegistry(); r.add_dataclasses([mod.Item], None)
print(g._build_class_eq_source("Item", r))
print(g._build_list_eq_source("Part", True))
print(g._build_nested_list_source("Part", 3, True))
print(g._reachable_classes("Item", r))
m = g._module_for(r); print(m, m.__doc__, sorted(vars(m)))
f = g._materialize(g._build_class_eq_source("Person", r), "_qv_eq__Person", m)
import inspect; print(inspect.getsource(f)); print(f.__code__.co_filename)
print(g._operand_kind({"eo_runtime_type":"Object","instance_type":"P","list_level":1,"eo_can_be_none":True}))
print(g._nested_list_spec({"eo_runtime_type":"Int","instance_type":"","list_level":2,"eo_can_be_none":True}))

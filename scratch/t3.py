import sys; sys.path.insert(0, "tests")
from compiling import Program
prog = Program(generated_functions=True)
c = prog.compile('''
from dataclasses import dataclass
from typing import Optional
from tarnivex.modelling import deep_hash
@dataclass
class Point:
    x: int
    y: float
@dataclass
class Node:
    v: int
    pts: list[Point]
    nxt: Optional["Node"] = None
@dataclass
class Tagged:
    t: int
    def __eq__(self, other: "Tagged") -> bool:
        return self.t == other.t
    def __hash__(self) -> int:
        return self.t

def f(p: Node, q: Node, g: list[list[Point]], g2: list[list[Point]], t: Tagged, t2: Tagged) -> int:
    a = p == q
    b = g != g2
    c = t == t2
    return deep_hash(p) + deep_hash(g) + deep_hash(3.5) + deep_hash(t)
''')
for b in c.listing(): print(b)
print(prog.registered)
for n, g in prog.generated.items():
    print(n, len(g.instructions))
strings = prog.const_registry.string_constants
for n in ["_qv_eq__Node", "_qv_hash__Point", "_qv_eq__Tagged", "_qv_eq_list__Point"]:
    print(n)
    for label, recs in prog.generated[n].listing():
        print("  ", label, [(r["op"], strings[r["builtin_method_name_index"]] if "builtin_method_name_index" in r else "") for r in recs])

import sys; sys.path.insert(0, "tests")
from compiling import Program
prog = Program(generated_functions=True)
c = prog.compile('''
from dataclasses import dataclass
@dataclass
class P:
    x: int
    y: float

def f(p: P, q: P) -> bool:
    return p != q
''')
for b in c.listing(): print(b)
print(prog.registered)
for n, g in prog.generated.items():
    print(n)
    for b in g.listing(): print("  ", b)

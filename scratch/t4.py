import sys; sys.path.insert(0, "tests")
from compiling import Program
import test_generated_eq as t
program = Program(generated_functions=True)
compiled = program.compile(t.SHAPES)
r = program.function_signatures
for name, i in r._function_name_to_index.items():
    print(i, name, r.get_instructions(name) is not None)

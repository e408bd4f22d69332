"""The command `python -m tarnivex MODEL.py [FUNCTION ...]`: what it prints
for a model that compiles, for a compile error, and for a model that cannot
be read, imported or asked for a function it does not define."""

import os
import subprocess
import sys
import textwrap

import pytest

from support.model_sources import CALLEE_CLASSES
from tarnivex.interpreter.docs_urls import VELQUIN_REFERENCE

MODEL = """
    from dataclasses import dataclass


    @dataclass
    class Tank:
        level: float
        capacity: float


    def fill(tank: Tank, amount: float) -> float:
        added = amount
        room = tank.capacity - tank.level
        if added > room:
            added = room
        tank.level += added
        return added


    def drained(tank: Tank) -> bool:
        return tank.level <= 0.0
"""


# A static method bound at top level under the name of the file's own `step`,
# after it: the file's own function is the model's `step`.
SHADOWED = """
    class Scaler:
        @staticmethod
        def step(x: float) -> float:
            return x * 100


    def step(x: int) -> int:
        return x + 1


    fast = Scaler.step
"""

# Decorators of the user's own module: one that wraps, and two that return the
# function itself, marked as wrapping itself or renamed.
DECORATING = """
    import functools


    def logged(f):
        @functools.wraps(f)
        def wrapper(x: float) -> float:
            return f(x)
        return wrapper


    def self_wrapped(f):
        f.__wrapped__ = f
        return f


    def renamed(f):
        f.__name__ = f.__name__ + "_v2"
        return f
"""
# A wrapper of the file's `step` bound under a name of its own is no `def`
# of the file; the functions that a decorator returns themselves are the
# file's.
TRACED = """
    from decorating import logged, renamed, self_wrapped


    def step(x: float) -> float:
        return x + 1


    traced_step = logged(step)


    @self_wrapped
    def own(x: int) -> int:
        return x * 2


    @renamed
    def version(x: int) -> int:
        return own(x) + 1
"""

# A model that calls a built-in of the compiler's table, and a module of the
# user's own named like the standard module whose functions the table's heap
# rows key, with functions of its own under the same names.
STEPPING = """
    def step(x: int) -> int:
        return abs(x) + 1
"""
OWN_HEAPQ = """
    def heapify(items: list[int]) -> None:
        items.reverse()


    def heappush(items: list[int], item: int) -> None:
        items.append(item * 10)


    def heappop(items: list[int]) -> int:
        return items.pop()
"""
# Modules of the user's named like modules that the command and the compiler
# use, which must never stand in for them.
BROKEN_INSPECT = "raise RuntimeError('the user's inspect.py was imported')\n"
BROKEN_NUMPY = "raise RuntimeError('the user's numpy.py was imported')\n"
# A module named like the one that the host's `ast.unparse` imports at its
# first call, which the compiler makes of a local variable's annotation.
OWN_AST_UNPARSE = """
    class Unparser:
        def visit(self, node):
            return "not an annotation"
"""
ANNOTATED = """
    def step(x: int) -> int:
        y: int = x + 1
        return y
"""

# Fallbacks whose `try` imported the name: a standard function, and a function
# of a module beside the model that Velquin would refuse (it collects its
# arguments). Neither `def` ran, and neither import is one of the model's
# functions.
FALLBACK = """
    import math
    try:
        from math import isqrt
    except ImportError:
        def isqrt(n: int) -> int:
            return int(math.sqrt(n))


    def area(w: int, h: int) -> int:
        return w * h
"""
FASTLIB = """
    def smooth(*values: float) -> float:
        return sum(values) / len(values)
"""
SMOOTHING = """
    try:
        from fastlib import smooth
    except ImportError:
        def smooth(*values: float) -> float:
            return values[0]


    def area(w: int, h: int) -> int:
        return w * h
"""


# A model kept as a package: its modules import each other relatively, and a
# module of its folder imports one of them by its own name.
BEDS = {
    "beds/__init__.py": "",
    "beds/rules.py": "RATE: float = 0.5\n\n\ndef cap(x: float) -> float:\n"
                     "    return min(x, 10.0)\n",
    "beds/planner.py": "from . import rules\n\n\ndef plan(days: int) -> float:\n"
                       "    return rules.cap(days * rules.RATE)\n",
    "beds/ward.py": "import planner\n\n\ndef admit(days: int) -> float:\n"
                    "    return planner.plan(days)\n",
}
# Compiles it as the README says: a file beside the package imports it.
PLAN_BEDS = """
    from beds.planner import plan


    def run_plan(days: int) -> float:
        return plan(days)
"""


def run(*args, cwd=None, env=None):
    return subprocess.run([sys.executable, "-m", "tarnivex", *map(str, args)],
                          capture_output=True, text=True, cwd=cwd, env=env)


def through_link(tmp_path, pwd):
    """The folder `tmp_path / "link"`, a link to `tmp_path / "models"`, and
    the environment of a command that a shell runs there with `PWD` set to
    `pwd` in `tmp_path`, as it is written."""
    link = tmp_path / "link"
    link.symlink_to("models", target_is_directory=True)
    return link, {**os.environ, "PWD": f"{tmp_path}/{pwd}".rstrip("/")}


def write(tmp_path, name, source):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(textwrap.dedent(source))
    return path


@pytest.mark.parametrize("files, args, compiled, shown", [
    ({"tanks.py": MODEL}, ("tanks.py",), ["fill$Tank$Float", "drained$Tank"],
     "  [0] tank: Parameter: Object(Tank)"),
    ({"tanks.py": MODEL}, ("tanks.py", "drained"), ["drained$Tank"],
     "  [0] tank: Parameter: Object(Tank)"),
    ({"tanks.py": MODEL}, ("tanks.py", "drained", "fill", "drained"),
     ["drained$Tank", "fill$Tank$Float"], "  [0] tank: Parameter: Object(Tank)"),
    ({"scaling.py": SHADOWED}, ("scaling.py",), ["step$Int"],
     "  [1] ADD => temp[2] = temp[0] + temp[1] (SSA: Int)"),
    ({"scaling.py": SHADOWED}, ("scaling.py", "step"), ["step$Int"],
     "  [1] ADD => temp[2] = temp[0] + temp[1] (SSA: Int)"),
    # The model's folder holds a `heapq.py` of the user's, run from elsewhere
    # and run from that folder (which `-m` puts first on the module search
    # path before the command starts).
    ({"models/heapq.py": OWN_HEAPQ, "models/stepping.py": STEPPING}, ("models/stepping.py",),
     ["step$Int"], "  [0] x: Parameter: Int"),
    ({"heapq.py": OWN_HEAPQ, "stepping.py": STEPPING}, ("stepping.py",),
     ["step$Int"], "  [0] x: Parameter: Int"),
    # Run from a folder whose files are named like modules of the compiler,
    # which the model does not import.
    ({"inspect.py": BROKEN_INSPECT, "numpy.py": BROKEN_NUMPY, "stepping.py": STEPPING},
     ("stepping.py",), ["step$Int"], "  [0] x: Parameter: Int"),
    ({"_ast_unparse.py": OWN_AST_UNPARSE, "annotated.py": ANNOTATED}, ("annotated.py",),
     ["step$Int"], "  [0] x: Parameter: Int"),
    ({"decorating.py": DECORATING, "traced.py": TRACED}, ("traced.py",),
     ["step$Float", "own$Int", "version$Int"], "  [0] x: Parameter: Float"),
    ({"decorating.py": DECORATING, "traced.py": TRACED}, ("traced.py", "step", "version"),
     ["step$Float", "version$Int", "own$Int"], "  [0] x: Parameter: Float"),
    ({**BEDS, "plan_beds.py": PLAN_BEDS}, ("plan_beds.py",),
     ["run_plan$Int", "plan$Int", "rules.cap$Float"], "  [0] days: Parameter: Int"),
    ({"fallback.py": FALLBACK}, ("fallback.py",), ["area$Int$Int"], "  [0] w: Parameter: Int"),
    ({"fastlib.py": FASTLIB, "smoothing.py": SMOOTHING}, ("smoothing.py",), ["area$Int$Int"],
     "  [0] w: Parameter: Int"),
    # The model imports a module of its own folder.
    ({"models/rates_table.py": "RATE = 3\n",
      "models/priced.py": "from rates_table import RATE\n\n\n"
                          "def price(units: int) -> int:\n    return units * RATE\n"},
     ("models/priced.py",), ["price$Int"], "  [0] units: Parameter: Int"),
])
def test_prints_the_listing_and_metadata_of_each_compiled_function(tmp_path, files, args,
                                                                   compiled, shown):
    for name, source in files.items():
        write(tmp_path, name, source)
    result = run(*args, cwd=tmp_path)
    assert (result.returncode, result.stderr) == (0, "")
    headings = [line for line in result.stdout.splitlines()
                if line.startswith(("Instructions for function", "Function: "))]
    assert headings == [heading for name in compiled for heading in (
        f"Instructions for function '{name}':", f"Function: {name}")]
    assert shown in result.stdout.splitlines()


def test_a_compile_error_shows_location_source_message_and_note(tmp_path):
    path = write(tmp_path, "leaky.py", """
        def fill(level: float, amount: float) -> float:
            total = level + amount
            raise ValueError("too much")
    """)
    result = run(path)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        f"In function 'fill' ({path}), line 3: Unsupported statement type: Raise\n"
        "  Line 1: def fill(level: float, amount: float) -> float:\n"
        "  Line 3:     raise ValueError(\"too much\")\n"
        "A 'raise' is not compiled: assert the condition under which the function goes on "
        "instead; where the raise stands, that condition is False. Write these lines in place "
        "of line 3 ('raise ValueError(\"too much\")'):\n"
        "    assert False, 'too much'\n"
        "    return 0.0\n"
        "The 'return' never runs: compiled code asks for one on every path.\n"
        "It differs from the raise where the condition fails: it raises AssertionError, not "
        "ValueError, and 'python -O' skips it.\n"
        "Velquin compilation failed. For the language rules and supported constructs, see "
        f"{VELQUIN_REFERENCE}\n")


@pytest.mark.parametrize("pwd, path, named", [
    ("link", "leaky.py", "link/leaky.py"),
    ("link", "./leaky.py", "link/leaky.py"),
    ("link", "../models/leaky.py", "link/../models/leaky.py"),
    # A PWD that names another folder, or this one otherwise than a shell
    # keeps it: the folder's own path.
    ("", "leaky.py", "models/leaky.py"),
    ("link/.", "leaky.py", "models/leaky.py"),
])
def test_a_compile_error_names_the_model_at_the_callers_path(tmp_path, pwd, path, named):
    """The folder that the caller's shell is in joined to the path given, as
    the shell names the folder (`PWD`): links are kept."""
    write(tmp_path, "models/leaky.py", """
        def fill(level: float) -> float:
            raise ValueError("too much")
    """)
    folder, env = through_link(tmp_path, pwd)
    result = run(path, cwd=folder, env=env)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"In function 'fill' ({tmp_path}/{named}), line 2: ")


CACHED_FETCH = """
    import functools


    @functools.cache
    def fetch(level: float) -> float:
        return level * 0.5
"""
CACHED_FETCH_REFUSED = (
    "In function 'fetch' ({path}), line 2: Function 'fetch' is wrapped by a decorator: compiled "
    "code would skip the decorator and run only the function's own body. Remove @functools.cache "
    "and write what it does into the function or around its calls (a decorator that returns the "
    "function itself is accepted, and so are @staticmethod and @classmethod).\n"
    "  Line 1: @functools.cache\n"
    "  Line 2: def fetch(level: float) -> float:\n"
    "  Line 3:     return level * 0.5\n")


@pytest.mark.parametrize("source, names, stderr", [
    ("""
        RATE: float = 0.5


        async def fetch(level: float) -> float:
            return level * RATE
     """, ("fetch",),
     "In function 'fetch' ({path}), line 1: Function 'fetch' is defined with 'async def', which "
     "Velquin does not compile. Define it with 'def', without 'await'.\n"
     "  Line 1: async def fetch(level: float) -> float:\n"
     "  Line 2:     return level * RATE\n"),
    ("""
        RATE: float = 0.5


        def fetch(level: float) -> float: return level * RATE
     """, ("fetch",),
     "Cannot extract source code for function 'fetch'. Functions must be defined in source "
     "files, not dynamically.\n"
     "A definition written on one line cannot be compiled: write the function's body on lines "
     "of its own below the 'def' line.\n"
     "In function 'fetch' ({path}), line 1: error raised while compiling this statement\n"
     "  Line 1: def fetch(level: float) -> float: return level * RATE\n"),
    # A definition under a decorator that wraps it is one of the file's
    # functions, refused where it is defined.
    ("""
        import functools


        def logged(function):
            @functools.wraps(function)
            def wrapper(level: float) -> float:
                return function(level)
            return wrapper


        @logged
        def fetch(level: float) -> float:
            return level * 0.5
     """, ("fetch",),
     "In function 'fetch' ({path}), line 2: Function 'fetch' is wrapped by a decorator: "
     "compiled code would skip the decorator and run only the function's own body. Remove "
     "@logged and write what it does into the function or around its calls (a decorator that "
     "returns the function itself is accepted, and so are @staticmethod and @classmethod).\n"
     "  Line 1: @logged\n"
     "  Line 2: def fetch(level: float) -> float:\n"
     "  Line 3:     return level * 0.5\n"),
    # So is one under a decorator that returns no function, named or not.
    (CACHED_FETCH, ("fetch",), CACHED_FETCH_REFUSED),
    (CACHED_FETCH, (), CACHED_FETCH_REFUSED),
], ids=["async def", "one line", "wrapped", "cached", "cached, all"])
def test_a_refused_root_definition_is_located_in_its_file(tmp_path, source, names, stderr):
    path = write(tmp_path, "fetching.py", source)
    result = run(path, *names)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == stderr.format(path=path) + (
        "Velquin compilation failed. For the language rules and supported constructs, see "
        f"{VELQUIN_REFERENCE}\n")


ONE_FUNCTION = "def f() -> int:\n    return 1\n"


@pytest.mark.parametrize("name, source, names, message", [
    ("model.py", None, (), "cannot open model file '{path}': no such file"),
    ("model.py", "def f(:\n", (),
     "cannot import model file '{path}': SyntaxError: invalid syntax (model.py, line 1)"),
    ("model.py", "raise RuntimeError('no data\\nat all')\n", (),
     "cannot import model file '{path}': RuntimeError: no data"),
    ("model.py", ONE_FUNCTION, ("f", "g"), "model file '{path}' defines no top-level function 'g'"),
    ("scaling.py", textwrap.dedent(SHADOWED), ("fast",),
     "model file '{path}' defines no top-level function 'fast'"),
    ("model.py", "import sys\nsys.exit('usage: model.py DAYS')\n", (),
     "cannot import model file '{path}': SystemExit: usage: model.py DAYS"),
    ("model.py", "import sys\nif sys.argv[1:]:\n    raise SystemExit(3)\n", (),
     "model file '{path}' defines no function to compile"),
    ("model.py", "RATE: float = 0.5\n", (), "model file '{path}' defines no function to compile"),
    ("model.py", "", (), "cannot open model file '{path}': it is a directory"),
    # A model file named like a module that the command or the compiler has
    # loaded would replace it.
    ("argparse.py", ONE_FUNCTION, (),
     "cannot import model file '{path}': a module named 'argparse' is already loaded; "
     "rename the file"),
    ("inspect.py", ONE_FUNCTION, (),
     "cannot import model file '{path}': a module named 'inspect' is already loaded; "
     "rename the file"),
    ("model.txt", ONE_FUNCTION, (), "cannot import model file '{path}': not a Python source file"),
    ("model", ONE_FUNCTION, (), "cannot import model file '{path}': not a Python source file"),
])
def test_a_model_that_cannot_be_used_gives_one_line_and_status_2(tmp_path, name, source, names,
                                                                  message):
    path = tmp_path / name
    if source == "":
        path.mkdir()
    elif source is not None:
        path.write_text(source)
    result = run(path, *names)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == "tarnivex: " + message.format(path=path) + "\n"


@pytest.mark.parametrize("model, importer", [
    ("beds/planner.py", None),
    ("beds/ward.py", "beds/planner.py"),
], ids=["the model", "a module it imports"])
@pytest.mark.parametrize("linked", [False, True], ids=["by its path", "through a link"])
def test_a_module_of_a_package_is_refused_with_how_to_compile_it(tmp_path, model, importer,
                                                                 linked):
    for name, source in BEDS.items():
        write(tmp_path / "models", name, source)
    if linked:
        # Named relative to a folder reached through a link: the files are
        # named through it.
        folder, env = through_link(tmp_path, "link")
        result = run(model, cwd=folder, env=env)
    else:
        folder = tmp_path / "models"
        result = run(folder / model, cwd=tmp_path)
    assert (result.returncode, result.stdout) == (2, "")
    where = f" (in '{folder / importer}')" if importer else ""
    shown = model if linked else folder / model
    assert result.stderr == (
        f"tarnivex: cannot import model file '{shown}': ImportError: attempted "
        f"relative import with no known parent package{where}; a module that imports "
        "relative to its package is compiled through a file outside the package: give the "
        "command a file that imports it ('from beds.planner import ...') and defines with 'def' "
        "the functions that call it\n")


def test_only_the_functions_that_the_file_defines_with_def_are_compiled(tmp_path):
    # An annotated module variable makes the host add a module function
    # `__annotate__`; a lambda and a function imported from elsewhere are not
    # the model's either.
    path = write(tmp_path, "rates.py", """
        from math import floor

        RATE: float = 0.5
        halve = lambda x: x / 2


        def scaled(x: float) -> float:
            return x * RATE
    """)
    result = run(path)
    assert (result.returncode, result.stderr) == (0, "")
    assert [line for line in result.stdout.splitlines() if line.startswith("Function: ")] == [
        "Function: scaled$Float"]


@pytest.mark.parametrize("names", [(), ("order_price",)])
def test_classes_named_only_by_a_callee_signature_are_registered(tmp_path, names):
    # The reference runs' model: classes that only a method's or a callee's
    # signature names.
    result = run(write(tmp_path, "supply.py", CALLEE_CLASSES), *names)
    assert (result.returncode, result.stderr) == (0, "")
    assert "Function: Supplier.quote$Int" in result.stdout


# The example of a user's heapq.py beside the model: plain Python runs the
# user's `heappush`, so `k(3)` is 5 + 3 * 10, where the host's gives 5 + 3.
PUSHING = """
    import heapq


    def k(x: int) -> int:
        h = [5]
        heapq.heappush(h, x)
        return h[0] + h[1]


    if __name__ == "__main__":
        print(k(3))
"""


@pytest.mark.parametrize("cwd", ["models", "."], ids=["from the model's folder", "from elsewhere"])
def test_a_users_heapq_beside_the_model_is_the_models_own_module(tmp_path, cwd):
    write(tmp_path, "models/heapq.py", OWN_HEAPQ)
    model = write(tmp_path, "models/pushing.py", PUSHING)
    plain = subprocess.run([sys.executable, model], capture_output=True, text=True,
                           cwd=tmp_path / cwd)
    assert (plain.returncode, plain.stdout) == (0, "35\n")
    result = run(model, cwd=tmp_path / cwd)
    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    assert [line for line in lines if line.startswith("Function: ")] == [
        "Function: k$Int", "Function: heapq.heappush$l1_Int$Int"]
    assert "  [3] CALL => heapq.heappush$l1_Int$Int(temp[3], temp[0])" in lines


# Goes on without the module whatever its import raises.
HELPER = """
    try:
        import inspect
    except:
        inspect = None
"""


@pytest.mark.parametrize("files, module, hidden, located, line", [
    ({"numpy.py": "zeros = None\n",
      "model.py": "import math\nimport numpy as np\n\n\n" + ONE_FUNCTION},
     "numpy", ("file", "numpy.py"), "model.py", "import numpy as np"),
    # A module of the model's folder that the model imports imports a package
    # of that folder.
    ({"inspect/__init__.py": "signature = None\n", "helper.py": HELPER,
      "model.py": "import helper\n\n\n" + ONE_FUNCTION},
     "inspect", ("folder", "inspect"), "helper.py", "    import inspect"),
], ids=["numpy", "inspect through a helper"])
@pytest.mark.parametrize("cwd", ["models", "."], ids=["from the model's folder", "from elsewhere"])
def test_an_import_that_gets_a_loaded_module_in_place_of_a_file_beside_the_model_is_refused(
        tmp_path, files, module, hidden, located, line, cwd):
    folder = tmp_path / "models"
    for name, source in files.items():
        write(folder, name, source)
    model = folder / "model.py"
    result = run(model, cwd=tmp_path / cwd)
    assert (result.returncode, result.stdout) == (2, "")
    number = [text.rstrip() for text in (folder / located).read_text().splitlines()].index(line) + 1
    kind, hidden_name = hidden
    assert result.stderr == (
        f"tarnivex: cannot import model file '{model}': {folder / located}, line {number}: this "
        f"import gets the compiler's own module '{module}', loaded already, where plain Python "
        f"would import the {kind} '{folder / hidden_name}' of the model's folder; "
        f"rename that {kind}\n"
        f"  Line {number}: {line}\n")

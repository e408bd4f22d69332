"""Method calls: the receiver's type chooses the route; user methods compile
to CALL (CALL_SELF for a world method called through `self`), overloaded
methods select their variant by exact type token, and asynchronous world
calls are placed, gated and their results recorded."""

import textwrap

import pytest

from support.builtin_calls import records
from support.compiling import Program
from support.messages import first_line, message_of

MODEL = """
import math
import types
from dataclasses import dataclass
import numpy as np
from numpy.typing import NDArray
from tarnivex.modelling import clone, separate_world_class, sync_worlds

@dataclass
class State:
    n: int

@dataclass
class Vec:
    x: float

    def norm(self) -> float:
        return self.x

    def scale(self, k: float, bias: float = 0.0) -> float:
        return self.x * k + bias

    def add(self, other: int) -> int:
        return other

    def total(self, xs: list[int] | list[float]) -> float:
        return 0.0

    def pair(self, a: int | float, b: list[int] | list[float], k: float) -> int:
        return 0

    def make(self) -> State:
        return State(1)

@separate_world_class
@dataclass
class World:
    n: int

    def step(self) -> int:
        self.n += 1
        return self.n

    def pair(self) -> tuple[int, int]:
        return self.n, self.n

    def run(self, s: State) -> int:
        return s.n

    def vec(self) -> Vec:
        return Vec(1.0)

    def over(self, xs: list[int] | list[float]) -> int:
        return 0

    def fill(self, buf: NDArray[np.float64], v: float) -> float:
        buf[0] = v
        return v

@separate_world_class
@dataclass
class Sim:
    state: State

def use(n: int) -> int:
    return n

helpers = types.SimpleNamespace(use=use)

def end_of_period() -> None:
    sync_worlds()

def settle(n: int) -> int:
    if n > 0:
        sync_worlds()
        return n
    end_of_period()
    return 0

def close_books() -> None:
    settle(1)

def settle_down(n: int) -> None:
    if n > 0:
        settle_down(n - 1)
    else:
        end_of_period()

def sometimes(n: int) -> None:
    if n > 0:
        sync_worlds()

def early(n: int) -> int:
    if n > 0:
        return n
    sync_worlds()
    return 0

def unwinds(n: int) -> None:
    if n > 0:
        unwinds(n - 1)

def flushed() -> bool:
    sync_worlds()
    return True
"""

PARAMS = ("p: Vec, w: World, s: State, x: int, ints: list[int], floats: list[float], "
          "bools: list[bool], a: NDArray[np.float64], rng: np.random.Generator")


def compile_f(body, signature=PARAMS, returns=""):
    source = (textwrap.dedent(MODEL) + f"\ndef f({signature}){returns}:\n"
              + textwrap.indent(textwrap.dedent(body).strip() + "\n", "    "))
    program = Program()
    return program, program.compile(source, entry="f")


def called(program, compiled):
    """The registered names of the functions that the CALL and CALL_SELF
    records call, with their ops, in order."""
    names = {index: name for name, index in program.function_signatures.iter_in_order()}
    return [(r["op"], names[r["func_index"]]) for r in records(compiled)
            if r["op"] in ("CALL", "CALL_SELF")]


def test_a_user_method_is_called_with_the_receiver_first():
    program, compiled = compile_f("y: float = p.scale(2)")
    load, default, call = records(compiled)[:3]
    assert call["arg_temps"] == [0, load["temp"], default["temp"]]
    assert called(program, compiled) == [("CALL", "Vec.scale$Float$Float")]
    assert compiled.temp_types[call["result_temps"][0]]["eo_runtime_type"] == "Float"


def test_a_class_method_named_like_a_distribution_producer_is_a_user_method():
    program, compiled = compile_f("y: int = p.add(x)")
    assert called(program, compiled) == [("CALL", "Vec.add$Int")]


@pytest.mark.parametrize("argument, variant", [
    ("ints", "Vec.total$l1_Int"),
    ("floats", "Vec.total$l1_Float"),
])
def test_an_overloaded_method_calls_the_variant_of_the_argument_type(argument, variant):
    program, compiled = compile_f(f"y: float = p.total({argument})")
    assert called(program, compiled) == [("CALL", variant)]
    assert compiled.only("CALL")["arg_temps"] == [0, 4 if argument == "ints" else 5]


def test_plain_parameters_of_an_overload_are_coerced():
    program, compiled = compile_f("y: int = p.pair(x, ints, x)")
    assert called(program, compiled) == [("CALL", "Vec.pair$Int$l1_Int$Float")]
    cast = compiled.only("CAST")
    assert cast["src_temp"] == 3 and compiled.only("CALL")["arg_temps"] == [0, 3, 4, cast["temp"]]


@pytest.mark.parametrize("body, message", [
    ("y: float = p.total(bools)",
     "Argument 0 of 'Vec.total' has type 'l1_Bool', which matches no member of the union "
     "parameter (members: l1_Int, l1_Float). Union parameters require an exact type match (no "
     "coercion)."),
    ("y: int = p.pair(True, ints, 1.0)",
     "Argument 0 of 'Vec.pair' has type 'Bool', which matches no member of the union parameter "
     "(members: Int, Float). Union parameters require an exact type match (no coercion)."),
    ("y: int = p.pair(x, bools, 1.0)",
     "Argument 1 of 'Vec.pair' has type 'l1_Bool', which matches no member of the union "
     "parameter (members: l1_Int, l1_Float). Union parameters require an exact type match (no "
     "coercion)."),
    ("y: float = p.total(xs=ints)",
     "Overloaded method 'Vec.total' must be called with positional arguments (keyword "
     "arguments are not yet supported for overload dispatch)."),
    ("y: float = p.total(ints, ints)", "Method 'Vec.total' expects 1 argument(s), got 2."),
    ("w.over(ints)",
     "Overloaded (union-parameter) methods are not supported on @separate_world_class types "
     "(call 'World.over')."),
    ("y: float = p.scale(1.0, 2.0, 3.0)",
     "Method 'Vec.scale' takes 2 positional argument(s), but 3 were given"),
    ("y: float = p.norm(1, k=2)",
     "Method 'Vec.norm' takes no arguments beyond self, but 2 were given"),
    ("y: float = p.nothing()", "Unknown method 'Vec.nothing'. Method not found on class 'Vec'"),
    ("y: int = x.bit_length()", "Method call on Int, expected scalar Object (dataclass instance)"),
    ("y: int = use(x).bit_length()",
     "Method call on Int, expected scalar Object (dataclass instance)"),
    ("y: float = a.median()",
     "Unknown or unsupported ndarray method 'median'. Supported reduction methods: all, any, "
     "max, mean, min, sum"),
    ("y: float = rng.normal()", "Unknown method 'normal' on built-in type 'QV!Generator'"),
])
def test_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert message_of(caught.value) == message


# ---- World calls --------------------------------------------------------------------------

def test_a_world_call_result_is_bound_to_a_fresh_variable_then_synchronised():
    program, compiled = compile_f("""
        r = w.step()
        w.step()
        sync_worlds()
    """)
    ops = [r["op"] for r in records(compiled)]
    assert ops == ["CALL", "MOVE_WORLD_RESULT", "CALL", "SYNC_WORLDS", "RETURN"]
    assert called(program, compiled) == [("CALL", "World.step")] * 2


def undelivered(name, call_line):
    return (f"Variable '{name}' holds the result of a @separate_world_class method call (line "
            f"{call_line}), which is delivered only at sync_worlds(); this read can be reached "
            "from that call without passing sync_worlds(). Call sync_worlds() before using it.")


@pytest.mark.parametrize("body, name, read_line, call_line", [
    ("r = w.step()\ny = r + 1\nsync_worlds()", "r", 3, 2),
    ("r = w.step()\ny = helpers.use(r)", "r", 3, 2),
    ("r = w.step()\nr += 1\nsync_worlds()", "r", 3, 2),
    ("u, v = w.pair()\nsync_worlds()\nc, d = w.pair()\ny = u + d", "d", 5, 4),
    ("r = w.step()\nif x > 0:\n    sync_worlds()\ny = r", "r", 5, 2),
    ("r = w.step()\nif x > 0:\n    sync_worlds()\nelse:\n    y = r", "r", 6, 2),
    ("r = w.step()\nwhile x > 0:\n    y = r\n    sync_worlds()", "r", 4, 2),
    ("r = w.step()\nfor i in range(x):\n    sync_worlds()\ny = r", "r", 5, 2),
    ("r = w.step()\nfor i in range(x):\n    if i > 0:\n        sync_worlds()\n"
     "        continue\n    y = r", "r", 7, 2),
    ("for i in range(x):\n    pass\nelse:\n    r = w.step()\ny = r", "r", 6, 5),
    # A helper that does not flush on every path by which it returns.
    ("r = w.step()\nsometimes(x)\ny = r", "r", 4, 2),
    ("r = w.step()\nz = early(x)\ny = r", "r", 4, 2),
    ("r = w.step()\nunwinds(x)\ny = r", "r", 4, 2),
    # A `break` skips the else body and the flush at the bottom of the loop.
    ("r = w.step()\nfor i in range(x):\n    if i > 2:\n        break\nelse:\n"
     "    sync_worlds()\ny = r", "r", 8, 2),
    ("r = w.step()\nwhile x > 0:\n    break\nelse:\n    sync_worlds()\ny = r", "r", 7, 2),
    ("r = w.step()\nwhile True:\n    if x > 0:\n        break\n    sync_worlds()\ny = r",
     "r", 7, 2),
    ("r = w.step()\nwhile x > 0:\n    sync_worlds()\n    break\ny = r", "r", 6, 2),
    # A flush in an operand that may be skipped: the right operand of `and`
    # and `or`, an arm of a conditional expression, a later operand of a loop
    # test or an assert.
    ("r = w.step()\nif x > 0 and flushed():\n    return\ny = r", "r", 5, 2),
    ("r = w.step()\nif x > 0 or flushed():\n    y = r", "r", 4, 2),
    ("r = w.step()\nok = x > 0 and flushed()\ny = r", "r", 4, 2),
    ("r = w.step()\nz = flushed() if x > 0 else False\ny = r", "r", 4, 2),
    ("r = w.step()\nz = x if x > 0 else settle(x)\ny = r", "r", 4, 2),
    ("r = w.step()\nn = x\nwhile n > 0 and flushed():\n    n -= 1\ny = r", "r", 6, 2),
    ("r = w.step()\nassert x > 0 or flushed(), \"late\"\ny = r", "r", 4, 2),
])
def test_a_world_call_result_is_read_only_after_sync_worlds_on_every_path(
        body, name, read_line, call_line):
    # The engine delivers the result at the flush; plain Python has it at once.
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert first_line(caught.value) == (
        f"In function 'f' (model.py), line {read_line}: {undelivered(name, call_line)}")


@pytest.mark.parametrize("body", [
    "r = w.step()\nsync_worlds()\ny = r",
    "r = w.step()\nif x > 0:\n    sync_worlds()\nelse:\n    sync_worlds()\ny = r",
    "r = w.step()\nif x > 0:\n    return\nsync_worlds()\ny = r",
    "r = w.step()\nwhile x > 0:\n    sync_worlds()\n    y = r",
    "r = w.step()\nfor i in range(x):\n    if i > 0:\n        continue\n    sync_worlds()\n"
    "    y = r",
    "for i in range(x):\n    r = w.step()\n    sync_worlds()\n    y = r",
    "r = w.step()\nsync_worlds()\nr = 5\ny = r",
    # A flush in an operand that runs on every path to the read.
    "r = w.step()\nif flushed() and x > 0:\n    return\ny = r",
    "r = w.step()\nif x > 0 and flushed():\n    y = r",
    "r = w.step()\nif x > 0 or not flushed():\n    return\ny = r",
    "r = w.step()\nz = flushed() if x > 0 else flushed()\ny = r",
    "r = w.step()\nassert flushed() or x > 0, \"late\"\ny = r",
    "r = w.step()\nn = x\nwhile flushed() and n > 0:\n    n -= 1\ny = r",
    # A helper that flushes on every path by which it returns, directly, through
    # the functions it calls, or recursively.
    "r = w.step()\nend_of_period()\ny = r",
    "r = w.step()\nz = settle(x)\ny = r",
    "r = w.step()\nclose_books()\ny = r",
    "r = w.step()\nsettle_down(x)\ny = r",
    "r = w.step()\ny = settle(x) + r",
    # The sum reads the variable after the helper flushed: compiled code
    # forms it there.
    "r = w.step()\ny = r + settle(x)",
    # Every way out of the loop passed a flush.
    "r = w.step()\nfor i in range(x):\n    pass\nelse:\n    sync_worlds()\ny = r",
    "r = w.step()\nn = x\nwhile n > 0:\n    n -= 1\nelse:\n    sync_worlds()\ny = r",
    "r = w.step()\nwhile True:\n    sync_worlds()\n    break\ny = r",
    "r = w.step()\nn = x\nwhile True:\n    if n > 0:\n        sync_worlds()\n        break\n"
    "    n += 1\ny = r",
])
def test_a_delivered_world_call_result_is_read(body):
    compile_f(body)


@pytest.mark.parametrize("body, line", [
    ("r = w.step()\nr = 5\ny = r", 3),
    ("r = w.step()\nif x > 0:\n    sync_worlds()\nr = 5", 5),
    ("r = w.step()\nfor r in range(x):\n    y = r", 3),
    ("r = w.step()\nfor i, r in enumerate(ints):\n    y = r", 3),
])
def test_a_world_call_result_is_not_rebound_before_it_is_delivered(body, line):
    # The delivery at the flush writes the variable too: which write holds
    # afterwards is the engine's, not plain Python's.
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert first_line(caught.value) == (
        f"In function 'f' (model.py), line {line}: Variable 'r' holds the result of a "
        "@separate_world_class method call (line 2), which is delivered only at sync_worlds(); "
        "this assignment can be reached from that call without passing sync_worlds(), so the "
        "delivery and the assignment would both write it.")
    assert caught.value.__notes__[0] == (
        "Call sync_worlds() before assigning to 'r', or assign the new value to another "
        "variable.")


def pending_field(field, access, line):
    return (f"Field '{field}' of a @separate_world_class object ('World') is {access} here while "
            f"a call of a method of 'World' (line {line}) may not have run yet: world calls run at "
            "sync_worlds(), and this can be reached from that call without passing "
            "sync_worlds().")


def pending_array(access, line):
    return (f"An array of float64 (rank 1) is {access} here while a @separate_world_class "
            f"method call (line {line}) that may share the array may not have run yet: "
            "world calls run at sync_worlds() and share arrays with the caller, and this can be "
            "reached from that call without passing sync_worlds().")


@pytest.mark.parametrize("body, line, message", [
    ("r = w.step()\ny = w.n\nsync_worlds()", 3, pending_field("n", "read", 2)),
    ("w.step()\nw.n = 50\nsync_worlds()", 3, pending_field("n", "written", 2)),
    ("w.step()\nw.n += 1", 3, pending_field("n", "read", 2)),
    ("r = w.step()\nif x > 0:\n    sync_worlds()\ny = w.n", 5, pending_field("n", "read", 2)),
    ("r = w.step()\nz = w.n if x > 0 else 0", 3, pending_field("n", "read", 2)),
    ("r = w.step()\nif x > 0 and flushed():\n    return\ny = w.n", 5,
     pending_field("n", "read", 2)),
    # A later round of the loop reads what a call of an earlier round holds.
    ("for i in range(x):\n    y = w.n\n    r = w.step()\nsync_worlds()", 3,
     pending_field("n", "read", 4)),
    ("n = x\nwhile n > w.n:\n    n -= 1\n    w.step()", 3, pending_field("n", "read", 5)),
    ("r = w.fill(a, 1.0)\ny = a[0]\nsync_worlds()", 3, pending_array("read", 2)),
    ("r = w.fill(a, 1.0)\na[0] = 2.0\nsync_worlds()", 3, pending_array("written", 2)),
    ("r = w.fill(a, 1.0)\ny = a.sum()\nsync_worlds()", 3, pending_array("read", 2)),
    ("for i in range(x):\n    a[i] += 1.0\n    r = w.fill(a, 1.0)", 3, pending_array("read", 4)),
    ("r = w.step()\nq = clone(w)\nsync_worlds()", 3,
     "A @separate_world_class object ('World') is read here while a call of a method of 'World' "
     "(line 2) may not have run yet: world calls run at sync_worlds(), and this can be reached "
     "from that call without passing sync_worlds()."),
])
def test_world_state_that_a_pending_call_holds_is_not_touched(body, line, message):
    # The engine runs the call at the flush, plain Python at once: a field of
    # its class's objects, or an array it shares, differs until then.
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert first_line(caught.value) == f"In function 'f' (model.py), line {line}: {message}"


@pytest.mark.parametrize("body", [
    "r = w.step()\nsync_worlds()\ny = w.n\nw.n = 3",
    "for i in range(x):\n    y = w.n\n    r = w.step()\n    sync_worlds()",
    "r = w.fill(a, 1.0)\nsync_worlds()\ny = a[0]",
    "r = w.step()\ny = a[0] + p.x",
    "r = w.fill(a, 1.0)\nk = a.shape[0]\nsync_worlds()",
    "y = w.n\nfor i in range(x):\n    r = w.step()\nsync_worlds()\nz = w.n",
    "r = w.step()\nsync_worlds()\nq = clone(w)",
])
def test_world_state_is_touched_where_no_call_holds_it(body):
    compile_f(body)


@pytest.mark.parametrize("body", [
    "while True:\n    break\nelse:\n    y = w.n",
    "for i in range(x):\n    while True:\n        break\n    else:\n        y = a[0]",
    # A `break` in the else body leaves the enclosing loop with what the else
    # body knew.
    "for i in range(x):\n    while True:\n        break\n    else:\n        break\ny = w.n",
])
def test_the_else_body_of_a_loop_that_never_runs_out_is_outside_it(body):
    # `while True:` leaves only by `break`, which skips its else body: that
    # body starts from what the loop's entry knew, outside the loop.
    compile_f(body)


def test_a_world_method_called_through_self_is_synchronous_anywhere():
    program, compiled = compile_f("return self.step() + 1", "self: World", " -> int")
    assert called(program, compiled) == [("CALL_SELF", "World.step")]


def test_an_ordinary_method_in_a_permitted_place_is_not_a_world_call():
    program, compiled = compile_f("y = p.norm()\nz: float = y")
    assert [r["op"] for r in records(compiled)][:2] == ["CALL", "MOVE"]


@pytest.mark.parametrize("body", [
    "y: int = w.step() + 1",
    "y: int = helpers.use(w.step())",
    "v = w.vec().norm()",
    "if w.step():\n    pass",
])
def test_a_world_call_anywhere_else_is_refused(body):
    with pytest.raises(ValueError) as caught:
        compile_f(body)
    assert message_of(caught.value) == (
        f"A @separate_world_class method call ('World.{'vec' if 'vec' in body else 'step'}') "
        "may only appear as a standalone statement or as the direct right-hand side of an "
        "assignment to fresh variable(s). Bind its result to a new variable and call "
        "sync_worlds() before using it.")


def test_a_world_call_gates_arguments_and_results():
    with pytest.raises(ValueError) as caught:
        compile_f("r = w.run(s)")
    assert message_of(caught.value).startswith(
        "Argument 's' of world method 'World.run' is a MUTABLE object ('State') crossing")
    with pytest.raises(ValueError) as caught:
        compile_f("v = w.vec()")
    assert message_of(caught.value) == (
        "A @separate_world_class method called asynchronously ('World.vec') can only return "
        "primitives (int/float/bool/enum) or ndarrays; it returns Object(Vec). Results flush at "
        "sync_worlds() — return bulk data through a (shared) ndarray.")


def test_a_cloned_argument_crosses_as_itself():
    program, compiled = compile_f("r = w.run(clone(s))\nq = Sim(state=clone(s))")
    call, new = compiled.only("CALL"), compiled.only("NEW")
    assert call["arg_temps"] == [1, 2] and new["arg_temps"] == [2]
    assert not [r for r in records(compiled) if r["op"] == "CALL_BI"]


def test_a_world_constructor_is_gated_before_its_arguments_compile():
    with pytest.raises(ValueError) as caught:
        compile_f("q = Sim(s)")
    assert message_of(caught.value).startswith(
        "Argument 'state' of world constructor 'Sim' is a MUTABLE object ('State')")


@pytest.mark.parametrize("body, traps", [
    ("y: float = maybe.norm()", True),
    ("y: float = maybe.norm() + maybe.norm()", True),
    ("if maybe is not None:\n    y: float = maybe.norm()", False),
    ("if maybe is None:\n    return\ny: float = maybe.norm()", False),
    ("m = maybe\nif m is None:\n    return\nm = maybe\ny: float = m.norm()", True),
    ("m = maybe\nif m is None:\n    m = p\ny: float = m.norm()", False),
    ("y: float = p.norm()", False),
])
def test_a_method_call_on_a_value_that_may_be_none_traps_where_it_is_none(body, traps):
    # Plain Python fails on the method lookup, before any argument, whatever
    # the method reads; once past the test, the value holds an object.
    program, compiled = compile_f(body, "p: Vec, maybe: Vec | None")
    trapped = [r for r in records(compiled) if r["op"] == "TRAP"]
    assert len(trapped) == (1 if traps else 0)
    if traps:
        assert trapped[0]["error_msg_index"] == "'NoneType' object has no attribute 'norm'"

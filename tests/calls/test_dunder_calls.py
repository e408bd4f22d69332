"""The container methods of user classes: `len(x)`, `x[i]`, `x[i] = v` and
`x[i] op= v` lowered to calls of the registered methods, resolved on demand."""

import pytest

from support.compiling import Program, expression
from support.records import INT, T
from tarnivex.interpreter.expressions.dunder_calls import compile_user_len_call

CLASSES = """
from dataclasses import dataclass

@dataclass
class Bag:
    items: list[float]

    def __len__(self) -> int:
        return len(self.items)

    def __getitem__(self, i: int) -> float:
        return self.items[i]

    def __setitem__(self, i: int, value: float) -> None:
        self.items[i] = value

@dataclass
class Sink:
    n: int

    def __setitem__(self, i: int, value: int) -> None:
        self.n = value

@dataclass
class Source:
    n: int

    def __getitem__(self, i: int) -> int:
        return self.n
"""


def compile_body(signature, *body):
    source = CLASSES + f"\ndef f({signature}):\n" + "".join(f"    {line}\n" for line in body)
    program = Program()
    return program, program.compile(source, entry="f")


def callee(program, name):
    return program.function_signatures.get_function_index(name)


def test_a_read_calls_getitem_with_the_receiver_and_the_index():
    program, compiled = compile_body("b: Bag, i: int", "x: float = b[i]")
    call = compiled.instructions[0]
    assert call["op"] == "CALL" and call["func_index"] == callee(program, "Bag.__getitem__")
    assert call["arg_temps"] == [0, 1]
    assert compiled.temp_types[call["result_temps"][0]]["eo_runtime_type"] == "Float"


def test_an_assignment_converts_the_value_to_the_setitem_value_type():
    program, compiled = compile_body("b: Bag, i: int, n: int", "b[i] = n")
    setitem = callee(program, "Bag.__setitem__")
    ops = [i["op"] for i in compiled.instructions]
    assert ops == ["CAST", "CALL", "RETURN"]
    cast, call = compiled.instructions[:2]
    assert cast["src_temp"] == 2
    assert call == {"op": "CALL", "func_index": setitem, "arg_temps": [0, 1, cast["temp"]],
                    "result_temps": [], "operand_list": call["operand_list"]}


def test_augmented_assignment_reads_before_the_value_is_computed():
    # The host evaluates b, i and b[i] before k * 2.
    program, compiled = compile_body("b: Bag, i: int, k: float", "b[i] += k * 2.0")
    getitem, setitem = callee(program, "Bag.__getitem__"), callee(program, "Bag.__setitem__")
    records = [i for i in compiled.instructions if i["op"] != "RETURN"]
    assert [r["op"] for r in records] == ["CALL", "LOAD_CONST", "MULT", "ADD", "CALL"]
    read, *_, add, write = records
    assert read["func_index"] == getitem and read["arg_temps"] == [0, 1]
    assert add["left_temp"] == read["result_temps"][0]
    assert write["func_index"] == setitem and write["arg_temps"] == [0, 1, add["temp"]]


def test_the_index_of_an_augmented_assignment_is_compiled_once():
    program, compiled = compile_body("b: Bag, i: int", "b[i + 1] += 1.0")
    adds = [i for i in compiled.instructions if i["op"] == "ADD"]
    index = adds[0]["temp"]
    calls = [i for i in compiled.instructions if i["op"] == "CALL"]
    assert [c["arg_temps"][:2] for c in calls] == [[0, index], [0, index]]


@pytest.mark.parametrize("signature, body, message", [
    ("b: Bag | None", "x: float = b[0]",
     "Cannot call __getitem__ on a possibly-None 'Bag'. Guard with 'is None' and use a "
     "statically non-optional value."),
    ("b: Bag | None", "b[0] = 1.0",
     "Cannot call __setitem__ on a possibly-None 'Bag'. Guard with 'is None' and use a "
     "statically non-optional value."),
    ("b: Bag", "x: float = b[0:1]",
     "'Bag.__getitem__' supports a single int index only (no slices or multi-indexing)"),
    ("b: Bag", "x: float = b[0, 1]",
     "'Bag.__getitem__' supports a single int index only (no slices or multi-indexing)"),
    ("b: Bag", "b[0, 1] = 1.0",
     "'Bag.__setitem__' supports a single int index only (no slices or multi-indexing)"),
    ("s: Source", "s[0] = 1",
     "'Source' does not support item assignment (define __setitem__(self, i: int, value: T) "
     "-> None on the class)"),
    ("s: Sink", "s[0] += 1",
     "augmented assignment x[i] op= v on 'Sink' requires __getitem__ in addition to "
     "__setitem__ (it expands to a read-modify-write)"),
])
def test_refusals(signature, body, message):
    with pytest.raises(ValueError) as caught:
        compile_body(signature, body)
    assert str(caught.value).splitlines()[0].split(": ", 1)[1] == message


def test_a_possibly_none_receiver_is_refused_before_a_multiple_index():
    with pytest.raises(ValueError, match="possibly-None"):
        compile_body("b: Bag | None", "b[0, 1] = 1.0")


def test_an_index_that_cannot_be_an_int_is_refused():
    with pytest.raises(ValueError, match="Type mismatch: expected Int, got Float"):
        compile_body("b: Bag, x: float", "y: float = b[x]")


BAG = T("Object", "Bag")


def test_len_calls_the_registered_method():
    program, _ = compile_body("b: Bag", "n: int = len(b)")
    ctx = program.context([("b", BAG)])
    (result,) = compile_user_len_call("Bag", BAG, 0, expression("len(b)"), ctx)
    call = ctx.blocks[0].instructions[0]
    assert call["func_index"] == callee(program, "Bag.__len__")
    assert call["arg_temps"] == [0] and call["result_temps"] == [result]
    assert ctx.temp_types[result] == {**INT, "storage_class": "ssa"}


def test_a_negative_length_traps_as_the_hosts_len_raises():
    # The host's len() raises ValueError('__len__() should return >= 0').
    program, compiled = compile_body("b: Bag", "n: int = len(b)")
    assert compiled.listing()[:3] == [
        ("entry", [{"op": "CALL", "func_index": callee(program, "Bag.__len__"), "arg_temps": [0],
                    "result_temps": [1]},
                   {"op": "LOAD_CONST", "const_index": 0, "temp": 2},
                   {"op": "GE", "left_temp": 1, "right_temp": 2, "temp": 3},
                   {"op": "JUMP_IF_TRUE", "temp": 3, "target_label_index": "block2"}]),
        ("block1", [{"op": "TRAP", "error_msg_index": "__len__() should return >= 0"}]),
        ("block2", [{"op": "MOVE", "src_temp": 1, "temp": 4}, {"op": "RETURN", "temps": []}]),
    ]
    assert program.const_registry.int_constants[0] == 0


def test_a_method_resolution_cannot_register_is_refused():
    program, _ = compile_body("b: Bag", "pass")
    asked = []
    ctx = program.context([("b", BAG)])
    ctx.resolve_symbol = asked.append
    with pytest.raises(ValueError) as caught:
        compile_user_len_call("Bag", BAG, 0, expression("len(b)"), ctx)
    assert asked == ["Bag.__len__"]
    assert "Cannot resolve method 'Bag.__len__'" in str(caught.value)
    with pytest.raises(ValueError, match="possibly-None 'Bag'"):
        compile_user_len_call("Bag", {**BAG, "eo_can_be_none": True}, 0, expression("len(b)"), ctx)

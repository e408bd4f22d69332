"""The listing of compiled functions: annotations, instruction lines, the
numbered block listing and the metadata report."""

import pytest

from support.compiling import compile_model
from support.records import BOOL, FLOAT, INT, T as ty, ssa
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.control_flow_context import BasicBlock
from tarnivex.interpreter.default_validator import DefaultValue
from tarnivex.interpreter.function_formatters import (
    _format_function_instructions,
    _format_function_metadata,
    _format_instruction,
    _format_type,
    _format_type_with_storage,
    _get_all_instructions,
    _get_function_metadata,
    _get_label_to_block,
    _temp_annotation,
)
from tarnivex.interpreter.function_registry import FunctionRegistry, TempTypeSequence


# ---- type and temporary annotations -------------------------------------------


@pytest.mark.parametrize(
    "record, text",
    [
        (ty("Int", storage_class="ssa"), "SSA: Int"),
        (ty("Int", storage_class="SSA"), "SSA: Int"),
        (ty("Int", storage_class="Ssa"), "SSA: Int"),
        (ty("Float", level=1, storage_class="local"), "Local: list[Float]"),
        (ty("Object", "Point", storage_class="parameter"), "Parameter: Object(Point)"),
        (ty("Int", storage_class="rEGISTER"), "Register: Int"),
        (ty("Int", storage_class=""), "Int"),
        (ty("Int", storage_class=None), "Int"),
        (ty("Object", "Point", none=True), "Object(Point?)"),
    ],
)
def test_format_type_with_storage(record, text):
    assert _format_type_with_storage(record) == text


def test_format_type_never_shows_the_storage_label():
    assert _format_type(ty("Float", level=2, storage_class="ssa")) == "list[list[Float]]"


def test_temp_annotation_reads_a_sequence_by_position_and_a_map_by_key():
    sequence = TempTypeSequence(
        [ty("Int", storage_class="ssa"), ty("Float", storage_class="local"), FLOAT]
    )
    assert [_temp_annotation(t, sequence) for t in (-1, 0, 1, 2, 3, 1.0, "0")] == [
        "",
        " (SSA: Int)",
        " (Local: Float)",
        " (Float)",
        "",
        "",
        "",
    ]
    mapping = {7: ty("Bool", storage_class="ssa")}
    assert _temp_annotation(7, mapping) == " (SSA: Bool)"
    assert _temp_annotation(0, mapping) == ""
    for empty in (None, TempTypeSequence(), {}):
        assert _temp_annotation(0, empty) == ""


def test_unrenderable_type_fails_through():
    with pytest.raises(KeyError):
        _format_type_with_storage({"storage_class": "ssa"})


# ---- instruction lines ----------------------------------------------------------


class Dataclasses:
    """The three members of the dataclass registry that the listing asks: one
    class Point with the fields x (Float) and y (whose type it refuses)."""

    _class_field_names = [["x", "y"]]

    def get_class_index(self, class_name):
        if class_name != "Point":
            raise ValueError(f"Unknown class '{class_name}'")
        return 0

    def get_field_type(self, class_name, field_name):
        if field_name == "y":
            raise ValueError("refused")
        return ty("Float", storage_class="ssa")


class Program:
    """The members of a program object that the listing reads."""

    def __init__(self, constants, functions, dataclasses=None):
        self._constant_registry = constants
        self._function_registry = functions
        self._dataclass_registry = dataclasses or Dataclasses()


def constants(ints=(), floats=(), strings=()):
    registry = ConstantRegistry()
    for value in ints:
        registry.register_int(value)
    for value in floats:
        registry.register_float(value)
    for value in strings:
        registry.register_string(value)
    return registry


def functions(*names):
    registry = FunctionRegistry()
    for name in names:
        registry.add_function(name, None, None, [], "model.py", {"inputs": []}, [])
    return registry


STRINGS = ["entry", "loop_end", "Point", "QV!math.sqrt", "it's bad", "x must be positive"]
PROG = Program(
    constants(ints=[7, 1], floats=[1.5, 1e-05], strings=STRINGS),
    functions("f$Int", "g", "g$Int"),
)
TEMP_TYPES = TempTypeSequence([
    ty("Int", storage_class="ssa"),  # 0
    ty("Float", storage_class="ssa"),  # 1
    ty("Object", "Point", storage_class="ssa"),  # 2
    ty("Bool", storage_class="ssa"),  # 3
    ty("Float", level=1, storage_class="local"),  # 4
    ty("Enum", "Color", storage_class="ssa"),  # 5
    ty("Int", storage_class="parameter"),  # 6
])


def line(op, **operands):

    return _format_instruction({"op": op, **operands}, 4, TEMP_TYPES, None, PROG)


@pytest.mark.parametrize(
    "op, operands, detail",
    [
        ("LOAD_CONST", dict(const_index=0, temp=1), "=> temp[1] = 1.5 (SSA: Float)"),
        ("LOAD_CONST", dict(const_index=0, temp=0), "=> temp[0] = 7 (SSA: Int)"),
        ("LOAD_CONST", dict(const_index=1, temp=3), "=> temp[3] = 1 (SSA: Bool)"),
        ("LOAD_CONST", dict(const_index=1, temp=1), "=> temp[1] = 1e-05 (SSA: Float)"),
        ("LOAD_CONST", dict(const_index=0, temp=99), "=> temp[99] = ?"),
        ("LOAD_CONST", dict(temp=0), "=> temp[0] = ? (SSA: Int)"),
        ("LOAD_NONE_REF", dict(temp=2), "=> temp[2] = None (SSA: Object(Point))"),
        ("LOAD_EMPTY_LIST", dict(temp=4), "=> temp[4] = [] (Local: list[Float])"),
        ("LOAD_FIELD", dict(obj_temp=2, field_index=0, temp=1),
         "=> temp[1] = temp[2].x (SSA: Float)"),
        ("LOAD_FIELD", dict(obj_temp=2, field_index=2, temp=1),
         "=> temp[1] = temp[2].? (SSA: Float)"),
        ("LOAD_FIELD", dict(obj_temp=4, field_index=0, temp=1),
         "=> temp[1] = temp[4].? (SSA: Float)"),
        ("LOAD_FIELD", dict(obj_temp=0, field_index=0), "=> temp[?] = temp[0].?"),
        ("STORE_FIELD", dict(obj_temp=2, field_index=0, temp=1), "=> temp[2].x = temp[1] (Float)"),
        ("STORE_FIELD", dict(obj_temp=2, field_index=1, temp=1), "=> temp[2].y = temp[1]"),
        ("MOVE", dict(src_temp=6, temp=0), "=> temp[0] = temp[6] (SSA: Int)"),
        ("MV_TMP", dict(src_temp=0, temp=8), "=> temp[8] = temp[0]"),
        ("ADD", dict(left_temp=0, right_temp=6, temp=0),
         "=> temp[0] = temp[0] + temp[6] (SSA: Int)"),
        ("SUB", dict(left_temp=0, right_temp=6, temp=0),
         "=> temp[0] = temp[0] - temp[6] (SSA: Int)"),
        ("MULT", dict(left_temp=1, right_temp=1, temp=1),
         "=> temp[1] = temp[1] * temp[1] (SSA: Float)"),
        ("DIV", dict(left_temp=1, right_temp=1, temp=1),
         "=> temp[1] = temp[1] / temp[1] (SSA: Float)"),
        ("FLOOR_DIV", dict(left_temp=0, right_temp=0, temp=0),
         "=> temp[0] = temp[0] // temp[0] (SSA: Int)"),
        ("MOD", dict(left_temp=0, right_temp=0, temp=0),
         "=> temp[0] = temp[0] % temp[0] (SSA: Int)"),
        ("POW", dict(left_temp=0, right_temp=0, temp=0),
         "=> temp[0] = temp[0] ** temp[0] (SSA: Int)"),
        ("EQ", dict(left_temp=0, right_temp=6, temp=3),
         "=> temp[3] = temp[0] == temp[6] (SSA: Bool)"),
        ("NE", dict(left_temp=0, right_temp=6, temp=3),
         "=> temp[3] = temp[0] != temp[6] (SSA: Bool)"),
        ("LT", dict(left_temp=0, right_temp=6, temp=3),
         "=> temp[3] = temp[0] < temp[6] (SSA: Bool)"),
        ("LE", dict(left_temp=0, right_temp=6, temp=3),
         "=> temp[3] = temp[0] <= temp[6] (SSA: Bool)"),
        ("GT", dict(left_temp=0, right_temp=6, temp=3),
         "=> temp[3] = temp[0] > temp[6] (SSA: Bool)"),
        ("GE", dict(left_temp=0, right_temp=6, temp=3),
         "=> temp[3] = temp[0] >= temp[6] (SSA: Bool)"),
        ("IS", dict(left_temp=2, right_temp=2, temp=3),
         "=> temp[3] = temp[2] is temp[2] (SSA: Bool)"),
        ("ISNOT", dict(left_temp=2, right_temp=2, temp=3),
         "=> temp[3] = temp[2] is not temp[2] (SSA: Bool)"),
        ("LIST_CONCAT", dict(left_temp=4, right_temp=4, temp=4),
         "=> temp[4] = temp[4] + temp[4] (Local: list[Float])"),
        ("RETURN", dict(temps=[]), "=> return"),
        ("RETURN", dict(), "=> return"),
        ("RETURN", dict(temps=[3, 4]), "=> return temp[3], temp[4]"),
        ("JUMP", dict(target_label_index=1), "=> loop_end"),
        ("JUMP_IF_FALSE", dict(temp=3, target_label_index=0), "=> if false temp[3] -> entry"),
        ("JUMP_IF_TRUE", dict(temp=3, target_label_index=1), "=> if true temp[3] -> loop_end"),
        ("TRAP", dict(), "=> TRAP: 'Unreachable code executed'"),
        ("TRAP", dict(error_msg_index=4), "=> TRAP: \"it's bad\""),
        ("ASSERT", dict(condition_temp=3, error_msg_index=5),
         "=> ASSERT temp[3] , 'x must be positive'"),
        ("ASSERT", dict(condition_temp=3), "=> ASSERT temp[3] , 'Assertion failed'"),
        ("CAST", dict(src_temp=0, temp=1), "=> temp[1] = float(temp[0]) (SSA: Float)"),
        ("CAST", dict(src_temp=0, temp=3), "=> temp[3] = bool(temp[0]) (SSA: Bool)"),
        ("CAST", dict(src_temp=1, temp=0), "=> temp[0] = int(temp[1]) (SSA: Int)"),
        ("CAST", dict(src_temp=0, temp=5), "=> temp[5] = Color(temp[0]) (SSA: Enum(Color))"),
        ("CAST", dict(src_temp=8, temp=2), "=> temp[2] = Point(temp[8]) (SSA: Object(Point))"),
        ("CAST", dict(src_temp=2, temp=4),
         "=> temp[4] = list[Float](temp[2]) (Local: list[Float])"),
        ("CAST", dict(src_temp=2, temp=9), "=> temp[9] = unknown(temp[2])"),
        ("NOT", dict(src_temp=3, temp=3), "=> temp[3] = not temp[3] (SSA: Bool)"),
        ("LEN", dict(src_temp=4, temp=0), "=> temp[0] = len(temp[4]) (SSA: Int)"),
        ("CALL", dict(func_index=1, arg_temps=[0], result_temps=[]), "=> g(temp[0])"),
        ("CALL", dict(func_index=0, arg_temps=[0], result_temps=[1]),
         "=> temp[1] = f$Int(temp[0]) (SSA: Float)"),
        ("CALL", dict(func_index=2, arg_temps=[], result_temps=[8]), "=> temp[8] = g$Int()"),
        (
            "CALL",
            dict(func_index=0, arg_temps=[0, 1], result_temps=[9, 0]),
            "=> temp[9], temp[0] = f$Int(temp[0], temp[1]) (SSA: Int)",
        ),
        (
            "CALL",
            dict(func_index=0, result_temps=[1, 3]),
            "=> temp[1], temp[3] = f$Int() (SSA: Float, SSA: Bool)",
        ),
        ("CALL", dict(func_index=7), "=> ?()"),
        ("CALL_BI", dict(builtin_method_name_index=3, arg_temps=[1], result_temps=[1]),
         "=> temp[1] = QV!math.sqrt(temp[1]) (SSA: Float)"),
        ("CALL_BI", dict(builtin_method_name_index=60, arg_temps=[1], result_temps=[1]),
         "=> temp[1] = ?(temp[1]) (SSA: Float)"),
        ("CALL_BI", dict(builtin_method_name_index=None, arg_temps=[1]), "=> ?(temp[1])"),
        ("NEW", dict(class_name_index=2, arg_temps=[1, 1], temp=2),
         "=> temp[2] = new Point(temp[1], temp[1]) (SSA: Object(Point))"),
        ("NEW", dict(class_name_index=-1, temp=2), "=> temp[2] = new ?() (SSA: Object(Point))"),
        ("NEW", dict(class_name_index=6, temp=9), "=> temp[9] = new ?()"),
        ("NEW_LIST", dict(arg_temps=[1, 1], temp=4),
         "=> temp[4] = [temp[1], temp[1]] (Local: list[Float])"),
        ("NEW_LIST", dict(temp=4), "=> temp[4] = [] (Local: list[Float])"),
        ("LIST_APPEND", dict(list_temp=4, value_temp=1), "=> temp[4].append(temp[1])"),
        ("LIST_RESERVE", dict(list_temp=4, capacity_temp=0), "=> temp[4].reserve(temp[0])"),
        ("LIST_GET", dict(list_temp=4, index_temp=0, temp=1),
         "=> temp[1] = temp[4][temp[0]] (SSA: Float)"),
        ("LIST_GET_S", dict(list_temp=4, index_temp=0, temp=1),
         "=> temp[1] = temp[4][temp[0]] (safe) (SSA: Float)"),
        ("LIST_SET", dict(list_temp=4, index_temp=0, value_temp=1),
         "=> temp[4][temp[0]] = temp[1]"),
        ("ARRAY_GET", dict(array_temp=8, index_temps=[0, 6], temp=1),
         "=> temp[1] = temp[8][temp[0], temp[6]] (SSA: Float)"),
        ("ARRAY_GET", dict(array_temp=8, index_temps=[], temp=9), "=> temp[9] = temp[8][]"),
        ("ARRAY_SET", dict(array_temp=8, index_temps=[0], value_temp=1),
         "=> temp[8][temp[0]] = temp[1]"),
        ("LIST_COPY", dict(src_temp=4, temp=4), "=> temp[4] = temp[4][:] (Local: list[Float])"),
        ("LIST_CLEAR", dict(list_temp=4), "=> temp[4].clear()"),
        ("LIST_EXTEND", dict(list_temp=4, other_temp=8), "=> temp[4].extend(temp[8])"),
        ("LIST_REPEAT", dict(list_temp=4, count_temp=0, temp=4),
         "=> temp[4] = temp[4] * temp[0] (Local: list[Float])"),
        ("LIST_REPEAT_INPLACE", dict(list_temp=4, count_temp=0), "=> temp[4] *= temp[0]"),
        ("LIST_POP", dict(list_temp=4, temp=1), "=> temp[1] = temp[4].pop() (SSA: Float)"),
        ("LIST_CONTAINS", dict(value_temp=1, list_temp=4, temp=3),
         "=> temp[3] = temp[1] in temp[4] (SSA: Bool)"),
        ("LIST_NOT_CONTAINS", dict(value_temp=1, list_temp=4, temp=3),
         "=> temp[3] = temp[1] not in temp[4] (SSA: Bool)"),
        # The generic form: the ops without a form of their own, and any other name.
        ("CALL_SELF", dict(func_index=0, arg_temps=[0], result_temps=[1]), ""),
        ("SYNC_WORLDS", dict(), ""),
        ("MOVE_WORLD_RESULT", dict(src_temp=8, temp=2), "temp=2"),
        ("add", dict(temp=3, left_temp=1), "temp=3 left_temp=1"),
        (
            "FROB",
            dict(right_temp=2, temp=1, left_temp=0, field_name="x", obj_temp=5, value="it's"),
            "value=\"it's\" obj_temp=5 field='x' temp=1 left_temp=0 right_temp=2",
        ),
        ("FROB", dict(value=2.5), "value=2.5"),
    ],
)
def test_instruction_line(op, operands, detail):
    assert line(op, **operands) == f"  [4] {op} {detail}".rstrip()


def test_instruction_line_head_labels_and_jump_type():

    move = {"op": "MOVE", "src_temp": 1, "temp": 2, "label": ["a", "b"]}
    assert _format_instruction(move, 0) == "  [0] a, b: MOVE => temp[2] = temp[1]"
    move["label"] = []
    assert _format_instruction(move, 0) == "  [0] MOVE => temp[2] = temp[1]"
    jump = {"op": "JUMP", "target_label_index": 1, "jump_type": "continue", "label": ["JUMP_HERE"]}
    continued = _format_instruction(jump, 9, None, None, PROG)
    assert continued == "  [9] CONTINUE_HERE: CONTINUE => loop_end"
    del jump["label"]
    jump["jump_type"] = ""
    assert _format_instruction(jump, 9, None, None, PROG) == "  [9] JUMP => loop_end"


@pytest.mark.parametrize(
    "record, detail",
    [
        ({"op": "LOAD_CONST", "const_index": 0, "temp": 1}, "=> temp[1] = ? (SSA: Float)"),
        ({"op": "JUMP", "target_label_index": 1, "jump_type": "break"}, "=> ?"),
        ({"op": "JUMP", "target": "else1"}, "=> else1"),
        ({"op": "JUMP_IF_TRUE", "temp": 3, "target": "loop "}, "=> if true temp[3] -> loop "),
        ({"op": "TRAP", "error_msg_index": 4}, "=> TRAP: 'Unreachable code executed'"),
        ({"op": "CALL", "func_index": 0, "result_temps": [1]}, "=> temp[1] = ?() (SSA: Float)"),
        ({"op": "LOAD_FIELD", "obj_temp": 2, "field_index": 0, "temp": 1},
         "=> temp[1] = temp[2].? (SSA: Float)"),
    ],
)
def test_instruction_line_without_a_program(record, detail):

    text = _format_instruction(record, 1, TEMP_TYPES)
    assert text.endswith(" " + detail)
    assert text == _format_instruction(record, 1, TEMP_TYPES, {}, None)


def test_instruction_line_without_temp_types_has_no_annotations_or_typed_lookups():

    record = {"op": "LOAD_CONST", "const_index": 0, "temp": 1}
    for empty in (None, [], {}):
        text = _format_instruction(record, 0, empty, None, PROG)
        assert text == "  [0] LOAD_CONST => temp[1] = ?"


def test_instruction_line_changes_nothing():

    record = {"op": "CALL", "func_index": 0, "arg_temps": [0], "result_temps": [1]}
    before = repr(record), repr(TEMP_TYPES)
    _format_instruction(record, 0, TEMP_TYPES, None, PROG)
    assert (repr(record), repr(TEMP_TYPES)) == before


@pytest.mark.parametrize(
    "record, error, message",
    [
        ({"temp": 3}, ValueError, "Instruction missing required 'op' field: {'temp': 3}"),
        (
            {"op": "CAST", "src_temp": 0, "temp": 7},
            ValueError,
            "Cannot format CAST instruction: unhandled destination type Union",
        ),
        ({"op": "LOAD_CONST", "const_index": 5, "temp": 1}, IndexError, None),
        ({"op": "JUMP", "target_label_index": 60}, IndexError, None),
        ({"op": "TRAP", "error_msg_index": 60}, IndexError, None),
        ({"op": "ASSERT", "condition_temp": 3, "error_msg_index": 60}, IndexError, None),
        ({"op": "LOAD_FIELD", "obj_temp": 8, "field_index": 0, "temp": 1},
         ValueError, "Unknown class 'Ghost'"),
        ({"op": "STORE_FIELD", "obj_temp": 8, "field_index": 0, "temp": 1},
         ValueError, "Unknown class 'Ghost'"),
    ],
)
def test_instruction_line_failures(record, error, message):

    temp_types = TempTypeSequence(
        [*TEMP_TYPES, ty("Union", eo_union_members=[INT, FLOAT]), ty("Object", "Ghost")]
    )
    with pytest.raises(error) as raised:
        _format_instruction(record, 0, temp_types, None, PROG)
    if message is not None:
        assert str(raised.value) == message


# ---- the block listing and the metadata report -----------------------------------


def param(t):
    return {**t, "storage_class": "parameter"}


def block(label, instructions, next_blocks=(), is_live=True):

    made = BasicBlock(label)
    made.instructions = list(instructions)
    made.next_blocks = list(next_blocks)
    made.is_live = is_live
    return made


def signature(inputs, outputs=(), defaults=None):
    record = {"inputs": list(inputs), "outputs": list(outputs)}
    if defaults is not None:
        record["validated_defaults"] = list(defaults)
    return record


@pytest.fixture
def program():
    """A program with a few registered functions, compiled or not."""

    functions = FunctionRegistry()
    prog = Program(constants(ints=[2], strings=["entry", "if1", "else1", "Error"]), functions)

    def add(name, params, sig, blocks=None, temp_types=(), structure=None):
        functions.add_function(name, None, None, [], "model.py", sig, list(params))
        if blocks is not None:
            structure = {"blocks": blocks, "guarantees_return": True}
        if structure is not None:
            functions.set_instructions(name, structure, TempTypeSequence(temp_types))

    no_default, two = DefaultValue(False), DefaultValue(True, 2)
    add(
        "scale$Float$Int",
        ["x", "k"],
        signature([FLOAT, INT], [FLOAT], [no_default, two]),
        [
            block(
                "entry",
                [
                    {"op": "CAST", "src_temp": 1, "temp": 2},
                    {"op": "MULT", "left_temp": 0, "right_temp": 2, "temp": 3},
                    {"op": "RETURN", "temps": [3]},
                ],
            )
        ],
        [param(FLOAT), param(INT), ssa(FLOAT), ssa(FLOAT)],
    )
    add(
        "clamp",
        [],
        signature([], [INT]),
        [
            block(
                "entry",
                [
                    {"op": "LOAD_CONST", "const_index": 0, "temp": 0},
                    {"op": "JUMP_IF_FALSE", "temp": 1, "target_label_index": 2},
                ],
                ["if1", "else1"],
            ),
            block("if1", [{"op": "RETURN", "temps": [0]}], ["End"]),
            block("else1", [], is_live=False),
            block("after", [{"op": "TRAP", "error_msg_index": 3}], is_live=False),
        ],
        [ssa(INT), ssa(BOOL)],
    )
    add(
        "defaults$Int$Float$Bool$Point$list",
        ["a", "b", "c", "p", "xs"],
        signature(
            [INT, FLOAT, BOOL, ty("Object", "Point", none=True), ty("Int", level=1)],
            [INT, FLOAT],
            [DefaultValue(False), DefaultValue(True, 0.5), DefaultValue(True, True),
             DefaultValue(True, None), "not a default"],
        ),
    )
    add("overloaded$Int", ["x"], signature([INT]))
    add("overloaded$Float", ["x"], signature([FLOAT]))
    add("empty_blocks", [], signature([]), [])
    add("no_blocks_key", [], signature([]), structure={"guarantees_return": True})
    add("empty_structure", [], signature([]), structure={})
    return prog


SCALE_LINES = [
    "  [0] CAST => temp[2] = float(temp[1]) (SSA: Float)",
    "  [1] MULT => temp[3] = temp[0] * temp[2] (SSA: Float)",
    "  [2] RETURN => return temp[3]",
]


def test_listing_numbers_instructions_over_the_whole_function(program):

    assert _format_function_instructions(program, "scale") == "\n".join(
        ["Instructions for function 'scale':", "", "Block 'entry':", *SCALE_LINES, ""]
    )
    assert _format_function_instructions(program, "clamp", include_details=False) == "\n".join(
        [
            "Instructions for function 'clamp':",
            "",
            "Block 'entry':",
            "  [0] LOAD_CONST",
            "  [1] JUMP_IF_FALSE",
            "",
            "Block 'if1':",
            "  [2] RETURN",
            "",
            "Block 'else1':",
            "",
            "Block 'after':",
            "  [3] TRAP",
            "",
        ]
    )
    detailed = _format_function_instructions(program, "clamp").split("\n")
    assert detailed[3:5] == [
        "  [0] LOAD_CONST => temp[0] = 2 (SSA: Int)",
        "  [1] JUMP_IF_FALSE => if false temp[1] -> else1",
    ]
    assert detailed[-2] == "  [3] TRAP => TRAP: 'Error'"


@pytest.mark.parametrize(
    "name, text",
    [
        ("nothing", "Function 'nothing' not found in registry"),
        ("overloaded", "Function 'overloaded' not found in registry"),
        ("defaults", "Function 'defaults' not found in registry"),
        ("empty_blocks", "Function 'empty_blocks' has no blocks"),
        ("no_blocks_key", "Function 'no_blocks_key' has no blocks"),
        ("empty_structure", "Function 'empty_structure' has no blocks"),
    ],
)
def test_listing_with_nothing_to_list(program, name, text):

    assert _format_function_instructions(program, name) == text
    assert _format_function_instructions(program, name, False) == text


def test_listing_fails_on_a_record_without_op_in_both_modes(program):

    blocks = program._function_registry.get_instructions("clamp")["blocks"]
    blocks[2].instructions.append({"temp": 3})
    missing_op = r"^Instruction missing required 'op' field: \{'temp': 3\}$"
    for call in (
        lambda: _format_function_instructions(program, "clamp"),
        lambda: _format_function_instructions(program, "clamp", False),
        lambda: _format_function_metadata(program, "clamp"),
    ):
        with pytest.raises(ValueError, match=missing_op):
            call()


def test_block_views():

    first = block("entry", [{"op": "A"}, {"op": "B"}])
    second = block("l1", [])
    again = block("entry", [{"op": "C"}])
    structure = {"blocks": [first, second, again]}
    assert _get_label_to_block(structure) == {"entry": again, "l1": second}
    assert list(_get_label_to_block(structure)) == ["entry", "l1"]
    assert _get_all_instructions(structure) == [
        ("entry", 0, {"op": "A"}),
        ("entry", 1, {"op": "B"}),
        ("entry", 0, {"op": "C"}),
    ]
    assert _get_all_instructions(structure)[0][2] is first.instructions[0]
    for nothing in (None, {}):
        assert _get_label_to_block(nothing) == {}
        assert _get_all_instructions(nothing) == []


def test_metadata_report_of_a_compiled_function(program):

    assert _format_function_metadata(program, "scale") == "\n".join(
        [
            "Function: scale",
            "",
            "Parameters (in temp registers):",
            "  [0] x: Parameter: Float",
            "  [1] k: Parameter: Int = 2",
            "",
            "Returns:",
            "  Float",
            "",
            "Instructions:",
            "Block 'entry': (live)",
            *SCALE_LINES,
            "-> []",
            "",
        ]
    )


def test_metadata_report_shows_liveness_successors_and_runs_the_index_on(program):

    text = _format_function_metadata(program, "clamp")
    assert text.split("\nInstructions:\n")[1] == "\n".join(
        [
            "Block 'entry': (live)",
            "  [0] LOAD_CONST => temp[0] = 2 (SSA: Int)",
            "  [1] JUMP_IF_FALSE => if false temp[1] -> else1",
            "-> [if1, else1]",
            "",
            "Block 'if1': (live)",
            "  [2] RETURN => return temp[0]",
            "-> [End]",
            "",
            "Block 'else1': (dead)",
            "-> []",
            "",
            "Block 'after': (dead)",
            "  [3] TRAP => TRAP: 'Error'",
            "-> []",
            "",
        ]
    )
    assert text.split("\n")[:8] == [
        "Function: clamp",
        "",
        "Parameters (in temp registers):",
        "  (none)",
        "",
        "Returns:",
        "  Int",
        "",
    ]


def test_metadata_report_of_a_function_never_compiled(program):

    assert _format_function_metadata(program, "defaults") == "\n".join(
        [
            "Function: defaults",
            "",
            "Parameters (in temp registers):",
            "  [0] a: Int",
            "  [1] b: Float = 0.5",
            "  [2] c: Bool = True",
            "  [3] p: Object(Point?) = None",
            "  [4] xs: list[Int]",
            "",
            "Returns:",
            "  Int, Float",
            "",
            "Instructions:",
            "  (none)",
        ]
    )


def test_metadata_report_endings_and_unknown_names(program):

    assert _format_function_metadata(program, "empty_blocks").endswith("  None\n\nInstructions:")
    assert _format_function_metadata(program, "no_blocks_key").endswith("  None\n\nInstructions:")
    empty_structure = _format_function_metadata(program, "empty_structure")
    assert empty_structure.endswith("\nInstructions:\n  (none)")
    for name in ("nothing", "overloaded"):
        text = _format_function_metadata(program, name)
        assert text == f"Function '{name}' not found in registry"


def test_metadata_record(program):

    registry = program._function_registry
    metadata = _get_function_metadata(program, "scale")
    stored = registry.get_instructions("scale")
    assert list(metadata) == [
        "name",
        "parameters",
        "returns",
        "block_structure",
        "num_params",
        "num_temps",
    ]
    assert metadata["name"] == "scale"
    assert metadata["parameters"] == [
        dict(name="x", temp_register=0, type=param(FLOAT), has_default=False, default=None),
        dict(name="k", temp_register=1, type=param(INT), has_default=True, default=2),
    ]
    assert metadata["parameters"][0]["type"] is not registry.get_temp_types("scale")[0]
    assert metadata["returns"] == [FLOAT]
    assert metadata["returns"] is not registry.get_signature("scale")["outputs"]
    assert metadata["returns"][0] is registry.get_signature("scale")["outputs"][0]
    assert metadata["block_structure"] == stored and metadata["block_structure"] is not stored
    assert metadata["block_structure"]["blocks"] is stored["blocks"]
    assert (metadata["num_params"], metadata["num_temps"]) == (2, 3)

    never = _get_function_metadata(program, "defaults")
    assert never["block_structure"] is None
    assert (never["num_params"], never["num_temps"]) == (5, 4)
    assert never["parameters"][0]["type"] == INT
    assert never["parameters"][0]["type"] is not registry.get_signature("defaults")["inputs"][0]
    assert [p["default"] for p in never["parameters"]] == [None, 0.5, True, None, None]
    assert _get_function_metadata(program, "clamp")["num_temps"] == 1
    assert _get_function_metadata(program, "nothing") is None
    assert _get_function_metadata(program, "overloaded") is None


def test_metadata_num_temps_is_an_index_over_the_scanned_keys_only(program):

    registry = program._function_registry
    registry.add_function("two$Int$Int", None, None, [], "m.py", signature([INT, INT]), ["a", "b"])

    def num_temps(*instructions):
        structure = {"blocks": [block("entry", instructions)]}
        registry.set_instructions("two", structure, TempTypeSequence())
        return _get_function_metadata(program, "two")["num_temps"]

    assert num_temps() == 1
    assert num_temps({"op": "LOAD_CONST", "const_index": 0, "temp": 5}) == 5
    assert num_temps({"op": "CALL", "func_index": 0, "arg_temps": [7], "result_temps": [9]}) == 1
    assert num_temps({"op": "LOAD_FIELD", "obj_temp": 6, "field_index": 0, "temp": 2}) == 6
    assert num_temps({"op": "ADD", "left_temp": 3, "right_temp": 4, "temp": 2}) == 4
    assert num_temps({"op": "LIST_GET", "list_temp": 8, "index_temp": 9, "temp": 2}) == 2


def test_metadata_parameter_types_and_missing_entries(program):

    registry = program._function_registry
    # b has neither a temporary type nor a declared type; c has only the declared one.
    gaps = signature([INT, {}, FLOAT])
    registry.add_function("gaps", None, None, [], "m.py", gaps, ["a", "b", "c"])
    metadata = _get_function_metadata(program, "gaps")
    assert [(p["name"], p["temp_register"], p["type"]) for p in metadata["parameters"]] == [
        ("a", 0, INT),
        ("c", 2, FLOAT),
    ]
    assert metadata["num_params"] == 3
    registry.set_instructions("gaps", {"blocks": []}, TempTypeSequence([param(INT), param(BOOL)]))
    assert [p["type"] for p in _get_function_metadata(program, "gaps")["parameters"]] == [
        param(INT),
        param(BOOL),
        FLOAT,
    ]
    registry.add_function("unsigned", None, None, [], "m.py", None, [])
    assert _get_function_metadata(program, "unsigned") is None


# ---- listings of functions compiled by the program driver ---------------------------


@pytest.mark.parametrize(
    "source, listing",
    [
        (
            """
            def widen(k: int, flag: bool) -> float:
                return k
            """,
            [
                "Instructions for function 'widen':",
                "",
                "Block 'entry':",
                "  [0] CAST => temp[2] = float(temp[0]) (SSA: Float)",
                "  [1] RETURN => return temp[2]",
                "",
            ],
        ),
        (
            """
            def pair(x: int, y: float) -> tuple[int, float]:
                return x, 2.5
            """,
            [
                "Instructions for function 'pair':",
                "",
                "Block 'entry':",
                "  [0] LOAD_CONST => temp[2] = 2.5 (SSA: Float)",
                "  [1] RETURN => return temp[0], temp[2]",
                "",
            ],
        ),
        (
            """
            from dataclasses import dataclass

            @dataclass
            class Point:
                x: float

            def none_of(p: Point | None) -> Point | None:
                return None
            """,
            [
                "Instructions for function 'none_of':",
                "",
                "Block 'entry':",
                "  [0] LOAD_NONE_REF => temp[1] = None (SSA: Object(Point?))",
                "  [1] RETURN => return temp[1]",
                "",
            ],
        ),
    ],
)
def test_listing_of_compiled_functions(source, listing):
    program = compile_model(source)
    name = listing[0].split("'")[1]
    assert _format_function_instructions(program, name) == "\n".join(listing)


def test_metadata_report_of_a_compiled_function_with_a_dead_block():
    program = compile_model(
        """
        def early(x: int, y: float):
            return
            pass
        """
    )
    assert _format_function_metadata(program, "early") == "\n".join(
        [
            "Function: early",
            "",
            "Parameters (in temp registers):",
            "  [0] x: Parameter: Int",
            "  [1] y: Parameter: Float",
            "",
            "Returns:",
            "  None",
            "",
            "Instructions:",
            "Block 'entry': (live)",
            "  [0] RETURN => return",
            "-> []",
            "",
            "Block 'block1': (dead)",
            "  [1] RETURN => return",
            "-> []",
            "",
        ]
    )
    metadata = _get_function_metadata(program, "early")
    assert (metadata["num_params"], metadata["num_temps"]) == (2, 1)

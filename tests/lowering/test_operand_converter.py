"""Operand lists: every record of a finished function flattened in its op's
fixed key order, and the errors for malformed records."""

import pytest

from tarnivex.interpreter.control_flow_context import BasicBlock
from tarnivex.interpreter.operand_converter import add_operand_lists_to_instructions


def structure(*records):
    block = BasicBlock("entry")
    for record in records:
        block.add_instruction(record)
    return {"blocks": [block], "guarantees_return": True}


def converted(record):
    add_operand_lists_to_instructions(structure(record))
    return record["operand_list"]


@pytest.mark.parametrize(
    "record, operands",
    [
        ({"op": "LOAD_CONST", "const_index": 4, "temp": 2}, [4, 2]),
        ({"op": "LOAD_CONST", "temp": 2}, [0, 2]),
        ({"op": "LOAD_NONE_REF", "temp": 1}, [1]),
        ({"op": "STORE_FIELD", "obj_temp": 1, "field_index": 3, "temp": 2}, [1, 3, 2]),
        ({"op": "MOVE_WORLD_RESULT", "src_temp": 5, "temp": 6}, [5, 6]),
        ({"op": "POW", "left_temp": 1, "right_temp": 2, "temp": 3}, [1, 2, 3]),
        ({"op": "LIST_CONTAINS", "value_temp": 1, "list_temp": 2, "temp": 3}, [1, 2, 3]),
        ({"op": "JUMP", "target_label_index": 7, "jump_type": "break"}, [7]),
        ({"op": "JUMP_IF_FALSE", "temp": 1, "target_label_index": 7}, [1, 7]),
        ({"op": "CALL", "func_index": 2}, [2]),
        ({"op": "CALL_SELF", "func_index": 2, "arg_temps": [0, 1], "result_temps": [5]},
         [2, 0, 1, 5]),  # fmt: skip
        ({"op": "NEW", "class_name_index": 3, "arg_temps": [1, 2], "temp": 4}, [3, 1, 2, 4]),
        ({"op": "NEW_LIST", "arg_temps": [], "temp": 4}, [4]),
        ({"op": "CALL_BI", "builtin_method_name_index": 9, "result_temps": [4]}, [9, 4]),
        ({"op": "RETURN", "temps": [3, 4]}, [3, 4]),
        ({"op": "RETURN"}, []),
        ({"op": "SYNC_WORLDS"}, []),
        ({"op": "ARRAY_GET"}, [0, 0, 0]),
        ({"op": "ARRAY_GET", "array_temp": 1, "index_temps": [], "temp": 5}, [1, 0, 5]),
        ({"op": "ARRAY_SET", "array_temp": 1, "index_temps": [2, 3, 4], "value_temp": 5},
         [1, 3, 2, 3, 4, 5]),  # fmt: skip
        ({"op": "LIST_SET"}, [0, 0, 0]),
        ({"op": "LIST_RESERVE", "list_temp": 1, "capacity_temp": 2}, [1, 2]),
        ({"op": "LIST_REPEAT_INPLACE", "list_temp": 1, "count_temp": 2}, [1, 2]),
        ({"op": "TRAP", "error_msg_index": 3}, [3]),
        ({"op": "ASSERT", "condition_temp": 1, "error_msg_index": 3}, [1, 3]),
    ],
)
def test_operands_follow_the_op_row(record, operands):
    assert converted(record) == operands


def test_return_operand_list_is_its_temps_list():
    record = {"op": "RETURN", "temps": [1]}
    assert converted(record) is record["temps"]


@pytest.mark.parametrize(
    "record, message",
    [
        ({"temp": 1}, "Instruction missing required 'op' field: {'temp': 1}"),
        (
            {"op": "NEW", "arg_temps": [], "temp": 1},
            "NEW instruction missing required 'class_name_index' field: "
            "{'op': 'NEW', 'arg_temps': [], 'temp': 1}",
        ),
        (
            {"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [1]},
            "CALL_BI instruction must have exactly one result_temp, got 0: []",
        ),
        (
            {"op": "CALL_BI", "builtin_method_name_index": 0, "result_temps": [1, 2]},
            "CALL_BI instruction must have exactly one result_temp, got 2: [1, 2]",
        ),
        ({"op": "move", "temp": 1}, "Unknown instruction op 'move' in instruction: "
         "{'op': 'move', 'temp': 1}"),  # fmt: skip
    ],
)
def test_malformed_records_are_rejected_with_their_text(record, message):
    with pytest.raises(ValueError) as error:
        converted(record)
    assert str(error.value) == message


def test_records_before_a_failure_keep_their_lists_and_later_ones_are_untouched():
    before = {"op": "MOVE", "src_temp": 1, "temp": 2}
    failing = {"op": "BOGUS"}
    after = {"op": "MOVE", "src_temp": 2, "temp": 3}
    with pytest.raises(ValueError, match=r"^Unknown instruction op 'BOGUS' in instruction: "):
        add_operand_lists_to_instructions(structure(before, failing, after))
    assert before["operand_list"] == [1, 2]
    assert "operand_list" not in failing and "operand_list" not in after


@pytest.mark.parametrize("block_structure", [None, {}, {"blocks": []}, structure()])
def test_nothing_to_convert(block_structure):
    assert add_operand_lists_to_instructions(block_structure, function_signatures=None) is None


def test_blocks_of_any_kind_are_walked_by_their_instructions():
    class Block:
        instructions = ({"op": "MOVE", "src_temp": 1, "temp": 2},)

    add_operand_lists_to_instructions({"blocks": [Block()]})
    assert Block.instructions[0]["operand_list"] == [1, 2]


def test_converting_twice_gives_the_same_lists():
    records = [
        {"op": "CALL", "func_index": 1, "arg_temps": [2], "result_temps": [3]},
        {"op": "MOVE", "src_temp": 3, "temp": 4},
    ]
    blocks = structure(*records)
    add_operand_lists_to_instructions(blocks)
    first = [list(r["operand_list"]) for r in records]
    add_operand_lists_to_instructions(blocks)
    assert [r["operand_list"] for r in records] == first == [[1, 2, 3], [3, 4]]


ALL_OPS = """
LOAD_CONST LOAD_NONE_REF LOAD_EMPTY_LIST LOAD_FIELD STORE_FIELD MOVE MV_TMP MOVE_WORLD_RESULT
CAST NOT LEN LIST_COPY ADD SUB MULT DIV FLOOR_DIV MOD POW EQ NE LT LE GT GE IS ISNOT
LIST_CONCAT JUMP JUMP_IF_FALSE JUMP_IF_TRUE CALL CALL_SELF NEW NEW_LIST CALL_BI RETURN
SYNC_WORLDS LIST_APPEND LIST_RESERVE LIST_GET LIST_GET_S LIST_SET ARRAY_GET ARRAY_SET
LIST_CLEAR LIST_EXTEND LIST_REPEAT LIST_REPEAT_INPLACE LIST_POP LIST_CONTAINS
LIST_NOT_CONTAINS TRAP ASSERT
""".split()


def test_every_op_of_the_instruction_set_has_a_row():
    assert len(ALL_OPS) == len(set(ALL_OPS)) == 54
    for op in ALL_OPS:
        record = {"op": op, "class_name_index": 0, "result_temps": [0]}
        add_operand_lists_to_instructions(structure(record))
        assert isinstance(record["operand_list"], list)

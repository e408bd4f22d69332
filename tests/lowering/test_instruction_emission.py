"""Instruction emission through the context: receiving blocks, producers and
consumers read from the key names, and the edges of closing instructions."""

import pytest

from support.contexts import make_context, new_temp
from support.records import BOOL, INT
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.control_flow_context import NO_OUTPUT_OPS


def context_with_temps(count):
    ctx = make_context()
    ctx.const_registry.register_string("target")
    for _ in range(count):
        new_temp(ctx)
    return ctx


def roles(ctx):
    """temp -> (producer ops, consumer ops), for temporaries touched at all."""
    result = {}
    for temp, info in ctx.temp_compile_info.items():
        if info.producers or info.consumers:
            result[temp] = (
                [r["op"] for r in info.producers],
                [r["op"] for r in info.consumers],
            )
    return result


def test_no_output_ops():
    assert NO_OUTPUT_OPS == {
        "JUMP", "JUMP_IF_FALSE", "JUMP_IF_TRUE", "RETURN", "TRAP",
        "ASSERT", "STORE_FIELD", "LIST_APPEND", "LIST_RESERVE",
    }  # fmt: skip


@pytest.mark.parametrize(
    "record, expected",
    [
        ({"op": "RETURN", "temps": [3, 5]}, {3: ([], ["RETURN"]), 5: ([], ["RETURN"])}),
        ({"op": "RETURN", "temps": []}, {}),
        (
            {"op": "STORE_FIELD", "obj_temp": 2, "field_index": 0, "temp": 7},
            {2: ([], ["STORE_FIELD"]), 7: ([], ["STORE_FIELD"])},
        ),
        (
            {"op": "LOAD_FIELD", "obj_temp": 2, "field_index": 0, "temp": 7},
            {2: ([], ["LOAD_FIELD"]), 7: (["LOAD_FIELD"], [])},
        ),
        ({"op": "JUMP_IF_TRUE", "temp": 4, "target_label_index": 0}, {4: ([], ["JUMP_IF_TRUE"])}),
        (
            {"op": "CALL", "func_index": 0, "arg_temps": [1, 1], "result_temps": [9]},
            {1: ([], ["CALL", "CALL"]), 9: (["CALL"], [])},
        ),
        ({"op": "CALL", "func_index": 0, "arg_temps": [1, "x"], "result_temps": []},
         {1: ([], ["CALL"])}),  # fmt: skip
        (
            {"op": "CALL_BI", "builtin_method_name_index": 0, "arg_temps": [2, 3],
             "result_temps": [4, 5]},
            {2: ([], ["CALL_BI"]), 3: ([], ["CALL_BI"]), 4: (["CALL_BI"], []),
             5: (["CALL_BI"], [])},
        ),  # fmt: skip
        (
            {"op": "ARRAY_SET", "array_temp": 1, "index_temps": [2, 2], "value_temp": 3},
            {1: ([], ["ARRAY_SET"]), 2: ([], ["ARRAY_SET", "ARRAY_SET"]), 3: ([], ["ARRAY_SET"])},
        ),
        ({"op": "LIST_APPEND", "list_temp": 1, "value_temp": 1},
         {1: ([], ["LIST_APPEND", "LIST_APPEND"])}),  # fmt: skip
        ({"op": "ASSERT", "condition_temp": 6, "error_msg_index": 0}, {6: ([], ["ASSERT"])}),
        # Sources are read by suffix, also under a key no op has yet.
        ({"op": "MOVE", "src_temp": 1, "temp": 2, "extra_temp": 3, "more_temps": 4},
         {1: ([], ["MOVE"]), 2: (["MOVE"], []), 3: ([], ["MOVE"])}),  # fmt: skip
        # An op without a row defines its `temp`.
        ({"op": "FUTURE_OP", "temp": 3}, {3: (["FUTURE_OP"], [])}),
        ({"op": "SYNC_WORLDS"}, {}),
    ],
)
def test_producers_and_consumers_follow_the_key_names(record, expected):
    ctx = context_with_temps(10)
    ctx.add_instruction(record)
    assert roles(ctx) == expected
    for producers, consumers in (
        (info.producers, info.consumers) for info in ctx.temp_compile_info.values()
    ):
        assert all(entry is record for entry in producers + consumers)


def test_entries_describe_the_record_as_added():
    ctx = context_with_temps(4)
    record = {"op": "NEW_LIST", "arg_temps": [0], "temp": 3}
    ctx.add_instruction(record)
    record["arg_temps"][0] = 1
    assert roles(ctx) == {0: ([], ["NEW_LIST"]), 3: (["NEW_LIST"], [])}


def test_first_instruction_opens_entry_and_later_ones_synthesized_blocks():
    ctx = context_with_temps(3)
    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": 0})
    entry = ctx.current_block
    assert [b.label for b in ctx.blocks] == ["entry"] and entry.label == "entry"

    ctx.add_jump("while1")
    assert ctx.current_block is None and ctx.has_open_block() is False
    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": 1})
    assert [b.label for b in ctx.blocks] == ["entry", "block1"]
    assert ctx.current_block is ctx.blocks[1]

    ctx.add_instruction({"op": "TRAP", "error_msg_index": 0})
    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": 2})
    assert [b.label for b in ctx.blocks] == ["entry", "block1", "block2"]
    assert [len(b.instructions) for b in ctx.blocks] == [2, 2, 1]


def test_after_return_the_block_stays_current_until_a_statement_needs_a_new_one():
    ctx = context_with_temps(2)
    ctx.add_instruction({"op": "RETURN", "temps": []})
    returning = ctx.current_block
    assert returning.can_fall_through is False and ctx.has_open_block() is False

    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": 0})
    assert returning.instructions[-1]["op"] == "LOAD_CONST" and len(ctx.blocks) == 1

    fresh = ctx.ensure_current_block()
    assert fresh.label == "block1" and ctx.current_block is fresh and ctx.has_open_block()
    # An open block is returned as it is and consumes no block number.
    assert ctx.ensure_current_block() is fresh
    assert ctx.label_gen.next_basic_block_label() == "block2"


def test_ensure_current_block_opens_entry_first():
    ctx = make_context()
    assert ctx.ensure_current_block().label == "entry"
    ctx.current_block = None
    assert ctx.ensure_current_block().label == "block1"


@pytest.mark.parametrize(
    "op, successors, falls_through, stays_current",
    [
        ("RETURN", [], False, True),
        ("TRAP", [], False, False),
        ("JUMP", ["target"], False, False),
        ("JUMP_IF_FALSE", ["earlier", "target"], True, False),
        ("JUMP_IF_TRUE", ["earlier", "target"], True, False),
        ("MOVE", ["earlier"], True, True),
    ],
)
def test_closing_ops_set_the_edges_of_their_block(op, successors, falls_through, stays_current):
    constants = ConstantRegistry()
    ctx = make_context([("c", BOOL)], const_registry=constants)
    new_temp(ctx)
    block = ctx.start_block("entry")
    block.next_blocks.append("earlier")
    record = {
        "RETURN": {"op": "RETURN", "temps": []},
        "TRAP": {"op": "TRAP", "error_msg_index": 0},
        "JUMP": {"op": "JUMP", "target_label_index": constants.register_string("target")},
        "MOVE": {"op": "MOVE", "src_temp": 0, "temp": 1},
    }.get(op, {"op": op, "temp": 0, "target_label_index": constants.register_string("target")})
    ctx.add_instruction(record)
    assert block.next_blocks == successors
    assert block.can_fall_through is falls_through
    assert (ctx.current_block is block) is stays_current


def test_jump_without_target_closes_without_successor():
    ctx = make_context()
    ctx.add_instruction({"op": "JUMP"})
    assert ctx.blocks[0].next_blocks == [] and not ctx.blocks[0].can_fall_through


def test_jump_emitters_build_records_with_pooled_labels_shared_by_the_program():
    constants = ConstantRegistry()
    constants.register_string("earlier text")
    first = make_context([("c", BOOL)], const_registry=constants)
    first.add_conditional_jump("JUMP_IF_FALSE", 0, "else1")
    first.add_jump("after_if1")
    second = make_context(const_registry=constants)
    second.add_jump("else1")

    conditional, jump = first.blocks[0].instructions + first.blocks[1].instructions
    assert list(conditional.items()) == [
        ("op", "JUMP_IF_FALSE"), ("temp", 0), ("target_label_index", 1),
    ]  # fmt: skip
    assert list(jump.items()) == [("op", "JUMP"), ("target_label_index", 2)]
    assert second.blocks[0].instructions[0]["target_label_index"] == 1
    assert first.blocks[0].next_blocks == ["else1"] and first.blocks[1].next_blocks == ["after_if1"]
    assert first.temp_compile_info[0].consumers == [conditional]
    # The jump creates no block for its target.
    assert list(first.label_to_block) == ["entry", "block1"]


def test_conditional_jump_takes_the_op_as_given():
    ctx = make_context([("c", INT)])
    ctx.add_conditional_jump("JUMP_IF_TRUE", 0, "or_true1")
    assert ctx.blocks[0].instructions[0]["op"] == "JUMP_IF_TRUE"


def test_record_without_op_fails_after_it_was_appended():
    ctx = make_context()
    record = {"temp": 0}
    with pytest.raises(KeyError) as error:
        ctx.add_instruction(record)
    assert error.value.args == ("op",)
    assert ctx.blocks[0].instructions == [record]


def test_unknown_temporary_fails_with_its_key():
    ctx = make_context()
    with pytest.raises(KeyError) as error:
        ctx.add_instruction({"op": "MOVE", "src_temp": 0, "temp": 1})
    assert error.value.args == (1,)


def test_jump_target_outside_the_string_pool_fails():
    ctx = make_context()
    with pytest.raises(IndexError):
        ctx.add_instruction({"op": "JUMP", "target_label_index": 5})

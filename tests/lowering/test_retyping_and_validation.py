"""Retyping eligibility of a value's producer, and the four closing
validation passes with their exact texts."""

import ast

import pytest

from support.contexts import make_context, new_temp
from support.records import BOOL, FLOAT, INT
from tarnivex.interpreter.control_flow_context import BASE_RETYPING_OPS
from tarnivex.interpreter.operand_converter import add_operand_lists_to_instructions

ENUM = {"eo_runtime_type": "Enum", "instance_type": "Color", "list_level": 0,
        "eo_can_be_none": False}  # fmt: skip
LIST_INT = dict(INT, list_level=1)
LIST_BOOL = dict(BOOL, list_level=1)
OBJ = {"eo_runtime_type": "Object", "instance_type": "Pt", "list_level": 0,
       "eo_can_be_none": False}  # fmt: skip
PLACEHOLDER = {"eo_runtime_type": "Object", "instance_type": "QV!EmptyList", "list_level": 1,
               "eo_can_be_none": False}  # fmt: skip


def produced(ctx, op, type_info=INT, **flags):
    """A temporary written by one record of `op`, with compile flags set."""
    temp = new_temp(ctx, type_info)
    ctx.add_instruction({"op": op, "temp": temp})
    for name, value in flags.items():
        setattr(ctx.temp_compile_info[temp], name, value)
    return temp


def test_base_retyping_ops():
    assert BASE_RETYPING_OPS == {"NEW_LIST", "NEW", "LOAD_EMPTY_LIST", "LOAD_NONE_REF"}


@pytest.mark.parametrize(
    "op, type_info, flags, allowed",
    [
        ("NEW", OBJ, {}, True),
        ("NEW_LIST", LIST_INT, {}, True),
        ("LOAD_EMPTY_LIST", PLACEHOLDER, {}, True),
        ("LOAD_NONE_REF", OBJ, {}, True),
        ("LOAD_CONST", INT, {}, True),
        ("LOAD_CONST", FLOAT, {}, True),
        ("LOAD_CONST", BOOL, {}, False),
        ("LOAD_CONST", ENUM, {}, False),
        ("LOAD_CONST", LIST_INT, {}, False),
        ("LOAD_CONST", None, {}, False),
        ("LOAD_CONST", INT, {"prevent_retyping": True}, False),
        ("NEW_LIST", LIST_INT, {"prevent_retyping": True}, False),
        ("CALL_BI", LIST_INT, {"fresh_list": True}, True),
        ("MV_TMP", OBJ, {"fresh_ndarray": True}, True),
        ("MOVE", INT, {}, False),
        ("CALL_BI", LIST_INT, {}, False),
    ],
)
def test_retyping_is_allowed_for_fresh_single_producers(op, type_info, flags, allowed):
    ctx = make_context()
    temp = produced(ctx, op, type_info or INT, **flags)
    if type_info is None:
        del ctx.temp_types[temp]
    # Consumers are not counted.
    ctx.add_instruction({"op": "MOVE", "src_temp": temp, "temp": new_temp(ctx)})
    ctx.add_instruction({"op": "MOVE", "src_temp": temp, "temp": new_temp(ctx)})
    assert ctx.is_temp_retyping_allowed(temp) is allowed


def test_retyping_is_refused_without_a_single_producer():
    ctx = make_context([("p", INT)])
    local = produced(ctx, "NEW_LIST", LIST_INT)
    ctx.add_instruction({"op": "NEW_LIST", "arg_temps": [], "temp": local})
    assert not ctx.is_temp_retyping_allowed(0)  # a parameter
    assert not ctx.is_temp_retyping_allowed(local)  # written twice
    assert not ctx.is_temp_retyping_allowed(99)  # never allocated


def test_a_constant_retyped_to_float_stays_eligible():
    ctx = make_context()
    temp = produced(ctx, "LOAD_CONST", INT)
    ctx.temp_types[temp]["eo_runtime_type"] = "Float"
    assert ctx.is_temp_retyping_allowed(temp)
    ctx.temp_types[temp] = {"list_level": 0}
    assert not ctx.is_temp_retyping_allowed(temp)


# --- Validation passes --------------------------------------------------------


def test_a_sound_function_passes_every_pass():
    ctx = make_context([("p", INT)])
    value = produced(ctx, "LOAD_CONST", INT)
    local = new_temp(ctx, dict(INT, storage_class="local"))
    for source in (0, value):
        ctx.add_instruction({"op": "MOVE", "src_temp": source, "temp": local})
    ctx.add_instruction({"op": "RETURN", "temps": [local]})
    for validate in (
        ctx.validate_temp_producers,
        ctx.validate_single_use_instructions,
        ctx.validate_fresh_list_literals,
        ctx.validate_no_placeholder_list_types,
    ):
        assert validate() is None


@pytest.mark.parametrize("func_name, suffix", [("f", " in function 'f'"), ("", "")])
def test_producer_counts_by_storage_class(func_name, suffix):
    ctx = make_context([("p", INT)], func_name=func_name)
    unwritten = new_temp(ctx)  # "ssa" by default
    twice = produced(ctx, "LOAD_CONST")
    ctx.add_instruction({"op": "LOAD_CONST", "const_index": 0, "temp": twice})
    empty_local = new_temp(ctx, dict(INT, storage_class="local"))
    local = new_temp(ctx, dict(INT, storage_class="local"))
    for _ in range(3):
        ctx.add_instruction({"op": "MOVE", "src_temp": twice, "temp": local})
    other = new_temp(ctx, dict(INT, storage_class="weird"))
    ctx.add_instruction({"op": "MOVE", "src_temp": local, "temp": 0})
    assert (unwritten, twice, empty_local, other) == (1, 2, 3, 5)

    with pytest.raises(ValueError) as error:
        ctx.validate_temp_producers()
    assert str(error.value) == (
        f"Temp producer validation failed{suffix}:\n"
        "  - Parameter temp 0 should not have producers, has 1\n"
        "  - SSA temp 1 has 0 producer(s), expected exactly 1\n"
        "  - SSA temp 2 has 2 producer(s), expected exactly 1\n"
        "  - Local temp 3 has 0 producer(s), expected >= 1"
    )


def test_placeholder_list_types_are_reported_at_the_first_literal():
    source = ["def f():", "    x = []", "    y = []"]
    ctx = make_context(source_lines=source, filename="m.py")
    first = produced(ctx, "LOAD_EMPTY_LIST", PLACEHOLDER)
    second = produced(ctx, "LOAD_EMPTY_LIST", dict(PLACEHOLDER, instance_type="QV!NoneType"))
    findings = (
        "Placeholder list type validation failed in function 'f':\n"
        f"  - Temp {first} has underspecified list type list[Object(QV!EmptyList)]\n"
        f"  - Temp {second} has underspecified list type list[Object(QV!NoneType)]"
    )
    with pytest.raises(ValueError) as error:
        ctx.validate_no_placeholder_list_types()
    assert str(error.value) == findings

    node = ast.parse("\n".join(source)).body[0].body[0].value
    ctx.temp_compile_info[second].origin_node = node  # not the first offender
    with pytest.raises(ValueError) as error:
        ctx.validate_no_placeholder_list_types()
    assert str(error.value) == findings

    ctx.temp_compile_info[first].origin_node = node
    with pytest.raises(ValueError) as error:
        ctx.validate_no_placeholder_list_types()
    assert str(error.value).startswith(f"In function 'f' (m.py), line 2: {findings}\n")


def test_fresh_list_literals_must_stay_retypable():
    ctx = make_context()
    kept = produced(ctx, "NEW_LIST", LIST_INT, fresh_list_literal=True)
    pinned = produced(ctx, "NEW_LIST", LIST_INT, fresh_list_literal=True, prevent_retyping=True)
    unmarked = produced(ctx, "NEW_LIST", LIST_INT, prevent_retyping=True)
    assert ctx.is_temp_retyping_allowed(kept) and not ctx.is_temp_retyping_allowed(unmarked)
    with pytest.raises(ValueError) as error:
        ctx.validate_fresh_list_literals()
    assert str(error.value) == (
        "Fresh list literal validation failed in function 'f':\n"
        f"  - Temp {pinned} marked fresh list literal is not safe to retype"
    )


def back_patched_new(ctx):
    temp = new_temp(ctx, OBJ)
    ctx.add_instruction({"op": "NEW", "class_name_index": 0, "arg_temps": [], "temp": temp})
    ctx.temp_compile_info[temp].was_back_patched = True
    return temp


def test_a_truth_test_is_no_real_use_of_a_back_patched_value():
    ctx = make_context()
    value = back_patched_new(ctx)
    ctx.add_instruction({"op": "CAST", "src_temp": value, "temp": new_temp(ctx, BOOL)})
    ctx.add_instruction({"op": "MOVE", "src_temp": value, "temp": new_temp(ctx, OBJ)})
    ctx.validate_single_use_instructions()


@pytest.mark.parametrize("cast_type", [LIST_BOOL, None])
def test_casts_to_anything_but_scalar_bool_are_real_uses(cast_type):
    ctx = make_context()
    value = back_patched_new(ctx)
    cast_result = new_temp(ctx, cast_type or BOOL)
    if cast_type is None:
        del ctx.temp_types[cast_result]
    ctx.add_instruction({"op": "CAST", "src_temp": value, "temp": cast_result})
    ctx.add_instruction({"op": "MOVE", "src_temp": value, "temp": new_temp(ctx, OBJ)})
    with pytest.raises(ValueError, match="has 2 real consumers \\(2 total\\)"):
        ctx.validate_single_use_instructions()


def test_back_patched_values_read_twice_are_reported_in_full():
    ctx = make_context([("p", INT)])
    first = back_patched_new(ctx)
    ctx.add_instruction({"op": "CAST", "src_temp": first, "temp": new_temp(ctx, BOOL)})
    ctx.add_instruction(
        {"op": "LIST_CONCAT", "left_temp": first, "right_temp": first, "temp": new_temp(ctx)}
    )
    second = back_patched_new(ctx)
    ctx.add_instruction({"op": "MOVE", "src_temp": second, "temp": new_temp(ctx, OBJ)})
    ctx.add_instruction({"op": "RETURN", "temps": [second]})
    # Many consumers but not back-patched, or not retypable: never reported.
    plain = back_patched_new(ctx)
    ctx.temp_compile_info[plain].was_back_patched = False
    pinned = back_patched_new(ctx)
    ctx.mark_temp_prevent_retyping(pinned)
    for temp in (plain, plain, pinned, pinned):
        ctx.add_instruction({"op": "MOVE", "src_temp": temp, "temp": new_temp(ctx, OBJ)})
    add_operand_lists_to_instructions({"blocks": ctx.blocks})

    with pytest.raises(ValueError) as error:
        ctx.validate_single_use_instructions()
    assert str(error.value) == (
        "Found 2 SSA value(s) from single-use instructions with MULTIPLE real consumers"
        " in function 'f':\n"
        f"  - Temp {first} produced by NEW has 2 real consumers (3 total)\n"
        f"    Producer: {{'op': 'NEW', 'class_name_index': 0, 'arg_temps': [], 'temp': {first},"
        f" 'operand_list': [0, {first}]}}\n"
        "    Real consumer 1: LIST_CONCAT\n"
        "    Real consumer 2: LIST_CONCAT\n"
        f"  - Temp {second} produced by NEW has 2 real consumers (2 total)\n"
        f"    Producer: {{'op': 'NEW', 'class_name_index': 0, 'arg_temps': [], 'temp': {second},"
        f" 'operand_list': [0, {second}]}}\n"
        "    Real consumer 1: MOVE\n"
        "    Real consumer 2: RETURN\n"
    )

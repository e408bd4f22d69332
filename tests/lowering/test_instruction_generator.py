"""The compile driver: parameter temporaries, the implicit return, operand
lists, fall-through, reachability, liveness and the missing-return error."""

import ast

import pytest

from support.compiling import DOCS_NOTE, Program, compile_function
from support.records import FLOAT, INT, T
from tarnivex.interpreter.control_flow_context import BasicBlock
from tarnivex.interpreter.instruction_generator import (
    _analyze_reachability,
    _compute_fall_through,
    _generate_instructions,
)

MISSING_RETURN = (
    "Function declares return values but control can reach the end without returning. "
    "Add a return statement on all code paths."
)


def block_summary(compiled):
    return [(b.label, b.next_blocks, b.can_fall_through, b.is_live) for b in compiled.blocks]


def test_pass_body_gets_the_implicit_return():
    compiled = compile_function("""
        def f():
            pass
    """)
    assert block_summary(compiled) == [("entry", [], False, True)]
    assert compiled.instructions == [{"op": "RETURN", "temps": [], "operand_list": []}]
    assert compiled.block_structure == {"blocks": compiled.blocks, "guarantees_return": True}
    assert list(compiled.block_structure) == ["blocks", "guarantees_return"]


def test_int_parameter_returned_as_float_is_cast():
    compiled = compile_function("""
        def f(x: int) -> float:
            return x
    """)
    assert compiled.instructions == [
        {"op": "CAST", "src_temp": 0, "temp": 1, "operand_list": [0, 1]},
        {"op": "RETURN", "temps": [1], "operand_list": [1]},
    ]
    assert compiled.temp_types == [
        {**INT, "storage_class": "parameter"},
        {**FLOAT, "storage_class": "ssa"},
    ]
    assert block_summary(compiled) == [("entry", [], False, True)]


def test_int_literal_returned_as_float_is_loaded_from_the_float_pool():
    program = Program()
    program.const_registry.register_float(0.5)
    compiled = program.compile("""
        def f() -> float:
            return 3
    """)
    assert compiled.instructions == [
        {"op": "LOAD_CONST", "const_index": 1, "temp": 0, "operand_list": [1, 0]},
        {"op": "RETURN", "temps": [0], "operand_list": [0]},
    ]
    assert program.const_registry.float_constants == [0.5, 3.0]
    assert program.const_registry.int_constants == [3]
    assert compiled.temp_types == [{**FLOAT, "storage_class": "ssa"}]


def test_parameters_own_the_first_temporaries_and_keep_the_signature_untouched():
    compiled = compile_function("""
        def f(a: int, b: bool) -> float:
            return b
    """)
    assert compiled.only("CAST") == {"op": "CAST", "src_temp": 1, "temp": 2, "operand_list": [1, 2]}
    assert compiled.temp_types[0] == {**INT, "storage_class": "parameter"}
    assert compiled.temp_types[1]["storage_class"] == "parameter"
    compiled.temp_types[0]["eo_runtime_type"] = "Float"
    assert compiled.signature["inputs"] == [INT, T("Bool")]


def test_explicit_return_gets_no_second_return():
    compiled = compile_function("""
        def f():
            return
    """)
    assert [i["op"] for i in compiled.instructions] == ["RETURN"]


def test_statement_after_return_lands_in_a_dead_block():
    compiled = compile_function("""
        def f():
            return
            pass
    """)
    assert compiled.ops() == {"entry": ["RETURN"], "block1": ["RETURN"]}
    assert block_summary(compiled) == [
        ("entry", [], False, True),
        ("block1", [], False, False),
    ]
    assert compiled.block_structure["guarantees_return"] is True


def test_dead_block_after_a_value_return_falls_off_the_end_without_error():
    compiled = compile_function("""
        def f() -> int:
            return 1
            pass
    """)
    assert compiled.ops() == {"entry": ["LOAD_CONST", "RETURN"], "block1": []}
    assert block_summary(compiled) == [
        ("entry", [], False, True),
        ("block1", ["End"], True, False),
    ]
    assert compiled.block_structure["guarantees_return"] is True


def test_missing_return_is_reported_at_the_last_statement():
    with pytest.raises(ValueError) as caught:
        compile_function("""
            def f(x: int) -> int:
                x
                pass
        """)
    assert str(caught.value) == (
        f"In function 'f' (model.py), line 3: {MISSING_RETURN}\n"
        "  Line 1: def f(x: int) -> int:\n"
        "  Line 3:     pass"
    )
    assert caught.value.__notes__ == [DOCS_NOTE]


@pytest.mark.parametrize("returns, outcome", [
    ("", [{"op": "RETURN", "temps": [], "operand_list": []}]),
    (" -> int", f"In function 'f' (model.py), line 1: {MISSING_RETURN}"),
])
def test_empty_body(returns, outcome):
    # The host refuses a definition without a body; the tree can have one.
    def edit(func_ast):
        func_ast.body = []

    source = f"def f(){returns}:\n    pass\n"
    if isinstance(outcome, str):
        with pytest.raises(ValueError) as caught:
            Program().compile(source, edit)
        assert str(caught.value).splitlines()[0] == outcome
    else:
        compiled = Program().compile(source, edit)
        assert [b.label for b in compiled.blocks] == ["entry"]
        assert compiled.instructions == outcome


@pytest.mark.parametrize("inputs, param_names, error, message", [
    # Checked before anything else, registries included.
    ([], None, ValueError, "^param_names must be provided for function 'f'$"),
    # One input type per parameter name is the caller's duty.
    ([], ["a"], IndexError, None),
    ([INT], ["a"], ValueError, "^dataclass_registry is required for ControlFlowContext$"),
])
def test_driver_argument_errors(inputs, param_names, error, message):
    func_ast = ast.parse("def f(a): pass").body[0]
    with pytest.raises(error, match=message):
        _generate_instructions(func_ast, {"inputs": inputs}, None, "f", None,
                               param_names=param_names)


def make_blocks(shape):
    """Blocks from (label, jump targets, can fall through) triples."""
    blocks = []
    for label, targets, falls in shape:
        block = BasicBlock(label)
        block.next_blocks.extend(targets)
        block.can_fall_through = falls
        blocks.append(block)
    return blocks


@pytest.mark.parametrize("shape, successors, reachability", [
    # A block reached only through a jump is visited; one reached by nothing is not.
    ([("entry", ["b2"], False), ("b1", [], True), ("b2", [], False)],
     [["b2"], ["b2"], []], (True, {"entry", "b2"})),
    # The fall-through label comes after the jump target, and falling off the
    # last block leads to "End", which stops the walk at once.
    ([("x", [], False), ("entry", ["x"], True)],
     [[], ["x", "End"]], (False, {"entry"})),
    ([], [], (True, set())),
    ([("start", [], True)], [["End"]], (True, set())),
])
def test_fall_through_and_reachability(shape, successors, reachability):
    blocks = make_blocks(shape)
    assert _compute_fall_through(blocks) is None
    assert [b.next_blocks for b in blocks] == successors
    label_to_block = {b.label: b for b in blocks}
    assert _analyze_reachability(blocks, label_to_block) == reachability

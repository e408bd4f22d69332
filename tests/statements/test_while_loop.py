"""While loops, break and continue: blocks, jump targets and refusals."""

import ast

import pytest

from support.compiling import Program, compile_function
from support.executing import execute, run_as_python
from support.messages import first_line
from support.records import BOOL
from tarnivex.interpreter.statements.while_loop import compile_while_loop


def jumps(compiled):
    """Per block label, the (target label, jump type) of its jumps."""
    strings = compiled.program.const_registry.string_constants
    return {
        block.label: [(strings[i["target_label_index"]], i.get("jump_type"))
                      for i in block.instructions if i["op"].startswith("JUMP")]
        for block in compiled.blocks
    }


def test_while_with_else_break_and_continue():
    compiled = compile_function("""
        def f(c: bool, d: float):
            while c:
                if d:
                    break
                continue
            else:
                pass
    """)
    assert compiled.ops() == {
        "entry": [],
        "while1": ["JUMP_IF_FALSE"],
        "while1_body": ["CAST", "JUMP_IF_FALSE"],
        "if1": ["JUMP"],
        "after_if1": ["JUMP"],
        "else1": [],
        "after_while1": ["RETURN"],
    }
    assert jumps(compiled) == {
        "entry": [],
        "while1": [("else1", None)],
        "while1_body": [("after_if1", None)],
        "if1": [("after_while1", "break")],
        "after_if1": [("while1", "continue")],
        "else1": [],
        "after_while1": [],
    }


@pytest.mark.parametrize("n", [0, 1, 2, 4, 9])
def test_while_loop_with_break_continue_and_else_runs_as_python_does(n):
    source = """
        def f(n: int) -> int:
            total = 0
            k = 0
            while k < n:
                k += 1
                if k == 2:
                    continue
                if k > 5:
                    break
                total = total * 10 + k
            else:
                total = -total
            return total
    """
    assert execute(compile_function(source), n) == run_as_python(source, n)


def test_condition_is_tested_in_the_head_and_an_open_body_jumps_back():
    compiled = compile_function("""
        def f(x: float):
            while x:
                pass
    """)
    assert compiled.ops() == {
        "entry": [],
        "while1": ["CAST", "JUMP_IF_FALSE"],
        "while1_body": ["JUMP"],
        "after_while1": ["RETURN"],
    }
    cast, jump = compiled.blocks[1].instructions
    assert cast["src_temp"] == 0 and jump["temp"] == cast["temp"]
    assert jumps(compiled)["while1_body"] == [("while1", None)]


def test_loops_of_both_kinds_share_one_numbering_and_break_leaves_the_innermost():
    compiled = compile_function("""
        def f(c: bool):
            while c:
                for i in range(3):
                    break
                while c:
                    continue
    """)
    found = jumps(compiled)
    assert found["while2_body"] == [("after_while2", "break")]
    assert found["while3_body"] == [("while3", "continue")]
    assert found["after_while3"] == [("while1", None)]


def test_statements_after_break_land_in_an_unreachable_block():
    compiled = compile_function("""
        def f(c: bool):
            while c:
                break
                pass
                return
    """)
    block = next(b for b in compiled.blocks if b.label == "block1")
    assert [i["op"] for i in block.instructions] == ["RETURN"] and not block.is_live


def hoist_out_of_the_loop(func_ast):
    """Python refuses `break` and `continue` outside a loop before our
    compiler sees them, so the tests move them out of a loop in the tree."""
    func_ast.body = func_ast.body[0].body


@pytest.mark.parametrize("body, line, message", [
    ("break", 3, "Break statement not inside a loop"),
    ("continue", 3, "Continue statement not inside a loop"),
    ("while c:\n            pass\n        else:\n            break", 6,
     "Break statement not inside a loop"),
    ("for i in range(2):\n            pass\n        else:\n            continue", 6,
     "Continue statement not inside a loop"),
])
def test_break_and_continue_outside_a_loop(body, line, message):
    source = f"def f(c: bool):\n    while c:\n        {body}\n"
    with pytest.raises(ValueError) as caught:
        Program().compile(source, edit=hoist_out_of_the_loop)
    assert first_line(caught.value) == f"In function 'f' (model.py), line {line}: {message}"


def test_loop_context_and_scope_are_taken_off_when_the_body_fails():
    ctx = Program().context([("c", BOOL)])
    ctx.ensure_current_block()
    node = ast.parse("while c:\n    undefined_name\n").body[0]
    with pytest.raises(ValueError, match=r": Variable 'undefined_name' is used before being"):
        compile_while_loop(node, ctx)
    assert len(ctx.loop_stack) == 0 and len(ctx.scope_stack) == 1

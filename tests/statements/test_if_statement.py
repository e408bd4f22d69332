"""If statements lowered for run time: labels, block order, scopes."""

import pytest

from support.compiling import compile_function
from support.executing import execute, run_as_python
from support.messages import first_line


def block_summary(compiled):
    strings = compiled.program.const_registry.string_constants
    return [
        (b.label, [i["op"] if "target_label_index" not in i
                   else f"{i['op']} {strings[i['target_label_index']]}"
                   for i in b.instructions])
        for b in compiled.blocks
    ]


def test_labels_are_counted_per_family_and_taken_before_the_branches():
    compiled = compile_function("""
        def f(a: bool, b: int, x: float):
            if a:
                pass
            if b:
                if x:
                    pass
            else:
                pass
    """)
    assert block_summary(compiled) == [
        ("entry", ["JUMP_IF_FALSE after_if1"]),
        ("if1", []),
        ("after_if1", ["JUMP_IF_FALSE else1"]),
        ("if2", ["CAST", "JUMP_IF_FALSE after_if3"]),
        ("if3", []),
        # The nested statement's open after block leaves to the outer after block.
        ("after_if3", ["JUMP after_if2"]),
        ("else1", []),
        ("after_if2", ["RETURN"]),
    ]


def test_elif_chain_nests_in_the_else_block():
    compiled = compile_function("""
        def f(a: bool, b: bool):
            if a:
                pass
            elif b:
                pass
            else:
                pass
    """)
    assert block_summary(compiled) == [
        ("entry", ["JUMP_IF_FALSE else1"]),
        ("if1", ["JUMP after_if1"]),
        ("else1", ["JUMP_IF_FALSE else2"]),
        ("if2", ["JUMP after_if2"]),
        ("else2", []),
        ("after_if2", []),
        ("after_if1", ["RETURN"]),
    ]


def test_branches_that_return_leave_an_unreachable_after_block():
    source = """
        def f(a: bool, x: int, y: int) -> int:
            if a:
                return x
            else:
                return y
    """
    compiled = compile_function(source)
    assert block_summary(compiled) == [
        ("entry", ["JUMP_IF_FALSE else1"]),
        ("if1", ["RETURN"]),
        ("else1", ["RETURN"]),
        ("after_if1", []),
    ]
    assert [b.is_live for b in compiled.blocks] == [True, True, True, False]
    for a in (True, False):
        assert execute(compiled, a, 1, 2) == run_as_python(source, a, 1, 2)


@pytest.mark.parametrize("header", ["if a:", "while a:", "for i in range(2):"])
def test_names_bound_in_a_branch_or_body_are_gone_after_the_statement(header):
    with pytest.raises(ValueError) as caught:
        compile_function(f"""
            def f(a: bool) -> int:
                {header}
                    for k in range(2):
                        pass
                return k
        """)
    assert first_line(caught.value) == (
        "In function 'f' (model.py), line 5: Variable 'k' is used before being defined. "
        "Variable must be defined before use."
    )

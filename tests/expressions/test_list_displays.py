"""List displays: element unification and coercion, the type of the display
and its freshness, which lets a later store retype it in place."""

import pytest

from support.compiling import Program, compile_function, expression
from support.records import FLOAT, INT, PT, T, ssa
from tarnivex.interpreter.expression_compiler import compile_expression


def compiled_display(text, params=()):
    """Compiles one list display in a fresh context; returns the context and
    the display's temporary."""
    ctx = Program().context(params)
    node = expression(text)
    (temp,) = compile_expression(node, ctx, 1)
    assert ctx.temp_compile_info[temp].origin_node is node
    return ctx, temp


@pytest.mark.parametrize("text, list_type, fresh", [
    ("[1, 2.5]", T("Float", level=1), True),
    ("[1, True]", T("Int", level=1), True),
    ("[None]", T("Object", "QV!NoneType", level=1), True),
    ("[[]]", T("Object", "QV!EmptyList", level=1), True),
    ("[[1], []]", T("Int", level=2), True),
    ("[[[1.5]], [[]]]", T("Float", level=3), True),
    ("[xs, [1]]", T("Int", level=2), False),
    ("[cxs]", T("Int", level=2, is_const=True), False),
    ("[p, None]", T("Object", "Pt", none=True, level=1), True),
])
def test_display_types(text, list_type, fresh):
    params = [("xs", T("Int", level=1)), ("cxs", T("Int", level=1, is_const=True)), ("p", PT)]
    ctx, temp = compiled_display(text, params)
    assert ctx.temp_types[temp] == ssa(list_type)
    assert ctx.temp_compile_info[temp].fresh_list_literal is fresh


def test_constant_elements_are_retyped_and_the_list_built_last():
    ctx, temp = compiled_display("[1, 2.5]")
    assert ctx.current_block.instructions == [
        {"op": "LOAD_CONST", "const_index": 1, "temp": 0},
        {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
        {"op": "NEW_LIST", "arg_temps": [0, 1], "temp": 2},
    ]
    assert ctx.const_registry.float_constants == [2.5, 1.0]
    assert ctx.temp_types[0] == FLOAT


def test_casts_follow_the_code_of_every_element():
    ctx, temp = compiled_display("[n, 2.5, n]", [("n", INT)])
    assert ctx.current_block.instructions == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
        {"op": "CAST", "src_temp": 0, "temp": 2},
        {"op": "CAST", "src_temp": 0, "temp": 3},
        {"op": "NEW_LIST", "arg_temps": [2, 1, 3], "temp": 4},
    ]


def test_placeholder_elements_are_left_as_they_are():
    ctx, temp = compiled_display("[None, None]")
    assert ctx.current_block.instructions[-1] == {"op": "NEW_LIST", "arg_temps": [0, 1], "temp": 2}
    assert ctx.temp_types[0]["instance_type"] == "QV!NoneType"


def test_a_nested_display_is_retyped_whole_when_stored():
    compiled = compile_function("""
        def f() -> list[list[float]]:
            return [[1], [2, 1]]
    """)
    assert [i["op"] for i in compiled.instructions] == [
        "LOAD_CONST", "NEW_LIST", "LOAD_CONST", "LOAD_CONST", "NEW_LIST", "NEW_LIST", "RETURN"]
    assert compiled.program.const_registry.float_constants == [1.0, 2.0]
    returned = compiled.only("RETURN")["temps"][0]
    assert compiled.temp_types[returned] == ssa(T("Float", level=2))


def test_incompatible_elements():
    with pytest.raises(ValueError) as caught:
        compiled_display("[1, p]", [("p", PT)])
    assert str(caught.value).splitlines()[0] == (
        "In function 'f': List literal elements have incompatible types: cannot mix numeric "
        "and object types: Int and Object(Pt)"
    )

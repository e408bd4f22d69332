"""For loops over range(), enumerate() and lists: the blocks they lower to,
what they leave in their variables, and their refusals."""

import ast
import re

import pytest

from support.compiling import Program, compile_function
from support.executing import Trapped, execute, run_as_python
from support.messages import first_line
from support.records import T, arr, const
from tarnivex.interpreter.statements.for_loop_helpers import (
    _compile_list_iterable,
    _setup_list_loop_variable,
)
from tarnivex.interpreter.type_utils import format_type_info


def blocks_by_label(compiled):
    return {block.label: block for block in compiled.blocks}


def moves_into(compiled, temp):
    """The labels of the blocks that hold a MOVE into `temp`, once per MOVE."""
    return [
        block.label
        for block in compiled.blocks
        for instr in block.instructions
        if instr["op"] == "MOVE" and instr["temp"] == temp
    ]


def returned_temp(compiled):
    """The temporary the function returns: the variable read after the loop."""
    return compiled.only("RETURN")["temps"][0]


# ---- Behaviour against plain Python -------------------------------------------

LAST_VALUE = """
def f(a: int, b: int) -> int:
    i = -100
    for i in {iterable}:
        pass
    return i
"""


@pytest.mark.parametrize("iterable", [
    "range(a)",
    "range(a, b)",
    "range(b, a, -3)",
    "range(a, b, 2)",
    "range(b, a, -True)",
])
def test_range_loop_leaves_the_last_value_run_or_an_existing_value(iterable):
    # A loop that runs zero times keeps the -100 that i holds before it.
    source = LAST_VALUE.format(iterable=iterable)
    compiled = compile_function(source)
    for a, b in [(0, 0), (3, 10), (10, 3), (-2, 5), (5, 5)]:
        assert execute(compiled, a, b) == run_as_python(source, a, b), (a, b)


RUNTIME_STEP = """
def f(start: int, stop: int, step: int) -> int:
    i = -100
    for i in range(start, stop, step):
        pass
    return i
"""


@pytest.mark.parametrize("start, stop, step", [
    (0, 10, 3), (0, 10, -3), (10, 0, -3), (10, 0, 3), (0, 9, 3), (5, 5, 1), (-7, 7, 7),
])
def test_runtime_step_loop_runs_as_python_does(start, stop, step):
    compiled = compile_function(RUNTIME_STEP)
    assert execute(compiled, start, stop, step) == run_as_python(RUNTIME_STEP, start, stop, step)


def test_runtime_zero_step_stops_at_the_trap():
    compiled = compile_function(RUNTIME_STEP)
    with pytest.raises(Trapped, match=r"^range\(\) step cannot be zero$"):
        execute(compiled, 0, 10, 0)


@pytest.mark.parametrize("source", [
    """
    def f(first: list[int], xs: list[int]) -> tuple[int, int]:
        for i, x in enumerate(first):
            pass
        for i, x in enumerate(xs):
            pass
        return i, x
    """,
    """
    def f(first: list[int], xs: list[int]) -> int:
        for x in first:
            pass
        for x in xs:
            pass
        return x
    """,
    """
    def f(first: list[int], xs: list[int]) -> int:
        for i in range(5, 6):
            pass
        for i, x in enumerate(xs):
            break
        return i
    """,
    """
    def f(first: list[int], xs: list[int]) -> int:
        for x in first:
            pass
        for x in [1, 2, 3]:
            pass
        return x
    """,
])
def test_list_loops_leave_what_python_leaves(source):
    # `first` holds one element, so that the variables exist before the loop.
    compiled = compile_function(source)
    for xs in ([], [4], [4, 5, 6]):
        assert execute(compiled, [7], list(xs)) == run_as_python(source, [7], list(xs)), xs


def test_break_keeps_the_value_and_continue_advances():
    source = """
        def f(n: int) -> tuple[int, int]:
            for i in range(n):
                break
            for j in range(n):
                continue
            return i, j
    """
    compiled = compile_function(source)
    assert execute(compiled, 4) == run_as_python(source, 4) == (0, 3)


ASSIGNING_BODIES = {
    "constant step": """
        def f(n: int, s: int) -> tuple[int, int]:
            count = 0
            i = 7
            for i in range(n):
                count += 1
                i = 100
            return count, i
    """,
    "run-time step": """
        def f(n: int, s: int) -> tuple[int, int]:
            count = 0
            i = 7
            for i in range(0, n, s):
                count += 1
                i = -100
            return count, i
    """,
    "enumerate": """
        def f(n: int, s: int) -> tuple[int, int]:
            count = 0
            i = 7
            for i, x in enumerate([s] * n):
                count += x
                i = 100
            return count, i
    """,
}


@pytest.mark.parametrize("form", ASSIGNING_BODIES)
def test_assigning_the_loop_variable_does_not_change_the_walk(form):
    source = ASSIGNING_BODIES[form]
    compiled = compile_function(source)
    for n, s in [(0, 1), (3, 1), (7, 2), (5, -1)]:
        assert execute(compiled, n, s) == run_as_python(source, n, s), (n, s)


@pytest.mark.parametrize("start, stop, step", [
    (0, 10, 3), (10, 0, -3), (0, 10, -3), (-5, 6, 4), (6, -5, -4), (3, 3, 2), (0, 1, 100),
])
def test_runtime_step_loop_visits_what_python_visits(start, stop, step):
    source = """
        def f(start: int, stop: int, step: int) -> tuple[int, int]:
            total = 0
            count = 0
            for i in range(start, stop, step):
                total = total * 31 + i
                count += 1
            return total, count
    """
    compiled = compile_function(source)
    assert execute(compiled, start, stop, step) == run_as_python(source, start, stop, step)


# ---- The hidden counters, read in the emitted blocks --------------------------

def test_range_loop_moves_a_hidden_counter_into_the_variable():
    compiled = compile_function("""
        def f(n: int) -> int:
            for i in range(n):
                pass
            return i
    """)
    blocks = blocks_by_label(compiled)
    i = returned_temp(compiled)
    (top,) = blocks["while1_body"].instructions
    counter = top["src_temp"]
    assert top["op"] == "MOVE" and top["temp"] == i and counter != i
    assert blocks["while1"].instructions[0]["left_temp"] == counter
    advance = blocks["while1_continue"].instructions
    assert [x["op"] for x in advance] == ["ADD", "MOVE", "JUMP"]
    assert advance[0]["left_temp"] == counter and advance[1]["temp"] == counter
    assert compiled.temp_types[counter]["storage_class"] == "local"
    # The new variable also receives the start before the loop, as does the counter.
    assert moves_into(compiled, i) == ["entry", "while1_body"]


def test_an_existing_variable_is_written_only_when_an_iteration_begins():
    compiled = compile_function("""
        def f(n: int, xs: list[float]) -> int:
            for i in range(7, 8):
                pass
            for i in range(n):
                pass
            for i, x in enumerate(xs):
                pass
            return i
    """)
    i = returned_temp(compiled)
    assert moves_into(compiled, i) == ["entry", "while1_body", "while2_body", "while3_body"]


def test_enumerate_reads_through_a_hidden_counter_and_the_length_at_each_test():
    compiled = compile_function("""
        def f(xs: list[float]) -> int:
            for i, x in enumerate(xs):
                pass
            return i
    """)
    blocks = blocks_by_label(compiled)
    i = returned_temp(compiled)
    head = blocks["while1"].instructions
    assert [x["op"] for x in head] == ["LEN", "LT", "JUMP_IF_FALSE"]
    counter = head[1]["left_temp"]
    assert head[1]["right_temp"] == head[0]["temp"] and counter != i
    body = blocks["while1_body"].instructions
    assert [x["op"] for x in body] == ["MOVE", "LIST_GET_S", "MOVE"]
    assert (body[0]["src_temp"], body[0]["temp"]) == (counter, i)
    assert body[1]["index_temp"] == counter and body[1]["list_temp"] == head[0]["src_temp"]
    assert "LEN" not in compiled.ops()["entry"]


def test_list_loop_walks_a_snapshot_of_a_named_list():
    compiled = compile_function("""
        def f(xs: list[float]):
            for x in xs:
                pass
    """)
    ops = compiled.ops()
    assert ops["entry"] == ["MV_TMP", "LOAD_CONST", "LOAD_CONST", "MOVE"]
    assert ops["while1"] == ["LEN", "LT", "JUMP_IF_FALSE"]
    assert ops["while1_body"] == ["LIST_GET_S", "MOVE"]
    snapshot = compiled.only("MV_TMP")
    assert snapshot["src_temp"] == 0
    assert compiled.only("LEN")["src_temp"] == snapshot["temp"]
    assert compiled.temp_types[snapshot["temp"]]["storage_class"] == "ssa"


@pytest.mark.parametrize("iterable, snapshots", [
    ("range(n)", 1),
    ("range(n + 0)", 0),
    ("range(n, 10)", 0),
    ("range(0, 10, n)", 1),
    ("xs", 1),
    ("[n, n]", 0),
])
def test_only_a_stop_step_or_list_written_as_a_bare_name_is_snapshotted(iterable, snapshots):
    compiled = compile_function(f"""
        def f(n: int, xs: list[int]):
            for i in {iterable}:
                pass
    """)
    assert [i["op"] for i in compiled.instructions].count("MV_TMP") == snapshots


# ---- Block layout -------------------------------------------------------------

def test_runtime_step_loop_lays_out_trap_sign_count_and_counter_blocks():
    compiled = compile_function("""
        def f(n: int, s: int, c: bool):
            for i in range(0, n, s):
                if c:
                    pass
    """)
    assert compiled.ops() == {
        "entry": ["LOAD_CONST", "MV_TMP", "MV_TMP", "MOVE", "LOAD_CONST", "NE", "JUMP_IF_TRUE"],
        "while1_trap": ["TRAP"],
        "while1_aftertrap": ["LOAD_CONST", "LOAD_CONST", "GT", "JUMP_IF_FALSE"],
        "if1": ["MOVE", "JUMP"],
        "else1": ["MOVE", "JUMP"],
        "after_if1": ["MULT", "SUB", "MULT", "SUB", "ADD", "FLOOR_DIV", "GE", "JUMP_IF_FALSE"],
        "if2": ["MOVE", "JUMP"],
        "else2": ["MOVE", "JUMP"],
        "after_if2": ["MOVE", "MOVE"],
        "while1": ["LT", "JUMP_IF_FALSE"],
        "while1_body": ["MOVE", "JUMP_IF_FALSE"],
        "if3": [],
        "after_if3": [],
        "while1_continue": ["ADD", "MOVE", "ADD", "MOVE", "JUMP"],
        "after_while1": ["RETURN"],
    }
    trap = compiled.only("TRAP")
    strings = compiled.program.const_registry.string_constants
    assert strings[trap["error_msg_index"]] == "range() step cannot be zero"


def test_constant_step_sign_picks_the_comparison_and_constants_are_not_retyped():
    compiled = compile_function("""
        def f(n: int):
            for i in range(n, -1, -1):
                pass
    """)
    assert compiled.ops()["while1"] == ["GT", "JUMP_IF_FALSE"]
    loads = [i for i in compiled.instructions if i["op"] == "LOAD_CONST"]
    ints = compiled.program.const_registry.int_constants
    assert [ints[load["const_index"]] for load in loads] == [-1, -1]


def test_else_runs_when_the_loop_runs_out_and_break_skips_it():
    compiled = compile_function("""
        def f(xs: list[int], n: int):
            for i in range(n):
                for x in xs:
                    continue
                else:
                    break
                continue
            else:
                pass
    """)
    blocks = blocks_by_label(compiled)
    strings = compiled.program.const_registry.string_constants

    def jumps(label):
        return [(strings[i["target_label_index"]], i.get("jump_type"))
                for i in blocks[label].instructions if i["op"].startswith("JUMP")]

    assert [b.label for b in compiled.blocks] == [
        "entry", "while1", "while1_body", "while2", "while2_body", "while2_continue",
        "else2", "after_while2", "while1_continue", "else1", "after_while1",
    ]
    assert jumps("while1") == [("else1", None)]
    assert jumps("while2") == [("else2", None)]
    assert jumps("while2_body") == [("while2_continue", "continue")]
    # The inner loop's else body belongs to the outer loop's break.
    assert jumps("else2") == [("after_while1", "break")]
    assert jumps("after_while2") == [("while1_continue", "continue")]
    assert blocks["else1"].next_blocks == ["after_while1"]


# ---- Refusals -----------------------------------------------------------------

@pytest.mark.parametrize("loop, line, message", [
    ("for i in enumerate(xs, 1):", 2, "enumerate() requires exactly one list expression argument"),
    ("for i in enumerate(xs=xs):", 2, "enumerate() requires exactly one list expression argument"),
    ("for i in enumerate(xs):", 2, "enumerate() target must be a tuple of two variable names"),
    ("for i, (a, b) in enumerate(xs):", 2,
     "enumerate() target must be a tuple of two variable names"),
    ("for i, i in enumerate(xs):", 2,
     "enumerate() target must name two different variables, got 'i' twice"),
    ("for n, x in enumerate(xs):", 2, "Cannot shadow parameter 'n'"),
    ("for i, n in enumerate(xs):", 2, "Cannot shadow parameter 'n'"),
    ("for a, b in xs:", 2, "For loop target must be a simple variable name"),
    ("for xs in range(3):", 2, "Cannot shadow parameter 'xs'"),
    ("for i in range(step=2, start=1):", 2, "range() requires at least one argument (stop)"),
    ("for i in range(0,\n                  10,\n                  0):", 4,
     "range() step cannot be zero"),
    ("for i in range(0, 10, -0):", 2, "range() step cannot be zero"),
    ("for i in range(2.5):", 2, "range() stop must be Int"),
    ("for i in range(True):", 2, "range() stop must be Int"),
    ("for i in range(f, 3):", 2, "range() start must be Int"),
    ("for i in range(0, 10, f):", 2, "range() step must be Int"),
    ("for x in []:", 2,
     "For loops over empty list literals are not supported (cannot infer element type)"),
    ("for x in n:", 2, "For loops over lists require a list expression, got Int"),
    ("for x in [None]:", 2, "Cannot use list iteration with underspecified list type "
     "list[Object(QV!NoneType)]. Please add a type annotation."),
])
def test_refusals(loop, line, message):
    source = f"def g(n: int, f: float, xs: list[int], fs: list[float]):\n    {loop}\n        pass\n"
    with pytest.raises(ValueError) as caught:
        compile_function(source)
    assert first_line(caught.value) == f"In function 'g' (model.py), line {line}: {message}"


# A variable that holds another type than the loop gives: the loop's type is
# the expected one, the variable's the one found; the note says which values
# the loop gives, what the variable holds, and a name of the loop's own.
@pytest.mark.parametrize("before, loop, message, note", [
    ("i = 0.5", "for i in range(n):", "cannot assign Float to variable 'i' (expected Int)",
     "The loop gives 'i' the ints that 'range(n)' counts, but 'i' already holds a float, and a "
     "variable keeps one type. Give the loop a variable of its own, a name the function does "
     "not use: 'for k in range(n):', with 'k' in place of 'i' in the loop's body. 'i' then keeps "
     "its value after the loop, where plain Python leaves in it the last value the loop gave."),
    ("x = 1", "for x in fs:", "cannot assign Int to variable 'x' (expected Float)",
     "The loop gives 'x' the elements of 'fs', each a float, but 'x' already holds an int, and "
     "a variable keeps one type. Give the loop a variable of its own, a name the function does "
     "not use: 'for item in fs:', with 'item' in place of 'x' in the loop's body. 'x' then keeps "
     "its value after the loop, where plain Python leaves in it the last value the loop gave."),
    # The function uses 'k': the fresh name is the next free one.
    ("k = 0.5", "for k, x in enumerate(xs):", "cannot assign Float to variable 'k' (expected Int)",
     "The loop gives 'k' the ints that 'enumerate(xs)' counts, but 'k' already holds a float, "
     "and a variable keeps one type. Give the loop a variable of its own, a name the function "
     "does not use: 'for j, x in enumerate(xs):', with 'j' in place of 'k' in the loop's body. "
     "'k' then keeps its value after the loop, where plain Python leaves in it the last value "
     "the loop gave."),
    ("item = 0; y = a", "for k, y in enumerate(lists):",
     "cannot assign Object(QV!NDArray[float64, rank=1]) to variable 'y' (expected list[Int])",
     "The loop gives 'y' the elements of 'lists', each a list ('list[int]'), but 'y' already "
     "holds an array ('NDArray[np.float64]'), and a variable keeps one type. Give the loop a "
     "variable of its own, a name the function does not use: 'for k, element in "
     "enumerate(lists):', with 'element' in place of 'y' in the loop's body. 'y' then keeps its "
     "value after the loop, where plain Python leaves in it the last value the loop gave."),
    ("r = lists[0]", "for r in rows:",
     "cannot assign list[Int] to variable 'r' (expected const list[Int])",
     "The loop gives 'r' the elements of 'rows', each a const list ('list[int]'), but 'r' already "
     "holds a list ('list[int]'), and a variable keeps one type. Give the loop a variable of its "
     "own, a name the function does not use: 'for item in rows:', with 'item' in place of 'r' in "
     "the loop's body. 'r' then keeps its value after the loop, where plain Python leaves in it "
     "the last value the loop gave."),
])
def test_a_loop_variable_of_another_type_is_refused_with_the_loops_type_expected(
        before, loop, message, note):
    source = (f"import numpy as np\nfrom numpy.typing import NDArray\n"
              f"from tarnivex.modelling import ConstList\n\n"
              f"def g(n: int, xs: list[int], fs: list[float], lists: list[list[int]], "
              f"a: NDArray[np.float64], rows: ConstList[list[int]]):\n"
              f"    {before}\n    {loop}\n        pass\n")
    with pytest.raises(ValueError) as caught:
        compile_function(source)
    assert first_line(caught.value) == f"In function 'g' (model.py), line 3: Type mismatch: {message}"
    assert caught.value.__notes__[0] == note


RENAMED_LOOP = """
def f(n: int) -> float:
    i = 0.5
    total = i
    for i in range(n):
        total = total + i * 2.0
    return total
"""


def test_a_loop_variable_note_followed_to_the_letter_compiles_and_agrees():
    with pytest.raises(ValueError) as caught:
        compile_function(RENAMED_LOOP)
    header, fresh = re.search(r"'(for .*:)', with '(\w+)' in place of 'i' in the loop's body",
                              caught.value.__notes__[0]).groups()
    tree = ast.parse(RENAMED_LOOP)
    loop = tree.body[0].body[2]
    loop.target = ast.parse(header + " pass").body[0].target
    for node in ast.walk(ast.Module(body=loop.body, type_ignores=[])):
        if isinstance(node, ast.Name) and node.id == "i":
            node.id = fresh
    followed = ast.unparse(tree)
    compiled = compile_function(followed)
    for n in [0, 1, 4]:
        assert execute(compiled, n) == run_as_python(RENAMED_LOOP, n)


# ---- Recognition of the loop's form -------------------------------------------

def call(text):
    return ast.parse(text, mode="eval").body


@pytest.mark.parametrize("text, expected", [
    ("range(n)", (None, "n", None)),
    ("range(a, n)", ("a", "n", None)),
    ("range(a, n, s)", ("a", "n", "s")),
    ("range(step=s, stop=n, other=1)", (None, "n", "s")),
    ("range(**kw, stop=n)", (None, "n", None)),
])
def test_range_form_is_recognised_by_the_plain_name(text, expected):
    from tarnivex.interpreter.statements.for_loop import _is_range_call

    is_range, *nodes = _is_range_call(call(text))
    assert is_range
    assert tuple(None if n is None else ast.unparse(n) for n in nodes) == expected


@pytest.mark.parametrize("text", ["range()", "range(a, b, c, d)", "range(a, stop=b)",
                                  "builtins.range(3)", "xs"])
def test_other_iterables_are_not_the_range_form(text):
    from tarnivex.interpreter.statements.for_loop import _is_range_call

    assert _is_range_call(call(text)) == (False, None, None, None)


# ---- Element types and list-loop variables ------------------------------------

@pytest.mark.parametrize("list_type, element_type", [
    (const(T("Int", level=2)), const(T("Int", level=1))),
    (const(T("Int", level=1)), T("Int")),
    (const(T("Object", "Pt", level=1, none=True)),
     T("Object", "Pt", none=True)),
    ({**arr("float64", 2), "list_level": 1, "is_const": True}, const(arr("float64", 2))),
    ({**arr("int64"), "list_level": 1}, arr("int64")),
])
def test_element_type_of_the_walked_list(list_type, element_type):
    ctx = Program().context([("xs", list_type)])
    ctx.ensure_current_block()
    _, element = _compile_list_iterable(ast.parse("xs", mode="eval").body, ctx)
    assert element == element_type


@pytest.mark.parametrize("existing, element, agrees", [
    (T("Int"), T("Int"), True),
    (T("Object", "Pt"), T("Object", "Pt", none=True), False),
    (T("Int", level=1), const(T("Int", level=1)), False),
    (const(T("Int", level=1)), T("Int", level=1), False),
    (arr("float64"), arr("float64", 1), True),
    (arr("float64", 1), arr("float64", 2), False),
    (arr("float32"), arr("float64"), False),
])
def test_an_existing_list_loop_variable_must_have_the_element_type(existing, element, agrees):
    ctx = Program().context([("x", {**existing, "storage_class": "local"})])
    for_node = ast.parse("for x in xs:\n    pass\n").body[0]
    if agrees:
        assert _setup_list_loop_variable("x", element, for_node, ctx) == 0
        assert ctx.blocks == [] and list(ctx.current_scope.variables) == ["x"]
        return
    with pytest.raises(ValueError, match=re.escape(
            f"cannot assign {format_type_info(existing)} to variable 'x' "
            f"(expected {format_type_info(element)})")):
        _setup_list_loop_variable("x", element, for_node, ctx)


@pytest.mark.parametrize("setup", ["counting", "elements"])
def test_a_new_loop_variable_is_scoped_with_its_own_copy_of_its_type(setup):
    # The compile driver completes a temporary's record in place; the scope's
    # record must not change with it.
    from tarnivex.interpreter.statements.for_loop_helpers import _setup_loop_variable

    ctx = Program().context([("n", T("Int")), ("xs", T("Int", level=1))])
    ctx.ensure_current_block()
    for_node = ast.parse("for i in xs:\n    pass\n").body[0]
    if setup == "counting":
        temp = _setup_loop_variable("i", 0, for_node, ctx)
    else:
        temp = _setup_list_loop_variable("i", T("Int"), for_node, ctx)
    scoped_temp, scoped_type = ctx.current_scope.variables["i"]
    assert scoped_temp == temp
    assert scoped_type == ctx.temp_types[temp] == {**T("Int"), "storage_class": "local"}
    assert scoped_type is not ctx.temp_types[temp]

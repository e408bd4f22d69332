"""The expression dispatcher with its refusals and count check, and the two
leaves of every expression: names and literals."""

import pytest

from support.compiling import Program, compile_function, expression
from support.records import BOOL, FLOAT, INT, T
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions.names import compile_name
from tarnivex.modelling import reseed  # noqa: F401 (called by a compiled expression)

DICT = ("Dictionaries are not supported in Velquin. Use a dataclass with named fields instead "
        "(for a small fixed key set), or a list indexed by an enum or int.")
TUPLE = ("Tuples are not supported in Velquin. Use a dataclass with named fields, or separate "
         "variables. (Returning multiple values IS supported: 'return a, b' with "
         "'x, y = f(...)' at the call site.)")
SET = "Sets are not supported in Velquin. Use a list instead."
VOID_VALUE = ("Expression must return exactly 1 value(s), but got 0 value(s). This expression "
              "returns nothing (void). Cannot assign void result to a variable.")


@pytest.mark.parametrize("text, message", [
    ("{1: 2}", DICT),
    ("{k: 1 for k in ks}", DICT),
    ("(1, 2)", TUPLE),
    ("{1, 2}", SET),
    ("{k for k in ks}", SET),
    ("[k for k in ks]", "Unsupported expression type: ListComp"),
    ("lambda: 0", "Unsupported expression type: Lambda"),
    ("f'{1}'", "Unsupported expression type: JoinedStr"),
    ("(y := 1)", "Unsupported expression type: NamedExpr"),
])
def test_refused_expressions(text, message):
    with pytest.raises(ValueError) as caught:
        compile_function(f"def f():\n    {text}\n")
    assert str(caught.value).splitlines()[0] == f"In function 'f' (model.py), line 2: {message}"


@pytest.fixture
def program():
    return Program()


def test_literals(program):
    ctx = program.context()
    results = [compile_expression(expression(t), ctx) for t in
               ["True", "1", "2.5", "2", "2.0", "False", "None"]]
    assert results == [[0], [1], [2], [3], [4], [5], [6]]
    assert ctx.current_block.label == "entry"
    assert ctx.current_block.instructions == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 0},
        {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
        {"op": "LOAD_CONST", "const_index": 0, "temp": 2},
        {"op": "LOAD_CONST", "const_index": 1, "temp": 3},
        {"op": "LOAD_CONST", "const_index": 1, "temp": 4},
        {"op": "LOAD_CONST", "const_index": 2, "temp": 5},
        {"op": "LOAD_NONE_REF", "temp": 6},
    ]
    assert program.const_registry.int_constants == [1, 2, 0]
    assert program.const_registry.float_constants == [2.5, 2.0]
    assert [ctx.temp_types[t] for t in range(7)] == [
        BOOL, INT, FLOAT, INT, FLOAT, BOOL, T("Object", "QV!NoneType")]
    assert not any(ctx.temp_compile_info[t].prevent_retyping for t in range(7))


def test_empty_list_display(program):
    ctx = program.context()
    node = expression("[]")
    (temp,) = compile_expression(node, ctx, 1)
    assert ctx.current_block.instructions == [{"op": "LOAD_EMPTY_LIST", "temp": temp}]
    assert ctx.temp_types[temp] == {**T("Object", "QV!EmptyList"), "storage_class": "ssa"}
    info = ctx.temp_compile_info[temp]
    assert info.fresh_list_literal and info.origin_node is node


@pytest.mark.parametrize("text, type_name", [
    ("'abc'", "str"), ("...", "ellipsis"), ("b'x'", "bytes"), ("1j", "complex")])
def test_unsupported_constants(program, text, type_name):
    with pytest.raises(ValueError) as caught:
        compile_expression(expression(text), program.context())
    assert str(caught.value) == f"In function 'f': Unsupported constant type: {type_name}"


@pytest.mark.parametrize("expected, message", [
    (2, "Expression must return exactly 2 value(s), but got 1 value(s)."),
    (0, "Expression must return exactly 0 value(s), but got 1 value(s). "
        "Use tuple unpacking to capture all 1 return values."),
])
def test_value_count_check(program, expected, message):
    with pytest.raises(ValueError) as caught:
        compile_expression(expression("1"), program.context(), expected)
    assert str(caught.value) == f"In function 'f': {message}"


def model_function():
    """A function of this module, whose globals the built-ins are looked up in."""


@pytest.mark.parametrize("text, name, message", [
    # The expression entry, and the compilers it hands its location to, name
    # a function without a name "unknown": its own refusals and count check,
    # names, list displays and the built-in compilers that take a location.
    ("(1, 2)", "unknown", TUPLE),
    ("xs.append(1)", "unknown", VOID_VALUE),
    ("z", "unknown", "Variable 'z' is used before being defined. Variable must be defined "
                     "before use."),
    ("[1, xs]", "unknown", "List literal elements have incompatible types: cannot mix numeric "
                           "and list types: Int and list[Int]"),
    ("len(xs, xs)", "unknown", "Built-in 'len' expects 1 argument, got 2"),
    ("reseed(rng, xs.append(1))", "unknown", VOID_VALUE),
    ("max(n, xs)", "unknown", "max() arguments have incompatible types: cannot mix numeric and "
                              "list types: Int and list[Int]"),
    # Operators, casts and methods word theirs with the context's name as it
    # stands.
    ("n < xs", "", "Ordering requires both operands to be flat lists, got Int and list[Int]"),
    ("int(xs)", "", "int() can only convert scalar Int/Bool/Float types, got list[Int]"),
    ("xs.append(1, 2)", "", "list.append() takes exactly 1 argument, but 2 were given"),
])
def test_a_function_without_a_name(program, text, name, message):
    ctx = program.context(
        [("n", INT), ("xs", T("Int", level=1)), ("rng", T("Object", "QV!QVNativeGenerator"))])
    ctx.func_name, ctx.func_obj = "", model_function
    with pytest.raises(ValueError) as caught:
        compile_expression(expression(text), ctx, 1)
    assert str(caught.value) == f"In function '{name}': {message}"


def test_names_resolve_to_parameters_before_variables(program):
    ctx = program.context([("x", INT)])
    ctx.push_scope()
    for name in ["x", "y"]:
        temp = ctx.get_temp()
        ctx.temp_types[temp] = {**FLOAT, "storage_class": "local"}
        ctx.current_scope.define(name, temp, ctx.temp_types[temp])
    assert compile_expression(expression("x"), ctx, 1) == [0]
    assert compile_expression(expression("y"), ctx, 1) == [2]
    assert ctx.current_block.instructions == []


def test_use_before_definition(program):
    ctx = program.context([("x", INT)])
    with pytest.raises(ValueError) as caught:
        compile_expression(expression("z"), ctx)
    assert str(caught.value) == (
        "In function 'f': Variable 'z' is used before being defined. "
        "Variable must be defined before use."
    )


def test_compile_name_outside_a_context():
    lookup = {"v": (3, INT)}.get
    node = expression("v")
    assert compile_name(node, {"p": 0}, lookup, "g", [], None) == [3]
    assert compile_name(expression("p"), {"p": 0}, None, "g", [], None) == [0]
    with pytest.raises(ValueError, match="^In function 'g': Variable 'v' is used before"):
        compile_name(node, {}, None, "g", [], None)

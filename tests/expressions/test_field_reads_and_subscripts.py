"""Field reads (`p.x`, `c.value`) and subscript reads: list and array
elements, list copies, array shapes, the user `__getitem__` route, and the
built-in call emitter they share."""

import pytest

from support.compiling import Program, expression
from support.contexts import make_context, new_temp
from support.records import ARR, BOOL, FLOAT, INT, PT, PT_OPT, T, arr, ssa
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions.call_math_builtins import generate_call_bi_instruction
from tarnivex.interpreter.expressions.dunder_calls import user_dunder_class

CLASSES = """
import enum
from dataclasses import dataclass

class Color(enum.Enum):
    RED = 1

@dataclass
class Pos:
    x: float

@dataclass
class Pt:
    x: float
    pos: Pos
    shape: list[int]

@dataclass
class Box:
    items: list[int]

    def __getitem__(self, i: int) -> int:
        return self.items[i]
"""

COLOR = T("Enum", "Color")
LIST_FLOAT = T("Float", level=1)
GRID = T("Int", level=2, is_const=True)


@pytest.fixture(scope="module")
def registry():
    """A class registry holding the classes above, registered as the program
    driver registers the classes of a signature."""
    program = Program()
    program.compile(CLASSES + "def f(p: Pt, b: Box):\n    pass\n")
    return program.dataclass_registry


def compiled(text, params, registry=None):
    """Compiles one expression in a context with these parameters; returns
    the context, the result temporary and the records emitted."""
    ctx = make_context(params, dataclass_registry=registry)
    (temp,) = compile_expression(expression(text), ctx, 1)
    return ctx, temp, ctx.current_block.instructions if ctx.current_block else []


def refusal(text, params, registry=None):
    with pytest.raises(ValueError) as caught:
        compiled(text, params, registry)
    return str(caught.value).removeprefix("In function 'f': ")


def test_field_reads_load_the_fields_declared_type(registry):
    field_type = registry.get_field_type("Pos", "x")
    before = dict(field_type)
    ctx, temp, records = compiled("p.pos.x", [("p", PT)], registry)
    assert records == [
        {"op": "LOAD_FIELD", "obj_temp": 0, "field_index": 1, "temp": 1},
        {"op": "LOAD_FIELD", "obj_temp": 1, "field_index": 0, "temp": 2},
    ]
    assert ctx.temp_types[temp] == ssa(field_type)
    assert registry.get_field_type("Pos", "x") == before
    _, _, records = compiled("q.x", [("q", PT_OPT)], registry)
    assert [r["op"] for r in records] == ["LOAD_FIELD"]


def test_the_value_of_an_enum_value_is_a_built_in_call():
    ctx, temp, records = compiled("c.value", [("c", COLOR)])
    strings = ctx.const_registry.string_constants
    assert records == [{"op": "CALL_BI", "builtin_method_name_index": strings.index("QV!value"),
                        "arg_temps": [0], "result_temps": [temp]}]
    assert ctx.temp_types[temp] == ssa(INT)


@pytest.mark.parametrize("text, params, expected", [
    ("c.name", [("c", COLOR)], "Field access on Enum(Color), expected scalar Object"),
    ("xs.x", [("xs", T("Int", level=1))], "Field access on list[Int], expected scalar Object"),
    ("n.real", [("n", INT)], "Field access on Int, expected scalar Object"),
    ("a.shape", [("a", ARR)], "Bare `.shape` is not supported (Velquin has no tuple type). Use "
                              "indexed access `a.shape[k]` to read one dimension."),
    ("a.size", [("a", ARR)], "Unknown class 'QV!NDArray'"),
    ("p.y", [("p", PT)], "Field 'y' not found in class 'Pt'"),
])
def test_refused_field_reads(registry, text, params, expected):
    assert refusal(text, params, registry) == expected


@pytest.mark.parametrize("text, params, result", [
    ("xs[i]", [("xs", LIST_FLOAT), ("i", INT)], FLOAT),
    ("xs[-1]", [("xs", LIST_FLOAT)], FLOAT),
    ("grid[i]", [("grid", GRID), ("i", INT)], T("Int", level=1, is_const=True)),
    ("grid[i][i]", [("grid", GRID), ("i", INT)], INT),
    ("pts[i]", [("pts", T("Object", "Pt", none=True, level=1, is_const=True)), ("i", INT)],
     PT_OPT),
    ("m[i, i]", [("m", arr("int64", 2)), ("i", INT)], INT),
    ("m[i]", [("m", arr("bool_", 2, is_const=True)), ("i", INT)],
     arr("bool_", 1, is_const=True)),
    ("m[i]", [("m", arr("float32", 3)), ("i", INT)], arr("float32", 2)),
    ("m[i]", [("m", arr("float32", 1, is_const=True)), ("i", INT)], FLOAT),
])
def test_element_reads(text, params, result):
    ctx, temp, records = compiled(text, params)
    assert records[-1]["op"] in ("LIST_GET", "ARRAY_GET") and records[-1]["temp"] == temp
    assert ctx.temp_types[temp] == ssa(result)


def test_an_array_read_names_every_index():
    _, temp, records = compiled("m[i, j]", [("m", arr("int64", 2)), ("i", INT), ("j", INT)])
    assert records == [{"op": "ARRAY_GET", "array_temp": 0, "index_temps": [1, 2], "temp": temp}]


@pytest.mark.parametrize("text", ["xs[:]", "xs[::]"])
def test_a_full_slice_copies_the_list(text):
    ctx, temp, records = compiled(text, [("xs", T("Int", level=1, is_const=True))])
    assert records == [{"op": "LIST_COPY", "src_temp": 0, "temp": temp}]
    assert ctx.temp_types[temp] == ssa(T("Int", level=1))
    assert ctx.temp_compile_info[temp].fresh_list


def test_array_shapes():
    ctx, temp, records = compiled("a.shape[0]", [("a", ARR)])
    strings = ctx.const_registry.string_constants
    assert records == [
        {"op": "LOAD_CONST", "const_index": 0, "temp": 1},
        {"op": "CALL_BI", "builtin_method_name_index": strings.index("QV!numpy.shape_get"),
         "arg_temps": [0, 1], "result_temps": [temp]},
    ]
    assert ctx.temp_types[temp] == ssa(INT)


def test_a_shape_field_that_is_no_array_shape(registry):
    # The object left of `.shape` is compiled once, then read as a field.
    _, _, records = compiled("p.shape[0]", [("p", PT)], registry)
    assert [r["op"] for r in records] == ["LOAD_FIELD", "LOAD_CONST", "LIST_GET"]
    assert refusal("xs.shape[0]", [("xs", LIST_FLOAT)]) == (
        "Field access on list[Float], expected scalar Object")


PARTIAL = ("Only full copy slices are supported: use x[:] to copy a list. Partial slices "
           "(x[a:b], x[::step], etc.) are not supported.")


@pytest.mark.parametrize("text, expected", [
    ("xs[True]", "List index must be Int type, got Bool"),
    ("xs[1.0]", "List index must be Int type, got Float"),
    ("xs[1:]", PARTIAL),
    ("xs[:i]", PARTIAL),
    ("xs[::1]", PARTIAL),
    ("[][0]", "Cannot subscript non-list type Object(QV!EmptyList)"),
    ("[[]][0]", "Cannot use list subscript with underspecified list type "
                "list[Object(QV!EmptyList)]. Please add a type annotation."),
    ("i[0]", "Cannot subscript non-list type Int"),
    ("c[0]", "Cannot subscript non-list type Enum(Color)"),
    ("g[0]", "Cannot subscript non-list type Object(QV!Generator)"),
    ("m[0:1]", "NDArray slice indexing is not implemented yet."),
    ("m[i, i, i]", "Too many indices for ndarray rank 2: got 3"),
    ("m[i, True]", "NDArray index must be Int type, got Bool"),
    ("a.shape[0:1]", "a.shape[k] takes a single integer index; slices and tuples are not "
                     "supported."),
    ("a.shape[0, 1]", "a.shape[k] takes a single integer index; slices and tuples are not "
                      "supported."),
    ("a.shape[True]", "shape index must be Int type, got Bool"),
    ("p[0]", "'Pt' is not subscriptable (define __getitem__(self, i: int) -> T on the class to "
             "support x[i])"),
])
def test_refused_subscripts(registry, text, expected):
    params = [("xs", LIST_FLOAT), ("i", INT), ("c", COLOR), ("g", T("Object", "QV!Generator")),
              ("m", arr("float64", 2)), ("a", ARR), ("p", PT)]
    assert refusal(text, params, registry) == expected


def test_user_container_classes(registry):
    ctx = make_context(dataclass_registry=registry)
    box = T("Object", "Box")
    assert user_dunder_class(box, ctx, "__getitem__") == "Box"
    assert user_dunder_class({**box, "eo_can_be_none": True}, ctx, "__getitem__") == "Box"
    assert user_dunder_class(box, ctx, "__setitem__") is None
    assert user_dunder_class({**box, "list_level": 1}, ctx, "__getitem__") is None
    assert user_dunder_class(ARR, ctx, "__getitem__") is None
    assert user_dunder_class(BOOL, ctx, "__getitem__") is None


def test_the_built_in_call_emitter_shares_its_lists_and_pools_the_name():
    ctx = Program().context()
    arg_temps = [new_temp(ctx)]
    seen = []

    def apply_labels(record):
        seen.append((dict(record), len(ctx.temp_compile_info[arg_temps[0]].consumers)))

    results = [generate_call_bi_instruction("math.sqrt", [FLOAT], arg_temps, ctx.get_temp,
                                            ctx.temp_types, None, callback, ctx)
               for callback in (apply_labels, None)]
    first, second = ctx.current_block.instructions
    assert first["result_temps"] is results[0] and first["arg_temps"] is arg_temps
    assert first["builtin_method_name_index"] == second["builtin_method_name_index"]
    assert ctx.const_registry.string_constants == ["QV!math.sqrt"]
    assert seen == [(first, 0)]
    assert [ctx.temp_types[r[0]] for r in results] == [ssa(FLOAT), ssa(FLOAT)]

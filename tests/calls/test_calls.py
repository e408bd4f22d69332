"""Calls of user functions and dataclass constructors through the one call
entry: what the callee is, on-demand resolution, argument binding with
defaults and coercion, the emitted CALL and NEW, built-in routing, and the
dispatcher's refusals."""

import textwrap

import pytest

from support.builtin_calls import records
from support.compiling import Program, expression
from support.messages import first_line, message_of
from support.model_sources import KEYWORD_ONLY_FIELDS
from support.records import FLOAT, INT
from tarnivex.interpreter.expression_compiler import compile_expression

MODEL = """
import enum
import math
import types
from dataclasses import dataclass, field
from math import sqrt as root
import numpy as np
from tarnivex.modelling import implements, sync_worlds

class Color(enum.Enum):
    RED = 1
    GREEN = 2

@dataclass
class Point:
    x: float
    y: float = 0.0

@dataclass
class Empty:
    pass

@dataclass
class Paint:
    color: Color = Color.GREEN
    layers: list[int] = field(default_factory=list)

@dataclass
class Square:
    side: float

shapes = types.SimpleNamespace(Square=Square)
del Square

def g(a: int, b: float = 2.5, flag: bool = True) -> float:
    return b

def two(a: int) -> tuple[int, float]:
    return a, 1.0

def nothing(a: int):
    pass

def optional(p: Point | None = None) -> int:
    return 0

def helper_add(a: int, b: int) -> int:
    return a + b

helpers = types.SimpleNamespace(helper_add=helper_add)
"""


def compile_f(body, signature="x: int", returns="", model=MODEL, program=None):
    """Compiles `def f(<signature>)<returns>:` with `body` after the model."""
    source = (textwrap.dedent(model) + f"\ndef f({signature}){returns}:\n"
              + textwrap.indent(textwrap.dedent(body).strip() + "\n", "    "))
    program = program or Program()
    return program, program.compile(source, entry="f")


def index_of(program, name):
    return program.function_signatures.get_function_index(name)


def test_a_call_binds_by_position_keyword_and_default():
    program, compiled = compile_f("y: float = g(x, flag=False)")
    flag, default, call = records(compiled)[:3]
    # The keyword is compiled before the default of the parameter between.
    assert flag == {"op": "LOAD_CONST", "const_index": 0, "temp": flag["temp"]}
    assert default["op"] == "LOAD_CONST"
    assert program.const_registry.float_constants[default["const_index"]] == 2.5
    assert compiled.temp_types[default["temp"]] == {**FLOAT, "storage_class": "ssa"}
    assert call == {"op": "CALL", "func_index": index_of(program, "g"),
                    "arg_temps": [0, default["temp"], flag["temp"]],
                    "result_temps": call["result_temps"]}


def test_a_callee_is_registered_when_the_first_call_asks_for_it():
    program, _ = compile_f("y: float = g(x)")
    assert program.function_signatures.list_base_names() == ["f", "g"]
    assert program.function_signatures.has_function("g$Int$Float$Bool")


def test_arguments_are_coerced_to_the_declared_types():
    _, compiled = compile_f("y: float = g(x, x)")
    cast, call = compiled.only("CAST"), compiled.only("CALL")
    assert cast["src_temp"] == 0
    assert call["arg_temps"][:2] == [0, cast["temp"]]


def test_result_temporaries_get_their_own_copies_of_the_outputs():
    program, compiled = compile_f("""
        a, b = two(x)
        c, d = two(a)
        nothing(x)
    """)
    first, second, third = [r for r in records(compiled) if r["op"] == "CALL"]
    assert third["result_temps"] == []
    outputs = program.function_signatures.get_signature("two")["outputs"]
    assert outputs == [INT, FLOAT]
    for call in (first, second):
        types = [compiled.temp_types[t] for t in call["result_temps"]]
        assert types == [{**INT, "storage_class": "ssa"}, {**FLOAT, "storage_class": "ssa"}]
    assert set(first["result_temps"]).isdisjoint(second["result_temps"])


def test_a_function_calls_itself_by_its_own_index():
    program, compiled = compile_f("return f(x)", returns=" -> int")
    assert compiled.only("CALL")["func_index"] == index_of(program, "f")


def test_a_dotted_name_is_resolved_and_called_as_written():
    program, compiled = compile_f("y: int = helpers.helper_add(1, x)")
    assert compiled.only("CALL")["func_index"] == index_of(program, "helpers.helper_add")


def test_a_user_function_hides_a_builtin_of_its_name():
    model = MODEL + "\ndef sum(xs: list[int]) -> int:\n    return 0\n"
    program, compiled = compile_f("y: int = sum(xs)", "xs: list[int]", model=model)
    assert compiled.only("CALL")["func_index"] == index_of(program, "sum")


@pytest.mark.parametrize("call, fields", [
    ("Point(y=2.0, x=1.0)", [1.0, 2.0]),
    ("Point(1)", [1, 0.0]),
    ("Empty()", []),
])
def test_a_constructor_call_passes_one_value_per_field_in_field_order(call, fields):
    program, compiled = compile_f(f"p = {call}")
    new = compiled.only("NEW")
    loads = {r["temp"]: r for r in records(compiled) if r["op"] == "LOAD_CONST"}
    values = [loads[t]["const_index"] for t in new["arg_temps"]]
    pools = {int: program.const_registry.int_constants,
             float: program.const_registry.float_constants}
    kinds = [float] * len(fields)  # every field is a Float: an int literal is retyped
    assert [pools[k][v] for k, v in zip(kinds, values)] == [float(f) for f in fields]
    assert program.const_registry.string_constants[new["class_name_index"]] == call.split("(")[0]
    assert compiled.temp_types[new["temp"]]["instance_type"] == call.split("(")[0]


def test_none_empty_list_and_enum_defaults_take_the_declared_types_without_casts():
    program, compiled = compile_f("""
        n: int = optional()
        q = Paint()
    """)
    ops = [r["op"] for r in records(compiled)]
    assert ops[:6] == ["LOAD_NONE_REF", "CALL", "MOVE", "LOAD_CONST", "LOAD_EMPTY_LIST", "NEW"]
    none, _, _, color, empty, _ = records(compiled)[:6]
    assert compiled.temp_types[none["temp"]]["instance_type"] == "Point"
    assert compiled.temp_types[none["temp"]]["eo_can_be_none"] is True
    assert compiled.temp_types[empty["temp"]]["list_level"] == 1
    assert program.const_registry.int_constants[color["const_index"]] == 2
    assert compiled.temp_types[color["temp"]] == {
        "eo_runtime_type": "Enum", "instance_type": "Color", "list_level": 0,
        "eo_can_be_none": False, "compare": True, "storage_class": "ssa"}


def test_a_dataclass_known_only_through_resolution_is_constructed():
    program, compiled = compile_f("s = shapes.Square(2.0)")
    assert program.const_registry.string_constants[compiled.only("NEW")["class_name_index"]] \
        == "Square"


def test_print_compiles_nothing_not_even_its_arguments():
    program, compiled = compile_f("print(x, g(x))")
    assert records(compiled) == [{"op": "RETURN", "temps": []}]
    assert not program.function_signatures.has_function("g")


def test_sync_worlds_is_one_instruction_without_results():
    _, compiled = compile_f("sync_worlds()")
    assert records(compiled)[0] == {"op": "SYNC_WORLDS"}


@pytest.mark.parametrize("body, message", [
    ("sync_worlds(1)", "sync_worlds() takes no arguments"),
    ("sync_worlds(now=True)", "sync_worlds() takes no arguments"),
    ("ok: bool = implements(x, Point)",
     "implements(obj, Protocol) may only be used as the ENTIRE condition of an if/else statement "
     "(optionally negated with 'not') — it is a compile-time constant that selects which branch "
     "is compiled, not a runtime expression"),
    ("y: float = fs[0](x)",
     "Only simple function calls and method calls supported (e.g., int(x) or obj.method())"),
    ("y: float = nowhere(x)", "Unknown function 'nowhere'"),
    ("d = dict()", "Unknown function 'dict'"),
    ("y: float = np.sqrt(x)",
     "Cannot resolve 'np.sqrt'. Not found as:\n  - Function or dataclass constructor\n"
     "  - Method call (base 'np' not found as local variable or parameter)"),
    ("y: float = g()",
     "Missing required argument 'a'. Velquin requires all arguments to be provided explicitly "
     "for this call."),
    ("y: float = g(x, zeta=1, alpha=2)", "Unknown keyword arguments: alpha, zeta"),
    ("y: float = g(x, a=5)", "Unknown keyword arguments: a"),
    ("y: float = g(**opts)", "'Function 'g'' does not support **kwargs"),
    ("y: float = g(nothing(x))", "Argument must yield exactly one value, got 0"),
    ("y: float = g(two(x))", "Argument must yield exactly one value, got 2"),
    ("y: float = g(Point(1.0))",
     "Type mismatch for argument 'a': expected Int, got Object(Point)"),
    ("y: float = g(x, 1.0, True, 4)",
     "Function 'g' takes 3 positional argument(s), but 4 were given"),
    ("p = Point(1.0, 2.0, 3.0)",
     "Constructor 'Point' takes 2 positional argument(s), but 3 were given"),
    ("p = Point(y=1.0)",
     "Missing required argument 'x'. Velquin requires all arguments to be provided explicitly "
     "for this call."),
])
def test_refusals(body, message):
    with pytest.raises(ValueError) as caught:
        compile_f(body, "x: int, fs: list[int], opts: list[int]")
    assert message_of(caught.value) == message


GIVEN_TWICE_MODEL = """
from dataclasses import dataclass
from tarnivex.modelling import clone, separate_world_class

@dataclass
class Oven:
    x: float
    w: float = 1.0

    def heat(self, a: float, w: float) -> float:
        return a + w

@separate_world_class
@dataclass
class Tray:
    a: list[float]
    bins: list[float]

    def fill(self, k: float, w: float) -> float:
        return k + w

    def load(self, a: list[float], b: list[float]) -> float:
        return a[0] + b[0]

def warm(a: float, w: float) -> float:
    return a + w
"""


def _given_twice(name, position, keyword, first=None):
    first = first or position
    return (f"'{name}' is given twice: by position, as '{position}', and by name, as "
            f"'{keyword}'. Plain Python raises TypeError at this call (got multiple values for "
            f"argument '{name}'). Give '{name}' one value: leave out '{keyword}', or pass the "
            f"arguments from '{first}' on by name.")


@pytest.mark.parametrize("body, message, note", [
    ("o = Oven(1.0, 2.0, w=3.0)", "Unknown keyword arguments: w",
     _given_twice("w", "2.0", "w=3.0")),
    ("y = warm(1.0, x, w=3.0)", "Unknown keyword arguments: w", _given_twice("w", "x", "w=3.0")),
    ("y = oven.heat(1.0, 2.0, w=x)", "Unknown keyword arguments: w",
     _given_twice("w", "2.0", "w=x")),
    ("y = Oven.heat(oven, 1.0, 2.0, w=x)", "Unknown keyword arguments: w",
     _given_twice("w", "2.0", "w=x")),
    ("y = tray.fill(1.0, 2.0, w=x)", "Unknown keyword arguments: w",
     _given_twice("w", "2.0", "w=x")),
    # The world gate takes the clones apart; the note quotes them as written.
    ("t = Tray(clone([x]), clone([1.0]), bins=clone([0.5]))", "Unknown keyword arguments: bins",
     _given_twice("bins", "clone([1.0])", "bins=clone([0.5])")),
    # The position binds first and fails its type: the same call, the same
    # reason.
    ("t = Tray(clone([x]), 2.0, bins=clone([0.5]))",
     "Type mismatch for argument 'bins': expected list[Float], got Float",
     _given_twice("bins", "2.0", "bins=clone([0.5])")),
    # The world gate refuses the keyword's list first.
    ("t = Tray(clone([x]), [1.0], bins=[0.5])",
     "Argument 'bins' of world constructor 'Tray' is a MUTABLE list crossing a "
     "@separate_world_class boundary. Changes to it would not be reflected across the boundary "
     "(unlike CPython reference semantics), so only deeply-const lists, freshly cloned values "
     "(pass clone(...) of it) or a literal empty list [] may cross.",
     _given_twice("bins", "[1.0]", "bins=[0.5]")),
    ("y = tray.load(clone([x]), [1.0], b=[0.5])",
     "Argument 'b' of world method 'Tray.load' is a MUTABLE list crossing a "
     "@separate_world_class boundary. Changes to it would not be reflected across the boundary "
     "(unlike CPython reference semantics), so only deeply-const lists, freshly cloned values "
     "(pass clone(...) of it) or a literal empty list [] may cross.",
     _given_twice("b", "[1.0]", "b=[0.5]")),
    ("y = Tray.load(tray, clone([x]), [1.0], b=[0.5])",
     "Argument 'b' of world method 'Tray.load' is a MUTABLE list crossing a "
     "@separate_world_class boundary. Changes to it would not be reflected across the boundary "
     "(unlike CPython reference semantics), so only deeply-const lists, freshly cloned values "
     "(pass clone(...) of it) or a literal empty list [] may cross.",
     _given_twice("b", "[1.0]", "b=[0.5]")),
    ("o = Oven(1.0, 2.0, w=3.0, x=4.0)", "Unknown keyword arguments: w, x",
     "'w' is given twice: by position, as '2.0', and by name, as 'w=3.0'. 'x' is given twice: by "
     "position, as '1.0', and by name, as 'x=4.0'. Plain Python raises TypeError at this call "
     "(got multiple values for argument 'w'). Give each of them one value: leave out 'w=3.0' and "
     "'x=4.0', or pass the arguments from '1.0' on by name."),
    # Plain Python names the first keyword it cannot bind, in the order
    # written: one that no parameter takes, before the one given twice.
    ("o = Oven(1.0, zz=3.0, x=4.0)", "Unknown keyword arguments: x, zz",
     "'x' is given twice: by position, as '1.0', and by name, as 'x=4.0'. Plain Python raises "
     "TypeError at this call (got an unexpected keyword argument 'zz'). Give 'x' one value: "
     "leave out 'x=4.0', or pass the arguments from '1.0' on by name."),
    ("o = Oven(1.0, x=4.0, zz=3.0)", "Unknown keyword arguments: x, zz",
     _given_twice("x", "1.0", "x=4.0")),
])
def test_an_argument_given_by_position_and_by_name_says_so(body, message, note):
    with pytest.raises(ValueError) as caught:
        compile_f(body, "x: float, oven: Oven, tray: Tray", model=GIVEN_TWICE_MODEL)
    assert message_of(caught.value) == message
    assert caught.value.__notes__[0] == note


def _keyword_only_note(fields, owner):
    names = " and ".join(f"'{name}'" for name in fields)
    one = len(fields) == 1
    return (f"{names} {'is a' if one else 'are'} keyword-only field{'' if one else 's'} of "
            f"'{owner}', which no position binds: pass {'it' if one else 'them'} by name, as "
            f"'{fields[0]}=...'.")


@pytest.mark.parametrize("body, message, note", [
    # A position binds no keyword-only field, however it is declared: plain
    # Python raises TypeError at these calls.
    ("d = Dial(x, 2, 3)", "Constructor 'Dial' takes 2 positional argument(s), but 3 were given",
     _keyword_only_note(["a"], "Dial")),
    ("m = Marked(x, 2)", "Constructor 'Marked' takes 1 positional argument(s), but 2 were given",
     _keyword_only_note(["b", "c"], "Marked")),
    ("n = Extended(x, 2, 3)",
     "Constructor 'Extended' takes 2 positional argument(s), but 3 were given",
     _keyword_only_note(["a", "b"], "Extended")),
    # A keyword-only field's missing argument keeps the first line of any
    # missing argument; the note says how to pass it.
    ("m = Marked(x)", "Missing required argument 'b'. Velquin requires all arguments to be "
     "provided explicitly for this call.", _keyword_only_note(["b"], "Marked")),
    ("n = Named()", "Missing required argument 'a'. Velquin requires all arguments to be "
     "provided explicitly for this call.", _keyword_only_note(["a"], "Named")),
    ("m = Marked(b=2)", "Missing required argument 'a'. Velquin requires all arguments to be "
     "provided explicitly for this call.", None),
])
def test_keyword_only_fields_are_refused_by_position_and_missing(body, message, note):
    with pytest.raises(ValueError) as caught:
        compile_f(body, model=KEYWORD_ONLY_FIELDS)
    assert message_of(caught.value) == message
    notes = caught.value.__notes__
    assert note in notes if note else not any("keyword-only" in each for each in notes)


UNION_MODEL = MODEL + """
def area(shape: Point | Color, scale: float, unit: int | float) -> float:
    return scale

geometry = types.SimpleNamespace(area=area)
"""


@pytest.mark.parametrize("call, message", [
    ("area(p, 1.0, x)", "Unknown function 'area'"),
    ("geometry.area(p, 1.0, x)",
     "Cannot resolve 'geometry.area'. Not found as:\n  - Function or dataclass constructor\n"
     "  - Method call (base 'geometry' not found as local variable or parameter)"),
])
def test_a_function_with_a_union_parameter_is_unknown_with_a_note_saying_why(call, message):
    with pytest.raises(ValueError) as caught:
        compile_f(f"y: float = {call}", "x: int, p: Point", model=UNION_MODEL)
    assert message_of(caught.value) == message
    name = call.split("(")[0]
    assert caught.value.__notes__[0] == (
        f"'{name}' has union-typed parameters ('shape', 'unit'), and union-typed parameters make "
        f"overloads only for methods of a class, not for functions, so '{name}' cannot be called. "
        f"Write one function for each type of the union, or make '{name}' a method of a class.")


UNION_METHODS_MODEL = MODEL + """
@dataclass
class Box:
    side: float

    def area(self, scale: float, unit: int | float) -> float:
        return self.side * scale

    @staticmethod
    def fit(unit: int | float) -> float:
        return 1.0
"""

THROUGH_THE_CLASS = (
    "'Box.area' has a union-typed parameter ('unit'), and an overload of a method is chosen only "
    "where it is called on an object, so 'Box.area' cannot be called through its class. Call it "
    "on the object instead: use '{}' in place of '{}'.")
STATIC = (
    "'Box.fit' has a union-typed parameter ('unit'), and union-typed parameters make overloads "
    "only for methods called on an object, not for static or class methods, so 'Box.fit' cannot "
    "be called. Write one method for each type of the union, or make 'Box.fit' a method that "
    "takes its object first and call it on an object.")


@pytest.mark.parametrize("call, message, note", [
    ("Box.area(b, 2.0, x)", "Cannot resolve 'Box.area'",
     THROUGH_THE_CLASS.format("b.area(2.0, x)", "Box.area(b, 2.0, x)")),
    # Keywords go where an overload takes them: by position.
    ("Box.area(boxes[x], unit=x, scale=2.0)", "Cannot resolve 'Box.area'",
     THROUGH_THE_CLASS.format("boxes[x].area(2.0, x)", "Box.area(boxes[x], unit=x, scale=2.0)")),
    ("Box.fit(x)", "Cannot resolve 'Box.fit'", STATIC),
    ("b.fit(x)", "Cannot call 'Box.fit'", STATIC),
], ids=["through the class", "keywords", "static", "static on an object"])
def test_a_method_with_a_union_parameter_that_no_overload_is_chosen_for_gets_a_true_note(
        call, message, note):
    with pytest.raises(ValueError) as caught:
        compile_f(f"y: float = {call}", "x: int, b: Box, boxes: list[Box]",
                  model=UNION_METHODS_MODEL)
    assert message_of(caught.value).startswith(message)
    assert caught.value.__notes__[0] == note


def test_an_unknown_function_without_a_union_parameter_gets_no_note():
    with pytest.raises(ValueError) as caught:
        compile_f("y: float = nowhere(x)")
    assert [note for note in caught.value.__notes__ if not note.startswith("Velquin")] == []


LIBRARY_MODEL = MODEL + """
import copy
import dataclasses
import fractions
import json
import statistics
from statistics import fmean as average
from tarnivex.modelling import conforms

@dataclass
class Encoder(json.JSONEncoder):
    level: int
"""

MEAN = ("Write the mean with built-ins instead: use 'sum(xs) / len(xs)' in place of "
        "'average(xs)'.\nWhere there are no values, it raises ZeroDivisionError where "
        "statistics.fmean raises StatisticsError. It can differ from statistics.fmean in the last "
        "digit, as statistics.fmean adds the values exactly; where the sum overflows, the division "
        "gives inf or -inf where statistics.fmean raises OverflowError, and of inf and -inf "
        "together, nan where it raises ValueError.")
EXACT_MEAN = ("Write the mean with built-ins instead: use 'sum(xs) / len(xs)' in place of "
              "'statistics.mean(xs)'.\nWhere there are no values, it raises ZeroDivisionError "
              "where statistics.mean raises StatisticsError. It can differ from statistics.mean "
              "in the last digit: statistics.mean rounds the exact mean, the division rounds the "
              "sum and then the quotient; where the sum overflows, the division gives inf or -inf "
              "where statistics.mean gives the mean; and of ints, statistics.mean gives an int "
              "where the mean is whole, the division a float.")
CLONE = ("Copy the object with the built-in clone instead: clone(x) (from tarnivex.modelling "
         "import clone).")
REPLACE = ("Construct the object anew with the changed field, or copy it with the built-in clone "
           "and set the field: q = clone(p), then q.x = ... (from tarnivex.modelling import "
           "clone).")


@pytest.mark.parametrize("call, callee, origin, note", [
    ("statistics.mean(xs)", "function 'mean'", "host's standard library module 'statistics'",
     EXACT_MEAN),
    ("average(xs)", "function 'fmean'", "host's standard library module 'statistics'", MEAN),
    ("copy.deepcopy(p)", "function 'deepcopy'", "host's standard library module 'copy'", CLONE),
    ("dataclasses.replace(p, x=1.0)", "function 'replace'",
     "host's standard library module 'dataclasses'", REPLACE),
    # A class method through the library's class, and a method that a class
    # of the model has from a library class, called on its object.
    ("fractions.Fraction.from_float(x)", "method 'Fraction.from_float'",
     "host's standard library module 'fractions'", None),
    ("e.encode(x)", "method 'JSONEncoder.encode'", "host's standard library module 'json.encoder'",
     None),
    ("np.isscalar(x)", "function 'isscalar'", "installed package module 'numpy'", None),
    ("conforms(Point, Empty)", "function 'conforms'",
     "Velquin package module 'tarnivex.modelling.conformance'", None),
], ids=["statistics.mean", "alias", "copy.deepcopy", "dataclasses.replace", "class method",
        "inherited method", "installed package", "modelling package"])
def test_a_call_that_reaches_a_library_function_is_refused_at_the_call(call, callee, origin,
                                                                       note):
    # Compiled from the library's source, the callee would be refused in the
    # library's file for what it is written with.
    with pytest.raises(ValueError) as caught:
        compile_f(f"y = {call}", "x: float, xs: list[float], p: Point, e: Encoder",
                  model=LIBRARY_MODEL)
    name = call.split("(")[0].replace("e.", "Encoder.")
    assert first_line(caught.value) == (
        f"In function 'f' (model.py), line 2: '{name}' is the {callee} of the {origin}, which is "
        "no Velquin built-in; Velquin compiles only the model's own modules.")
    assert caught.value.__notes__[:-1] == ([note] if note else [])


def test_a_module_rebinding_of_a_builtin_name_hides_it():
    with pytest.raises(ValueError) as caught:
        compile_f("return int(x)", "x: float", " -> float", model="int = 5\n")
    assert message_of(caught.value) == "Unknown function 'int'"


def test_surplus_positional_arguments_are_refused_before_any_is_compiled():
    program, _ = compile_f("y: float = g(x)")
    ctx = program.context([("x", INT)])
    with pytest.raises(ValueError, match="takes 3 positional argument"):
        compile_expression(expression("g(x, 2.0, True, two(x))"), ctx)
    assert ctx.current_block.instructions == []


@pytest.mark.parametrize("body, op", [
    ("y: float = math.sqrt(x)", "CALL_BI"),
    ("y: float = root(x)", "CALL_BI"),
    ("c = Color(1)", "CAST"),
])
def test_builtins_and_enum_constructors_reach_their_compilers(body, op):
    _, compiled = compile_f(body)
    assert op in [record["op"] for record in records(compiled)]


def test_the_binder_keeps_the_default_it_is_given_and_names_a_result_that_is_no_list():
    from tarnivex.interpreter.argument_binder import ParamSpec, bind_arguments
    from tarnivex.interpreter.default_validator import DefaultValue

    default = DefaultValue(True, 2)
    spec = ParamSpec("n", INT, default)
    assert spec.default_value is default
    with pytest.raises(TypeError):
        ParamSpec("n", INT, 2)
    ctx = Program().context()
    ctx.ensure_current_block()
    for result, shown in [((0,), "non-list"), ([], "0"), ([0, 0], "2")]:
        with pytest.raises(ValueError) as caught:
            bind_arguments([spec], [expression("1")], {}, lambda node: result, ctx, "f", [], None)
        assert str(caught.value) == f"Argument must yield exactly one value, got {shown}"


class Forwarding:
    """A class registry of the caller's own: an object that answers with a real registry's
    members, as the compiler reads them."""

    def __init__(self, inner):
        self._inner = inner

    def __getattr__(self, name):
        return getattr(self._inner, name)


def test_a_constructor_binds_its_keyword_only_fields_with_a_registry_of_the_callers_own(models):
    from tarnivex.interpreter.ast_extraction import extract_function_source_and_ast
    from tarnivex.interpreter.dataclass_registry import DataclassRegistry
    from tarnivex.interpreter.instruction_generator import _generate_instructions
    from tarnivex.interpreter.signature_extraction import _extract_signature_and_parameter_names

    module = models.module(KEYWORD_ONLY_FIELDS + "\n\ndef f(x: int) -> Dial:\n"
                                                 "    return Dial(x, 2)\n")
    inner = DataclassRegistry()
    inner.add_dataclasses([module.Dial])
    registry = Forwarding(inner)
    func_ast, source_lines, filename = extract_function_source_and_ast(module.f)
    signature, names = _extract_signature_and_parameter_names(module.f, registry, func_ast)
    program = Program()
    blocks, _ = _generate_instructions(func_ast, signature, registry, "f", program.const_registry,
                                       source_lines, filename, module.f,
                                       program.function_signatures, lambda name: False, names,
                                       None)
    [new] = [each for block in blocks["blocks"] for each in block.instructions
             if each["op"] == "NEW"]
    # `b` is the first positional parameter, `a` binds by name only: NEW takes field order.
    assert new["arg_temps"][0] != 0 and new["arg_temps"][1] == 0

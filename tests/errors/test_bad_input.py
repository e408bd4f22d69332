"""Bad input around the compiler: what is handed to the program driver is not
a function with source, names a class that is not a dataclass, or carries an
annotation that cannot be evaluated or a class that cannot be registered.
Each gets a clear error of the documented kinds, and nothing is left
half-registered: the same program compiles its next functions and finishes.
A syntax tree that the parser cannot make, handed to a compiler directly, is
refused with an error too."""

import ast
import functools
import textwrap

import pytest

from support.compiling import model_module
from support.contexts import make_context
from tarnivex.interpreter.expressions.comparisons import compile_compare
from tarnivex.program import Program

MODEL = textwrap.dedent('''
    import math
    from dataclasses import dataclass


    class NotADataclass:
        x: int


    @dataclass
    class Inner:
        text: str


    @dataclass
    class Outer:
        inner: Inner
        n: int = 0


    def good(x: int) -> int:
        return x + 1


    def takes_plain_class(a: NotADataclass) -> int:
        return 1


    def unresolvable(a: "Undefined") -> int:
        return 1


    def failing(a: 1 / 0) -> int:
        return 1


    def takes_outer(o: Outer) -> int:
        return o.n


    def builds_outer() -> int:
        o = Outer(Inner("x"))
        return o.n


    @dataclass
    class Meter:
        reading: int = 1.5


    @dataclass
    class Gauge:
        level: math.nope


    @dataclass
    class Pump:
        rate: float

        def boost(self, by: "Undefined") -> float:
            return self.rate


    def reads_meter(m: Meter) -> int:
        return m.reading


    def reads_gauge(g: Gauge) -> int:
        return 1


    def boosts(p: Pump) -> float:
        return p.boost(1.0)
''').lstrip()

_from_string = {}
exec("lambda_from_string = lambda x: x", _from_string)


@pytest.fixture
def model():
    with model_module(MODEL) as module:
        yield module


def assert_program_goes_on(program, module):
    assert program.compile([module.good]) == ["good$Int"]
    program.finish()


@pytest.mark.parametrize("root, kind, message", [
    (len, TypeError, "Cannot compile <built-in function len>: Velquin compiles functions "
                     "defined with 'def' in a source file."),
    ("".join, TypeError, "Cannot compile <built-in method join of str object"),
    (functools.partial(max, 1), TypeError, "Cannot compile functools.partial(<built-in"),
    (int, TypeError, "Cannot compile <class 'int'>"),
    (_from_string["lambda_from_string"], ValueError,
     "Cannot extract source code for function '<lambda>'. Function appears to be dynamically "
     "created (filename: <string>)."),
])
def test_a_root_without_source_is_refused_clearly(model, root, kind, message):
    program = Program()
    with pytest.raises(kind) as caught:
        program.compile([root])
    assert str(caught.value).startswith(message)
    assert_program_goes_on(program, model)


@pytest.mark.parametrize("name, message", [
    ("takes_plain_class",
     "Function 'takes_plain_class' parameter 'a' uses type 'NotADataclass' which is not a "
     "dataclass or supported primitive type."),
    ("unresolvable",
     "Cannot resolve type hints for function 'unresolvable': name 'Undefined' is not defined"),
    ("failing", "Cannot resolve type hints for function 'failing': division by zero"),
])
def test_a_signature_that_cannot_be_read_is_refused_at_the_definition(model, name, message):
    program = Program()
    for _ in range(2):
        with pytest.raises(ValueError) as caught:
            program.compile([getattr(model, name)])
        assert str(caught.value).startswith(message)
        assert caught.value.__notes__[0].startswith(f"In function '{name}' (model.py), line 1:")
    assert_program_goes_on(program, model)


@pytest.mark.parametrize("name", ["takes_outer", "builds_outer"])
def test_a_class_that_cannot_be_registered_leaves_nothing_behind(model, name):
    program = Program()
    # The second attempt fails as the first did: nothing of the failed
    # registration makes it look registered.
    for _ in range(2):
        with pytest.raises(ValueError, match=r"Unsupported parameter type: <class 'str'>"):
            program.compile([getattr(model, name)])
    assert program._dataclass_registry._classes == []
    if name == "takes_outer":
        assert_program_goes_on(program, model)


@pytest.mark.parametrize("name, kind, message, note", [
    ("reads_meter", ValueError, "Meter.reading: Int type requires int or bool literal, got 1.5",
     "In dataclass 'Meter' (model.py), line 47: error raised while registering field "
     "'reading'\n  Line 47:     reading: int = 1.5"),
    ("reads_gauge", TypeError, "Unable to evaluate the field annotations of Gauge: "
                               "AttributeError: module 'math' has no attribute 'nope'",
     "In dataclass 'Gauge' (model.py), line 50: error raised while registering this class"),
])
def test_an_error_of_a_class_names_the_class_or_field_definition(model, name, kind, message, note):
    program = Program()
    with pytest.raises(kind) as caught:
        program.compile([getattr(model, name)])
    assert str(caught.value) == message
    assert note in caught.value.__notes__
    assert_program_goes_on(program, model)


def test_a_method_annotation_that_cannot_be_evaluated_is_a_located_value_error(model):
    with pytest.raises(ValueError) as caught:
        Program().compile([model.boosts])
    assert str(caught.value) == (
        "Cannot resolve type hints for function 'boost': name 'Undefined' is not defined")
    assert caught.value.__notes__[0].startswith("In function 'Pump.boost' (model.py), line 1:")


@pytest.mark.parametrize("ops, comparators", [(3, 1), (1, 3), (2, 3), (0, 0), (0, 1)])
def test_a_comparison_whose_operators_and_operands_do_not_pair_up_is_refused(ops, comparators):
    # The refusal comes before any operand is read: the chain's note, which
    # reads them in pairs, is left out.
    node = ast.parse("a < b < c < d", mode="eval").body
    node.ops, node.comparators = node.ops[:ops], node.comparators[:comparators]
    with pytest.raises(ValueError) as caught:
        compile_compare(node, lambda operand: pytest.fail("an operand was compiled"),
                        make_context())
    assert str(caught.value) == "In function 'f': Only single comparison supported"
    assert getattr(caught.value, "__notes__", []) == []

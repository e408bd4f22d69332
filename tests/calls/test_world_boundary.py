"""World boundaries: which arguments may cross into a separate world, the
fusion of top-level `clone(x)` arguments, and the results an asynchronous
call may return."""

import textwrap
from dataclasses import dataclass

import pytest

from support.compiling import expression, model_module
from support.contexts import make_context
from support.records import ARR, GEN, INT, T
from support.registries import registered
from tarnivex.interpreter.argument_binder import ParamSpec
from tarnivex.interpreter.default_validator import DefaultValue
from tarnivex.interpreter.expressions.world_boundary import (
    _is_clone_call,
    check_world_boundary_args,
    check_world_return_types,
    fuse_world_clone_args,
)
from tarnivex.interpreter.function_registry import FunctionRegistry

MODEL = textwrap.dedent("""
    import tarnivex.modelling as m
    from tarnivex.modelling import clone
    from tarnivex.modelling import clone as copy_of
    from dataclasses import dataclass
    from typing import Final
    from tarnivex.modelling import const_dataclass

    @const_dataclass
    class Frozen:
        n: int

    @dataclass
    class Bundle:
        n: Final[int]

    @dataclass
    class Holder:
        b: Bundle

    @dataclass
    class Mutable:
        n: int

    @dataclass
    class Fussy:
        n: int

        def __eq__(self, other: "Fussy") -> bool:
            return self.n == other.n

    @dataclass
    class Keeper:
        f: Fussy

    @dataclass(order=True)
    class Ranked:
        n: int

    class Picky(Ranked):
        def __lt__(self, other: "Picky") -> bool:
            return self.n > other.n

    LIMIT = 3

    class Settings:
        @property
        def label(self) -> str:
            return "".join(["lim", "it"])

    settings = Settings()

    def make(n: int) -> int:
        return n

    def f():
        pass
""")


@pytest.fixture(scope="module")
def module():
    with model_module(MODEL) as loaded:
        yield loaded


@pytest.fixture
def ctx(module):
    registry = registered(module.Frozen, module.Bundle, module.Holder, module.Mutable,
                          module.Keeper, module.Ranked, module.Picky)
    variables = [("x", INT), ("y", INT), ("s", T("Object", "Mutable")),
                 ("t", T("Object", "Mutable")), ("f", T("Object", "Fussy")),
                 ("g", T("Object", "Fussy")), ("k", T("Object", "Keeper")),
                 ("ks", T("Object", "Keeper", level=1)), ("r", T("Object", "Ranked")),
                 ("p", T("Object", "Picky"))]
    return make_context(variables, func_obj=module.f, dataclass_registry=registry)


@pytest.mark.parametrize("call, fused", [
    ("clone(s)", True),
    ("m.clone(s)", True),
    ("copy_of(s)", True),
    ("clone(s, deep=True)", False),
    ("clone()", False),
    ("clone(a, b)", False),
    ("make(s)", False),
    ("m.modelling.clone(s)", False),
])
def test_clone_calls_are_recognised_by_identity(ctx, call, fused):
    assert _is_clone_call(expression(call), ctx) is fused


def spec(name, type_info):
    return ParamSpec(name, type_info, DefaultValue(False))


def test_fusion_replaces_top_level_clones_in_place(ctx):
    params = [spec("a", INT), spec("b", INT)]
    positional = [expression("clone(s)"), expression("x + clone(y)"), expression("clone(z)")]
    keywords = {"c": expression("clone(t)")}
    cloned, node_by_param = fuse_world_clone_args(params, positional, keywords, ctx)
    assert cloned == {"a", "c"}
    assert [type(n).__name__ for n in positional] == ["Name", "BinOp", "Call"]
    assert positional[0].id == "s" and keywords["c"].id == "t"
    assert set(node_by_param) == {"a", "b", "c"} and node_by_param["a"] is positional[0]


@pytest.mark.parametrize("later, fused", [
    ("x", True),
    ("2.5", True),
    ("-x * (y + 1) if x < y else s.n", True),
    ("clone(t)", True),
    ("make(x)", False),
    ("s.pop_last()", False),
    ("x + make(1)", False),
    ("clone(make(x))", False),
    ("xs[0]", False),
    ("x == LIMIT or -x < y", True),
    ("x == settings.label", True),
    ("s == t", True),
    ("f is not g", True),
    ("f == g", False),
    ("k.f != g", False),
    ("x < 2 and k != k", False),
    ("not (f == g)", False),
    ("x in [1, y] and k in ks", False),
    ("x == unknown", False),
    ("r < r", True),
    ("p < p", False),
])
def test_a_clone_is_fused_only_when_no_later_argument_may_have_an_effect(ctx, later, fused):
    # The host copies when it evaluates `clone(s)`: a later argument that may
    # change `s` keeps the clone where it stands, still gated as a clone. A
    # comparison may call a user `__eq__`, directly or through the generated
    # equality of a class that holds one, or a user ordering method.
    params = [spec("a", T("Object", "Mutable")), spec("b", INT), spec("c", INT)]
    for positional, keywords in [([expression("clone(s)"), expression(later)], {}),
                                 ([expression("clone(s)")], {"c": expression(later)})]:
        cloned, node_by_param = fuse_world_clone_args(params, positional, keywords, ctx)
        assert type(positional[0]).__name__ == ("Name" if fused else "Call")
        assert "a" in cloned and node_by_param["a"].id == "s"


@pytest.mark.parametrize("type_info, argument, later, fused", [
    (ARR, "clone(a)", "x", False),
    (INT, "clone(x)", "make(x)", True),
    (T("Object", "Mutable"), "clone(None)", "make(x)", True),
    (T("Int", level=1), "clone([])", "make(x)", True),
])
def test_what_a_clone_copies_decides_where_it_copies(ctx, type_info, argument, later, fused):
    # The boundary shares an array, so its clone copies in place; a number
    # never changes, and None and [] hold nothing to copy.
    positional = [expression(argument), expression(later)]
    cloned, _ = fuse_world_clone_args([spec("p", type_info), spec("q", INT)], positional, {},
                                      ctx)
    assert (type(positional[0]).__name__ != "Call") is fused and cloned == {"p"}


ARGUMENT = "Argument 'p' of world method 'W.run'"

CASES = [
    # (parameter type, argument, written as clone(...), refusal or None)
    (INT, "x", False, None),
    (T("Enum", "Color"), "c", False, None),
    (ARR, "a", False, None),
    (T("Object", "Mutable"), "None", False, None),
    (GEN, "rng", True, None),
    (GEN, "rng", False,
     " is a Generator crossing a @separate_world_class boundary. A Generator copied across the "
     "boundary diverges from CPython reference semantics — pass clone(rng) for an independent "
     "copy, or pass an int seed and build the generator inside the world."),
    (T("Object", "Frozen"), "c", False, None),
    (T("Object", "Frozen"), "c", True, None),
    (T("Object", "Bundle"), "b", False, None),
    (T("Object", "Bundle"), "b", True,
     " is clone() of a BUNDLE ('Bundle'). Bundles cross a @separate_world_class boundary as-is "
     "(immutable shell copies, ndarray backings are SHARED); the fused boundary copy of a "
     "clone() would share the arrays while CPython's clone deep-copies them. Pass the bundle "
     "directly, or clone it into a local first."),
    (T("Object", "Holder"), "h", True,
     " is clone() of an object ('Holder') whose graph contains a BUNDLE. The boundary copy "
     "would SHARE the bundle's arrays while CPython's clone deep-copies them. Pass bundles as "
     "separate direct arguments."),
    (T("Object", "Mutable"), "s", True, None),
    (T("Object", "Mutable"), "s", False,
     " is a MUTABLE object ('Mutable') crossing a @separate_world_class boundary. Changes to it "
     "would not be reflected across the boundary (unlike CPython reference semantics), so only "
     "deeply-const objects, bundles (all-Final dataclasses of primitives/ndarrays) or freshly "
     "cloned values may cross: pass clone(...) of it."),
    (T("Object", ""), "o", False,
     " has type Object(), which cannot cross a @separate_world_class boundary. Only primitives, "
     "ndarrays, deeply-const values and clone(...) arguments may cross."),
    (T("Int", level=1, is_const=True), "[1, 2]", False, None),
    (T("Object", "Frozen", level=1, is_const=True), "cs", False, None),
    (T("Object", "QV!Generator", level=1, is_const=True), "gs", False,
     " is a const list of Generators; Generators cannot cross a @separate_world_class boundary."),
    (T("Object", "Mutable", level=1, is_const=True), "ms", False,
     " is a const list of MUTABLE-class elements ('Mutable') — structurally const but not "
     "deeply const, so it cannot cross a @separate_world_class boundary. Make the element class "
     "const, or use a mutable list parameter and pass clone(...)."),
    (T("Object", "Holder", level=1), "hs", True,
     " is clone() of a list whose element graph contains a BUNDLE ('Holder'). The boundary copy "
     "would SHARE the bundles' arrays while CPython's clone deep-copies them. Pass bundles as "
     "separate direct arguments."),
    (T("Int", level=1), "xs", True, None),
    (T("Int", level=1), "[]", False, None),
    (T("Int", level=1), "[1, 2]", False,
     " is a MUTABLE list crossing a @separate_world_class boundary. Changes to it would not be "
     "reflected across the boundary (unlike CPython reference semantics), so only deeply-const "
     "lists, freshly cloned values (pass clone(...) of it) or a literal empty list [] may cross."),
]


@pytest.mark.parametrize("type_info, argument, cloned, refusal", CASES)
def test_what_may_cross(ctx, type_info, argument, cloned, refusal):
    node = expression(argument)
    check = lambda: check_world_boundary_args(  # noqa: E731
        [spec("p", type_info)], {"p"} if cloned else set(), {"p": node}, ctx, None,
        "world method 'W.run'")
    if refusal is None:
        check()
        return
    with pytest.raises(ValueError) as caught:
        check()
    assert str(caught.value).split(": ", 1)[1].split("\n  Line ")[0] == ARGUMENT + refusal


def test_an_omitted_argument_is_not_gated(ctx):
    check_world_boundary_args([spec("p", T("Object", "Mutable"))], set(), {}, ctx, None, "w")


@pytest.mark.parametrize("outputs, refused", [
    ([], None),
    ([INT, T("Enum", "Color"), ARR], None),
    ([INT, T("Int", level=1)], "list[Int]"),
    ([T("Object", "Mutable")], "Object(Mutable)"),
])
def test_what_an_asynchronous_call_may_return(outputs, refused):
    functions = FunctionRegistry()
    functions.add_function("W.run", None, None, [], None, {"inputs": [], "outputs": outputs}, [])
    ctx = make_context(function_signatures=functions)
    if refused is None:
        check_world_return_types("W.run", ctx, None)
        check_world_return_types("W.unknown", ctx, None)
        return
    with pytest.raises(ValueError) as caught:
        check_world_return_types("W.run", ctx, None)
    assert str(caught.value) == (
        "In function 'f': A @separate_world_class method called asynchronously ('W.run') can "
        "only return primitives (int/float/bool/enum) or ndarrays; it returns "
        f"{refused}. Results flush at sync_worlds() — return bulk data through a (shared) "
        "ndarray.")

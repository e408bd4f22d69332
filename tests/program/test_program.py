"""The program driver: roots compiled with their classes, union variants and
templates, the callbacks that register functions in the middle of a
compilation, the refusal of a second function under a taken name, the
functions a file defines, the refusal of decorator wrappers and objects, async
definitions and closures at their definition and of a class method's class
parameter where it is read, and the valid look-alikes of those refusals, the
documentation note of a failed compilation, the data model and the constant
pools."""

import collections
import importlib
import inspect
import sys
import textwrap
import typing

import pytest

from support.compiling import DOCS_NOTE
from tarnivex import program as program_module
from tarnivex.program import Program


@pytest.fixture
def load_model(tmp_path, monkeypatch):
    """Writes model files into a folder on the module search path and imports
    them, as a user's modules are imported."""
    monkeypatch.syspath_prepend(str(tmp_path))
    loaded = []

    def load(name, source):
        (tmp_path / f"{name}.py").write_text(textwrap.dedent(source))
        importlib.invalidate_caches()
        loaded.append(name)
        return importlib.import_module(name)

    yield load
    for name in loaded:
        sys.modules.pop(name, None)


ROUTES = """
    from dataclasses import dataclass
    from enum import Enum


    class Mode(Enum):
        WALK = 1
        RIDE = 2


    @dataclass
    class Leg:
        length: float


    @dataclass
    class Route:
        first: Leg
        legs: int


    def duration(route: Route, mode: Mode) -> float:
        if mode == Mode.RIDE:
            return route.first.length / 4
        return route.first.length
"""


def test_roots_compile_with_their_classes_and_the_program_finishes(load_model):
    routes = load_model("routes", ROUTES)
    program = Program()
    assert program.compile([routes.duration]) == ["duration$Route$Mode"]
    registry = program._dataclass_registry
    assert [registry.has_class_by_type(c) for c in (routes.Route, routes.Leg)] == [True, True]
    assert program.compiled_functions() == ["duration$Route$Mode"]
    assert program.format_instructions("duration").startswith(
        "Instructions for function 'duration':\n\nBlock 'entry':\n")
    assert program.format_metadata("duration").startswith("Function: duration\n")
    assert program.function_metadata("duration")["num_params"] == 2

    module = program.finish()
    calls = module.data_model.calls
    # The enum is named only by a function's signature: the data model comes
    # from the program's registry, not from its classes alone.
    assert ("add_enums", (["Mode"], [2]), {}) in calls
    assert [c[1][0] for c in calls if c[0] == "add_class"] == ["Leg", "Route"]
    assert calls[-1][0] == "finalize_definitions"
    constants = program._constant_registry
    assert (module.int_constants, module.float_constants, module.string_constants) == (
        constants.int_constants, constants.float_constants, constants.string_constants)
    assert module.string_constants and module.float_constants


def test_union_parameters_register_one_variant_per_member_and_the_template(load_model):
    picks = load_model("picks", """
        def pick(xs: list[int] | list[float], k: int) -> int:
            return k
    """)
    program = Program()
    assert program.compile([picks.pick]) == ["pick$l1_Int$Int", "pick$l1_Float$Int"]
    registry = program._function_registry
    assert registry.get_template("pick")["inputs"][0]["eo_runtime_type"] == "Union"
    assert registry.resolve_name("pick") is None
    for name, element in [("pick$l1_Int$Int", "Int"), ("pick$l1_Float$Int", "Float")]:
        assert registry.get_signature(name)["inputs"][0]["eo_runtime_type"] == element
        parameter = registry.get_temp_types(name)[0]
        assert (parameter["eo_runtime_type"], parameter["list_level"]) == (element, 1)
        assert parameter["storage_class"] == "parameter"


BANK = """
    from dataclasses import dataclass


    @dataclass
    class Account:
        balance: float

        def deposit(self, amount: float) -> None:
            self.balance += amount


    def interest(balance: float, rate: float) -> float:
        return balance * rate


    def grow(account: Account, rate: float, years: int) -> Account:
        grown = Account(account.balance)
        for _year in range(years):
            grown.deposit(interest(grown.balance, rate))
        return grown


    def countdown(n: int) -> int:
        if n <= 0:
            return 0
        return tick(n - 1)


    def tick(n: int) -> int:
        return countdown(n)
"""


def test_callees_are_registered_when_met_and_compiled_after_their_caller(load_model):
    bank = load_model("bank", BANK)
    program = Program()
    program.compile([bank.grow, bank.countdown])
    registry = program._function_registry
    compiled = program.compiled_functions()
    # The roots first, then the functions their calls reached, in the order met.
    assert compiled[:2] == ["grow$Account$Float$Int", "countdown$Int"]
    assert sorted(compiled[2:]) == ["Account.deposit$Float", "interest$Float$Float", "tick$Int"]
    assert compiled.index("tick$Int") == 4
    called = [registry.get_function_index(name) for name in ("countdown", "tick")]
    calls = [[i["func_index"] for b in registry.get_instructions(name)["blocks"]
              for i in b.instructions if i["op"] == "CALL"] for name in ("countdown", "tick")]
    assert calls == [[called[1]], [called[0]]]


def test_the_host_is_asked_for_each_function_hints_and_parameters_once(load_model):
    bank = load_model("bank_once", BANK)
    asked = collections.Counter()
    watched = {typing.get_type_hints.__code__: "hints", inspect.signature.__code__: "parameters"}

    def watch(frame, event, arg):
        if event == "call" and frame.f_code in watched:
            subject = frame.f_locals.get("obj")
            if inspect.isfunction(subject):
                asked[watched[frame.f_code], subject.__qualname__] += 1

    sys.setprofile(watch)
    try:
        Program().compile([bank.grow, bank.countdown])
    finally:
        sys.setprofile(None)
    functions = ["grow", "countdown", "Account.deposit", "interest", "tick"]
    assert asked == {(kind, name): 1 for kind in ("hints", "parameters") for name in functions}


def test_callbacks_register_in_the_middle_of_a_compilation(load_model, monkeypatch):
    shapes = load_model("shapes", """
        from dataclasses import dataclass


        @dataclass
        class Box:
            size: int

            def area(self, scale: int) -> int:
                return self.size * scale


        def helper(x: float) -> float:
            return x


        def boxes_equal(a: Box, b: Box) -> bool:
            return a.size == b.size


        def root(box: Box):
            pass
    """)
    compiled = []
    generate_instructions = program_module._generate_instructions

    def compile_one(func_ast, signature, dataclass_registry, func_name, *rest):
        compiled.append(func_name)
        registry, resolve_symbol, _, register_function = rest[-4:]
        if func_name == "root":
            # What a call compiler does for a name it does not know yet, and
            # what generated equality does with a function it made.
            assert resolve_symbol("helper") and resolve_symbol("Box.area")
            register_function(shapes.boxes_equal, "_qv_eq__Box")
            register_function(shapes.boxes_equal, "_qv_eq__Box")
            assert registry.get_signature("Box.area")["inputs"][0]["instance_type"] == "Box"
            assert registry.get_param_names("Box.area") == ["self", "scale"]
            assert registry.has_function("_qv_eq__Box")
            assert registry.get_instructions("helper") is None
        return generate_instructions(func_ast, signature, dataclass_registry, func_name, *rest)

    monkeypatch.setattr(program_module, "_generate_instructions", compile_one)
    program = Program()
    program.compile([shapes.root])
    assert compiled == ["root", "helper", "Box.area", "_qv_eq__Box"]
    assert program.compiled_functions() == [
        "root$Box", "helper$Float", "Box.area$Int", "_qv_eq__Box$Box$Box"]


def test_a_module_defines_its_top_level_defs_each_once_in_the_order_of_the_file(load_model):
    model = load_model("bindings", """
        import contextlib
        import functools

        later = None


        def logged(function):
            @functools.wraps(function)
            def wrapper(*args):
                return function(*args)
            return wrapper


        def make():
            def step(x: int) -> int:
                return x * 3
            return step


        class Scaler:
            @staticmethod
            def step(x: int) -> int:
                return x * 100


        @logged
        def wrapped(x: int) -> int:
            return x


        def step(x: int) -> int:
            return x + 1


        if later is None:
            def branch(x: int) -> int:
                return x
        else:
            def branch(x: int) -> int:
                return -x


        try:
            def guarded(x: int) -> int:
                return x
        except ImportError:
            pass


        try:
            import no_such_module_beside_the_model
        except ImportError:
            def handled(x: int) -> int:
                return x


        with contextlib.nullcontext():
            def within(x: int) -> int:
                return x


        for _ in range(1):
            def looped(x: int) -> int:
                return x


        while True:
            def waited(x: int) -> int:
                return x
            break


        match later:
            case None:
                def matched(x: int) -> int:
                    return x


        # Definitions that did not run, or whose name a statement that does
        # not use their function took over.
        try:
            from math import floor
        except ImportError:
            def floor(x: float) -> int:
                return int(x)


        def ceil(x: float) -> int:
            return 0


        from math import ceil


        def quick(x: int) -> int:
            return x


        quick = step


        def forget(function):
            return None


        # What a decorator or a later statement made of the function is the
        # name's, even where it holds no function; then a function of the
        # module takes one name over.
        @forget
        def dropped(x: int) -> int:
            return x


        def cleared(x: int) -> int:
            return x


        cleared = forget(cleared)


        @forget
        def forgotten(x: int) -> int:
            return x


        def rebind():
            global forgotten
            forgotten = functools.partial(abs)


        rebind()


        def later(x: int) -> int:
            return x


        def redefined(x: int) -> int:
            return 1


        def middle(x: int) -> int:
            return x


        def redefined(x: int) -> int:
            return 2


        @functools.cache
        def cached(x: int) -> int:
            return x


        def Taken(x: int) -> int:
            return x


        class Taken:
            pass


        if later is None:
            def never(x: int) -> int:
                return x


        again = step
        fast = Scaler.step
        made = make()
        traced_step = logged(step)
    """)
    defined = program_module.defined_functions(model)
    # A definition is there as what its name is bound to, placed at the
    # definition that made it: a decorator's wrapper or a cache too, which the
    # driver refuses at the definition; under every compound statement of the
    # module's body. A class took `Taken` over, an import `floor` and `ceil`,
    # `quick` is `step`, `rebind` `forgotten`; `never` was not defined, and a
    # function bound under another name is no `def` of that name.
    assert [(d.module, d.name, d.value) for d in defined] == [(model, name, getattr(model, name))
                                                              for name in (
        "logged", "make", "wrapped", "step", "branch", "guarded", "handled", "within", "looped",
        "waited", "matched", "forget", "dropped", "cleared", "rebind", "later", "middle",
        "redefined", "cached")]
    assert model.branch(1) == 1 and model.redefined(0) == 2


@pytest.mark.parametrize("parameter", ["x: int", "x: float"])
def test_a_second_function_under_a_taken_name_is_refused(load_model, parameter):
    first = load_model("fleet_north", "def step(x: int) -> int:\n    return x + 1\n")
    second = load_model("fleet_south", f"def step({parameter}) -> int:\n    return 2\n")
    program = Program()
    program.compile([first.step])
    with pytest.raises(ValueError) as caught:
        program.compile([second.step])
    assert str(caught.value) == (
        "Velquin does not support using multiple functions with the same name. Function 'step' "
        f"is defined in both 'fleet_north.step' ({first.__file__}, line 1) and "
        f"'fleet_south.step' ({second.__file__}, line 1). Please rename one of the functions "
        "or avoid using them in the same program.")
    # The very same function again is harmless: nothing new is registered or compiled.
    assert program.compile([first.step]) == ["step$Int"]
    assert list(program._function_registry.iter_in_order()) == [("step$Int", 0)]


SCALING = """
    from dataclasses import dataclass


    def step(x: int) -> int:
        return x + 1


    @dataclass
    class Scaler:
        k: int

        @staticmethod
        def step(x: int) -> int:
            return x * 100


    class Plain:
        @staticmethod
        def step(x: int) -> int:
            return x * 7


    def steps(x: int) -> int:
        return step(x) + Scaler.step(x) + Plain.step(x)
"""


def test_a_static_method_root_is_registered_under_its_class_as_a_call_through_it_is(
        load_model):
    scaling = load_model("scaling", SCALING)
    program = Program()
    # Beside a function of the same name, and each once with a function
    # whose calls reach all three (a dataclass's method is named after the
    # class, a plain class's static method as the call writes it).
    assert program.compile([scaling.Scaler.step, scaling.step, scaling.Plain.step]) == [
        "Scaler.step$Int", "step$Int", "Plain.step$Int"]
    program.compile([scaling.steps])
    assert program.compiled_functions() == [
        "Scaler.step$Int", "step$Int", "Plain.step$Int", "steps$Int"]


def test_roots_under_one_name_are_told_apart_by_qualified_name_and_line(load_model):
    # Static methods of two classes of one name, in two modules.
    first = load_model("scaling_north", SCALING)
    second = load_model("scaling_south", SCALING)
    with pytest.raises(ValueError) as caught:
        Program().compile([first.Plain.step, second.Plain.step])
    assert str(caught.value) == (
        "Velquin does not support using multiple functions with the same name. Function "
        f"'Plain.step' is defined in both 'scaling_north.Plain.step' ({first.__file__}, line "
        f"19) and 'scaling_south.Plain.step' ({second.__file__}, line 19). Please rename one "
        "of the functions or avoid using them in the same program.")


@pytest.mark.parametrize("source, message", [
    ("def bad(x: int) -> int:\n    y = x\n",
     "In function 'bad' (bad_body.py), line 2: Function declares return values but control can "
     "reach the end without returning."),
    ("def bad(x) -> int:\n    return 1\n", "Parameter 'x' in function 'bad' lacks type hint"),
])
def test_a_failed_compilation_carries_one_documentation_note(load_model, source, message):
    bad = load_model("bad_body", source)
    program = Program()
    for _ in range(2):
        with pytest.raises(ValueError) as caught:
            program.compile([bad.bad])
        assert str(caught.value).replace(str(bad.__file__), "bad_body.py").startswith(message)
        assert caught.value.__notes__[-1] == DOCS_NOTE
        assert caught.value.__notes__.count(DOCS_NOTE) == 1


DECORATORS = """
    import functools


    def plus_one(f):
        @functools.wraps(f)
        def wrapper(x: int) -> int:
            return f(x) + 1
        return wrapper


    def renamed_plus_one(f):
        def wrapper(x: int) -> int:
            return f(x) + 1
        wrapper.__name__ = f.__name__
        return wrapper


    def plain_plus_one(f):
        def wrapper(x: int) -> int:
            return f(x) + 1
        return wrapper


    def make_adder(k):
        def add(x: int) -> int:
            return x + k
        return add


    REGISTERED = []


    def register(f):
        REGISTERED.append(f)
        return f


    class Counting:
        def __init__(self, f):
            self.f = f

        def __call__(self, *args):
            return self.f(*args)
"""

DECORATED = """
    import builtins
    import functools
    import typing
    from dataclasses import dataclass

    from decorators import (Counting, make_adder, plain_plus_one, plus_one, register,
                            renamed_plus_one)


    def local_plus_one(f):
        @functools.wraps(f)
        def wrapper(x: int) -> int:
            return f(x) + 1
        return wrapper


    @local_plus_one
    def g(x: int) -> int:
        return x * 2


    def uses_g(x: int) -> int:
        return g(x)


    @plus_one
    def imported(x: int) -> int:
        return x


    @renamed_plus_one
    def renamed(x: int) -> int:
        return x


    @plain_plus_one
    def closed(x: int) -> int:
        return x


    # Plain Python gives 8 for add_five(3); read as module names, k would be 100.
    add_five = make_adder(5)
    k = 100


    def opening(x: int) -> int:
        return x


    closing = plain_plus_one(opening)


    @functools.cache
    def cached(x: int) -> int:
        return x


    async def waited(x: int) -> int:
        return x


    @register
    @typing.final
    def registered(x: int) -> int:
        return x


    @dataclass
    class Tank:
        level: int

        @plus_one
        def wrapped(self, x: int) -> int:
            return self.level + x

        @classmethod
        @plus_one
        def made(cls, x: int) -> int:
            return x

        async def waiting(self, x: int) -> int:
            return x

        @register
        def kept(self, x: int) -> int:
            return self.level + x

        @classmethod
        def build(cls) -> int:
            return 2

        @staticmethod
        def helper() -> int:
            return 3

        @Counting
        def counted(self, x: int) -> int:
            return x

        @functools.cache
        def remembered(self, x: int) -> int:
            return x

        @staticmethod
        @functools.lru_cache(maxsize=4)
        def remembered_alone(x: int) -> int:
            return x

        def swapped(self, x: int) -> int:
            return x

        swapped = Counting(swapped)

        # No `def` of the class makes it: an attribute, no method.
        held = Counting(abs)

        @builtins.staticmethod
        @functools.lru_cache(maxsize=4)
        def remembered_builtin(x: int) -> int:
            return x


    @dataclass
    class Cistern(Tank):
        depth: int


    def calls(tank: Tank, x: int) -> int:
        return CALL
"""

WRAPPED = ("Function '{}' is wrapped by a decorator: compiled code would skip the decorator and "
           "run only the function's own body. Remove {} and write what it does into the "
           "function or around its calls (a decorator that returns the function itself is "
           "accepted, and so are @staticmethod and @classmethod).")
CLOSURE = ("Function '{}' uses '{}' of the function that made it (as a decorator's wrapper "
           "does): compiled code would look such names up in its module instead. Define the "
           "function at module level and pass such values as parameters.")
ASYNC = ("Function '{}' is defined with 'async def', which Velquin does not compile. Define it "
         "with 'def', without 'await'.")


@pytest.mark.parametrize("call, message", [
    # Run as plain Python, uses_g(3) is 7: compiled as g's own body it would be 6.
    ("uses_g(x)",
     "In function 'g' ({model}), line 2: " + WRAPPED.format("g", "@local_plus_one") + "\n"
     "  Line 1: @local_plus_one\n"
     "  Line 2: def g(x: int) -> int:\n"
     "  Line 3:     return x * 2"),
    ("imported(x)",
     "In function 'imported' ({model}), line 2: " + WRAPPED.format("imported", "@plus_one") + "\n"
     "  Line 1: @plus_one\n"
     "  Line 2: def imported(x: int) -> int:\n"
     "  Line 3:     return x"),
    # No __wrapped__, but the name of the function it wraps; and a wrapper
    # without either: refused where the name is defined.
    ("renamed(x)",
     "In function 'renamed' ({model}), line 2: " + WRAPPED.format("renamed", "@renamed_plus_one")
     + "\n"
     "  Line 1: @renamed_plus_one\n"
     "  Line 2: def renamed(x: int) -> int:\n"
     "  Line 3:     return x"),
    ("closed(x)",
     "In function 'closed' ({model}), line 2: " + WRAPPED.format("closed", "@plain_plus_one") + "\n"
     "  Line 1: @plain_plus_one\n"
     "  Line 2: def closed(x: int) -> int:\n"
     "  Line 3:     return x"),
    ("tank.wrapped(x)",
     "In function 'Tank.wrapped' ({model}), line 2: "
     + WRAPPED.format("Tank.wrapped", "@plus_one") + "\n"
     "  Line 1: @plus_one\n"
     "  Line 2: def wrapped(self, x: int) -> int:\n"
     "  Line 3:     return self.level + x"),
    ("Tank.made(x)",
     "In function 'Tank.made' ({model}), line 3: " + WRAPPED.format("Tank.made", "@plus_one") + "\n"
     "  Line 1: @classmethod\n"
     "  Line 3: def made(cls, x: int) -> int:\n"
     "  Line 4:     return x"),
    # A function made by another, bound under a name of its own.
    ("closing(x)",
     "In function 'closing' ({decorators}), line 1: " + CLOSURE.format("closing", "f") + "\n"
     "  Line 1: def wrapper(x: int) -> int:\n"
     "  Line 2:     return f(x) + 1"),
    ("add_five(x)",
     "In function 'add_five' ({decorators}), line 1: " + CLOSURE.format("add_five", "k") + "\n"
     "  Line 1: def add(x: int) -> int:\n"
     "  Line 2:     return x + k"),
    ("waited(x)",
     "In function 'waited' ({model}), line 1: " + ASYNC.format("waited") + "\n"
     "  Line 1: async def waited(x: int) -> int:\n"
     "  Line 2:     return x"),
    ("tank.waiting(x)",
     "In function 'Tank.waiting' ({model}), line 1: " + ASYNC.format("Tank.waiting") + "\n"
     "  Line 1: async def waiting(self, x: int) -> int:\n"
     "  Line 2:     return x"),
    # A cache is not a function, but the file defines its name with `def`.
    ("cached(x)",
     "In function 'cached' ({model}), line 2: " + WRAPPED.format("cached", "@functools.cache")
     + "\n"
     "  Line 1: @functools.cache\n"
     "  Line 2: def cached(x: int) -> int:\n"
     "  Line 3:     return x"),
    # A method that the class defines with `def` and binds to an object
    # (a decorator's, a cache): no function, through an object, its class or
    # a subclass.
    ("tank.counted(x)",
     "In function 'Tank.counted' ({model}), line 2: " + WRAPPED.format("Tank.counted", "@Counting")
     + "\n"
     "  Line 1: @Counting\n"
     "  Line 2: def counted(self, x: int) -> int:\n"
     "  Line 3:     return x"),
    ("Tank.counted(tank, x)",
     "In function 'Tank.counted' ({model}), line 2: " + WRAPPED.format("Tank.counted", "@Counting")
     + "\n"
     "  Line 1: @Counting\n"
     "  Line 2: def counted(self, x: int) -> int:\n"
     "  Line 3:     return x"),
    ("Cistern(1, 2).counted(x)",
     "In function 'Cistern.counted' ({model}), line 2: "
     + WRAPPED.format("Cistern.counted", "@Counting") + "\n"
     "  Line 1: @Counting\n"
     "  Line 2: def counted(self, x: int) -> int:\n"
     "  Line 3:     return x"),
    ("tank.remembered(x)",
     "In function 'Tank.remembered' ({model}), line 2: "
     + WRAPPED.format("Tank.remembered", "@functools.cache") + "\n"
     "  Line 1: @functools.cache\n"
     "  Line 2: def remembered(self, x: int) -> int:\n"
     "  Line 3:     return x"),
    ("Tank.remembered_alone(x)",
     "In function 'Tank.remembered_alone' ({model}), line 3: "
     + WRAPPED.format("Tank.remembered_alone", "@functools.lru_cache(maxsize=4)") + "\n"
     "  Line 1: @staticmethod\n"
     "  Line 3: def remembered_alone(x: int) -> int:\n"
     "  Line 4:     return x"),
    # `builtins.staticmethod` is the host's staticmethod, written otherwise.
    ("Tank.remembered_builtin(x)",
     "In function 'Tank.remembered_builtin' ({model}), line 3: "
     + WRAPPED.format("Tank.remembered_builtin", "@functools.lru_cache(maxsize=4)") + "\n"
     "  Line 1: @builtins.staticmethod\n"
     "  Line 3: def remembered_builtin(x: int) -> int:\n"
     "  Line 4:     return x"),
    ("tank.swapped(x)",
     "In function 'Tank.swapped' ({model}), line 1: Function 'Tank.swapped' is not what the name "
     "'swapped' runs: the class 'Tank' binds 'swapped' to an object of type "
     "'decorators.Counting' on line 113, so compiled code would run this definition where plain "
     "Python does not. Give the definition or the other binding a name of its own.\n"
     "  Line 1: def swapped(self, x: int) -> int:\n"
     "  Line 2:     return x"),
    ("tank.held(x)",
     "In function 'calls' ({model}), line 2: Unknown method 'Tank.held'. Method not found on "
     "class 'Tank'\n"
     "  Line 1: def calls(tank: Tank, x: int) -> int:\n"
     "  Line 2:     return tank.held(x)"),
], ids=["functools.wraps", "another module", "renamed", "without wraps", "method", "classmethod",
        "closure", "made by a function", "async def", "async method", "functools.cache",
        "decorator's object", "through the class", "subclass", "cached method",
        "cached static method", "builtins.staticmethod", "rebound in the class",
        "class attribute"])
def test_decorator_wrappers_and_async_definitions_are_refused_at_their_definition(
        load_model, call, message):
    decorators = load_model("decorators", DECORATORS)
    model = load_model("decorated", DECORATED.replace("CALL", call))
    with pytest.raises(ValueError) as caught:
        Program().compile([model.calls])
    assert str(caught.value) == message.format(model=model.__file__,
                                               decorators=decorators.__file__)


@pytest.mark.parametrize("root, line, message", [
    ("g", 2, WRAPPED.format("g", "@local_plus_one")),
    ("waited", 1, ASYNC.format("waited")),
])
def test_decorator_wrapper_and_async_roots_are_refused_at_their_definition(
        load_model, root, line, message):
    load_model("decorators", DECORATORS)
    model = load_model("decorated", DECORATED.replace("CALL", "x"))
    with pytest.raises(ValueError) as caught:
        Program().compile([getattr(model, root)])
    heading = str(caught.value).splitlines()[0]
    assert heading == f"In function '{root}' ({model.__file__}), line {line}: {message}"


def test_a_method_that_uses_zero_argument_super_is_no_closure(load_model):
    # `super()` gives the method a `__class__` cell: the class itself, not a
    # name of a function that made it. The branch that calls it is not taken.
    model = load_model("inherits", """
        from dataclasses import dataclass
        from typing import Protocol

        from tarnivex.modelling import implements


        class Named(Protocol):
            name: str


        @dataclass
        class Base:
            n: int

            def total(self) -> int:
                return self.n


        @dataclass
        class Child(Base):
            k: int

            def total(self) -> int:
                if implements(self, Named):
                    return super().total()
                return self.n + self.k


        def total_of(c: Child) -> int:
            return c.total()
    """)
    assert model.Child.total.__code__.co_freevars == ("__class__",)
    program = Program()
    program.compile([model.total_of])
    assert program.compiled_functions() == ["total_of$Child", "Child.total"]


def test_decorators_that_return_the_function_itself_keep_compiling(load_model):
    load_model("decorators", DECORATORS)
    model = load_model("decorated", DECORATED.replace(
        "CALL", "registered(x) + tank.kept(x) + Tank.build() + Tank.helper()"))
    program = Program()
    program.compile([model.calls])
    assert program.compiled_functions() == [
        "calls$Tank$Int", "registered$Int", "Tank.kept$Int", "Tank.build", "Tank.helper"]


CLASS_METHODS = """
    from dataclasses import dataclass


    @dataclass
    class Box:
        w: int
        K = 4

        @staticmethod
        def s(v: int) -> int:
            return v * 3

        @classmethod
        def c(cls, v: int) -> int:
            return cls.s(v) + 1

        @classmethod
        def make(klass, v: int) -> "Box":
            n = v + 1
            return klass(n)

        @classmethod
        def k(cls, v: int) -> int:
            return v + cls.K

        @classmethod
        def plain(cls, v: int) -> int:
            return v + 1

        @classmethod
        def rebinding(cls, v: int) -> int:
            cls = v + 1
            return cls


    @dataclass
    class Sub(Box):
        z: int


    def calls(v: int) -> int:
        return CALL
"""

CLASS_PARAMETER = (
    "Function '{0}' uses its class parameter '{1}': compiled code calls a class method without "
    "the class it is called on, which plain Python passes as '{1}', so '{1}' has no value there. "
    "Name the class where '{1}' is used ('{2}'), or make '{3}' a static method without the '{1}' "
    "parameter.")


@pytest.mark.parametrize("call, name, line, use, parameter, named", [
    # Through a class that no signature names, which the program does not
    # hold: a class method all the same.
    ("Box.c(v)", "Box.c", 3, "return cls.s(v) + 1", "cls", "Box.s(v)"),
    ("Box(v).c(v)", "Box.c", 3, "return cls.s(v) + 1", "cls", "Box.s(v)"),
    # Plain Python passes `Sub`: compiled code passes nothing either way.
    ("Sub.c(v)", "Sub.c", 3, "return cls.s(v) + 1", "cls", "Box.s(v)"),
    ("Sub(v, v).c(v)", "Sub.c", 3, "return cls.s(v) + 1", "cls", "Box.s(v)"),
    ("Box.make(v).w", "Box.make", 4, "return klass(n)", "klass", "Box(n)"),
    ("Box(v).k(v)", "Box.k", 3, "return v + cls.K", "cls", "Box.K"),
], ids=["through the class", "through an object", "subclass", "subclass object", "constructor",
        "class attribute"])
def test_a_class_method_that_reads_its_class_parameter_is_refused_at_the_read(
        load_model, call, name, line, use, parameter, named):
    model = load_model("class_methods", CLASS_METHODS.replace("CALL", call))
    with pytest.raises(ValueError) as caught:
        Program().compile([model.calls])
    method = name.rpartition(".")[2]
    message = CLASS_PARAMETER.format(name, parameter, named, method)
    assert str(caught.value) == (
        f"In function '{name}' ({model.__file__}), line {line}: {message}\n"
        f"  Line 1: @classmethod\n"
        f"  Line {line}:     {use}")


def test_class_methods_that_read_no_class_parameter_keep_compiling(load_model):
    # `rebinding` reads its own variable: compiled code and plain Python agree.
    model = load_model("class_methods", CLASS_METHODS.replace(
        "CALL", "Box.plain(v) + Box(v).plain(v) + Sub.plain(v) + Box.rebinding(v)"))
    program = Program()
    program.compile([model.calls])
    assert program.compiled_functions() == [
        "calls$Int", "Box.plain$Int", "Sub.plain$Int", "Box.rebinding$Int"]


REBOUND = """
    from decorators import plus_one


    class Counting:
        def __init__(self, f):
            self.f = f

        def __call__(self, x):
            return self.f(x)


    @Counting
    def counted(x: int) -> int:
        return x


    def later(x: int) -> int:
        return x


    later = plus_one(later)


    def replaced(x: int) -> int:
        return x


    replaced = None


    try:
        @plus_one
        def guarded(x: int) -> int:
            return x
    except ImportError:
        def guarded(x: int) -> int:
            return -x


    def patched(x: int) -> int:
        return x


    globals()["patched"] = plus_one(patched)


    @Counting
    def branched(x: int) -> int:
        return x


    if branched is None:
        branched = plus_one(branched)


    def calls(x: int) -> int:
        return CALL
"""


@pytest.mark.parametrize("name, message", [
    ("counted", "In function 'counted' ({model}), line 2: "
                + WRAPPED.format("counted", "@Counting")),
    ("later", "In function 'later' ({model}), line 1: Function 'later' is wrapped by a decorator: "
              "compiled code would skip the decorator and run only the function's own body. The "
              "module binds 'later' to the function 'plus_one.<locals>.wrapper' ({decorators}, "
              "line 6) on line 22: bind the wrapper to a name of its own and keep 'later' for "
              "this definition, or write what the wrapper does into the function or around its "
              "calls."),
    # The definition that ran, not the fallback after it.
    ("guarded",
     "In function 'guarded' ({model}), line 2: " + WRAPPED.format("guarded", "@plus_one")),
    # Bound where the file has no statement that binds the name.
    ("patched", "In function 'patched' ({model}), line 1: Function 'patched' is wrapped by a "
                "decorator: compiled code would skip the decorator and run only the function's "
                "own body. The module binds 'patched' to the function 'plus_one.<locals>.wrapper' "
                "({decorators}, line 6) after this definition: bind the wrapper to a name of its "
                "own and keep 'patched' for this definition, or write what the wrapper does into "
                "the function or around its calls."),
    # The decorator, or a later statement that may have run.
    ("branched", "In function 'branched' ({model}), line 2: Function 'branched' is not what the "
                 "name 'branched' runs: the module binds 'branched' to an object of type "
                 "'rebound.Counting' through @Counting or a statement after this definition, so "
                 "compiled code would run this definition where plain Python does not. Give the "
                 "definition or the other binding a name of its own."),
])
@pytest.mark.parametrize("route", ["root", "call"])
def test_a_definition_whose_name_is_bound_to_something_else_is_refused_at_its_def(
        load_model, name, message, route):
    decorators = load_model("decorators", DECORATORS)
    model = load_model("rebound", REBOUND.replace("CALL", f"{name}(x)"))
    if route == "root":
        (root,) = [d for d in program_module.defined_functions(model) if d.name == name]
    else:
        root = model.calls
    with pytest.raises(ValueError) as caught:
        Program().compile([root])
    assert str(caught.value).splitlines()[0] == message.format(model=model.__file__,
                                                               decorators=decorators.__file__)


# A module whose `def add` an accelerated version that it imports replaces,
# as the host's heapq does with its own functions.
ACCELERATED = """
    def add(a: int, b: int) -> int:
        return a + b


    try:
        from operator import add
    except ImportError:
        pass
"""


SUMMING = """
    import accelerated


    def calls(x: int) -> int:
        return accelerated.add(x, 1)
"""


@pytest.mark.parametrize("source, defining, name, error", [
    # `replaced = None` does not use the function that `def replaced` made:
    # plain Python has no such function, so neither has the file, and a call
    # of `replaced` is a call of None.
    (REBOUND.replace("CALL", "replaced(x)"), "rebound", "replaced",
     "Unknown function 'replaced'"),
    # The import has nothing to do with the `def`: what the name runs is a
    # function that Velquin does not know.
    (SUMMING, "accelerated", "add", "Cannot resolve 'accelerated.add'. Not found as:"),
], ids=["assigned", "imported"])
def test_a_definition_whose_name_a_statement_bound_to_something_else_is_none_of_the_files(
        load_model, source, defining, name, error):
    load_model("decorators", DECORATORS)
    load_model("accelerated", ACCELERATED)
    model = load_model("rebound", source)
    assert name not in [d.name for d in program_module.defined_functions(sys.modules[defining])]
    with pytest.raises(ValueError) as caught:
        Program().compile([model.calls])
    assert str(caught.value).splitlines()[0] == (
        f"In function 'calls' ({model.__file__}), line 2: {error}")


OWN_BUILTINS = """
    import builtins

    __builtins__ = {**vars(builtins), "abs": lambda x: -1}


    def absolute(x: int) -> int:
        return abs(x)
"""

CHANGED = """
    import functools
    import inspect
    import linecache
    import types
    from dataclasses import dataclass

    from own_builtins import absolute

    RATE = 3


    def sub(a: int, b: int) -> int:
        return a - 2 * b


    sub.__signature__ = inspect.Signature(list(inspect.signature(sub).parameters.values())[::-1])


    def scaled(x: int) -> int:
        return x * RATE


    scaled_ten = types.FunctionType(scaled.__code__, {**scaled.__globals__, "RATE": 10})

    SOURCE = "def made(x: int) -> int:\\n    return x * RATE\\n"
    linecache.cache["<made>"] = (len(SOURCE), None, SOURCE.splitlines(True), "<made>")
    NAMESPACE = {"RATE": 10}
    exec(compile(SOURCE, "<made>", "exec"), NAMESPACE)
    made = NAMESPACE["made"]


    def typed(x: int) -> int:
        return x // 2


    typed.__annotations__ = {"x": float, "return": float}


    def copied(x: int) -> int:
        return x // 2


    def floated(x: float) -> float:
        return x


    functools.update_wrapper(copied, floated)


    def odd(x: int = 1) -> int:
        return x


    odd.__defaults__ = ("ten",)


    def retyped(x: int, k: int = 1) -> int:
        return x + k


    retyped.__signature__ = inspect.signature(retyped).replace(parameters=[
        p.replace(default=1.0) if p.name == "k" else p
        for p in inspect.signature(retyped).parameters.values()])


    @dataclass
    class Box:
        size: int

        def area(self, scale: int, extra: int) -> int:
            return self.size * scale + extra


    Box.area.__signature__ = inspect.Signature(
        list(inspect.signature(Box.area).parameters.values())[::-1])


    def calls(box: Box, x: int) -> int:
        return CALL
"""



@pytest.mark.parametrize("root, message", [
    # Plain Python: sub(-3, 5) is -13; bound as the signature says, 31.
    ("sub(x, 5)",
     "In function 'sub' ({model}), line 1: Function 'sub' has a __signature__ that differs from "
     "the parameters of its definition: compiled calls would bind arguments by that signature, "
     "while plain Python binds them by the definition's parameters. Remove the __signature__ (or "
     "the decorator that sets it) and write the parameters in the definition."),
    ("sub", "In function 'sub' ({model}), line 1: Function 'sub' has a __signature__ that "),
    ("box.area(x, 1)", "In function 'Box.area' ({model}), line 1: Function 'Box.area' has a "
                       "__signature__ that differs "),
    # The same default to the host's `==`, but not to compiled code.
    ("retyped(x)", "In function 'retyped' ({model}), line 1: Function 'retyped' has a "
                   "__signature__ that differs "),
    # Plain Python reads RATE as 10 in both.
    ("scaled_ten(x)",
     "In function 'scaled_ten' ({model}), line 1: Function 'scaled_ten' runs with global names "
     "of its own (its __globals__ is not the namespace of its module 'changed'): compiled code "
     "would read the names it uses from its module instead. Define it with 'def' in the module "
     "whose names it uses, not as a copy with other globals or by exec with a namespace of its "
     "own."),
    ("made(x)", "In function 'made', line 1: Function 'made' runs with global names of its own "
                "(its __globals__ is not the namespace of a loaded module): "),
    ("absolute(x)",
     "In function 'absolute' ({own_builtins}), line 1: Function 'absolute' runs with built-in "
     "names of its own (its __builtins__ is not the host's): compiled code would use the host's "
     "built-ins instead. Define it in a module that does not replace __builtins__."),
    ("typed(x)",
     "In function 'typed' ({model}), line 1: Function 'typed' has annotations other than those "
     "its definition writes (its __annotations__ were set after its definition): compiled code "
     "would take its types from them. Write the types in the definition and leave "
     "__annotations__ as the definition makes them."),
    # The annotations of another function, copied with its name.
    ("copied(x)", "In function 'copied' ({model}), line 1: Function 'copied' has annotations "
                  "other than those its definition writes "),
    ("odd()",
     "In function 'odd' ({model}), line 1: Parameter 'x' of function 'odd' defaults to 'ten' "
     "when called, not to the default its definition writes (1): its __defaults__ were set after "
     "its definition, and Velquin compiles only a default that is a constant the parameter's "
     "type takes. Write the default in the definition and leave __defaults__ as the definition "
     "makes them."),
])
def test_a_function_unlike_its_definition_is_refused_there(load_model, root, message):
    own_builtins = load_model("own_builtins", OWN_BUILTINS)
    model = load_model("changed", CHANGED.replace("CALL", root))
    with pytest.raises(ValueError) as caught:
        Program().compile([model.calls if "(" in root else getattr(model, root)])
    assert str(caught.value).splitlines()[0].startswith(
        message.format(model=model.__file__, own_builtins=own_builtins.__file__))


REBOUND_DEFAULTS = """
    import functools
    import inspect
    from dataclasses import dataclass


    def logged(f):
        @functools.wraps(f)
        def wrapper(x):
            return f(x)
        return wrapper


    def bump(x: int = 1) -> int:
        return x + 1


    bump.__defaults__ = (10,)


    def scale(x: float, by: float = 2.0, flag: bool = False) -> float:
        if flag:
            return -x * by
        return x * by


    scale.__defaults__ = (3, True)


    def gap(a: int, b: int = 0) -> int:
        return a - b


    gap.__defaults__ = None


    @dataclass
    class Counter:
        n: int

        def add(self, k: int = 1) -> int:
            return self.n + k


    Counter.add.__defaults__ = (5,)


    def own(x: int) -> int:
        return x * 2


    own.__wrapped__ = own


    def version(x: int) -> int:
        return x - 7


    version.__name__ = "version_v2"


    def step(x: int) -> int:
        return x + 1


    traced_step = logged(step)


    def helper(x: int) -> int:
        return x * 3


    def aliased(x: int) -> int:
        return x


    aliased = helper


    def signed(x: float, by: float = 2.5) -> float:
        return x * by


    # Its own parameters, with a default that is an equal value, not the same object.
    signed.__signature__ = inspect.Signature([
        p.replace(default=float("2.5")) if p.name == "by" else p
        for p in inspect.signature(signed).parameters.values()])


    def run(x: int) -> float:
        return (bump() + bump(x) + Counter(x).add() + own(x) + aliased(x) + scale(x) + gap(x, 1)
                + version(x) + step(x) + signed(x))
"""


def test_functions_changed_after_their_definition_compile_as_plain_python_runs_them(models):
    # bump() is 11, not 2; scale(x) is -3x, not 2x; Counter(x).add() is x + 5.
    # A function marked as wrapping itself, renamed, or bound under another
    # name (`aliased`, `traced_step`) runs its own code, and so does one whose
    # `__signature__` is its own parameters.
    model = models.load(REBOUND_DEFAULTS, roots=("run",))
    assert model.check("run", 4) == 11 + 5 + 9 + 8 + 12 - 12.0 + 3 - 3 + 5 + 10.0
    # Without its default, a call that leaves `b` out fails, as in plain Python.
    with pytest.raises(ValueError, match="Missing required argument 'b'"):
        models.load(REBOUND_DEFAULTS.replace("gap(x, 1)", "gap(x)"), roots=("run",))


# A module beside the look-alikes: a function that a model imports in place of
# its own fallback, and decorators that return the function itself or wrap it.
SIBLING = """
    def smooth(x: float) -> float:
        return x * 0.5


    REGISTERED = []


    def register(f):
        REGISTERED.append(f)
        return f


    def logged(f):
        def wrapper(x):
            return f(x)
        return wrapper
"""


@pytest.mark.parametrize("source, roots, call", [
    # A fallback whose `try` imported the name: it never ran.
    ("""
        import math
        try:
            from math import isqrt
        except ImportError:          # hosts without math.isqrt
            def isqrt(n: int) -> int:
                return int(math.sqrt(n))


        def area(w: int, h: int) -> int:
            return w * h
     """, ["area"], ("area", 3, 4)),
    # math.floor(-2.5) is -3; the fallback would give -2.
    ("""
        try:
            from math import floor
        except ImportError:
            def floor(x: float) -> int:
                return int(x)


        def cells(x: float) -> int:
            return floor(x) * 2
     """, ["cells"], ("cells", -2.5)),
    # The sibling's function is what the name runs, and no root of this file.
    ("""
        try:
            from velquin_reference_model_sibling import smooth
        except ImportError:
            def smooth(x: float) -> float:
                return x


        def damped(x: float) -> float:
            return smooth(x) + 1.0
     """, ["damped"], ("damped", 3.0)),
    ("""
        HOST_SQRT = True
        if HOST_SQRT:
            from math import sqrt
        else:
            def sqrt(x: float) -> float:
                return x ** 0.5


        def norm(x: float, y: float) -> float:
            return sqrt(x * x + y * y)
     """, ["norm"], ("norm", 3.0, 4.0)),
    ("""
        def ceil(x: float) -> int:
            return 0


        from math import ceil


        def rounded_up(x: float) -> int:
            return ceil(x)
     """, ["rounded_up"], ("rounded_up", 2.1)),
    ("""
        def floor(x: float) -> int:
            return 0


        from math import *


        def cells(x: float) -> int:
            return floor(x)
     """, ["cells"], ("cells", 2.7)),
    # `fast` runs `step`.
    ("""
        def step(x: int) -> int:
            return x + 1


        def fast(x: int) -> int:
            return x * 100


        fast = step


        def run(x: int) -> int:
            return fast(x) * 10 + step(x)
     """, ["step", "run"], ("run", 2)),
    ("""
        from velquin_reference_model_sibling import register


        @register
        def step(x: int) -> int:
            return x + 1
     """, ["step"], ("step", 2)),
    ("""
        from velquin_reference_model_sibling import logged


        def step(x: int) -> int:
            return x + 1


        traced = logged(step)


        def run(x: int) -> int:
            return step(x) * 2
     """, ["step", "run"], ("run", 3)),
    ("""
        import builtins
        from dataclasses import dataclass


        @dataclass
        class Box:
            w: int

            @builtins.staticmethod
            def scale(v: int) -> int:
                return v * 3


        def run(x: int) -> int:
            return Box.scale(x) + Box(x).scale(1)
     """, ["run"], ("run", 2)),
], ids=["unused fallback", "fallback of a standard function", "fallback of a sibling's function",
        "branch not taken", "rebound by an import", "rebound by a star import", "alias",
        "decorator that returns the function", "wrapper under a name of its own",
        "builtins.staticmethod"])
def test_definitions_that_look_like_refused_ones_compile_as_plain_python_runs_them(
        models, source, roots, call):
    models.write_module("sibling", SIBLING)
    model = models.load(source)
    assert list(model.names) == roots
    model.check(*call)

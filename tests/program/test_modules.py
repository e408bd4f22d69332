"""Models split over several modules: each call reaches what its name denotes
in the module it is written in, or is refused at that call where the
program would have to hold two functions or classes under one name."""

import importlib
import sys
import textwrap

import pytest

from support.reference_runs import Model
from tarnivex.program import Program, defined_functions


@pytest.fixture
def modules(tmp_path, monkeypatch):
    """Writes modules into a folder on the module search path; `load` imports
    the last one written, which imports the others as a user's model does."""
    monkeypatch.syspath_prepend(str(tmp_path))
    written = []

    def load(**sources):
        for name, source in sources.items():
            (tmp_path / f"{name}.py").write_text(textwrap.dedent(source).lstrip("\n"))
            written.append(name)
        importlib.invalidate_caches()
        return importlib.import_module(written[-1])

    yield load
    for name in written:
        sys.modules.pop(name, None)


STEPS = """
    def step(x: int) -> int:
        return x + 1


    def run(n: int) -> int:
        return step(n) * 10
"""

CLAMPS = """
    def _clamp(x: int) -> int:
        return min(x, 5)


    def low(x: int) -> int:
        return _clamp(x) - 1
"""


@pytest.mark.parametrize("helpers, main, call_line, name, first, second", [
    (STEPS, """
        from step_helpers import run


        def step(x: int) -> int:
            return x - 1


        def main_run(n: int) -> int:
            return run(n) + step(n)
     """, 2, "step", ("step_main", 4), ("step_helpers", 1)),
    (CLAMPS, """
        from step_helpers import low


        def _clamp(x: int) -> int:
            return max(x, 0)


        def high(x: int) -> int:
            return _clamp(x) + low(x)
     """, 2, "_clamp", ("step_main", 4), ("step_helpers", 1)),
], ids=["step", "private helper"])
def test_a_function_named_like_another_of_the_program_is_refused_at_its_call(
        modules, helpers, main, call_line, name, first, second):
    # Compiled code knows a function by its name alone: the call would run the
    # function registered first under that name.
    model = modules(step_helpers=helpers, step_main=main)
    helpers_module = sys.modules["step_helpers"]
    with pytest.raises(ValueError) as caught:
        Program().compile(defined_functions(model))
    caller = "run" if name == "step" else "low"
    (first_module, first_line), (second_module, second_line) = first, second
    lines = str(caught.value).splitlines()
    assert lines[0] == (
        f"In function '{caller}' ({helpers_module.__file__}), line {call_line}: Velquin does "
        f"not support using multiple functions with the same name. Function '{name}' is "
        f"defined in both '{first_module}.{name}' ({model.__file__}, line {first_line}) and "
        f"'{second_module}.{name}' ({helpers_module.__file__}, line {second_line}). Please "
        "rename one of the functions or avoid using them in the same program.")
    assert lines[2].strip().startswith(f"Line {call_line}:") and f"{name}(" in lines[2]


def test_one_function_reached_from_two_modules_is_compiled_once(modules):
    model = modules(step_helpers=STEPS, step_main="""
        from step_helpers import run, step


        def main_run(n: int) -> int:
            return run(n) + step(n)
    """)
    compiled = Model(model)
    assert compiled.check("main_run", 5) == 66
    assert [name for name, _ in compiled.program._function_registry.iter_in_order()] == [
        "main_run$Int", "run$Int", "step$Int"]


FLEETS = {
    "old_fleet": """
        from dataclasses import dataclass


        @dataclass
        class Truck:
            cap: float

            def score(self) -> float:
                return self.cap * 2.0


        def make(c: float) -> Truck:
            return Truck(c)
    """,
    "new_fleet": """
        from dataclasses import dataclass


        @dataclass
        class Truck:
            load: int

            def score(self) -> float:
                return self.load * 3.0
    """,
}


def test_a_method_is_that_of_the_receivers_own_class(modules):
    # The calling module binds the name of the receiver's class to another
    # class: the method is still the receiver's.
    model = modules(**FLEETS, fleet_main="""
        import old_fleet
        from new_fleet import Truck


        def old_score(c: float) -> float:
            return old_fleet.make(c).score()


        def spare(c: float) -> float:
            t = old_fleet.make(c)
            return t.score() + len([t])
    """)
    compiled = Model(model)
    assert compiled.check("old_score", 10.0) == 20.0
    compiled.check("spare", 1.5)


def test_a_call_through_another_class_of_a_taken_name_is_refused(modules):
    model = modules(**FLEETS, fleet_main="""
        import old_fleet
        from new_fleet import Truck


        def both(c: float) -> float:
            t = old_fleet.make(c)
            return t.score() + Truck.score(Truck(1))
    """)
    new_fleet = sys.modules["new_fleet"]
    with pytest.raises(ValueError) as caught:
        Program().compile(defined_functions(model))
    assert str(caught.value).splitlines()[0] == (
        f"In function 'both' ({model.__file__}), line 3: Cannot call 'Truck.score': 'Truck' "
        "here is the class 'new_fleet.Truck', while the program already uses the class "
        "'old_fleet.Truck' of that name. A program knows its classes by name, so it cannot "
        "use both: rename one of them.")
    assert new_fleet.Truck.score(new_fleet.Truck(1)) == 3.0


KINDS = """
    from dataclasses import dataclass


    @dataclass
    class Truck:
        speed: float

        @staticmethod
        def minutes(km: float, speed: float) -> float:
            return km / speed * 60.0

        @classmethod
        def hours(cls, km: float, speed: float) -> float:
            return km / speed
"""

# Calls through the module's name of the class, before and after a
# constructor registers the class, and through an alias of the class.
TRUCK_CALLS = """
    import kinds
    from kinds import Truck as Lorry


    def after_constructor(km: float) -> float:
        t = kinds.Truck(0.8)
        return kinds.Truck.METHOD(km, t.speed)


    def without_constructor(km: float) -> float:
        return kinds.Truck.METHOD(km, 0.5)


    def through_alias(km: float) -> float:
        t = Lorry(0.8)
        return Lorry.METHOD(km, t.speed) + kinds.Truck.METHOD(km, 2.0)
"""


@pytest.mark.parametrize("method", ["minutes", "hours"])
@pytest.mark.parametrize("roots", [
    ["after_constructor"],
    ["without_constructor", "after_constructor"],
    ["after_constructor", "without_constructor"],
    ["through_alias"],
], ids=["alone", "unregistered first", "registered first", "alias"])
def test_a_static_or_class_method_through_its_class_resolves_whatever_compiled_before(
        modules, method, roots):
    # Registered by the constructor or not, the class's method is one
    # function of the program, under the class's name.
    model = modules(kinds=KINDS, truck_calls=TRUCK_CALLS.replace("METHOD", method))
    program = Program()
    for root in roots:
        program.compile([getattr(model, root)])
    assert program.compiled_functions() == [
        f"{roots[0]}$Float", f"Truck.{method}$Float$Float", *(f"{r}$Float" for r in roots[1:])]
    compiled = Model(model)
    for root in roots:
        compiled.check(root, 3.0)


def test_a_module_named_like_a_class_of_the_program_is_refused_at_its_call(modules):
    # `Truck.minutes` here is the function of the module `timing`, while the
    # program knows the class `Truck`'s static method under that name.
    model = modules(kinds=KINDS, timing="""
        def minutes(km: float, speed: float) -> float:
            return km + speed
    """, truck_calls="""
        import kinds
        import timing as Truck


        def both(km: float) -> float:
            t = kinds.Truck(0.8)
            return t.minutes(km, t.speed) + Truck.minutes(km, 1.0)
    """)
    with pytest.raises(ValueError) as caught:
        Program().compile([model.both])
    assert str(caught.value).splitlines()[0] == (
        f"In function 'both' ({model.__file__}), line 3: Function 'Truck.minutes' here is "
        "'timing.minutes', but the program already holds 'kinds.Truck.minutes' under that "
        "name. Please rename one of the functions or avoid using them in the same program.")


def test_a_users_module_named_like_a_standard_module_is_the_models_own(modules, monkeypatch):
    # The model's `import statistics` gives the user's file beside it, which
    # compiles as the model's own; the host's module is a library.
    monkeypatch.delitem(sys.modules, "statistics", raising=False)
    model = modules(statistics="""
        def mean(xs: list[float]) -> float:
            return sum(xs) / len(xs) + 1.0
    """, averaging="""
        import statistics


        def average(a: float, b: float) -> float:
            return statistics.mean([a, b])
    """)
    assert Model(model).check("average", 1.0, 4.0) == 3.5


@pytest.mark.parametrize("call, heading", [
    ("heading_shop.simulate(n)", "heading_shop.sim.run_days"),
    ("simulate(n)", "heading_shop.sim.run_days"),
    ("sim.run_days(n)", "heading_shop.sim.run_days"),
    ("heading_shop.sim.run_days(n)", "heading_shop.sim.run_days"),
    ("run_days(n)", "run_days"),
], ids=["re-exported", "re-exported and imported", "module alias", "own module", "own name"])
def test_a_function_reached_under_another_name_is_headed_with_its_own(
        modules, tmp_path, call, heading):
    # The package re-exports `run_days` of its module `sim` as `simulate`.
    package = tmp_path / "heading_shop"
    package.mkdir()
    (package / "__init__.py").write_text("from heading_shop.sim import run_days as simulate\n")
    (package / "sim.py").write_text(
        "def run_days(n: int) -> int:\n    total = 0\n    total += missing\n    return total\n")
    try:
        model = modules(shop_main=f"""
            import heading_shop
            import heading_shop.sim
            from heading_shop import simulate, sim
            from heading_shop.sim import run_days


            def main(n: int) -> int:
                return {call}
        """)
        with pytest.raises(ValueError) as caught:
            Program().compile([model.main])
    finally:
        for name in ("heading_shop", "heading_shop.sim"):
            sys.modules.pop(name, None)
    assert str(caught.value).splitlines()[0].startswith(
        f"In function '{heading}' ({package / 'sim.py'}), line 3: ")

"""Resolution of the names a function body uses: qualified names in module
namespaces, and the symbol resolver with its two callbacks."""

import math
import math as _math
import types
from dataclasses import dataclass

import pytest

from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.function_registry import FunctionRegistry
from tarnivex.interpreter.symbol_resolver import (
    SymbolResolver,
    _is_function,
    _resolve_qualified_name,
)


class Box:
    limit = None

    def area(self):
        return 0


NAMESPACE = {"math": math, "Box": Box, "nothing": None, "box": Box()}


@pytest.mark.parametrize(
    "name, expected",
    [
        ("Box", Box),
        ("math.sqrt", math.sqrt),
        ("Box.area", Box.area),
        ("absent", None),
        ("absent.attr", None),
        ("nothing.attr", None),
        ("math.absent", None),
        ("Box.limit", None),
        ("Box.limit.real", None),
        ("len", None),  # the host's built-in names are not consulted
    ],
)
def test_resolve_qualified_name(name, expected):
    assert _resolve_qualified_name(name, NAMESPACE) is expected


def test_is_function():
    assert _is_function(Box.area)
    assert _is_function(NAMESPACE["box"].area)
    assert not _is_function(Box)
    assert not _is_function(math.sqrt)
    assert not _is_function(property(lambda self: 1))
    assert not _is_function(object.__init__)


# ---- The resolver -----------------------------------------------------------------------

@dataclass
class Crate:
    size: int

    def area(self) -> int:
        return self.size

    @property
    def doubled(self) -> int:
        return 2 * self.size


@dataclass
class Point:
    x: int


class Plain:
    def go(self) -> int:
        return 1


def add(a: int, b: int) -> int:
    return a + b


def reference():
    pass


def make_hidden():
    @dataclass
    class Hidden:
        z: int

        def step(self) -> int:
            return self.z

    return Hidden


tools = types.ModuleType("tools")
tools.add = add
models = types.ModuleType("models")
models.Crate = Crate
LIMIT = 3
orphan = types.FunctionType(reference.__code__, {"__name__": "not_loaded"})


class Driver:
    """Records the callbacks that the resolver makes."""

    def __init__(self, with_methods=True):
        self.calls = []
        self.registry = DataclassRegistry()
        self.resolver = SymbolResolver(
            FunctionRegistry(), self.registry, self.parse_function,
            self.parse_method if with_methods else None)

    def parse_function(self, func, *, qualified_name):
        self.calls.append(("function", func, qualified_name))

    def parse_method(self, class_name, cls, method_name, method):
        self.calls.append(("method", class_name, cls, method_name, method))

    def resolve(self, name, reference_func=reference):
        return self.resolver.resolve_symbol(name, reference_func)


@pytest.fixture
def driver():
    return Driver()


def test_a_function_of_an_imported_module(driver):
    assert driver.resolve("tools.add")
    assert driver.calls == [("function", add, "tools.add")]


@pytest.mark.parametrize("name", ["Crate.area", "models.Crate.area"])
def test_a_method_of_a_registered_dataclass(name, driver):
    driver.registry.add_dataclasses([Crate])
    assert driver.resolve(name)
    assert driver.calls == [("method", "Crate", Crate, "area", Crate.area)]


def test_an_unregistered_dataclass_method_is_found_as_a_function(driver):
    assert driver.resolve("Crate.area")
    assert driver.calls == [("function", Crate.area, "Crate.area")]


def test_a_registered_dataclass_the_module_does_not_bind(driver):
    hidden = make_hidden()
    driver.registry.add_dataclasses([hidden], qualified_names=["elsewhere.Hidden"])
    assert driver.resolve("Hidden.step", orphan)
    assert driver.resolve("elsewhere.Hidden.step")
    assert [call[:4] for call in driver.calls] == [("method", "Hidden", hidden, "step")] * 2


def test_a_class_the_module_binds_is_not_looked_up_in_the_registry(driver):
    # `Plain` of this module is no dataclass; the registry's `Plain` is not asked.
    driver.registry.add_dataclasses([dataclass(type("Plain", (), {"__annotations__": {}}))])
    assert driver.resolve("Plain.go")
    assert driver.calls == [("function", Plain.go, "Plain.go")]


def test_a_dataclass_is_registered_under_the_name_asked(driver):
    assert driver.resolve("Point") and driver.resolve("models.Crate")
    assert driver.resolve("Point")
    assert driver.calls == []
    assert driver.registry._class_to_qualified_names[Point] == ["Point"]
    assert driver.registry._resolve_name_to_type("models.Crate") is Crate


@pytest.mark.parametrize("name", ["len", "_math", "LIMIT", "missing", "Crate.doubled",
                                  "Crate.__init__.nothing", "tools"])
def test_names_that_are_neither_functions_nor_classes(name, driver):
    driver.registry.add_dataclasses([Crate])
    assert not driver.resolve(name)
    assert driver.calls == []


def test_a_reference_function_without_a_loaded_module(driver):
    for name in ("add", "Point"):
        assert not driver.resolve(name, orphan)
    driver.registry.add_dataclasses([Crate])
    assert driver.resolve("Crate.area", orphan)
    assert driver.calls[0][:2] == ("method", "Crate")


def test_without_a_method_callback_dotted_names_are_not_methods():
    driver = Driver(with_methods=False)
    driver.registry.add_dataclasses([Crate])
    assert driver.resolve("Crate.area")
    assert driver.calls == [("function", Crate.area, "Crate.area")]


def test_errors_of_the_callbacks_pass_through(driver):
    def failing(func, *, qualified_name):
        raise KeyError(qualified_name)

    driver.resolver._parse_signature_callback = failing
    with pytest.raises(KeyError):
        driver.resolve("add")


def test_fields_are_the_objects_given(driver):
    resolver = driver.resolver
    assert resolver._dataclass_registry is driver.registry
    assert resolver._enum_registry is driver.registry._enum_registry
    assert resolver._parse_method_signature_callback == driver.parse_method

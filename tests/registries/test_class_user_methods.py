"""The special methods of a dataclass's objects, its own or inherited: how
user methods are told from generated ones, the signature gates with their
exact refusals, and the recorded facts."""

from dataclasses import dataclass

import pytest

from support.compiling import compile_model
from support.messages import first_line, message_of
from support.registries import registered
from tarnivex.interpreter.dataclass_registry import (
    DataclassRegistry,
    _user_defined_eq,
    _user_defined_hash,
)


@dataclass
class Plain:
    x: int


@dataclass(frozen=True)
class Frozen:
    x: int


@dataclass(eq=False)
class Container:
    items: list[int]

    def __eq__(self, other: "Container") -> bool:
        return self.items == other.items

    def __hash__(self) -> int:
        return len(self.items)

    def __len__(self) -> int:
        return len(self.items)

    def __getitem__(self, i: int) -> int:
        return self.items[i]

    def __setitem__(self, i: int, value: int):
        self.items[i] = value


@dataclass(eq=False)
class EqOnly:
    x: int

    def __eq__(self, other: "EqOnly") -> bool:
        return True


@dataclass
class Sub(Container):
    pass


class Inheriting(Container):
    pass


def test_user_methods_are_told_from_generated_ones():
    assert _user_defined_eq(Plain) is None and _user_defined_hash(Plain) is None
    assert _user_defined_hash(Frozen) is None
    assert _user_defined_eq(Container) is Container.__dict__["__eq__"]
    assert _user_defined_eq(Inheriting) is Container.__dict__["__eq__"]
    assert EqOnly.__hash__ is None and _user_defined_hash(EqOnly) is None


def test_recorded_facts():
    registry = registered(Plain, Frozen, Container, EqOnly, Sub, Inheriting)
    facts = {name: (registry.has_user_eq(name), registry.has_user_hash(name),
                    {d for d in ("__len__", "__getitem__", "__setitem__")
                     if registry.has_user_dunder(name, d)})
             for name in ("Plain", "Frozen", "Container", "EqOnly", "Sub", "Inheriting",
                          "Unknown")}
    container = {"__len__", "__getitem__", "__setitem__"}
    assert facts == {
        "Plain": (False, False, set()),
        "Frozen": (False, False, set()),
        "Container": (True, True, container),
        "EqOnly": (True, False, set()),
        # Its generated __eq__ (and the __hash__ of None that comes with it)
        # shadow the base's; the container methods are inherited.
        "Sub": (False, False, container),
        "Inheriting": (True, True, container),
        "Unknown": (False, False, set()),
    }
    assert registry._class_user_dunders["Plain"] == set()


def method_class(name, body, eq=False):
    """A dataclass named `name` with an int field and the methods in `body`,
    compiled in this module so that their annotations resolve here."""
    source = f"@dataclass(eq={eq})\nclass {name}:\n    x: int\n" + body
    namespace = {}
    exec(compile(source, "model.py", "exec"), globals(), namespace)
    return namespace[name]


EQ = ". Required: def __eq__(self, other: K) -> bool (non-nullable 'other'; '!=' compiles to " \
     "the negation automatically)."
HASH = ". Required: def __hash__(self) -> int (consistent with __eq__: equal objects must " \
       "return equal hashes)."
LEN = ". Required: def __len__(self) -> int."
GET = ". Required: def __getitem__(self, i: int) -> T (single int index; slices/tuples are not " \
      "supported)."
SET = ". Required: def __setitem__(self, i: int, value: T) -> None (single int index; " \
      "slices/tuples are not supported)."
GOOD_EQ = "    def __eq__(self, other: 'K') -> bool: ...\n"


@pytest.mark.parametrize("body, message", [
    ("    def __eq__(self, *others) -> bool: ...\n",
     "__eq__ signature \u2014 *args/**kwargs are not supported" + EQ),
    ("    def __eq__(self, other, *more) -> bool: ...\n",
     "__eq__ signature \u2014 expected exactly (self, other), got 3 parameter(s)" + EQ),
    ("    def __eq__(self, other: 'K' = None) -> bool: ...\n",
     "__eq__ signature \u2014 'other' must not have a default" + EQ),
    ("    def __eq__(self, other) -> bool: ...\n",
     "__eq__ signature \u2014 'other' must be annotated" + EQ),
    ("    def __eq__(self, other: 'K | None') -> bool: ...\n",
     "__eq__ signature \u2014 'other' must be annotated as 'K' (non-nullable), got "
     f"{__name__}.K | None" + EQ),
    ("    def __eq__(self, other: 'K') -> int: ...\n",
     "__eq__ signature \u2014 return type must be annotated as 'bool'" + EQ),
    ("    def __eq__(self, other: 'K'): ...\n",
     "__eq__ signature \u2014 return type must be annotated as 'bool'" + EQ),
    ("    def __eq__(self, other: 'Missing') -> bool: ...\n",
     "__eq__ signature \u2014 cannot resolve annotations (name 'Missing' is not defined)" + EQ),
    (GOOD_EQ + "    def __hash__(self, salt) -> int: ...\n",
     "__hash__ signature \u2014 expected exactly (self), got 2 parameter(s)" + HASH),
    (GOOD_EQ + "    def __hash__(self) -> bool: ...\n",
     "__hash__ signature \u2014 return type must be annotated as 'int'" + HASH),
    ("    def __len__(self) -> bool: ...\n",
     "__len__ signature \u2014 return type must be annotated as 'int'" + LEN),
    ("    def __getitem__(self, i: int): ...\n",
     "__getitem__ signature \u2014 the return type must be annotated (and not None)" + GET),
    ("    def __getitem__(self, i: int) -> None: ...\n",
     "__getitem__ signature \u2014 the return type must be annotated (and not None)" + GET),
    ("    def __getitem__(self, i: bool) -> int: ...\n",
     "__getitem__ signature \u2014 the index parameter must be annotated as 'int'" + GET),
    ("    def __getitem__(self, i) -> int: ...\n",
     "__getitem__ signature \u2014 the index parameter must be annotated as 'int'" + GET),
    ("    def __getitem__(self, i: int = 0) -> int: ...\n",
     "__getitem__ signature \u2014 the index parameter must not have a default" + GET),
    ("    def __setitem__(self, i: int, value): ...\n",
     "__setitem__ signature \u2014 the value parameter must be annotated" + SET),
    ("    def __setitem__(self, i: int, value: int) -> int: ...\n",
     "__setitem__ signature \u2014 the return type must be None (or unannotated)" + SET),
    ("    def __setitem__(self, i: int, value: int = 0): ...\n",
     "__setitem__ signature \u2014 parameters must not have defaults" + SET),
    ("    def __setitem__(self, i, value: int, extra): ...\n",
     "__setitem__ signature \u2014 expected exactly (self, i, value), got 4 parameter(s)" + SET),
])
def test_signature_gates(body, message):
    with pytest.raises(ValueError) as caught:
        registered(method_class("K", body))
    assert str(caught.value) == "Dataclass 'K': invalid " + message


EQ_NONE = ("which is not supported: plain Python raises TypeError where '==' or '!=' compares "
           "its objects, while compiled code would compare their fields. Remove it: with "
           "@dataclass its objects compare by their fields, with @dataclass(eq=False) by "
           "identity.")


@pytest.mark.parametrize("body, message", [
    ("    def __ne__(self, other): ...\n",
     "Dataclass 'K' defines __ne__, which is not supported: '!=' always compiles to the "
     "negation of __eq__ (Python's default delegation). Remove __ne__ and define __eq__ only."),
    ("    __eq__ = None\n", f"Dataclass 'K' defines __eq__ = None, {EQ_NONE}"),
    ("    def __hash__(self) -> list: ...\n",
     "Dataclass 'K' defines __hash__ without __eq__: classes with generated equality get a "
     "generated deep_hash, so a user __hash__ would be ignored. Define __eq__ and __hash__ "
     "together, or remove __hash__."),
])
def test_methods_refused_whatever_their_signature(body, message):
    with pytest.raises(ValueError) as caught:
        registered(method_class("K", body, eq=True))
    assert str(caught.value) == message


@pytest.mark.parametrize("body, message", [
    ("    def __ne__(self, other): ...\n",
     "Dataclass 'Sub' inherits __ne__ from 'K', which is not supported: '!=' always compiles to "
     "the negation of __eq__ (Python's default delegation). Remove __ne__ and define __eq__ "
     "only."),
    ("    def __hash__(self) -> int: ...\n",
     "Dataclass 'Sub' inherits __hash__ from 'K' without __eq__: classes with generated "
     "equality get a generated deep_hash, so a user __hash__ would be ignored. Define __eq__ "
     "and __hash__ together, or remove __hash__."),
    ("    def __eq__(self, other: 'K | None') -> bool: ...\n",
     "Dataclass 'Sub': invalid __eq__ signature (inherited from 'K') \u2014 'other' must be "
     f"annotated as 'K' (non-nullable), got {__name__}.K | None" + EQ),
    ("    def __len__(self) -> bool: ...\n",
     "Dataclass 'Sub': invalid __len__ signature (inherited from 'K') \u2014 return type must "
     "be annotated as 'int'" + LEN),
    ("    __eq__ = None\n", f"Dataclass 'Sub' inherits __eq__ = None from 'K', {EQ_NONE}"),
])
def test_inherited_methods_meet_the_refusals_of_their_class(body, message):
    # Objects of an undecorated subclass call the methods of its base.
    with pytest.raises(ValueError) as caught:
        registered(type("Sub", (method_class("K", body, eq=True),), {}))
    assert str(caught.value) == message


TAGS = """
from dataclasses import dataclass


@dataclass
class Tag:
    k: int
    __eq__ = None


@dataclass
class Box:
    tag: Tag
    n: int


@dataclass
class Label(Tag):
    pass


@dataclass(eq=False)
class Mark:
    k: int


def same_box(a: Box, b: Box) -> bool:
    return a == b


def same_label(a: Label, b: Label) -> bool:
    return a == b


def same_mark(a: Mark, b: Mark) -> bool:
    return a == b
"""


def test_a_class_whose_eq_is_none_is_refused_at_the_class_wherever_it_is_compared(models):
    # Through a field too: plain Python compares a Box's fields with Tag's
    # __eq__, which it cannot call.
    with pytest.raises(ValueError) as caught:
        models.load(TAGS, ("same_box",))
    assert str(caught.value) == f"Dataclass 'Tag' defines __eq__ = None, {EQ_NONE}"
    assert caught.value.__notes__[0].startswith("In dataclass 'Tag' (")
    assert caught.value.__notes__[0].endswith(
        ".py), line 5: error raised while registering this class")
    # A dataclass below it makes an __eq__ of its own, and an eq=False class
    # compares by identity: both compile as plain Python runs them.
    model = models.load(TAGS, ("same_label", "same_mark"))
    assert model.check("same_label", model.module.Label(1), model.module.Label(1)) is True
    mark = model.module.Mark(1)
    assert model.check("same_mark", mark, model.module.Mark(1)) is False


def test_a_failing_gate_leaves_no_facts_and_no_index():
    registry = DataclassRegistry()
    with pytest.raises(ValueError, match="__hash__ signature"):
        registry.add_dataclasses([method_class("K", GOOD_EQ + "    def __hash__(self): ...\n")])
    assert registry._class_has_user_eq == {} and registry._class_has_user_hash == {}
    assert registry._classes == []


def test_setitem_without_return_annotation_passes():
    @dataclass
    class Base:
        x: int

    @dataclass
    class Derived(Base):
        def __setitem__(self, i: int, value: "Derived"):
            pass

    assert registered(Derived).has_user_dunder("Derived", "__setitem__")


WORLD_FARM = """
from dataclasses import dataclass

from tarnivex.modelling import separate_world_class, sync_worlds


@dataclass
class Ledger:
    entries: list[int]


class Tools:
    @staticmethod
    def tidy(x: int) -> int:
        return x


@separate_world_class
@dataclass
class Farm(Tools):
    n: int

    @{decorator}
    def record({receiver}x: int, led: Ledger) -> int:
        led.entries.append(x)
        return x + len(led.entries)

    def grow(self, x: int) -> int:
        return {grow}


def main(x: int) -> int:
    f = Farm(1)
    led = Ledger([1])
    n = {call}
    sync_worlds()
    return n
"""


@pytest.mark.parametrize("decorator, receiver, kind, note", [
    ("staticmethod", "", "static method", ""),
    ("classmethod", "cls, ", "class method", ", without its class parameter"),
])
@pytest.mark.parametrize("call, grow", [
    ("f.record(x, led)", "x"),
    ("Farm.record(x, led)", "x"),
    ("f.grow(x)", "self.record(x, Ledger([]))"),
    ("f.grow(x)", "x"),
])
def test_a_world_class_has_no_static_or_class_methods(decorator, receiver, kind, note, call,
                                                       grow):
    # Whatever reaches the world class, called through an object, the class
    # or `self`, or not called at all, meets the refusal where the class is
    # registered, at the method's `def`.
    source = WORLD_FARM.format(decorator=decorator, receiver=receiver, call=call, grow=grow)
    with pytest.raises(ValueError) as caught:
        compile_model(source, "main")
    assert str(caught.value) == (
        f"In function 'Farm.record' (model.py), line 2: 'record' is a {kind} of the "
        "@separate_world_class 'Farm': compiled code runs a world class's methods inside the "
        f"world of the object they are called on, and a {kind} has no object.\n"
        f"  Line 1: @{decorator}\n"
        f"  Line 2: def record({receiver}x: int, led: Ledger) -> int:\n"
        "  Line 3:     led.entries.append(x)")
    assert caught.value.__notes__[0] == (
        f"Define 'record' as a function outside the class{note}, and call it by its name.")


def test_a_world_class_inherits_no_static_method():
    source = WORLD_FARM.format(decorator="staticmethod", receiver="", call="f.grow(x)",
                               grow="x").replace("@staticmethod\n    def record(",
                                                 "def record(self, ")
    with pytest.raises(ValueError) as caught:
        compile_model(source, "main")
    assert message_of(caught.value) == (
        "'tidy' is a static method (inherited from 'Tools') of the @separate_world_class 'Farm': "
        "compiled code runs a world class's methods inside the world of the object they are "
        "called on, and a static method has no object.")


PRODUCING_PLANT = """
from dataclasses import dataclass
from typing import Protocol

from tarnivex.modelling import separate_world_class, sync_worlds


class Producer(Protocol):
    def output(self) -> float: ...
{extra}

@separate_world_class
@dataclass
class Plant(Producer):
    n: int

    def output(self) -> float:
        return 1.5 * self.n

    def step(self, k: int) -> int:
        self.n += k
        return self.n


def main(x: int) -> float:
    p = Plant(1)
    r = p.step(x)
    out = p.output()
    sync_worlds()
    return r + out
"""


def test_a_world_class_may_name_a_protocol_as_its_base(models):
    # The class method that typing.Protocol gives every subclass
    # (`__subclasshook__`) is the library's, never compiled; a static method
    # the user's protocol defines is the program's, and refused.
    models.load(PRODUCING_PLANT.format(extra="")).check("main", 4)
    extra = "\n    @staticmethod\n    def rate(x: int) -> int:\n        return x\n"
    with pytest.raises(ValueError) as caught:
        compile_model(PRODUCING_PLANT.format(extra=extra), "main")
    assert message_of(caught.value).startswith(
        "'rate' is a static method (inherited from 'Producer') of the @separate_world_class "
        "'Plant'")


DEPOTS = """
from dataclasses import dataclass
from typing import Final


@dataclass
class Base:
    trucks: int

    def __post_init__(self) -> None:
        self.trucks = max(self.trucks, 1)


@dataclass
class Depot:
    trucks: int
    capacity: float = 0.0

    def __post_init__(self) -> None:
        self.capacity = self.trucks * 12.5


@dataclass
class Yard(Base):
    size: Final[int]


def capacity(n: int) -> float:
    return {made}
"""


@pytest.mark.parametrize("made, heading, defines", [
    ("Depot(n).capacity", "Depot.__post_init__' (model.py), line 1", "Class 'Depot' defines"),
    ("float(Yard(n, 2).size)", "Yard.__post_init__' (model.py), line 1",
     "Class 'Yard' inherits from 'Base'"),
])
def test_a_class_with_post_init_is_refused_at_it(made, heading, defines):
    with pytest.raises(ValueError) as caught:
        compile_model(DEPOTS.format(made=made), "capacity")
    assert first_line(caught.value) == (
        f"In function '{heading}: {defines} __post_init__, which the compiled constructor does "
        "not run: compiled code makes the object from the constructor's arguments alone.")
    name = heading.split(".")[0]
    assert caught.value.__notes__[0] == (
        f"Remove __post_init__ and make '{name}' objects through a function that constructs the "
        "object and then sets its derived fields (for a Final field, or in a const class, one "
        "that computes them first and passes them to the constructor), and call that function "
        f"where '{name}(...)' is written now.")

"""The dataclass registry: registration (indices, names, fields, Final flags,
defaults, the checks on classes and fields), the lookups by class object and
by canonical or qualified name, and the object type records."""

import dataclasses
import enum
import inspect
import linecache
import re
import sys
from dataclasses import dataclass, field
from typing import Annotated, Final, Optional, Protocol

import pytest

from support.records import T
from support.registries import registered
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.interpreter.datamodel_builder import build_datamodel_from_registry
from tarnivex.interpreter.enum_registry import EnumRegistry
from tarnivex.modelling import InterpreterImpl


@dataclass
class Mid:
    n: int


@dataclass
class Alpha:
    mid: Mid


@dataclass
class Zeta:
    x: float


@dataclass
class Beta:
    flag: bool


@dataclass
class Point:
    x: int
    y: float = 0.5
    tags: list[int] = field(default_factory=list)


PER_CLASS_TABLES = ("_classes", "_class_field_names", "_class_field_to_index",
                    "_class_field_types", "_class_field_finals", "_class_validated_defaults")


def test_a_new_registry_is_empty_and_owns_its_enum_registry():
    registry, other = DataclassRegistry(), DataclassRegistry()
    assert registry._classes == [] and registry._class_name_to_index == {}
    assert registry._class_field_types == [] and registry._type_bindings == {}
    assert registry._const_class_indices == set() == registry._world_class_indices
    assert not (registry._constness_finalized or registry._eq_eligibility_finalized
                or registry._order_info_finalized)
    assert not hasattr(registry, "_class_validated_defaults")
    assert isinstance(registry._enum_registry, EnumRegistry)
    assert registry._enum_registry is not other._enum_registry
    assert registry._enum_registry is registry._enum_registry


def test_indices_follow_names_within_a_call_and_continue_across_calls():
    registry = registered(Zeta, Alpha)
    assert registry._class_name_to_index == {"Alpha": 0, "Mid": 1, "Zeta": 2}
    assert registry._classes == [Alpha, Mid, Zeta]
    registry.add_dataclasses([Beta, Alpha])
    assert registry.get_class_index("Beta") == 3
    assert registry.get_class_index_by_type(Alpha) == 0
    assert [len(getattr(registry, table)) for table in PER_CLASS_TABLES] == [4] * 6
    assert registry._constness_finalized and registry._order_info_finalized


def test_qualified_names_serve_lookups_only():
    registry = registered(Alpha, qualified_names=["models.Alpha"])
    for name in ("Alpha", "models.Alpha"):
        assert registry.has_class(name) and registry.get_class_index(name) == 0
        assert registry.get_field_index(name, "mid") == 0
        assert registry.get_field_type(name, "mid")["instance_type"] == "Mid"
        assert registry.get_field_default(name, "mid").has_default is False
    assert registry._class_to_qualified_names == {Alpha: ["models.Alpha"], Mid: []}
    assert registry.get_qualified_name("Alpha") == "models.Alpha"
    assert registry.get_qualified_name("Mid") == "Mid"
    assert registry.scaffold_count("models.Alpha") == 0
    with pytest.raises(ValueError, match=r"^Class 'models.Alpha' is not registered$"):
        registry.class_fields("models.Alpha")
    with pytest.raises(ValueError, match=r"^Field 'z' not found in class 'models.Alpha'$"):
        registry.get_field_type("models.Alpha", "z")

    for _ in range(2):
        registry.add_dataclasses([Alpha], ["pkg.Alpha"])
    assert registry._class_to_qualified_names[Alpha] == ["models.Alpha", "pkg.Alpha"]
    assert registry.get_qualified_name("pkg.Alpha") == "models.Alpha"
    assert registry._classes == [Alpha, Mid]


def test_a_canonical_name_wins_over_an_equal_qualified_name():
    registry = registered(Zeta, Mid, qualified_names=["Mid", "m.Mid"])
    assert registry._resolve_name_to_type("Mid") is Mid
    assert registry._resolve_name_to_type("nowhere") is None


def test_qualified_names_must_pair_with_the_roots():
    registry = DataclassRegistry()
    with pytest.raises(ValueError) as caught:
        registry.add_dataclasses([Zeta, Beta], ["m.Zeta"])
    assert str(caught.value) == "qualified_names length (1) must match root_classes length (2)"
    assert registry._classes == [] and not hasattr(registry, "_class_validated_defaults")


def test_fields_types_and_defaults_are_recorded_by_index():
    registry = registered(Point)
    assert registry._class_field_names == [["x", "y", "tags"]]
    assert registry._class_field_to_index == [{"x": 0, "y": 1, "tags": 2}]
    assert registry.class_fields("Point") == [
        ("x", {**T("Int"), "compare": True}),
        ("y", {**T("Float"), "compare": True}),
        ("tags", {**T("Int", level=1), "compare": True}),
    ]
    assert registry.get_field_type("Point", "y") is registry._class_field_types[0][1]
    defaults = [(d.has_default, d.value) for d in registry._class_validated_defaults[0]]
    assert defaults == [(False, None), (True, 0.5), (True, [])]
    assert registry.get_field_default("Point", "y") is registry._class_validated_defaults[0][1]


@pytest.mark.parametrize("call, message", [
    (lambda r: r.get_class_index("Nope"), "Unknown class 'Nope'"),
    (lambda r: r.get_qualified_name("Nope"), "Unknown class 'Nope'"),
    (lambda r: r.get_field_index("Nope", "x"), "Unknown class 'Nope'"),
    (lambda r: r.get_field_type("QV!NDArray", "x"), "Unknown class 'QV!NDArray'"),
    (lambda r: r.get_field_default("Nope", "x"), "Unknown class 'Nope'"),
    (lambda r: r.get_field_default("Point", "z"), "Field 'z' not found in class 'Point'"),
    (lambda r: r.get_class_index_by_type(Zeta), "Unknown class 'Zeta'"),
    (lambda r: r.get_canonical_name(Zeta), "Unknown class 'Zeta'"),
    (lambda r: r.class_fields("Nope"), "Class 'Nope' is not registered"),
    (lambda r: r.make_object_type(Zeta), "Type 'Zeta' is not registered. Dataclass types must "
                                         "be registered before creating TypeInfo."),
    (lambda r: r.make_special_object_type("Point"), "Special object type must start with 'QV!' "
     "prefix. Got: 'Point'. Use make_object_type() for regular dataclass types."),
    (lambda r: r.make_special_object_type("QV!Generator", 0, True), "Reserved built-in type "
     "'QV!Generator' is never noneable (eo_can_be_none must be False); only user Object "
     "classes support None."),
])
def test_lookups_that_must_find_a_class_or_field(call, message):
    with pytest.raises(ValueError) as caught:
        call(registered(Point))
    assert str(caught.value) == message


def test_object_type_records():
    registry = registered(Point)
    record = registry.make_object_type(Point, 2, True)
    assert list(record.items()) == list(T("Object", "Point", 2, True).items())
    assert registry.make_object_type(Point) is not registry.make_object_type(Point)
    assert registry.make_special_object_type("QV!Whatever") == T("Object", "QV!Whatever")
    assert registry.has_class_by_type(Point) and not registry.has_class_by_type(Zeta)


# ---- checks on classes and fields ----------------------------------------------------


def renamed(name):
    @dataclass
    class Renamed:
        x: int
    Renamed.__name__ = name
    return Renamed


@pytest.mark.parametrize("name, message", [
    ("Odd!", "Dataclass 'Odd!' has '!' in its name, which is reserved for special types (e.g., "
             "QV!NoneType, QV!Generator). Please rename the dataclass to avoid conflicts."),
    ("a.B", "Dataclass 'a.B' has '.' in its name. Dots are reserved for qualified names (e.g., "
            "'module.ClassName'). Please rename the dataclass to use a name without dots."),
    ("_qv_eqX", "Dataclass '_qv_eqX': names starting with '_qv_eq' are reserved for generated "
                "equality functions (interpreter/generated_eq). Please rename the dataclass."),
    ("_qv_hashX", "Dataclass '_qv_hashX': names starting with '_qv_hash' are reserved for "
                  "generated hash functions (interpreter/generated_hash). Please rename the "
                  "dataclass."),
])
def test_reserved_class_names_are_refused(name, message):
    with pytest.raises(ValueError) as caught:
        registered(renamed(name))
    assert str(caught.value) == message
    assert registered(renamed("x_qv_eq")).has_class("x_qv_eq")


@dataclass
class NotInit:
    x: int
    y: int = field(default=0, init=False)


@dataclass
class BareFinal:
    x: Final


@dataclass
class FinalDefault:
    x: Final[int] = 0


@dataclass
class FinalFactory:
    x: Final[list[int]] = field(default_factory=list)


@dataclass
class InnerFinal:
    x: list[Final[int]]


FINAL_DEFAULT = (": a Final field cannot have a default. (PEP 591 gives class-level `Final = "
                 "value` ClassVar semantics, which collides with dataclass fields; keep Final "
                 "fields default-free.)")


@pytest.mark.parametrize("cls, message", [
    (NotInit, "NotInit.y: field(init=False) is not supported. All dataclass fields must "
              "participate in __init__. "),
    (BareFinal, "BareFinal.x: bare Final is not a type \u2014 write Final[SomeType]."),
    (FinalDefault, "FinalDefault.x" + FINAL_DEFAULT),
    (FinalFactory, "FinalFactory.x" + FINAL_DEFAULT),
    (InnerFinal, "Final[...] declares a non-rebindable dataclass FIELD and is only supported "
                 "there, as the OUTERMOST wrapper of the field annotation (e.g. `mdp: Final[MDP]`, "
                 "`probs: Final[ConstArray1D[np.float64]]` \u2014 roadmap/final_fields.md). It is "
                 "not valid on parameters, return types, local variables, or nested inside another "
                 "annotation."),
])
def test_field_refusals(cls, message):
    with pytest.raises(ValueError) as caught:
        registered(cls)
    assert str(caught.value) == message


class Rank(enum.Enum):
    LOW = 1
    HIGH = 3


@dataclass
class Unsupported:
    n: int
    limit: Optional[int]


@dataclass
class InheritsUnsupported(Unsupported):
    extra: int = 0


@dataclass
class Ranked:
    n: int
    rank: Rank


@dataclass
class BadDefault:
    n: int
    level: float = "high"


def declared_at(note):
    """The class, field and line a field's note names, after checking that
    the line it quotes is that line of this file."""
    heading, quoted = note.split("\n")
    found = re.fullmatch(r"In dataclass '(\w+)' \((.+)\), line (\d+): error raised while "
                         r"registering field '(\w+)'(?: of dataclass '(\w+)')?", heading)
    owner, file, line, field_name, registered_class = found.groups()
    assert file == __file__
    assert quoted == f"  Line {line}: {linecache.getline(file, int(line)).rstrip()}"
    return owner, field_name, registered_class, quoted.split(": ", 1)[1].strip()


@pytest.mark.parametrize("cls, message, declaration", [
    (NotInit, "NotInit.y: field(init=False)",
     ("NotInit", "y", None, "y: int = field(default=0, init=False)")),
    (BareFinal, "BareFinal.x: bare Final", ("BareFinal", "x", None, "x: Final")),
    (FinalDefault, "FinalDefault.x: a Final field", ("FinalDefault", "x", None, "x: Final[int] = 0")),
    (Unsupported, "Optional[int] is not supported",
     ("Unsupported", "limit", None, "limit: Optional[int]")),
    # An inherited field is declared in its base class.
    (InheritsUnsupported, "Optional[int] is not supported",
     ("Unsupported", "limit", "InheritsUnsupported", "limit: Optional[int]")),
    (BadDefault, "BadDefault.level: Default must be a literal constant",
     ("BadDefault", "level", None, 'level: float = "high"')),
])
def test_an_error_of_one_field_names_the_field_and_its_line(cls, message, declaration):
    with pytest.raises(ValueError) as caught:
        registered(cls)
    assert str(caught.value).startswith(message)
    # After any note that says what to write instead.
    note = caught.value.__notes__[-1]
    assert declared_at(note) == declaration


def test_a_field_is_found_in_the_class_text_that_a_replaced_reader_serves(monkeypatch):
    # As the source extraction reads a function's text, so a class's, after
    # it has been read once as well.
    real = inspect.getsource
    for served in ("", "  # served"):
        if served:
            monkeypatch.setattr(inspect, "getsource", lambda obj: real(obj).replace(
                "limit: Optional[int]", "limit: Optional[int]  # served"))
        with pytest.raises(ValueError) as caught:
            registered(Unsupported)
        note = caught.value.__notes__[-1]
        assert note.endswith(":     limit: Optional[int]" + served)


def test_an_enums_error_in_a_field_is_located_at_the_enum_then_at_the_field():
    with pytest.raises(ValueError) as caught:
        registered(Ranked)
    assert str(caught.value).startswith("Rank has non-consecutive values: [1, 3].")
    enum_note, field_note = caught.value.__notes__
    assert enum_note == (f"In enum 'Rank' ({__file__}), line {Rank.__firstlineno__}: "
                         "error raised while registering this enum")
    assert declared_at(field_note) == ("Ranked", "rank", None, "rank: Rank")


def test_a_field_of_a_class_without_source_is_named_at_the_class():
    made = dataclasses.make_dataclass("Made", [("limit", Optional[int])])
    with pytest.raises(ValueError) as caught:
        registered(made)
    assert caught.value.__notes__[-1] == (
        f"In dataclass 'Made' ({__file__}): error raised while registering field 'limit'")


@dataclass
class Flags:
    a: Final[int]
    b: int = field(default=1, compare=False)
    __tarniv_const__ = "yes"
    __tarniv_world__ = 1


def test_final_flags_compare_flags_and_class_markers():
    registry = registered(Flags)
    assert registry._class_field_finals == [[True, False]]
    assert registry.class_fields("Flags") == [
        ("a", {**T("Int"), "compare": True}),
        ("b", {**T("Int"), "compare": False}),
    ]
    assert registry._const_class_indices == {0} and registry._world_class_indices == {0}
    assert registered(Point)._const_class_indices == set()


@dataclass
class NamesNode:
    next: "Node | None"


def test_string_annotations_resolve_to_registered_classes_and_bindings():
    registry = registered(Mid)
    registry._type_bindings["Node"] = Mid
    registry.add_dataclasses([NamesNode])
    assert registry.get_field_type("NamesNode", "next") == {
        **T("Object", "Mid", none=True), "compare": True}


# ---- obvious faults mended ------------------------------------------------------------


@dataclass
class Complete:
    x: int


@dataclass
class Faulty:
    x: int
    y: Final
    __tarniv_world__ = True


@dataclass
class UsesFaulty:
    faulty: Faulty


PLAIN = dict(frozen=False, world=False, is_const=False, is_bundle=False)


def classes_and_fields(registry):
    """Each class of the registry's data model with its flags and its fields'
    names and runtime types, in order."""
    classes = []
    for name, args, keys in build_datamodel_from_registry(registry).calls:
        if name == "add_class":
            classes.append((args[0], keys, []))
        elif name == "add_field":
            classes[-1][2].append((args[0], args[1]["eo_runtime_type"]))
    return classes


def test_a_failed_registration_keeps_the_classes_it_completed_and_nothing_of_the_failing_one():
    registry = DataclassRegistry()
    for attempt in range(2):
        with pytest.raises(ValueError, match="bare Final"):
            registry.add_dataclasses([Faulty, Complete])
        assert registry._classes == [Complete]
        assert [len(getattr(registry, table)) for table in PER_CLASS_TABLES] == [1] * 6
        assert registry._class_name_to_index == {"Complete": 0}
        assert not registry.has_class_by_type(Faulty)
    assert registry.get_field_type("Complete", "x") == {**T("Int"), "compare": True}
    assert classes_and_fields(registry) == [("Complete", PLAIN, [("x", "Int")])]


def test_a_failed_registration_leaves_the_registry_as_it_was():
    registry = registered(Complete)
    for attempt in range(2):
        with pytest.raises(ValueError, match="bare Final"):
            registry.add_dataclasses([UsesFaulty])
        assert registry._classes == [Complete]
        assert [len(getattr(registry, table)) for table in PER_CLASS_TABLES] == [1] * 6
        assert registry._class_name_to_index == {"Complete": 0}
        assert not registry.has_class_by_type(UsesFaulty)
        assert "UsesFaulty" not in registry._class_has_user_eq
    # The program goes on: its classes still register and make a data model.
    registry.add_dataclasses([Bbb])
    assert registry._class_name_to_index == {"Complete": 0, "Bbb": 1}
    assert registry.get_field_type("Complete", "x") == {**T("Int"), "compare": True}
    # Bbb takes the index that the world class Faulty had, and none of its facts.
    assert classes_and_fields(registry) == [("Complete", PLAIN, [("x", "Int")]),
                                            ("Bbb", PLAIN, [("z", "Bool")])]


class Shape(Protocol):
    def area(self) -> float: ...


@dataclass
class Square:
    side: float


@dataclass
class Aaa:
    first: int
    shape: Annotated[Shape, InterpreterImpl(Square)]
    last: list[float]


@dataclass
class Bbb:
    z: bool


def test_a_nested_registration_keeps_every_table_aligned_with_the_indices():
    registry = registered(Bbb, Aaa)
    assert registry._class_name_to_index == {"Aaa": 0, "Square": 1, "Bbb": 2}
    assert registry._class_field_names == [["first", "shape", "last"], ["side"], ["z"]]
    assert registry._class_field_finals == [[False] * 3, [False], [False]]
    assert [[t["instance_type"] for t in types] for types in registry._class_field_types] == [
        ["", "Square", ""], [""], [""]]
    assert [len(d) for d in registry._class_validated_defaults] == [3, 1, 1]
    assert registry._constness_finalized and registry._eq_eligibility_finalized
    assert registry.order_ineligibility_reason("Aaa") is not None


def test_two_classes_with_one_name_are_refused_naming_both_modules():
    first, second = renamed("Point"), renamed("Point")
    first.__module__, second.__module__ = "geometry", __name__
    registry = DataclassRegistry()
    sys.modules["geometry"] = sys.modules[__name__]
    try:
        with pytest.raises(ValueError) as caught:
            registry.add_dataclasses([first, second])
        # The first, completed before the refusal, stays registered.
        assert registry._classes == [first]
        registry.add_dataclasses([first])
    finally:
        del sys.modules["geometry"]
    assert str(caught.value) == (
        f"Dataclass 'Point' of module '{__name__}' has the same name as the registered "
        "dataclass 'Point' of module 'geometry'. A program knows its classes by name, so it "
        "cannot use both: rename one of them.")
    assert registry._classes == [first]


def test_a_string_annotation_may_name_a_class_that_discovery_found():
    @dataclass
    class Zulu:
        x: int

    @dataclass
    class Early:
        later: "Zulu"

    registry = registered(Early, Zulu)
    assert registry.get_field_type("Early", "later")["instance_type"] == "Zulu"


def test_a_dataclass_whose_module_is_not_loaded_is_refused():
    orphan = renamed("Orphan")
    orphan.__module__ = "vanished_module"
    with pytest.raises(ValueError) as caught:
        registered(orphan)
    assert str(caught.value) == (
        "Dataclass 'Orphan' is defined in module 'vanished_module', which is not loaded (it is "
        "missing from sys.modules), so its annotations cannot be resolved. Import the module "
        "before compiling code that uses the class.")


def test_the_registry_takes_part_in_garbage_collection():
    import gc
    import weakref

    registry = registered(Point)
    registry._generated_eq_module = registry  # a cycle through an attached attribute
    registry._type_bindings["self"] = registry
    probe = weakref.ref(registry)
    del registry
    gc.collect()
    assert probe() is None

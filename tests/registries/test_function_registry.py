"""Function registry: dense indices, variants and base-name resolution,
overload templates, compile results, listings, and the temporary-type table."""

import gc
import weakref
from collections import defaultdict

import pytest

from support.records import T as t
from tarnivex.interpreter.constant_registry import ConstantRegistry
from tarnivex.interpreter.enum_registry import EnumRegistry
from tarnivex.interpreter.function_registry import FunctionRegistry, TempTypeSequence


def signature(*inputs):
    return {"inputs": list(inputs), "outputs": [], "validated_defaults": []}


def add(registry, name, *inputs, func_obj=None, param_names=None):
    """Registers `name` with distinct stored objects; returns them by field."""
    if param_names is None:
        param_names = [f"p{i}" for i in range(len(inputs))]
    stored = {
        "func_obj": func_obj if func_obj is not None else object(),
        "func_ast": object(),
        "source_lines": [f"def {name}(): ..."],
        "filename": f"{name}.py",
        "signature": signature(*inputs),
        "param_names": param_names,
    }
    registry.add_function(name, **stored)
    return stored


GETTERS = {
    "get_signature": "signature",
    "get_ast": "func_ast",
    "get_source_code": "source_lines",
    "get_filename": "filename",
    "get_function_object": "func_obj",
    "get_param_names": "param_names",
}


def test_registration_stores_the_given_objects_under_dense_indices():
    registry = FunctionRegistry()
    first = add(registry, "f$Int", t("Int"))
    second = add(registry, "Point.scale$Float", t("Object", "Point"), t("Float"))
    add(registry, "Point.norm", t("Object", "Point"))

    names = ("f$Int", "Point.scale$Float", "Point.norm")
    assert [registry.get_function_index(name) for name in names] == [0, 1, 2]
    for getter, field in GETTERS.items():
        assert getattr(registry, getter)("Point.scale$Float") is second[field]
        assert getattr(registry, getter)("f") is first[field]
    assert registry.variants_of("Point.scale") == ["Point.scale$Float"]
    assert registry.variants_of("Point.norm") == ["Point.norm"]
    # Before compilation.
    assert registry.get_instructions("f$Int") is None
    assert registry.get_temp_types("f$Int") is None
    assert registry.get_guarantees_return("f$Int") is True

    # The fields are the host containers themselves, one object each for life.
    assert registry._function_objects is registry._function_objects
    assert registry._function_signatures[1] is second["signature"]
    assert registry._function_name_to_index == {"f$Int": 0, "Point.scale$Float": 1, "Point.norm": 2}
    assert registry._base_to_variants == {
        "f": ["f$Int"], "Point.scale": ["Point.scale$Float"], "Point.norm": ["Point.norm"]
    }


@pytest.mark.parametrize(
    "getter", [*GETTERS, "get_instructions", "get_temp_types", "get_guarantees_return"]
)
def test_unknown_names_give_none_from_every_getter(getter):
    registry = FunctionRegistry()
    add(registry, "f$Int", t("Int"))
    add(registry, "f$Float", t("Float"))
    for name in ("missing", "f", "f$Bool"):
        assert getattr(registry, getter)(name) is None


def test_base_name_resolves_only_while_it_has_one_variant():
    registry = FunctionRegistry()
    only = add(registry, "f$Int", t("Int"))
    assert registry.has_function("f")
    assert registry.resolve_name("f") == registry._key("f") == "f$Int"
    assert registry.get_function_index("f") == 0
    assert registry.get_signature("f") is only["signature"]

    add(registry, "f$Float", t("Float"))
    assert not registry.has_function("f")
    assert registry.resolve_name("f") is None and registry._key("f") is None
    assert registry.get_function_index("f") is None
    assert registry.get_signature("f") is None
    assert registry.variants_of("f") == ["f$Int", "f$Float"]
    assert registry.variants_of("f$Int") == []
    assert [registry.get_function_index(n) for n in ("f$Int", "f$Float")] == [0, 1]
    with pytest.raises(ValueError) as caught:
        registry.set_instructions("f", {"blocks": []}, {})
    assert str(caught.value) == "Cannot set instructions for unregistered function 'f'"
    assert registry._function_instructions == [None, None]

    # An exact registered name wins over the same text as a base name.
    add(registry, "g")
    add(registry, "g$Int", t("Int"))
    assert registry.resolve_name("g") == "g"
    assert registry.variants_of("g") == ["g", "g$Int"]


def test_registering_a_name_again_keeps_the_first_registration():
    registry = FunctionRegistry()
    first = add(registry, "f$Pt", t("Object", "Pt", storage_class="parameter"))
    add(registry, "f$Pt", t("Object", "Pt"))  # the same types, re-extracted
    add(registry, "f$Pt", t("Object", "Pt", list_level=None), func_obj=first["func_obj"])
    assert registry.get_function_object("f$Pt") is first["func_obj"]
    assert registry.get_signature("f$Pt") is first["signature"]
    assert registry._function_name_to_index == {"f$Pt": 0}
    assert registry._base_to_variants == {"f": ["f$Pt"]}
    assert {len(getattr(registry, field)) for field in (
        "_function_asts", "_function_instructions", "_function_param_names",
        "_function_signatures", "_function_temp_types", "_function_source_code",
        "_function_filenames", "_function_objects", "_function_guarantees_return",
    )} == {1}


@pytest.mark.parametrize(
    "registered, new, text",
    [
        (t("Object", "Pé"), t("Object", "Pè"), "Object(Pé); the new registration's Object(Pè)"),
        (t("Enum", "Color"), t("Object", "Color"), "Enum(Color); the new registration's "
         "Object(Color)"),
        (t("Int", list_level=1), t("Object", "l1_Int"), "list[Int]; the new registration's "
         "Object(l1_Int)"),
    ],
)
def test_different_types_that_mangle_alike_are_refused(registered, new, text):
    registry = FunctionRegistry()
    first = add(registry, "f$x", t("Int"), registered, param_names=["n", "p"])
    with pytest.raises(ValueError) as caught:
        add(registry, "f$x", t("Int"), new, func_obj=first["func_obj"], param_names=["n", "p"])
    assert str(caught.value) == (
        f"Function 'f$x' is already registered with parameter 'p' of type {text} is a "
        "different type that mangles to the same name. Rename one of the two types so that "
        "their names differ in ASCII letters, digits or underscores."
    )
    assert registry.get_signature("f$x") is first["signature"]
    assert len(registry._function_signatures) == 1


@pytest.mark.parametrize(
    "temp_types, stored",
    [
        ({1: "b", 0: "a"}, ["a", "b"]),
        ({}, []),
        (defaultdict(str, {0: "a"}), ["a"]),
    ],
)
def test_temp_type_maps_become_sequences(temp_types, stored):
    registry = FunctionRegistry()
    add(registry, "f")
    registry.set_instructions("f", {"blocks": []}, temp_types)
    result = registry.get_temp_types("f")
    assert type(result) is TempTypeSequence and result == stored


def test_a_temp_type_sequence_is_stored_as_it_is():
    registry = FunctionRegistry()
    add(registry, "f")
    sequence = TempTypeSequence(["a"])
    registry.set_instructions("f", {"blocks": []}, sequence)
    assert registry.get_temp_types("f") is registry._function_temp_types[0] is sequence


def test_gap_in_temp_types_keeps_the_new_block_structure_and_the_old_types():
    registry = FunctionRegistry()
    add(registry, "f$Int", t("Int"))
    earlier = TempTypeSequence(["a"])
    registry.set_instructions("f", {"guarantees_return": False}, earlier)

    blocks = {"blocks": ["new"], "guarantees_return": True}
    with pytest.raises(ValueError) as caught:
        registry.set_instructions("f", blocks, {0: "a", 2: "c"})
    assert str(caught.value) == "Temp types for 'f' missing entry at index 1"
    assert registry.get_instructions("f$Int") is blocks
    assert registry.get_temp_types("f$Int") is earlier
    assert registry.get_guarantees_return("f$Int") is False


@pytest.mark.parametrize(
    "instructions, flag",
    [
        ({"blocks": [], "guarantees_return": False}, False),
        ({"blocks": [], "guarantees_return": 0}, False),
        ({"blocks": [], "guarantees_return": True}, True),
        ({"blocks": []}, True),
        (None, True),
        (["not", "a", "record"], True),
    ],
)
def test_set_instructions_replaces_the_compile_result(instructions, flag):
    registry = FunctionRegistry()
    add(registry, "f")
    registry.set_instructions("f", {"guarantees_return": not flag}, {0: "old"})
    registry.set_instructions("f", instructions, {0: "new"})
    assert registry.get_instructions("f") is instructions
    assert registry.get_temp_types("f") == ["new"]
    assert registry.get_guarantees_return("f") is flag


def test_templates_are_independent_of_registration():
    registry = FunctionRegistry()
    first, second = signature(t("Union")), signature(t("Union"))
    registry.register_template("f", first)
    assert registry.get_template("f") is first
    registry.register_template("f", second)
    assert registry.get_template("f") is second
    assert registry._base_templates == {"f": second}
    assert registry.get_template("g") is None
    assert registry.get_template("f$Int") is None
    assert not registry.has_function("f")


def test_listings():
    registry = FunctionRegistry()
    for name in ("b$Int", "a", "b$Float", "fa", "f$Int", "f", "f$Float"):
        add(registry, name)
    assert registry.list_base_names() == ["b", "a", "fa", "f"]
    assert registry.list_registered_functions() == [
        "a", "b$Float", "b$Int", "f", "f$Float", "f$Int", "fa"
    ]
    assert list(registry.iter_in_order()) == [
        ("b$Int", 0), ("a", 1), ("b$Float", 2), ("fa", 3), ("f$Int", 4), ("f", 5), ("f$Float", 6)
    ]
    listed = registry.list_registered_functions()
    listed.append("x")
    assert "x" not in registry.list_registered_functions()


def test_iter_in_order_takes_its_snapshot_at_the_first_step():
    registry = FunctionRegistry()
    add(registry, "a")
    pairs = registry.iter_in_order()
    add(registry, "b")  # before the first step: produced
    produced = []
    for pair in pairs:
        produced.append(pair)
        add(registry, f"late{len(produced)}")  # during the iteration: not produced
    assert produced == [("a", 0), ("b", 1)]
    assert registry.get_function_index("late2") == 3


def test_temp_type_sequence_reads_like_a_map():
    a, b, c = ({"eo_runtime_type": kind} for kind in ("Int", "Float", "Bool"))
    sequence = TempTypeSequence([a, b, c])
    assert [i in sequence for i in (0, 1, 2, 3, -1, 1.0, "1", None)] == [True] * 3 + [False] * 5
    assert [sequence.get(1), sequence.get(-1), sequence.get(3)] == [b, None, None]
    assert sequence.get(3, "x") == "x"
    assert list(sequence.keys()) == [0, 1, 2]
    assert list(sequence.items()) == [(0, a), (1, b), (2, c)]
    assert list(sequence) == [a, b, c]
    values = sequence.values()
    sequence.append(a)
    assert values == [a, b, c] and sequence[-1] is a
    with pytest.raises(IndexError):
        sequence[4]


@pytest.mark.parametrize(
    "make, hold",
    [
        (FunctionRegistry, lambda registry, node: add(registry, "f", func_obj=node)),
        (ConstantRegistry, lambda registry, node: registry.register_string(node)),
        (EnumRegistry, lambda registry, node: registry._enum_to_member_count.__setitem__(node, 1)),
    ],
)
def test_cycles_through_a_registry_are_collected(make, hold):
    class Node:
        pass

    registry, node = make(), Node()
    node.registry = registry
    hold(registry, node)
    alive = weakref.ref(node)
    del registry, node
    gc.collect()
    assert alive() is None

"""Constant pools: de-duplication per pool, reading back, and the hand-over
to the engine's compiled module."""

import math

import pytest

from tarnivex.interpreter.constant_registry import ConstantRegistry


class RecordingCompiledModule:
    """Stands in for the engine's compiled-module object: records every
    `set_constants` call with the very objects it received."""

    def __init__(self):
        self.calls = []

    def set_constants(self, *pools):
        self.calls.append(pools)
        return "ignored"


NAN = float("nan")

# (pool, value) registrations, the indices they return, and the pools after.
DEDUPLICATION_CASES = {
    "strings": (
        [("string", "a"), ("string", "b"), ("string", "a")],
        [0, 1, 0],
        ([], [], ["a", "b"]),
    ),
    "each pool counts from zero": (
        [("int", 1), ("float", 1.0), ("string", "1")],
        [0, 0, 0],
        ([1], [1.0], ["1"]),
    ),
    "truth value shares the integer": (
        [("int", 1), ("int", True), ("int", False), ("int", 0)],
        [0, 0, 1, 1],
        ([1, False], [], []),
    ),
    "int and float equal in the float pool": (
        [("float", 2.0), ("float", 2), ("float", -1), ("float", -1.0)],
        [0, 0, 1, 1],
        ([], [2.0, -1], []),
    ),
    "signed zeros stay apart": (
        [("float", 0.0), ("float", -0.0), ("float", 0.0), ("float", -0.0), ("float", 0)],
        [0, 1, 0, 1, 0],
        ([], [0.0, -0.0], []),
    ),
    "negative zero first": (
        [("float", -0.0), ("float", 0.0)],
        [0, 1],
        ([], [-0.0, 0.0], []),
    ),
    "the same NaN object": (
        [("float", NAN), ("float", NAN), ("float", float("nan"))],
        [0, 0, 1],
        None,
    ),
}


def register(registry, pool, value):
    return getattr(registry, f"register_{pool}")(value)


@pytest.mark.parametrize(
    "registrations, indices, pools",
    list(DEDUPLICATION_CASES.values()),
    ids=list(DEDUPLICATION_CASES),
)
def test_equal_values_share_one_entry_per_pool(registrations, indices, pools):
    registry = ConstantRegistry()
    assert [register(registry, pool, value) for pool, value in registrations] == indices
    # Every stored value has exactly one key.
    stored = (registry.int_constants, registry.float_constants, registry.string_constants)
    assert len(registry.constant_to_index) == sum(map(len, stored))
    if pools is not None:
        assert stored == pools
        # == ignores the sign of zero and int/bool: compare exact texts too.
        assert [list(map(repr, p)) for p in stored] == [list(map(repr, p)) for p in pools]


def test_signed_zero_reads_back_with_its_sign():
    registry = ConstantRegistry()
    positive, negative = registry.register_float(0.0), registry.register_float(-0.0)
    assert math.copysign(1.0, registry.get_float(positive)) == 1.0
    assert math.copysign(1.0, registry.get_float(negative)) == -1.0


def test_getters_index_like_host_lists():
    registry = ConstantRegistry()
    for text in ("x", "y"):
        registry.register_string(text)
    assert registry.get_string(0) == "x"
    assert registry.get_string(-1) == "y"
    with pytest.raises(IndexError):
        registry.get_string(2)
    with pytest.raises(IndexError):
        registry.get_int(0)


def test_unhashable_value_fails_before_anything_is_stored():
    registry = ConstantRegistry()
    with pytest.raises(TypeError):
        registry.register_int([1])
    assert registry.int_constants == [] and registry.constant_to_index == {}


def test_transfer_hands_over_the_pools_themselves():
    registry = ConstantRegistry()
    pools = (registry.int_constants, registry.float_constants, registry.string_constants)
    module = RecordingCompiledModule()

    assert registry.transfer_to_compiled_module(module) is None
    assert module.calls == [([], [], [])]
    assert all(given is own for given, own in zip(module.calls[0], pools))

    # The registry stays usable; a second transfer passes the pools as they stand.
    registry.register_int(7)
    registry.register_float(-0.0)
    registry.register_string("label")
    registry.transfer_to_compiled_module(module)
    assert module.calls[1] == ([7], [-0.0], ["label"])
    assert all(given is own for given, own in zip(module.calls[1], pools))
    assert (registry.int_constants, registry.float_constants) == ([7], [-0.0])
    assert registry.int_constants is pools[0]


def test_transfer_failures_leave_the_pools_as_they_were():
    registry = ConstantRegistry()
    registry.register_string("kept")
    with pytest.raises(AttributeError):
        registry.transfer_to_compiled_module(object())

    class Refusing:
        def set_constants(self, ints, floats, strings):
            raise RuntimeError("engine refused")

    with pytest.raises(RuntimeError, match="engine refused"):
        registry.transfer_to_compiled_module(Refusing())
    assert registry.string_constants == ["kept"]
    assert registry.register_string("kept") == 0

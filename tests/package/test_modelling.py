"""The modelling package stand-in: the built-ins of Velquin models, run as
plain Python."""

import copy
import dataclasses
import math
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Final, Protocol

import numpy as np
import pytest

import tarnivex
import tarnivex.modelling as modelling
from tarnivex.interpreter.dataclass_registry import DataclassRegistry
from tarnivex.modelling import (
    NONE_HASH,
    DiscreteDist,
    Generator,
    clone,
    clone_into,
    combine_seeds,
    conforms,
    const_dataclass,
    deep_hash,
    default_rng,
    hash_mix,
    hash_mix_float,
    implements,
    reseed,
    separate_world_class,
    sync_worlds,
)
from tarnivex.modelling import conformance
from tarnivex.modelling.generator import _splitmix64_state

# ---- Package ------------------------------------------------------------------------


def test_the_package_is_loaded_on_first_use_only():
    probe = (
        "import sys, tarnivex, tarnivex.interpreter\n"
        "assert 'tarnivex.modelling' not in sys.modules\n"
        "from tarnivex.modelling.generator import Generator\n"
        "assert tarnivex.Generator is Generator\n"
    )
    subprocess.run([sys.executable, "-c", probe], check=True)


def test_public_names_and_docstring():
    assert "stand-in" in modelling.__doc__.lower()
    for name in modelling.__all__:
        assert getattr(tarnivex, name) is getattr(modelling, name)
    with pytest.raises(AttributeError):
        tarnivex.no_such_name
    # The object recognised as `least_variance_for_moment_fit` is the same on
    # every read.
    assert (DiscreteDist.least_variance_for_moment_fit
            is DiscreteDist.least_variance_for_moment_fit)


# ---- Random generators ------------------------------------------------------------------


def test_generator_streams_are_fixed_by_the_seed():
    # SplitMix64's first output for seed 0 expands the state.
    assert _splitmix64_state(0)[0] == 0xE220A8397B1DCDAF
    first = [default_rng(42).random() for _ in range(2)]
    assert first[0] == first[1]
    g = default_rng(42)
    draws = [g.random() for _ in range(1000)]
    assert all(0.0 <= x < 1.0 for x in draws)
    assert abs(sum(draws) / len(draws) - 0.5) < 0.05
    assert default_rng(True).random() == default_rng(1).random()
    assert default_rng(-1).random() == default_rng(2**64 - 1).random()
    with pytest.raises(TypeError):
        default_rng(1.5)


def test_generator_methods():
    g = default_rng(3)
    assert all(2.0 <= g.uniform(2.0, 5.0) < 5.0 for _ in range(100))
    assert {g.choice(3) for _ in range(200)} == {0, 1, 2}
    assert {g.choice(["a", "b"]) for _ in range(100)} == {"a", "b"}
    assert {g.choice(np.array([4, 5])) for _ in range(100)} == {4, 5}
    weighted = [g.choice([10, 20, 30], p=[0.0, 0.25, 0.75]) for _ in range(4000)]
    assert 10 not in weighted
    assert abs(weighted.count(30) / len(weighted) - 0.75) < 0.03


@pytest.mark.parametrize(
    "a, p, message",
    [
        (0, None, "a must be a positive integer"),
        ([], None, "a cannot be empty"),
        (np.zeros((2, 2)), None, "a must be 1-dimensional"),
        ([1, 2], [1.0], "a and p must have same size"),
        ([1, 2], [1.5, -0.5], "probabilities are not non-negative"),
        ([1, 2], [0.5, 0.6], "probabilities do not sum to 1"),
    ],
)
def test_generator_choice_refusals(a, p, message):
    with pytest.raises(ValueError, match=message):
        default_rng(0).choice(a, p=p)


def test_reseed_restarts_both_generator_families():
    native = default_rng(1)
    native.random()
    reseed(native, 9)
    assert native.random() == default_rng(9).random()
    numpy_rng = np.random.default_rng(1)
    numpy_rng.random()
    reseed(numpy_rng, 9)
    assert numpy_rng.random() == np.random.default_rng(9).random()
    with pytest.raises(TypeError):
        reseed([], 1)


# ---- Hashing --------------------------------------------------------------------------


@dataclass
class Leaf:
    value: float
    count: int
    note: str = field(default="", compare=False)


@dataclass
class Tree:
    leaves: list[Leaf]
    parent: "Tree | None" = None


@dataclass
class Keyed:
    key: int
    payload: list[int]

    def __eq__(self, other):
        return self.key == other.key

    def __hash__(self):
        return self.key * 7


@dataclass
class EqOnly:
    key: int

    def __eq__(self, other):
        return self.key == other.key


def test_hash_mix_is_64_bit_and_numbers_hash_by_value():
    values = [hash_mix(h, v) for h in (0, -5, 2**63 - 1) for v in (0, 1, -1, 2**63)]
    assert all(-(2**63) <= x < 2**63 for x in values)
    assert len(set(values)) == len(values)
    assert hash_mix(0, True) == hash_mix(0, 1)
    assert hash_mix_float(3, 1.0) == hash_mix(3, 1)
    assert hash_mix_float(3, -0.0) == hash_mix_float(3, 0.0)
    assert hash_mix_float(3, math.nan) == hash_mix_float(3, -math.nan)
    assert hash_mix_float(3, 0.5) != hash_mix_float(3, 0.25)


def test_deep_hash_folds_what_equality_compares():
    a = Tree([Leaf(1.0, 2, "x"), Leaf(0.5, 3)])
    b = Tree([Leaf(1, 2, "y"), Leaf(0.5, 3)])  # equal: 1 == 1.0, `note` not compared
    assert a == b and deep_hash(a) == deep_hash(b)
    assert deep_hash(Tree([Leaf(1.0, 3)])) != deep_hash(a)
    # The generated hash functions' arithmetic: fields mixed into 0 in
    # declaration order, lists length first, None as NONE_HASH.
    leaf = Leaf(0.5, 3)
    leaf_hash = hash_mix(hash_mix_float(0, 0.5), 3)
    assert deep_hash(leaf) == leaf_hash
    assert deep_hash(Tree([leaf])) == hash_mix(hash_mix(0, hash_mix(hash_mix(0, 1), leaf_hash)),
                                               NONE_HASH)
    assert deep_hash([[1, 2], []]) == hash_mix(
        hash_mix(hash_mix(0, 2), hash_mix(hash_mix(hash_mix(0, 2), 1), 2)), hash_mix(0, 0))
    assert deep_hash(None) == NONE_HASH
    assert deep_hash(7) == hash_mix(0, 7)
    assert deep_hash(2.5) == hash_mix_float(0, 2.5)


class KeyedAgain(Keyed):
    pass


@dataclass(eq=False)
class Counted(Leaf):
    extra: int = 0


def test_deep_hash_delegates_to_a_user_hash():
    assert deep_hash(Keyed(3, [1])) == 21
    assert deep_hash([Keyed(3, [1])]) == hash_mix(hash_mix(0, 1), 21)
    with pytest.raises(TypeError, match="defines __eq__ without __hash__"):
        deep_hash(EqOnly(1))
    with pytest.raises(TypeError, match="unsupported operand type 'ndarray'"):
        deep_hash(np.zeros(2))


def test_deep_hash_follows_the_special_methods_a_class_inherits():
    # As == does: the base's user __eq__ and __hash__, or the __eq__ generated
    # for the base, which compares the base's fields only.
    assert KeyedAgain(3, [1]) == KeyedAgain(3, [2]) and deep_hash(KeyedAgain(3, [1])) == 21
    a, b = Counted(0.5, 3, "x", 1), Counted(0.5, 3, "y", 2)
    assert a == b and deep_hash(a) == deep_hash(b) == deep_hash(Leaf(0.5, 3))


# ---- Copies -------------------------------------------------------------------------------


@const_dataclass
class Settings:
    rate: float


@dataclass
class Agent:
    settings: Settings
    history: list[int]
    weights: np.ndarray
    rng: Generator
    friend: "Agent | None" = None


@dataclass
class Frozen:
    size: Final[int]


def make_agent():
    agent = Agent(Settings(0.5), [1, 2], np.array([1.0, 2.0]), default_rng(5))
    agent.friend = agent
    return agent


def test_clone_copies_deeply_and_shares_const_objects():
    agent = make_agent()
    copied = clone(agent)
    assert copied.settings is agent.settings
    assert copied.history == agent.history and copied.history is not agent.history
    assert copied.weights is not agent.weights and np.array_equal(copied.weights, agent.weights)
    assert copied.friend is copied  # the cycle is kept in the copy
    assert copied.rng.random() == agent.rng.random()
    shared = [1]
    pair = clone([shared, shared])
    assert pair[0] is pair[1] and pair[0] is not shared


def test_clone_into_overwrites_in_place():
    source, target = make_agent(), make_agent()
    source.history.append(3)
    source.weights[0] = 9.0
    history, weights = target.history, target.weights
    clone_into(source, target)
    assert target.history is history and history == [1, 2, 3]
    assert target.weights is weights and weights[0] == 9.0
    assert target.friend is target.friend.friend
    xs, ys = [[1], [2, 3]], [[0], [0], [0]]
    inner = ys[0]
    clone_into(xs, ys)
    assert ys == xs and ys[0] is inner and ys[1] is not xs[1]


@pytest.mark.parametrize(
    "src, dst, message",
    [
        (Settings(1.0), Settings(2.0), "destination class 'Settings' is const"),
        (Frozen(1), Frozen(2), "destination class 'Frozen' has Final field"),
        (Settings(1.0), make_agent(), "two objects of the same class or two lists"),
    ],
)
def test_clone_into_refusals(src, dst, message):
    with pytest.raises(TypeError, match=message):
        clone_into(src, dst)


# ---- Conformance --------------------------------------------------------------------------


class Walker(Protocol):
    speed: float

    def step(self) -> None: ...


@dataclass
class Robot:
    speed: float

    def step(self) -> None:
        pass


@dataclass
class Rock:
    speed: float


class Declared(Walker):
    pass


def test_conforms_structurally_and_nominally():
    assert conforms(Robot, Walker)
    assert not conforms(Rock, Walker)
    assert conforms(Declared, Walker)
    with pytest.raises(TypeError, match="is not a protocol class"):
        conforms(Robot, Robot)
    with pytest.raises(TypeError, match="expects a class"):
        conforms(Robot(1.0), Walker)


def test_implements_asks_conforms_once_per_class(monkeypatch):
    asked = []
    monkeypatch.setattr(conformance, "_decisions", {})
    monkeypatch.setattr(conformance, "conforms",
                        lambda cls, proto: asked.append(cls) or cls is Robot)
    assert implements(Robot(1.0), Walker) and implements(Robot(2.0), Walker)
    assert not implements(Rock(1.0), Walker)
    assert asked == [Robot, Rock]


# ---- Seeds, clocks, worlds, class markers ---------------------------------------------


def test_combine_seeds():
    seeds = {combine_seeds(*coordinates) for coordinates in
             [(0, 1, 2, 3, 4), (1, 1, 2, 3, 4), (0, 1, 2, 3, 5), (0, 2, 1, 3, 4)]}
    assert len(seeds) == 4
    assert all(0 <= seed < 2**63 for seed in seeds)
    assert combine_seeds(True, 1, 2, 3, 4) == combine_seeds(1, 1, 2, 3, 4)
    assert combine_seeds(0, -1, 0, 0, 0) == combine_seeds(0, 2**64 - 1, 0, 0, 0)


def test_class_markers_worlds_and_clock():
    assert Settings.__tarniv_const__ is True and dataclasses.is_dataclass(Settings)
    with pytest.raises(dataclasses.FrozenInstanceError):
        Settings(1.0).rate = 2.0
    assert const_dataclass(eq=False)(type("Marker", (), {})).__tarniv_const__

    @separate_world_class
    @dataclass
    class World:
        size: int

    assert World.__tarniv_world__ is True
    assert sync_worlds() is None
    assert modelling.monotonic() <= modelling.monotonic()


# ---- Discrete distributions ------------------------------------------------------------


@pytest.mark.parametrize(
    "dist, mean, variance",
    [
        (DiscreteDist.constant(-3), -3.0, 0.0),
        (DiscreteDist.poisson(3.5), 3.5, 3.5),
        (DiscreteDist.binomial(10, 0.3), 3.0, 2.1),
        (DiscreteDist.negative_binomial(2.5, 0.4), 3.75, 9.375),
        (DiscreteDist.geometric(4.0), 4.0, 20.0),
        (DiscreteDist.geometric_from_prob(0.25), 3.0, 12.0),
        (DiscreteDist.custom([0.25, 0.75], offset=2), 2.75, 0.1875),
    ],
    ids=repr,
)
def test_family_moments(dist, mean, variance):
    assert dist.mean() == pytest.approx(mean, abs=1e-9)
    assert dist.variance() == pytest.approx(variance, abs=1e-8)
    assert math.fsum(dist.probs) == pytest.approx(1.0, abs=1e-12)
    assert not dist.probs.flags.writeable


@pytest.mark.parametrize("mean", [0.3, 1.0, 2.5, 7.2])
@pytest.mark.parametrize("excess", [0.0, 0.05, 0.5, 1.0, 3.0, 30.0])
def test_moment_fit_reproduces_mean_and_variance(mean, excess):
    # `excess` walks the binomial, Poisson, negative binomial and geometric shapes.
    variance = DiscreteDist.least_variance_for_moment_fit(mean) + excess * mean
    dist = DiscreteDist.adan_eenige_resing(mean, variance)
    assert dist.mean() == pytest.approx(mean, abs=1e-7)
    assert dist.variance() == pytest.approx(variance, rel=1e-7, abs=1e-7)
    assert dist.offset >= 0


def test_moment_fit_refuses_a_variance_below_the_least():
    assert DiscreteDist.least_variance_for_moment_fit(2.25) == 0.1875
    with pytest.raises(ValueError, match="below 0.1875"):
        DiscreteDist.adan_eenige_resing(2.25, 0.1)


@pytest.mark.parametrize(
    "probs, message",
    [
        ([], "non-empty one-dimensional"),
        ([0.5, -0.5, 1.0], "finite and non-negative"),
        ([0.5, 0.6], "must sum to 1"),
    ],
)
def test_custom_refusals(probs, message):
    with pytest.raises(ValueError, match=message):
        DiscreteDist.custom(probs)


def test_producers():
    coin = DiscreteDist.custom([0.0, 0.5, 0.5, 0.0], 3)  # trimmed to 4, 5
    assert (coin.offset, coin.probs.tolist()) == (4, [0.5, 0.5])
    total = coin.add(coin)
    assert (total.offset, total.probs.tolist()) == (8, [0.25, 0.5, 0.25])
    mixed = coin.mix(DiscreteDist.constant(0), 0.5)
    assert (mixed.offset, mixed.probs.tolist()) == (0, [0.5, 0, 0, 0, 0.25, 0.25])
    assert coin.take_maximum_with(5).probs.tolist() == [1.0]
    assert coin.take_maximum_with(-1) is coin
    assert total.take_maximum_with(9).probs.tolist() == [0.75, 0.25]
    inverted = total.invert()
    assert (inverted.offset, inverted.probs.tolist()) == (-10, [0.25, 0.5, 0.25])


def test_sampling_follows_the_probabilities():
    rng = default_rng(11)
    dist = DiscreteDist.custom([0.2, 0.8], offset=1)
    draws = [dist.sample(rng) for _ in range(5000)]
    assert set(draws) == {1, 2}
    assert abs(draws.count(2) / len(draws) - 0.8) < 0.03
    assert DiscreteDist.poisson_sample(2.0, default_rng(4)) == (
        DiscreteDist.poisson(2.0).sample(default_rng(4)))
    assert isinstance(DiscreteDist.binomial_sample(5, 0.5, np.random.default_rng(1)), int)


def test_the_distribution_class_registers_as_a_const_dataclass():
    registry = DataclassRegistry()
    registry.add_dataclasses([DiscreteDist])
    assert registry._class_field_names[0] == ["probs", "offset"]
    assert registry.is_class_const("DiscreteDist")
    assert copy.deepcopy(DiscreteDist.constant(1)).probs.tolist() == [1.0]


def test_the_factories_are_class_methods_of_the_distribution_class():
    factories = ["constant", "custom", "poisson", "geometric", "geometric_from_prob", "binomial",
                 "negative_binomial", "adan_eenige_resing"]
    samplers = [name + "_sample" for name in factories[2:]]
    for name in factories + samplers:
        assert getattr(DiscreteDist, name).__self__ is DiscreteDist
    for name in ("add", "mix", "take_maximum_with", "invert"):
        assert callable(getattr(DiscreteDist.constant(0), name))

"""The native random generator of Velquin models and the functions that make
and reseed random generators.

`Generator` is a xoshiro256++ generator whose state is expanded from one
integer seed with SplitMix64; its draws are defined bit for bit, so the
engine's native generator reproduces them exactly. `reseed` serves both this
generator and NumPy's `numpy.random.Generator`.
"""

import operator

import numpy as np

__all__ = ["Generator", "default_rng", "reseed"]

_MASK64 = (1 << 64) - 1
_GOLDEN_GAMMA = 0x9E3779B97F4A7C15


def _rotate_left(value, shift):
    return ((value << shift) | (value >> (64 - shift))) & _MASK64


def _splitmix64_state(seed):
    """Four 64-bit words from successive SplitMix64 outputs of `seed`."""
    z = operator.index(seed) & _MASK64
    words = []
    for _ in range(4):
        z = (z + _GOLDEN_GAMMA) & _MASK64
        x = z
        x = ((x ^ (x >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
        x = ((x ^ (x >> 27)) * 0x94D049BB133111EB) & _MASK64
        words.append(x ^ (x >> 31))
    return words


class Generator:
    """A xoshiro256++ random generator seeded with one integer (a bool counts as
    one). Make one with `default_rng(seed)`."""

    __slots__ = ("_state",)

    def __init__(self, seed):
        self._state = _splitmix64_state(seed)

    def __repr__(self):
        return "Generator(xoshiro256++)"

    def _next_u64(self):
        s0, s1, s2, s3 = self._state
        result = (_rotate_left((s0 + s3) & _MASK64, 23) + s0) & _MASK64
        t = (s1 << 17) & _MASK64
        s2 ^= s0
        s3 ^= s1
        s1 ^= s2
        s0 ^= s3
        s2 ^= t
        s3 = _rotate_left(s3, 45)
        self._state = [s0, s1, s2, s3]
        return result

    def _below(self, bound):
        """A uniform integer in [0, bound), without modulo bias."""
        product = self._next_u64() * bound
        low = product & _MASK64
        if low < bound:
            threshold = ((1 << 64) - bound) % bound
            while low < threshold:
                product = self._next_u64() * bound
                low = product & _MASK64
        return product >> 64

    def random(self):
        """A float in [0, 1) with 53 random bits."""
        return (self._next_u64() >> 11) * (1.0 / (1 << 53))

    def uniform(self, low, high):
        """A float in [low, high)."""
        return low + (high - low) * self.random()

    def choice(self, a, p=None):
        """One element of `a` (a list or a one-dimensional array), or one integer
        in [0, a) when `a` is an integer; weighted by the probabilities `p` when
        given. Always a single draw, with replacement."""
        if isinstance(a, (int, np.integer)):
            size = operator.index(a)
            if size <= 0:
                raise ValueError("a must be a positive integer unless no samples are taken")
        else:
            if isinstance(a, np.ndarray) and a.ndim != 1:
                raise ValueError("a must be 1-dimensional or an integer")
            size = len(a)
            if size == 0:
                raise ValueError("a cannot be empty unless no samples are taken")
        index = self._below(size) if p is None else self._weighted_index(size, p)
        return index if isinstance(a, (int, np.integer)) else a[index]

    def _weighted_index(self, size, p):
        weights = [float(w) for w in p]
        if len(weights) != size:
            raise ValueError("a and p must have same size")
        if any(not w >= 0.0 for w in weights):
            raise ValueError("probabilities are not non-negative")
        if abs(sum(weights) - 1.0) > 1e-8:
            raise ValueError("probabilities do not sum to 1")
        u = self.random()
        cumulative = 0.0
        last_possible = 0
        for index, weight in enumerate(weights):
            if weight > 0.0:
                last_possible = index
                cumulative += weight
                if u < cumulative:
                    return index
        return last_possible


def default_rng(seed):
    """A new native generator seeded with the integer `seed`."""
    if not isinstance(seed, (int, np.integer)):
        raise TypeError(f"default_rng() seed must be an int, got {type(seed).__name__}")
    return Generator(seed)


def reseed(rng, seed):
    """Reseeds `rng` in place: its draws become those of a generator newly made
    from `seed` by the same family's `default_rng`."""
    if not isinstance(seed, (int, np.integer)):
        raise TypeError(f"reseed() seed must be an int, got {type(seed).__name__}")
    if isinstance(rng, Generator):
        rng._state = _splitmix64_state(seed)
    elif isinstance(rng, np.random.Generator):
        bit_generator = rng.bit_generator
        bit_generator.state = type(bit_generator)(operator.index(seed)).state
    else:
        raise TypeError(f"reseed() requires a generator as first argument, got {type(rng).__name__}")

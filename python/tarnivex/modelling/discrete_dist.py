"""Discrete probability distributions on the integers.

A `DiscreteDist` holds the probabilities of the consecutive values `offset`,
`offset + 1`, ... in a read-only float64 array. The class methods build the
common families (`poisson`, `binomial`, `geometric`, ..., and
`adan_eenige_resing`, the fit of a distribution to a mean and a variance);
each `..._sample` variant draws one value of its family from a random
generator. Distributions combine into new ones with `add`, `mix`,
`take_maximum_with` and `invert`. The compiler lowers these calls to the
engine's kernels, which compute the same tables.
"""

import math
import operator

import numpy as np
from numpy.typing import NDArray

from tarnivex.modelling.constness import const_dataclass

__all__ = ["DiscreteDist"]

# Probability mass below this is dropped from either end of a table.
_NEGLIGIBLE_MASS = 1e-16
# How far a sum of probabilities may stray from 1 before it is refused.
_SUM_TOLERANCE = 1e-6
# The most values a table may hold.
_MAX_SUPPORT = 10_000_000
# Standard deviations around the mean beyond which a family's mass is negligible.
_WINDOW_DEVIATIONS = 40

_lgamma = np.vectorize(math.lgamma, otypes=[float])


def _probability(name, value):
    value = float(value)
    if not 0.0 <= value <= 1.0:
        raise ValueError(f"{name} must lie in [0, 1], got {value}")
    return value


def _non_negative(name, value):
    value = float(value)
    if not (math.isfinite(value) and value >= 0.0):
        raise ValueError(f"{name} must be a finite number >= 0, got {value}")
    return value


def _window(mean, deviation, upper=None):
    """The values around `mean` that can carry more than negligible mass."""
    spread = _WINDOW_DEVIATIONS * deviation + 40
    low = max(0, math.floor(mean - spread))
    high = math.ceil(mean + spread)
    if upper is not None:
        high = min(high, upper)
    if high - low + 1 > _MAX_SUPPORT:
        raise ValueError(f"distribution support exceeds {_MAX_SUPPORT} values")
    return np.arange(low, high + 1, dtype=np.float64)


@const_dataclass(eq=False)
class DiscreteDist:
    """The distribution with probability `probs[i]` of the value `offset + i`."""

    probs: NDArray[np.float64]
    offset: int

    def __post_init__(self):
        probs = np.array(self.probs, dtype=np.float64)
        probs.flags.writeable = False
        object.__setattr__(self, "probs", probs)
        object.__setattr__(self, "offset", operator.index(self.offset))

    def __repr__(self):
        return f"DiscreteDist(offset={self.offset}, probs={self.probs.tolist()})"

    # ---- Construction ----------------------------------------------------------

    @classmethod
    def _from_masses(cls, masses, offset):
        """Normalised masses without negligible ends."""
        masses = np.asarray(masses, dtype=np.float64)
        total = masses.sum()
        if not (math.isfinite(total) and total > 0.0):
            raise ValueError("a distribution needs positive, finite total probability")
        masses = masses / total
        kept = np.flatnonzero(masses > _NEGLIGIBLE_MASS)
        first, last = kept[0], kept[-1]
        masses = masses[first:last + 1]
        return cls(masses / masses.sum(), offset + int(first))

    @classmethod
    def _from_log_masses(cls, values, log_masses):
        return cls._from_masses(np.exp(log_masses - log_masses.max()), int(values[0]))

    @classmethod
    def constant(cls, value):
        """The distribution that is always `value`."""
        return cls(np.ones(1), operator.index(value))

    @classmethod
    def custom(cls, probs, offset=0):
        """The distribution with probability `probs[i]` of `offset + i`; the
        probabilities are checked (finite, non-negative, summing to 1 within
        1e-6), normalised and trimmed of zeros at both ends."""
        probs = np.array(probs, dtype=np.float64)
        if probs.ndim != 1 or probs.size == 0:
            raise ValueError("probabilities must be a non-empty one-dimensional array")
        if not np.all(np.isfinite(probs)) or np.any(probs < 0.0):
            raise ValueError("probabilities must be finite and non-negative")
        if abs(probs.sum() - 1.0) > _SUM_TOLERANCE:
            raise ValueError(f"probabilities must sum to 1, got {probs.sum()}")
        return cls._from_masses(probs, operator.index(offset))

    @classmethod
    def poisson(cls, mean):
        mean = _non_negative("mean", mean)
        if mean == 0.0:
            return cls.constant(0)
        k = _window(mean, math.sqrt(mean))
        return cls._from_log_masses(k, k * math.log(mean) - mean - _lgamma(k + 1.0))

    @classmethod
    def binomial(cls, n, p):
        n = operator.index(n)
        if n < 0:
            raise ValueError(f"n must be >= 0, got {n}")
        p = _probability("p", p)
        if p in (0.0, 1.0):
            return cls.constant(0 if p == 0.0 else n)
        k = _window(n * p, math.sqrt(n * p * (1.0 - p)), upper=n)
        log_masses = (math.lgamma(n + 1.0) - _lgamma(k + 1.0) - _lgamma(n - k + 1.0)
                      + k * math.log(p) + (n - k) * math.log1p(-p))
        return cls._from_log_masses(k, log_masses)

    @classmethod
    def negative_binomial(cls, r, p):
        """Failures before the `r`-th success (`r` may be fractional), with
        success probability `p` in (0, 1]."""
        r = float(r)
        if not (math.isfinite(r) and r > 0.0):
            raise ValueError(f"r must be a finite number > 0, got {r}")
        p = _probability("p", p)
        if p == 0.0:
            raise ValueError("p must be > 0")
        if p == 1.0:
            return cls.constant(0)
        k = _window(r * (1.0 - p) / p, math.sqrt(r * (1.0 - p)) / p)
        log_masses = (_lgamma(k + r) - math.lgamma(r) - _lgamma(k + 1.0)
                      + r * math.log(p) + k * math.log1p(-p))
        return cls._from_log_masses(k, log_masses)

    @classmethod
    def geometric_from_prob(cls, p):
        """Failures before the first success, with success probability `p`."""
        return cls.negative_binomial(1.0, p)

    @classmethod
    def geometric(cls, mean):
        """The geometric distribution on 0, 1, ... with the given mean."""
        return cls.geometric_from_prob(1.0 / (1.0 + _non_negative("mean", mean)))

    @staticmethod
    def least_variance_for_moment_fit(mean):
        """The least variance of a distribution on the integers with this mean:
        that of the two integers next to it."""
        fraction = float(mean) - math.floor(float(mean))
        return fraction * (1.0 - fraction)

    @classmethod
    def adan_eenige_resing(cls, mean, variance):
        """A distribution on 0, 1, ... with the given mean and variance: a
        mixture of two binomial, negative binomial or geometric distributions
        of neighbouring shape, or a Poisson distribution, as the squared
        coefficient of variation dictates."""
        mean = _non_negative("mean", mean)
        variance = _non_negative("variance", variance)
        least = cls.least_variance_for_moment_fit(mean)
        tolerance = 1e-12 * max(1.0, mean * mean)
        if variance < least - tolerance:
            raise ValueError(
                f"variance {variance} is below {least}, the least variance of a distribution "
                f"on the integers with mean {mean}")
        if variance <= least + tolerance:
            base = math.floor(mean)
            upper_weight = mean - base
            return cls._from_masses([1.0 - upper_weight, upper_weight], base)
        if mean == 0.0:
            raise ValueError("a distribution on 0, 1, ... with mean 0 has variance 0")
        a = variance / (mean * mean) - 1.0 / mean
        if abs(a) <= 1e-12:
            return cls.poisson(mean)
        if a < 0.0:
            k = max(1, math.floor(-1.0 / a))
            q = (1.0 + a * (1 + k) + math.sqrt(max(0.0, -a * k * (1 + k) - k))) / (1.0 + a)
            q = min(1.0, max(0.0, q))
            p = min(1.0, mean / (k + 1 - q))
            return cls.binomial(k, p).mix(cls.binomial(k + 1, p), q)
        if a < 1.0:
            k = max(1, math.floor(1.0 / a))
            q = (a * (1 + k) - math.sqrt((1 + k) * (1.0 - a * k))) / (1.0 + a)
            q = min(1.0, max(0.0, q))
            failure = mean / (k + 1 - q + mean)
            return cls.negative_binomial(k, 1.0 - failure).mix(
                cls.negative_binomial(k + 1, 1.0 - failure), q)
        root = math.sqrt(a * a - 1.0)
        if root == 0.0:
            return cls.geometric(mean)
        means = [mean * (1.0 + a + s * root) / 2.0 for s in (1.0, -1.0)]
        weight = (mean - means[1]) / (means[0] - means[1])
        return cls.geometric(means[0]).mix(cls.geometric(means[1]), weight)

    # ---- One-shot samplers ---------------------------------------------------------

    @classmethod
    def poisson_sample(cls, mean, rng):
        return cls.poisson(mean).sample(rng)

    @classmethod
    def geometric_sample(cls, mean, rng):
        return cls.geometric(mean).sample(rng)

    @classmethod
    def geometric_from_prob_sample(cls, p, rng):
        return cls.geometric_from_prob(p).sample(rng)

    @classmethod
    def binomial_sample(cls, n, p, rng):
        return cls.binomial(n, p).sample(rng)

    @classmethod
    def negative_binomial_sample(cls, r, p, rng):
        return cls.negative_binomial(r, p).sample(rng)

    @classmethod
    def adan_eenige_resing_sample(cls, mean, variance, rng):
        return cls.adan_eenige_resing(mean, variance).sample(rng)

    # ---- Values of one distribution --------------------------------------------------

    def sample(self, rng):
        """One value, drawn by inversion with one `rng.random()`."""
        u = rng.random()
        index = int(np.searchsorted(np.cumsum(self.probs), u, side="right"))
        return self.offset + min(index, len(self.probs) - 1)

    def pmf(self, value):
        index = operator.index(value) - self.offset
        return float(self.probs[index]) if 0 <= index < len(self.probs) else 0.0

    def mean(self):
        return float(np.dot(self.probs, np.arange(len(self.probs)))) + self.offset

    def variance(self):
        positions = np.arange(len(self.probs), dtype=np.float64)
        centre = float(np.dot(self.probs, positions))
        return float(np.dot(self.probs, (positions - centre) ** 2))

    # ---- New distributions from this one ---------------------------------------------

    def add(self, other):
        """The distribution of the sum of independent draws of both."""
        return DiscreteDist._from_masses(np.convolve(self.probs, other.probs),
                                         self.offset + other.offset)

    def mix(self, other, p):
        """This distribution with probability `p`, `other` otherwise."""
        p = _probability("p", p)
        low = min(self.offset, other.offset)
        high = max(self.offset + len(self.probs), other.offset + len(other.probs))
        masses = np.zeros(high - low)
        masses[self.offset - low:self.offset - low + len(self.probs)] += p * self.probs
        masses[other.offset - low:other.offset - low + len(other.probs)] += (1.0 - p) * other.probs
        return DiscreteDist._from_masses(masses, low)

    def take_maximum_with(self, value):
        """The distribution of the larger of a draw and `value`."""
        value = operator.index(value)
        last = self.offset + len(self.probs) - 1
        if value <= self.offset:
            return self
        if value >= last:
            return DiscreteDist.constant(value)
        cut = value - self.offset
        masses = self.probs[cut:].copy()
        masses[0] += self.probs[:cut].sum()
        return DiscreteDist._from_masses(masses, value)

    def invert(self):
        """The distribution of the negated value."""
        return DiscreteDist(self.probs[::-1].copy(), -(self.offset + len(self.probs) - 1))

"""Seed derivation for reproducible experiments."""

import operator

__all__ = ["combine_seeds"]

_MASK64 = (1 << 64) - 1


def _finalize(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & _MASK64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & _MASK64
    return z ^ (z >> 31)


def combine_seeds(eval, global_seed, sample, trajectory, stream):
    """One non-negative 64-bit seed (below 2**63) from the five coordinates of a
    random stream. Each is taken modulo 2**64; a bool counts as 0 or 1. Equal
    coordinates give equal seeds; any change of one coordinate gives an
    unrelated seed."""
    z = 0
    for part in (eval, global_seed, sample, trajectory, stream):
        z = _finalize(((z ^ (operator.index(part) & _MASK64)) + 0x9E3779B97F4A7C15) & _MASK64)
    return z >> 1

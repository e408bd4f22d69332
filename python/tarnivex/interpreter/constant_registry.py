"""The program's de-duplicating integer, float and string constant pools."""

from tarnivex.interpreter._native.constant_registry import ConstantRegistry

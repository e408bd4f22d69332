"""The container methods of user classes (`__getitem__`, `__setitem__`)."""

from tarnivex.interpreter._native.expressions.dunder_calls import user_dunder_class

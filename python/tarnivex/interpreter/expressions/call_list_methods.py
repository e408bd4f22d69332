"""Methods of list values."""

from tarnivex.interpreter._native.expressions.call_list_methods import _emit_list_copy

"""Argument binding: the arguments of a user call matched with the callee's
parameters, compiled, defaulted and coerced."""

from tarnivex.interpreter._native.argument_binder import ParamSpec, _load_default, bind_arguments

"""Discrete distributions: the factories, one-shot samplers and
`least_variance_for_moment_fit` of `DiscreteDist`, and the producer methods
`add`, `mix`, `take_maximum_with` and `invert` of its values."""

from tarnivex.interpreter._native.expressions.call_dist_builtins import (
    _FLOAT,
    _GENERATOR_INSTANCE_TYPES,
    _INT,
    _SAMPLER_PARAMS,
    _SCALAR_FACTORY_PARAMS,
    DIST_PRODUCER_METHODS,
    _bind_custom_arguments,
    _bind_sampler_arguments,
    compile_dist_factory_call,
    try_compile_dist_producer_method_call,
)

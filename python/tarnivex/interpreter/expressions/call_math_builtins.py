"""The built-in function library: built-in call emission, fixed argument
binding, and the compilers of the clock, guard, hashing and seed built-ins,
the math functions, `abs`, `round`, the list reductions, `len`, `sorted`,
`clone` and `clone_into`."""

from tarnivex.interpreter._native.expressions.call_math_builtins import (
    bind_builtin_arguments,
    compile_abs_call,
    compile_any_all_call,
    compile_clone_call,
    compile_clone_into_call,
    compile_combine_seeds_call,
    compile_eq_guard_call,
    compile_hash_mix_call,
    compile_len_call,
    compile_math_unary_call,
    compile_min_max_call,
    compile_monotonic_call,
    compile_reseed_call,
    compile_round_call,
    compile_sleep_call,
    compile_sorted_call,
    compile_sum_call,
    generate_call_bi_instruction,
)

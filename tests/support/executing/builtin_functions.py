"""The plain-Python functions that the native built-ins stand for: each
`CALL_BI` name of the reference engine, fixed names first, then the families
by prefix: the modelling package's, the host's `math`, `heapq` and `time`,
NumPy's; a NumPy generator gets the bit generator class that the data model
names.
"""

import heapq
import math
import time

import numpy

from tarnivex import modelling


# Built-ins that change the list or array they are given, by name prefix, with
# the position of that argument.
_CHANGING_BUILTINS = (("sort_", 0), ("heapify_", 0), ("heappush_", 0), ("heappop_", 0),
                      ("clone_into_", 1))

# Built-ins that read everything their arguments reach: the copies, the
# sorts, heaps, `min` and `max` (which compare elements as deep as they must),
# and an array made from nested lists.
_DEEP_READING_BUILTINS = ("clone_", "sorted_", "sort_", "heapify_", "heappush_", "heappop_",
                          "min_", "max_", "numpy.array_")

# Built-ins that read nothing of an array argument but its shape, which never
# changes.
_SHAPE_READING_BUILTINS = ("numpy.shape_get", "numpy.zeros_like_", "numpy.ones_like_",
                           "numpy.full_like_")


# The dtype of each suffix of the array built-ins' names.
_DTYPE_OF_SUFFIX = {"f64": numpy.float64, "f32": numpy.float32, "i64": numpy.int64,
                    "bool": numpy.bool_}

# The classmethod of `DiscreteDist` that runs each kernel whose name differs.
_DIST_METHOD_OF_KERNEL = {"from_moments": "adan_eenige_resing",
                          "from_moments_sample": "adan_eenige_resing_sample"}

# Families named by a prefix and a code of the list's element shape, and the
# host function each stands for.
_PREFIXED = (
    ("sorted_", sorted),
    ("sort_", lambda items: (items.sort(), items)[1]),
    ("heapify_", lambda items: (heapq.heapify(items), items)[1]),
    ("heappush_", lambda items, item: (heapq.heappush(items, item), items)[1]),
    ("heappop_", heapq.heappop),
    ("any_l", any),
    ("all_l", all),
    ("sum_lf", lambda items: float(sum(items))),
    ("sum_li", sum),
    ("min_l", min),
    ("max_l", max),
    ("min_", min),
    ("max_", max),
)

# What a built-in that yields no value in the language writes into its result.
_DUMMY = 0.0


def _fixed_builtins():
    """The native built-ins whose name is fixed, each a host function of the
    values of its `arg_temps`."""
    fixed = {
        "value": lambda member: member.value,
        "numpy.shape_get": lambda array, k: array.shape[k],
        "math.abs_ff": abs,
        # `abs` of a Bool keeps its runtime type: the engine hands the
        # integer back unchanged, which a Bool temporary holds as a bool.
        "math.abs_ii": lambda value: type(value)(abs(value)),
        "round_fi": round,
        "time.sleep": lambda seconds: (time.sleep(seconds), _DUMMY)[1],
        "tarnivex.monotonic": lambda dummy: modelling.monotonic(),
        "tarnivex.hash_mix": modelling.hash_mix,
        "tarnivex.hash_mix_float": modelling.hash_mix_float,
        "combine_seeds": modelling.combine_seeds,
        "reseed_qv": lambda rng, seed: (modelling.reseed(rng, seed), _DUMMY)[1],
        "reseed_np": lambda rng, seed: (modelling.reseed(rng, seed), _DUMMY)[1],
        "clone_list": modelling.clone,
        "clone_obj": modelling.clone,
        "clone_nd": modelling.clone,
        "clone_into_list": lambda src, dst: (modelling.clone_into(src, dst), _DUMMY)[1],
        "clone_into_obj": lambda src, dst: (modelling.clone_into(src, dst), _DUMMY)[1],
        "tarnivex.default_rng_i": modelling.default_rng,
        "dist.least_variance_for_moment_fit": modelling.DiscreteDist.least_variance_for_moment_fit,
    }
    for name in ("sqrt", "exp", "log", "log10", "sin", "cos", "tan", "floor", "ceil",
                 "isfinite", "isnan"):
        fixed[f"math.{name}"] = getattr(math, name)
    for method in ("add", "mix", "take_maximum_with", "invert"):
        fixed[f"dist.{method}"] = getattr(modelling.DiscreteDist, method)
    for kind in ("Generator", "QVNativeGenerator"):
        fixed[f"{kind}.random"] = lambda rng: rng.random()
        fixed[f"{kind}.uniform"] = lambda rng, low, high: rng.uniform(low, high)
    return fixed


_FIXED_BUILTINS = _fixed_builtins()


def _choice(rng, a, p=None):
    """`rng.choice(a, p=p)` as plain Python draws it, giving the element of
    `a` itself: NumPy's generator draws the same index for `len(a)` as for
    `a`, and would turn a list of lists into an array."""
    if isinstance(rng, numpy.random.Generator) and not isinstance(a, int):
        return a[rng.choice(len(a), p=p)]
    return rng.choice(a, p=p)


def _array_builtin(rest, bit_generator):
    """The array or NumPy generator built-in named "QV!numpy." + `rest`, or
    None."""
    base, _, suffix = rest.rpartition("_")
    dtype = _DTYPE_OF_SUFFIX.get(suffix)
    if rest.startswith("random.default_rng_"):
        return lambda seed: numpy.random.Generator(bit_generator(seed))
    if dtype is None:
        return None
    if base in ("zeros", "ones"):
        create = getattr(numpy, base)
        return lambda *shape: create(shape, dtype=dtype)
    if base == "full":
        return lambda *operands: numpy.full(operands[:-1], operands[-1], dtype=dtype)
    if base in ("zeros_like", "ones_like", "full_like"):
        create = getattr(numpy, base)
        return lambda *operands: create(*operands, dtype=dtype)
    if base.startswith("array_"):
        return lambda source: numpy.array(source, dtype=dtype)
    if base in ("sum", "mean", "count_nonzero", "min", "max", "any", "all"):
        return getattr(numpy, base)
    return None


def _builtin(name, bit_generator):
    """The host function that the native built-in `name` stands for, or None
    for a name the engine does not have."""
    rest = name.removeprefix("QV!")
    if rest in _FIXED_BUILTINS:
        return _FIXED_BUILTINS[rest]
    if rest.startswith("numpy."):
        return _array_builtin(rest.removeprefix("numpy."), bit_generator)
    if rest.startswith("dist."):
        kernel = rest.removeprefix("dist.")
        return getattr(modelling.DiscreteDist, _DIST_METHOD_OF_KERNEL.get(kernel, kernel), None)
    if rest.startswith(("Generator.choice_", "QVNativeGenerator.choice_")):
        return _choice
    for prefix, function in _PREFIXED:
        if rest.startswith(prefix):
            return function
    return None

"""`random()` and `uniform(low, high)` on both random generator types: one
CALL_BI named by the receiver's reserved type, the receiver first."""

import pytest

from support.builtin_calls import compile_f, only_call, runtime
from support.messages import first_line, message_of
from tarnivex.interpreter.builtin_methods_registry import BUILTIN_METHODS_LIST

GENERATORS = "g: np.random.Generator, q: Generator, n: int, x: float"


@pytest.mark.parametrize("receiver, prefix", [("g", "QV!Generator"),
                                              ("q", "QV!QVNativeGenerator")])
def test_random_and_uniform_name_the_receivers_type(receiver, prefix):
    program, compiled = compile_f(f"y = {receiver}.random()", signature=GENERATORS)
    name, args, result_type = only_call(program, compiled)
    assert (name, args, runtime(result_type)) == (f"{prefix}.random", [0 if receiver == "g" else 1],
                                                  "Float")
    # The name is pooled as it is, with no second prefix.
    assert program.const_registry.string_constants == [f"{prefix}.random"]
    # The result's record is the temporary's own: the method table is unchanged.
    (signature,) = [s for key, s in BUILTIN_METHODS_LIST if key == f"{prefix}.random"]
    assert "storage_class" not in signature["outputs"][0]


def test_uniform_binds_by_name_and_coerces_to_float():
    program, compiled = compile_f("y = g.uniform(high=x, low=n)", signature=GENERATORS)
    name, args, _ = only_call(program, compiled)
    cast = compiled.only("CAST")
    assert name == "QV!Generator.uniform"
    assert args == [0, cast["temp"], 3] and cast["src_temp"] == 2


@pytest.mark.parametrize("call, message", [
    ("g.random(1)", "Built-in method 'QV!Generator.random' takes no arguments, but 1 were given"),
    ("g.random(size=3)",
     "Built-in method 'QV!Generator.random' takes no arguments, but 1 were given"),
    ("g.uniform()", "Missing required argument 'low'. Velquin requires all arguments to be "
                    "provided explicitly for this call."),
    ("g.uniform(0.0, 1.0, size=3)", "Unknown keyword arguments: size"),
    ("q.uniform(0.0, 1.0, n)",
     "Built-in method 'QV!QVNativeGenerator.uniform' takes 2 positional argument(s), but 3 were "
     "given"),
    ("g.normal()", "Unknown method 'normal' on built-in type 'QV!Generator'"),
])
def test_generator_method_refusals(call, message):
    with pytest.raises(ValueError) as caught:
        compile_f(f"y = {call}", signature=GENERATORS)
    assert message_of(caught.value) == message


# NumPy's `uniform(low, high, size)` draws `size` numbers: the compiled
# function, which draws one per call, would go on from another place of the
# stream than plain Python does.
DRAWS = """
import numpy as np


def later(x: int) -> float:
    rng = np.random.default_rng(x + 10)
    warm = rng.uniform(0.0, 1.0, 3)
    return rng.random()


def one_by_one(x: int) -> float:
    rng = np.random.default_rng(x + 10)
    for _ in range(3):
        warm = rng.uniform(0.0, 1.0)
    return rng.random()
"""


def test_a_number_of_draws_is_refused_at_the_call_and_single_draws_agree(models):
    with pytest.raises(ValueError) as caught:
        models.load(DRAWS, roots=("later",))
    heading = first_line(caught.value)
    assert heading.startswith("In function 'later' (") and "), line 3: " in heading, heading
    assert message_of(caught.value) == (
        "Built-in method 'QV!Generator.uniform' takes 2 positional argument(s), but 3 were given")
    assert caught.value.__notes__[0] == (
        "Each call of 'uniform()' draws one number: call it once for each number to draw.")
    models.load(DRAWS, roots=("one_by_one",)).check("one_by_one", 4)

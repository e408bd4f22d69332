"""Discrete distributions: the factories, one-shot samplers and
`least_variance_for_moment_fit` of `DiscreteDist`, the registration of the
class by the first factory, and the producer methods of distribution values,
each compiled from a real call."""

import pytest

from support.builtin_calls import MODEL, builtin_calls, compile_f, records
from support.compiling import Program, expression
from support.messages import refusal
from support.records import FLOAT, INT, T
from tarnivex.interpreter.expression_compiler import compile_expression
from tarnivex.interpreter.expressions.call_dist_builtins import (
    try_compile_dist_producer_method_call,
)
from tarnivex.modelling.discrete_dist import DiscreteDist

MODEL = MODEL + """
from tarnivex.modelling import DiscreteDist

@dataclass
class Tally:
    total: int

    def add(self, value: int) -> int:
        return self.total + value
"""

PARAMS = (
    "g: np.random.Generator, q: Generator, n: int, x: float, p: Pt, d: DiscreteDist, "
    "e: DiscreteDist, maybe: DiscreteDist | None, probs: Array1D[np.float64], "
    "p32: Array1D[np.float32], grid: Array2D[np.float64], fs: list[float], "
    "gens: list[Generator], dists: list[DiscreteDist], t: Tally"
)
DIST = T("Object", "DiscreteDist")
NUMPY_GENERATOR, NATIVE_GENERATOR = T("Object", "QV!Generator"), T("Object", "QV!QVNativeGenerator")


def compile_body(body, signature=PARAMS, model=MODEL, program=None, name="f"):
    """Compiles `body` in a program where the distribution class is
    registered, as the program driver registers the classes of a signature."""
    if program is None:
        program = Program()
        program.dataclass_registry.add_dataclasses([DiscreteDist])
    return compile_f(body, signature=signature, model=model, program=program, name=name)


def calls(body):
    """(native name, the runtime types of its operands, its result type) of
    every CALL_BI of `body`."""
    program, compiled = compile_body(body)
    return [(name, [compiled.temp_types[t]["eo_runtime_type"] for t in args],
             {k: v for k, v in result.items() if k != "storage_class"})
            for name, args, (result,) in builtin_calls(program, compiled)]


def registered(program):
    return program.dataclass_registry.has_class_by_type(DiscreteDist)


# ---- Factories, samplers and the moment fit --------------------------------------------------


@pytest.mark.parametrize("call, name, operands, result", [
    ("DiscreteDist.constant(n)", "QV!dist.constant", ["Int"], DIST),
    ("DiscreteDist.poisson(2)", "QV!dist.poisson", ["Float"], DIST),
    ("DiscreteDist.geometric(x)", "QV!dist.geometric", ["Float"], DIST),
    ("DiscreteDist.geometric_from_prob(0.5)", "QV!dist.geometric_from_prob", ["Float"], DIST),
    ("DiscreteDist.binomial(n, 0.5)", "QV!dist.binomial", ["Int", "Float"], DIST),
    # The factory takes a real number of successes, its sampler an integer one.
    ("DiscreteDist.negative_binomial(n, x)", "QV!dist.negative_binomial", ["Float", "Float"],
     DIST),
    ("DiscreteDist.adan_eenige_resing(x, 2)", "QV!dist.from_moments", ["Float", "Float"], DIST),
    ("DiscreteDist.custom(probs, 2)", "QV!dist.custom", ["Object", "Int"], DIST),
    ("DiscreteDist.poisson_sample(2, g)", "QV!dist.poisson_sample", ["Float", "Object"], INT),
    ("DiscreteDist.geometric_sample(x, q)", "QV!dist.geometric_sample", ["Float", "Object"], INT),
    ("DiscreteDist.geometric_from_prob_sample(x, q)", "QV!dist.geometric_from_prob_sample",
     ["Float", "Object"], INT),
    ("DiscreteDist.binomial_sample(n, x, q)", "QV!dist.binomial_sample",
     ["Int", "Float", "Object"], INT),
    ("DiscreteDist.negative_binomial_sample(n, 0.5, g)", "QV!dist.negative_binomial_sample",
     ["Int", "Float", "Object"], INT),
    ("DiscreteDist.adan_eenige_resing_sample(x, x, q)", "QV!dist.from_moments_sample",
     ["Float", "Float", "Object"], INT),
    ("DiscreteDist.least_variance_for_moment_fit(n)", "QV!dist.least_variance_for_moment_fit",
     ["Float"], FLOAT),
])
def test_each_call_is_one_kernel_with_coerced_operands(call, name, operands, result):
    assert calls(f"y = {call}") == [(name, operands, result)]


def test_custom_without_an_offset_passes_a_constant_zero():
    program, compiled = compile_body("y = DiscreteDist.custom(probs)")
    load, call = records(compiled)[:2]
    assert (load["op"], call["op"]) == ("LOAD_CONST", "CALL_BI")
    assert program.const_registry.int_constants[load["const_index"]] == 0
    assert call["arg_temps"] == [8, load["temp"]]


def test_the_first_factory_registers_the_class_and_samplers_never_do():
    def compile_in(program, name, body):
        # A model that names no classes, so that only the calls register one.
        compile_body(body, "g: np.random.Generator, x: float, fs: list[float]",
                     "import numpy as np\nfrom tarnivex.modelling import DiscreteDist\n", program,
                     name)

    program = Program()
    compile_in(program, "sample", "y = DiscreteDist.poisson_sample(x, g)\n"
                                  "z = DiscreteDist.least_variance_for_moment_fit(x)")
    assert not registered(program)
    compile_in(program, "fit", "y = DiscreteDist.poisson(x)\nz = DiscreteDist.constant(1)")
    assert list(program.dataclass_registry._class_field_names) == [["probs", "offset"]]
    # Registration comes before the arguments: a refused call leaves the class registered.
    program = Program()
    with pytest.raises(ValueError, match="^In function 'f'"):
        compile_in(program, "f", "y = DiscreteDist.custom(fs)")
    assert registered(program)


GENERATOR_MESSAGE = ("'dist.poisson_sample' expects a random generator as last argument "
                     "(np.random.default_rng(...) or tarnivex.default_rng(...)), got ")
CUSTOM_ARRAY_MESSAGE = "DiscreteDist.custom expects a rank-1 float64 ndarray as first argument, got "


@pytest.mark.parametrize("call, message", [
    ("DiscreteDist.poisson_sample(x, rng=g)",
     "'dist.poisson_sample' does not support keyword arguments in compiled code"),
    ("DiscreteDist.binomial_sample(n, x)",
     "'dist.binomial_sample' expects 3 arguments (parameters plus rng), got 2"),
    ("DiscreteDist.poisson_sample(x, x)", GENERATOR_MESSAGE + "Float"),
    ("DiscreteDist.poisson_sample(x, p)", GENERATOR_MESSAGE + "Object(Pt)"),
    ("DiscreteDist.poisson_sample(x, gens)",
     GENERATOR_MESSAGE + "list[Object(QV!QVNativeGenerator)]"),
    ("DiscreteDist.negative_binomial_sample(x, 0.5, g)", "Type mismatch: expected Int, got Float"),
    ("DiscreteDist.poisson_sample(nothing(1), g)",
     "Cannot use statement-only expression in argument 1 to 'dist.poisson_sample'. Expressions "
     "like list.append() and list.sort() don't return a value and can only be used as "
     "statements in Velquin compiled code."),
    ("DiscreteDist.custom(probs, offset=1)",
     "DiscreteDist.custom does not support keyword arguments in compiled code (pass offset "
     "positionally)"),
    ("DiscreteDist.custom()", "DiscreteDist.custom expects 1 or 2 arguments, got 0"),
    ("DiscreteDist.custom(probs, 1, 2)", "DiscreteDist.custom expects 1 or 2 arguments, got 3"),
    ("DiscreteDist.custom(p32)", CUSTOM_ARRAY_MESSAGE + "Object(QV!NDArray[float32, rank=1])"),
    ("DiscreteDist.custom(grid)", CUSTOM_ARRAY_MESSAGE + "Object(QV!NDArray[float64, rank=2])"),
    ("DiscreteDist.custom(fs)", CUSTOM_ARRAY_MESSAGE + "list[Float]"),
    ("DiscreteDist.poisson(x, 1)", "Built-in 'dist.poisson' expects 1 argument(s), got 2"),
    ("DiscreteDist.poisson(mean=x)", "Built-in 'dist.poisson' does not support keyword arguments"),
])
def test_factory_and_sampler_refusals(call, message):
    assert refusal(compile_body, f"y = {call}") == message


# ---- Producer methods -------------------------------------------------------------------------


@pytest.mark.parametrize("call, name, args", [
    ("d.add(e)", "QV!dist.add", [5, 6]),
    ("d.take_maximum_with(n)", "QV!dist.take_maximum_with", [5, 2]),
    ("e.invert()", "QV!dist.invert", [6]),
])
def test_producer_methods_pass_the_receiver_first(call, name, args):
    program, compiled = compile_body(f"y = {call}")
    (produced, arguments, (result,)), = builtin_calls(program, compiled)
    assert (produced, arguments, result) == (name, args, dict(DIST, storage_class="ssa"))


def test_mix_widens_its_probability_and_evaluates_its_arguments_as_written():
    # Both arguments draw from `g`: the distribution's draw must come first,
    # as it does when the model runs as plain Python.
    assert [name for name, _, _ in calls("y = d.mix(DiscreteDist.poisson(g.random()), g.random())")
            ] == ["QV!Generator.random", "QV!dist.poisson", "QV!Generator.random", "QV!dist.mix"]
    assert calls("y = d.mix(e, 1)") == [("QV!dist.mix", ["Object", "Object", "Float"], DIST)]


@pytest.mark.parametrize("call, message", [
    ("maybe.add(e)", "DiscreteDist.add requires a receiver that cannot be None "
                     "(Optional[DiscreteDist] receivers are not supported)"),
    ("maybe.mix(e, 0.5)", "DiscreteDist.mix requires a receiver that cannot be None "
                          "(Optional[DiscreteDist] receivers are not supported)"),
    ("d.add(other=e)", "DiscreteDist.add does not support keyword arguments in compiled code"),
    ("d.add(e, e)", "DiscreteDist.add expects 1 argument(s), got 2"),
    ("d.invert(1)", "DiscreteDist.invert expects 0 argument(s), got 1"),
    ("d.add(None)", "DiscreteDist.add expects a (non-None) DiscreteDist argument, got "
                    "Object(QV!NoneType)"),
    ("d.add(maybe)", "DiscreteDist.add expects a (non-None) DiscreteDist argument, got "
                     "Object(DiscreteDist?)"),
    ("d.add(p)", "DiscreteDist.add expects a (non-None) DiscreteDist argument, got Object(Pt)"),
    ("d.add(1)", "DiscreteDist.add expects a (non-None) DiscreteDist argument, got Int"),
    ("d.mix(dists, 0.5)", "DiscreteDist.mix expects a (non-None) DiscreteDist argument, got "
                          "list[Object(DiscreteDist)]"),
    # Wrong in both: the probability's conversion is reported first.
    ("d.mix(p, fs)", "Type mismatch: expected Float, got list[Float]"),
    ("d.take_maximum_with(x)", "Type mismatch: expected Int, got Float"),
])
def test_producer_method_refusals(call, message):
    assert refusal(compile_body, f"y = {call}") == message


DRAW_NOTE = (
    "To draw a value, call a sampler of the class with the family's parameters and a random "
    "generator, such as DiscreteDist.poisson_sample(mean, rng) or "
    "DiscreteDist.binomial_sample(n, p, rng); or draw from a distribution d with a generator's "
    "choice: d.offset + rng.choice(len(d.probs), p=d.probs).")


@pytest.mark.parametrize("call, method", [
    ("d.sample(q)", "sample"),
    ("d.pmf(n)", "pmf"),
    ("d.mean()", "mean"),
    ("maybe.variance()", "variance"),
    ("d.poisson(x)", "poisson"),
    ("DiscreteDist.poisson(x).sample(g)", "sample"),
    # Reached through the class, as plain Python runs it alike.
    ("DiscreteDist.mean(d)", "mean"),
    ("DiscreteDist.sample(d, g)", "sample"),
])
def test_other_methods_of_a_distribution_are_refused_at_the_call(call, method):
    # The class's own method bodies are not compiled code: the call is
    # refused where the user wrote it, not inside the modelling package.
    with pytest.raises(ValueError) as caught:
        compile_body(f"y = {call}")
    heading, quoted = str(caught.value).splitlines()[0], str(caught.value).splitlines()[-1]
    assert heading.endswith(
        f"Method '{method}' of DiscreteDist cannot be called in compiled code: the methods of a "
        "distribution are add, mix, take_maximum_with and invert (and its fields probs and "
        "offset can be read)")
    assert heading.startswith("In function 'f' (model.py), line 2: ")
    assert quoted == f"  Line 2:     y = {call}"
    assert caught.value.__notes__[0] == DRAW_NOTE


SHIFTED_MODEL = MODEL + """
from tarnivex.modelling.constness import const_dataclass

@const_dataclass(eq=False)
class Shifted(DiscreteDist):
    def variance(self) -> float:
        return 0.0
"""

INHERITED = (
    "Method '{}' of Shifted cannot be called in compiled code: Shifted has it from the "
    "distribution class DiscreteDist, and compiled code calls the methods of a distribution only "
    "on DiscreteDist itself: its factories and samplers through the class, and add, mix, "
    "take_maximum_with and invert on a DiscreteDist value (whose fields probs and offset can be "
    "read)")


@pytest.mark.parametrize("call, message", [
    ("s.mean()", INHERITED.format("mean")),
    ("s.add(e)", INHERITED.format("add")),
    ("Shifted.mean(s)", INHERITED.format("mean")),
    ("Shifted.poisson(x)", INHERITED.format("poisson")),
    ("DiscreteDist.add(d, e)",
     "Method 'add' of DiscreteDist cannot be called through the class in compiled code: call it "
     "on the distribution instead, which plain Python runs alike: use 'd.add(e)' in place of "
     "'DiscreteDist.add(d, e)'."),
    ("DiscreteDist.mix(dists[n], p=x, other=e)",
     "Method 'mix' of DiscreteDist cannot be called through the class in compiled code: call it "
     "on the distribution instead, which plain Python runs alike: use 'dists[n].mix(e, x)' in "
     "place of 'DiscreteDist.mix(dists[n], p=x, other=e)'."),
], ids=["inherited", "inherited producer", "through the subclass", "factory through the subclass",
        "producer through the class", "keywords by position"])
def test_distribution_methods_on_a_subclass_or_through_the_class_are_refused_at_the_call(
        call, message):
    # Not inside the modelling package, where the class's own bodies would fail.
    with pytest.raises(ValueError) as caught:
        compile_body(f"y = {call}", signature=PARAMS + ", s: Shifted", model=SHIFTED_MODEL)
    heading, quoted = str(caught.value).splitlines()[0], str(caught.value).splitlines()[-1]
    assert heading == f"In function 'f' (model.py), line 2: {message}"
    assert quoted == f"  Line 2:     y = {call}"


def test_a_subclass_of_the_distribution_class_calls_its_own_methods():
    program, compiled = compile_body("y = s.variance()", signature=PARAMS + ", s: Shifted",
                                     model=SHIFTED_MODEL)
    assert [r["op"] for r in records(compiled)][:1] == ["CALL"]


def test_the_ways_to_draw_that_the_refusal_names_compile():
    program, compiled = compile_body("""
        y = d.offset + q.choice(len(d.probs), p=d.probs)
        z = DiscreteDist.poisson_sample(x, q)
    """)
    assert [name for name, _, _ in builtin_calls(program, compiled)] == [
        "QV!QVNativeGenerator.choice_i_paf64", "QV!dist.poisson_sample"]


def test_other_receivers_are_handed_back_to_the_method_compiler():
    # A class of the user's with its own `add` is called as a user method.
    program, compiled = compile_body("y = t.add(n)")
    assert [r["op"] for r in records(compiled)][:1] == ["CALL"]

    program = Program()
    maybe = T("Object", "DiscreteDist", none=True)
    ctx = program.context([("maybe", maybe)])

    def compile_expr(node):
        return compile_expression(node, ctx)

    def offer(call, method):
        return try_compile_dist_producer_method_call(
            expression(call), "DiscreteDist", method, 0, compile_expr, ctx)

    # The class is not registered in this program: no value can be a distribution.
    assert offer("maybe.add(maybe)", "add") is None
    program.dataclass_registry.add_dataclasses([DiscreteDist])
    # A possibly-None receiver of these two compiles as the class's own method.
    assert offer("maybe.invert()", "invert") is None
    assert offer("maybe.take_maximum_with(1)", "take_maximum_with") is None
    assert ctx.current_block is None or ctx.current_block.instructions == []

"""A positional argument that the callee has no parameter for is refused at the
call, before any argument is compiled, by every call form: each built-in
function and built-in method called with one positional argument more than it
takes, and the user call forms."""

import pytest

from support.builtin_calls import MODEL, compile_f
from support.compiling import Program
from support.messages import first_line
from tarnivex.modelling.discrete_dist import DiscreteDist

MODEL = MODEL + """
from tarnivex.modelling import DiscreteDist, deep_hash, default_rng, sync_worlds


@dataclass
class Tool:
    size: float

    def grow(self, k: float) -> float:
        return self.size * k

    def size_of(self) -> float:
        return self.size

    def pick(self, v: int | float) -> float:
        return 1.0

    @staticmethod
    def make(k: float) -> float:
        return k

    @classmethod
    def build(cls, k: float) -> float:
        return k


GROW = Tool.grow
"""

PARAMS = (
    "x: float, n: int, b: bool, xs: list[int], fs: list[float], bs: list[bool], p: Pt, q: Pt, "
    "rng: Generator, np_rng: np.random.Generator, a: NDArray[np.float64], d: DiscreteDist, "
    "t: Tool"
)

# Each call as it compiles with the most positional arguments its callee
# takes. Left out: `print`, which takes any number (and compiles none of
# them), and `min` and `max`, which take any number of values.
CALLS = [
    # Casts and enum constructors.
    "int(x)", "float(x)", "bool(b)", "Color(1)",
    # Numbers.
    "abs(x)", "round(x)",
    *[f"math.{name}(x)" for name in ("sqrt", "exp", "log", "log10", "sin", "cos", "tan", "floor",
                                     "ceil", "isfinite", "isnan")],
    # Lists and heaps.
    "sum(xs)", "any(bs)", "all(bs)", "len(xs)", "sorted(xs)",
    "heapq.heapify(xs)", "heapq.heappush(xs, n)", "heapq.heappop(xs)",
    # Copies, hashes, seeds, the clock and the worlds.
    "clone(p)", "clone_into(p, q)", "deep_hash(p)", "hash_mix(n, n)", "hash_mix_float(n, x)",
    "combine_seeds(n, n, n, n, n)", "reseed(rng, n)", "time.sleep(x)", "monotonic()",
    "eq_guard_enter()", "eq_guard_leave()", "sync_worlds()",
    # Generators and their methods.
    "default_rng(n)", "np.random.default_rng(n)",
    *[f"{g}.{call}" for g in ("rng", "np_rng")
      for call in ("random()", "uniform(0.0, 1.0)", "choice(xs)")],
    # Distributions: factories, samplers and producers.
    "DiscreteDist.constant(n)", "DiscreteDist.custom(a, n)", "DiscreteDist.poisson(x)",
    "DiscreteDist.geometric(x)", "DiscreteDist.geometric_from_prob(x)",
    "DiscreteDist.binomial(n, x)", "DiscreteDist.negative_binomial(x, x)",
    "DiscreteDist.adan_eenige_resing(x, x)", "DiscreteDist.poisson_sample(x, rng)",
    "DiscreteDist.geometric_sample(x, rng)", "DiscreteDist.geometric_from_prob_sample(x, rng)",
    "DiscreteDist.binomial_sample(n, x, rng)", "DiscreteDist.negative_binomial_sample(n, x, rng)",
    "DiscreteDist.adan_eenige_resing_sample(x, x, rng)",
    "DiscreteDist.least_variance_for_moment_fit(x)",
    "d.add(d)", "d.mix(d, x)", "d.take_maximum_with(n)", "d.invert()",
    # NumPy: creators, reductions and array methods.
    "np.zeros(n, np.float64)", "np.ones(n, np.float64)", "np.full(n, x, np.float64)",
    "np.array(fs, np.float64)", "np.asarray(fs, np.float64)", "np.zeros_like(a, np.float64)",
    "np.ones_like(a, np.float64)", "np.full_like(a, x, np.float64)",
    *[f"np.{name}(a)" for name in ("sum", "mean", "count_nonzero", "min", "max", "amin", "amax",
                                   "any", "all")],
    *[f"a.{name}()" for name in ("sum", "mean", "min", "max", "any", "all")],
    # List methods.
    "xs.append(n)", "xs.extend(xs)", "xs.copy()", "xs.sort()", "xs.clear()", "xs.pop()",
    # User functions, constructors and methods, however called.
    "nothing(n)", "Pt(x, x)", "t.grow(x)", "t.size_of()", "t.pick(n)", "t.make(x)",
    "t.build(x)", "Tool.make(x)", "Tool.grow(t, x)", "GROW(t, x)",
]


def compile_call(call):
    program = Program()
    program.dataclass_registry.add_dataclasses([DiscreteDist])
    return compile_f(call, signature=PARAMS, model=MODEL, program=program)


@pytest.mark.parametrize("call", CALLS)
def test_one_positional_argument_more_is_refused_at_the_call(call):
    compile_call(call)
    # `extra` is defined nowhere: a compiler that compiled it, to use it or
    # to drop it, would be refused for the name instead.
    surplus = call[:-1] + ("extra)" if call.endswith("()") else ", extra)")
    with pytest.raises((ValueError, TypeError)) as caught:
        compile_call(surplus)
    heading = first_line(caught.value)
    assert heading.startswith("In function 'f' (model.py), line 2: "), heading
    assert "argument" in heading, heading

"""Reference runs of the example models: each model's main block runs twice,
once with its top-level functions as plain Python and once with them
compiled and run on the reference engine, and the two runs print the same and
every call sees and leaves the same values; then each model's functions run
both ways on randomised inputs."""

import importlib.util
import pathlib
import sys

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st

from support.reference_runs import Model, main_block, replay

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="module")
def examples():
    """Each example loaded as a module and compiled whole, by name."""
    loaded = {}
    try:
        for path in sorted(EXAMPLES.glob("*.py")):
            name = f"velquin_example_{path.stem}"
            spec = importlib.util.spec_from_file_location(name, path)
            module = importlib.util.module_from_spec(spec)
            sys.modules[name] = module
            spec.loader.exec_module(module)
            loaded[path.stem] = Model(module)
        yield loaded
    finally:
        for path in EXAMPLES.glob("*.py"):
            sys.modules.pop(f"velquin_example_{path.stem}", None)


@pytest.mark.parametrize("example", sorted(p.stem for p in EXAMPLES.glob("*.py")))
def test_main_block_runs_the_same_compiled(examples, example):
    model = examples[example]
    code = main_block(EXAMPLES / f"{example}.py")
    printed, calls = replay(model, code, compiled=False)
    compiled_printed, compiled_calls = replay(model, code, compiled=True)
    assert calls, "the main block calls no top-level function"
    assert compiled_calls == calls
    assert compiled_printed == printed


# ---- Each example's functions on randomised inputs --------------------------------------


@given(capacity=st.floats(1, 60), level=st.floats(0, 1), hedging=st.floats(0, 1),
       share=st.floats(0, 1), demand=st.floats(0, 20),
       periods=st.lists(st.tuples(st.floats(0, 30), st.booleans()), max_size=12))
def test_reservoir_release(examples, capacity, level, hedging, share, demand, periods):
    model = examples["reservoir_release"]
    m = model.module
    seasons = [m.Season.DRY if dry else m.Season.WET for _, dry in periods]
    model.check("operate", m.Reservoir(capacity, level * capacity), m.ReleaseRule(hedging, share),
                [inflow for inflow, _ in periods], demand, seasons)


@given(rows=st.integers(3, 8), cols=st.integers(3, 8), steps=st.integers(0, 20),
       ends=st.lists(st.tuples(st.integers(0, 7), st.integers(0, 7), st.integers(0, 7),
                               st.integers(0, 7)), min_size=1, max_size=3))
def test_grid_routing(examples, rows, cols, steps, ends):
    model = examples["grid_routing"]
    m = model.module
    grid = model.check("city", rows, cols)
    couriers = [m.Courier(m.Cell(r0 % rows, c0 % cols), m.Cell(r1 % rows, c1 % cols))
                for r0, c0, r1, c1 in ends]
    model.check("deliver", grid, couriers, steps)


@given(reorder=st.integers(0, 8), gap=st.integers(1, 8), mean=st.floats(1, 8),
       spread=st.floats(1.2, 3), periods=st.integers(0, 30), seed=st.integers(0, 1000))
def test_inventory_policy(examples, reorder, gap, mean, spread, periods, seed):
    model = examples["inventory_policy"]
    m = model.module
    costs = m.Costs(holding=1.0, shortage=9.0, per_order=20.0)
    supplier = m.Supplier(lead_times=[1, 2, 3], lead_time_probs=[0.2, 0.5, 0.3])
    model.check("simulate", m.Policy(reorder, reorder + gap), costs, supplier, mean,
                mean * spread, periods, m.default_rng(seed))


@given(servers=st.integers(1, 4), customers=st.integers(1, 60), arrival=st.floats(0.5, 10),
       service=st.floats(0.5, 5), seed=st.integers(0, 1000))
def test_queue_simulation(examples, servers, customers, arrival, service, seed):
    model = examples["queue_simulation"]
    m = model.module
    model.check("simulate", servers, customers, arrival, service,
                numpy.random.default_rng(seed), m.default_rng(seed + 1))

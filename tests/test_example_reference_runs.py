"""Reference runs of the example models: each model's main block runs twice,
once with its top-level functions as plain Python and once with them
compiled and run on the reference engine; the two runs print the same and
every call sees and leaves the same values."""

import importlib.util
import pathlib
import sys

import pytest

from reference_runs import Model, main_block, replay

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"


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

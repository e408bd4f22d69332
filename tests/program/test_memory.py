"""Memory: a dropped program frees its registries, records and everything they
hold of the user's module, and compiling the example models again and again in
one process, to success or to an error, leaves memory flat."""

import gc
import importlib.util
import pathlib
import sys
import textwrap
import tracemalloc
import weakref

import pytest

from support.compiling import model_module
from tarnivex.program import Program

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="module")
def examples():
    """Every example model, imported once, and the functions it defines."""
    loaded = []
    for path in sorted(EXAMPLES.glob("*.py")):
        name = f"velquin_memory_{path.stem}"
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        spec.loader.exec_module(module)
        loaded.append([value for value in vars(module).values()
                       if callable(value) and getattr(value, "__module__", None) == name
                       and not isinstance(value, type)])
    yield loaded
    for path in EXAMPLES.glob("*.py"):
        sys.modules.pop(f"velquin_memory_{path.stem}", None)


def compile_examples(examples):
    for functions in examples:
        program = Program()
        try:
            program.compile(functions)
            for name in program.compiled_functions():
                program.format_instructions(name)
            program.finish()
        except (ValueError, TypeError, NotImplementedError):
            pass


def test_a_dropped_program_frees_what_it_held_of_the_model():
    source = textwrap.dedent("""
        from dataclasses import dataclass
        from enum import Enum


        class Mode(Enum):
            FAST = 1
            SLOW = 2


        @dataclass
        class Leg:
            length: float
            mode: Mode


        def duration(leg: Leg) -> float:
            if leg.mode == Mode.FAST:
                return leg.length / 2.0
            return leg.length
    """)
    def registries_alive():
        return sum(type(o) in registry_types for o in gc.get_objects())

    registry_types = {type(r) for r in (Program()._function_registry,
                                        Program()._constant_registry,
                                        Program()._dataclass_registry)}
    gc.collect()
    alive_before = registries_alive()
    with model_module(source) as module:
        program = Program()
        program.compile([module.duration])
        program.finish()
        held = [weakref.ref(x) for x in (program, module.Leg, module.Mode, module.duration,
                                         module)]
        del program, module
    gc.collect()
    assert [ref() for ref in held] == [None] * len(held)
    assert registries_alive() == alive_before


def test_compiling_the_examples_again_and_again_leaves_memory_flat(examples):
    # The first rounds fill the process's caches (built-in tables, interned
    # names, the host's source-line cache).
    for _ in range(3):
        compile_examples(examples)
    gc.collect()
    tracemalloc.start()
    try:
        objects_before = len(gc.get_objects())
        baseline, _ = tracemalloc.get_traced_memory()
        for _ in range(20):
            compile_examples(examples)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - baseline
        objects_after = len(gc.get_objects())
    finally:
        tracemalloc.stop()
    # Twenty rounds that kept even one record each would keep thousands of
    # objects and far more than this many bytes.
    assert objects_after - objects_before < 200
    assert grown < 256 * 1024


def test_a_compile_makes_no_cyclic_garbage_and_restores_the_collector(examples):
    # The driver keeps the collector off while it compiles: that must not
    # let garbage pile up.
    compile_examples(examples)
    # A freed program's synthetic modules go from the module table only
    # while it is collected, and become garbage of their own.
    while gc.collect():
        pass
    kept = []
    gc.disable()
    try:
        for functions in examples:
            program = Program()
            program.compile(functions)
            program.finish()
            kept.append(program)
            assert not gc.isenabled()
        assert gc.collect() == 0
    finally:
        gc.enable()
    with pytest.raises(TypeError):
        Program().compile([len])
    assert gc.isenabled()

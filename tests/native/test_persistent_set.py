"""The persistent maps and sets that the analyses share between paths
(src/interpreter/support/persistent_set.hpp), against std::map and std::set
on random operations: union with each way of choosing between two values,
erasure, intersection, copies that share nodes with the version they were made
from, and iteration in key order. The operations run in a C++ program of
their own, tests/native/persistent_set.cpp, which tools/dev builds beside the
extension and names the folder of in TARNIVEX_NATIVE_TESTS."""

import os
import pathlib
import subprocess

import pytest

FOLDER = os.environ.get("TARNIVEX_NATIVE_TESTS")

pytestmark = pytest.mark.skipif(
    FOLDER is None,
    reason="this run did not build the C++ test programs: TARNIVEX_NATIVE_TESTS names the folder "
           "that `tools/dev test` builds them into, and pytest run otherwise has none")

STEPS = 20000


@pytest.mark.parametrize("seed", [1, 2, 3, 58, 2026])
def test_random_operations_agree_with_the_standard_containers(seed):
    program = pathlib.Path(FOLDER) / "persistent_set_test"
    assert program.is_file(), f"{program} was not built"
    result = subprocess.run([str(program), str(seed), str(STEPS)], capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")

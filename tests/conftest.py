"""Shared fixtures and helpers for the compiler's tests."""

import pytest
from hypothesis import settings

from support.reference_runs import ModelFolder

# Tells the test runner how the session ended, and bounds each test's time.
pytest_plugins = ["support.run_guards"]

# Randomised tests are seeded (the same examples on every run) and bounded,
# and keep no example database in the work tree.
settings.register_profile("velquin", derandomize=True, max_examples=40, deadline=None,
                          database=None)
settings.load_profile("velquin")


@pytest.fixture(scope="session")
def models(tmp_path_factory):
    """Loads model sources as modules and compiles them through the program
    driver, once per text: `models.load(source)` gives a `Model`."""
    folder = ModelFolder(tmp_path_factory.mktemp("models"))
    yield folder
    folder.close()

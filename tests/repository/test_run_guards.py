"""The test runner's guards. A run whose test process ends with status 0
before pytest has ended its session, or whose session ran fewer tests than it
collected, fails with the reason in one line, and so does one where a test
file that the run selected whole ran none of its tests and is not listed as
skipped on purpose, or where that list is not true; a test that runs past its
bound is shown with its traceback and fails the run; a test file of the
sanitized suite that runs past its bound is stopped and named; and the runs
that pytest ends itself (a failure under -x, a selection, an interrupt, the
listings) keep their status and output. Each case runs a throwaway session in
a temporary folder through the runner itself: tools/in-env's test command, in
a scratch clone whose build tool does nothing, and the sanitized suite's
run_file."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from support.run_guards import RECORD_VARIABLE

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTS = ROOT / "tests"


class Runner:
    """tools/in-env in a scratch clone: a build folder that is up to date, an
    empty package and a build tool that does nothing; the throwaway session
    is a folder of its own, configured as the suite is."""

    def __init__(self, folder):
        self.clone = folder / "clone"
        self.session = folder / "session"
        (self.clone / "tools").mkdir(parents=True)
        shutil.copy2(ROOT / "tools" / "in-env", self.clone / "tools")
        shutil.copy2(ROOT / "CMakeLists.txt", self.clone)
        (self.clone / "python" / "tarnivex" / "interpreter").mkdir(parents=True)
        build = self.clone / "build" / "guards"
        build.mkdir(parents=True)
        (build / "build.ninja").touch()
        (build / "_native.so").touch()
        (self.clone / "bin").mkdir()
        (self.clone / "bin" / "cmake").write_text("#!/bin/sh\n")
        (self.clone / "bin" / "cmake").chmod(0o755)
        # The suite's own settings for the package's path, the sanitizer and
        # its runtime are left out: the throwaway sessions run plain.
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("PYTHONPATH", "LD_PRELOAD", "TARNIVEX_SANITIZE")}
        self.env.update(PATH=f"{self.clone / 'bin'}:{self.env['PATH']}", PYTHON=sys.executable,
                        TARNIVEX_BUILD_DIR="build/guards")
        self.session.mkdir()
        (self.session / "pytest.ini").write_text(f"[pytest]\npythonpath = {TESTS}\n")

    def run_files(self, files, *args, ini=""):
        """The status and standard error of `in-env test` on the session,
        of test files named as `files` says and of `ini` added to its
        settings: on the whole session, or on the tests that `args` names by
        their ids."""
        with open(self.session / "pytest.ini", "a") as settings:
            settings.write(textwrap.dedent(ini))
        (self.session / "conftest.py").write_text('pytest_plugins = ["support.run_guards"]\n')
        for name, module in files.items():
            (self.session / name).write_text(textwrap.dedent(module))
        named = [f"{self.session}/{arg}" for arg in args if "::" in arg]
        args = [*(named or [self.session]), *(arg for arg in args if "::" not in arg)]
        result = subprocess.run([self.clone / "tools" / "in-env", "test", *args],
                                cwd=self.clone, env=self.env, capture_output=True, text=True,
                                timeout=120)
        return result.returncode, result.stderr

    def write(self, module, conftest=""):
        """The session's test file, holding `module`, and its conftest."""
        (self.session / "conftest.py").write_text(
            'pytest_plugins = ["support.run_guards"]\n' + textwrap.dedent(conftest))
        test_file = self.session / "test_throwaway.py"
        test_file.write_text(textwrap.dedent(module))
        return test_file

    def run(self, module, *args, conftest=""):
        """The status, output and standard error of `in-env test` on a
        session of `module`."""
        result = subprocess.run(
            [self.clone / "tools" / "in-env", "test", self.write(module, conftest), *args],
            cwd=self.clone, env=self.env, capture_output=True, text=True, timeout=120)
        return result.returncode, result.stdout, result.stderr


@pytest.fixture
def runner(tmp_path):
    return Runner(tmp_path)


THREE_TESTS = """
    import os, time, pytest

    def test_first():
        pass

    def test_second():
        {}

    def test_third():
        pass
"""


@pytest.mark.parametrize("second, args, status, message", [
    ("os._exit(0)", [], 1,
     "in-env: the test process ended with status 0 before pytest ended its session: a test, "
     "or code that it ran, ended the process"),
    ('pytest.exit("enough", returncode=0)', [], 1,
     "in-env: pytest ended its session with status 0 having run 1 of the 3 tests it collected"),
    ("time.sleep(60)", ["-o", "test_time_bound=1"], 142,
     "in-env: pytest was ended by SIGALRM before the end of its session: a test ran past its "
     "time bound (its traceback is above)"),
    # The process ends with status 0 after a session that failed.
    ("import atexit; atexit.register(os._exit, 0); assert False", [], 1,
     "in-env: pytest's session ended with status 1, its process with status 0"),
], ids=["os._exit", "pytest.exit", "past the bound", "status 0 at exit"])
def test_a_run_that_ends_before_its_session_does_fails_with_the_reason(runner, second, args,
                                                                        status, message):
    code, out, err = runner.run(THREE_TESTS.format(second), *args)
    assert (code, err.splitlines()[-1]) == (status, message)
    if args:
        assert 'test_throwaway.py", line 8 in test_second' in err


def test_a_session_cut_short_while_collecting_fails_with_the_reason(runner):
    conftest = """
        import pytest

        def pytest_collection_modifyitems(items):
            pytest.exit("enough", returncode=0)
    """
    assert runner.run(THREE_TESTS.format("pass"), conftest=conftest)[::2] == (
        1, "in-env: pytest ended its session with status 0 before it had collected its tests\n")


@pytest.mark.parametrize("second, args, status, shown", [
    ("pass", [], 0, "3 passed"),
    ("assert False", ["-x"], 1, "stopping after 1 failures"),
    ("assert False", ["-k", "not second"], 0, "2 passed, 1 deselected"),
    ("os._exit(0)", ["--collect-only"], 0, "3 tests collected"),
    ("os._exit(0)", ["--fixtures"], 0, "tmp_path"),
    ("os._exit(0)", ["--version"], 0, f"\npytest {pytest.__version__}\n"),
    ("raise KeyboardInterrupt", [], 2, "KeyboardInterrupt"),
], ids=["passes", "-x", "-k", "--collect-only", "--fixtures", "--version", "interrupt"])
def test_a_run_that_pytest_ends_keeps_its_status_and_output(runner, second, args, status, shown):
    code, out, err = runner.run(THREE_TESTS.format(second), *args)
    assert (code, err) == (status, "")
    assert shown in out


SKIPPED_BY_SKIPIF = """
    import pytest

    pytestmark = pytest.mark.skipif(True, reason="no device here")

    def test_one():
        pass

    def test_two():
        pass
"""
SKIPPED_AT_COLLECTION = """
    import pytest

    pytest.skip("no device here", allow_module_level=True)

    def test_one():
        pass
"""
SOME_SKIPPED = """
    import pytest

    def test_one():
        pytest.skip("not today")

    def test_two():
        pass
"""
XFAILS = """
    import pytest

    @pytest.mark.xfail(strict=True, reason="not yet")
    def test_one():
        assert False
"""
PASSES = "def test_one():\n    pass\n"
FAILS = "def test_one():\n    assert False\n"
RAN_NONE = ("in-env: these test files ran none of their tests, skipped whole or every test "
            "skipped: {}; a file skipped on purpose is listed in skipped_test_files in "
            "pytest.ini, with the reason")
LISTED = "skipped_test_files = test_skipped.py: no device here\n"


@pytest.mark.parametrize("files, args, ini, status, err", [
    ({"test_skipped.py": SKIPPED_BY_SKIPIF, "test_runs.py": PASSES}, [], "", 1,
     RAN_NONE.format("test_skipped.py")),
    ({"test_skipped.py": SKIPPED_AT_COLLECTION, "test_runs.py": PASSES}, [], "", 1,
     RAN_NONE.format("test_skipped.py")),
    ({"test_skipped.py": SKIPPED_AT_COLLECTION, "test_skipped_too.py": SKIPPED_BY_SKIPIF,
      "test_runs.py": FAILS}, [], "", 1, RAN_NONE.format("test_skipped.py, test_skipped_too.py")),
    ({"test_skipped.py": SKIPPED_BY_SKIPIF, "test_runs.py": PASSES}, [], LISTED, 0, ""),
    ({"test_skipped.py": SKIPPED_AT_COLLECTION, "test_runs.py": PASSES}, [], LISTED, 0, ""),
    ({"test_some.py": SOME_SKIPPED, "test_xfails.py": XFAILS}, [], "", 0, ""),
    ({"test_skipped.py": SKIPPED_BY_SKIPIF, "test_runs.py": PASSES}, ["-k", "test_runs"], "", 0,
     ""),
    ({"test_some.py": SOME_SKIPPED, "test_runs.py": PASSES}, ["-k", "not test_two"], "", 0, ""),
    ({"test_skipped.py": SKIPPED_AT_COLLECTION, "test_runs.py": PASSES}, ["-k", "test_runs"], "",
     0, ""),
    ({"test_some.py": SOME_SKIPPED}, ["test_some.py::test_one"], "", 0, ""),
    ({"test_skipped.py": SKIPPED_BY_SKIPIF, "test_a_fails.py": FAILS}, ["-x"], "", 1, ""),
    ({"test_skipped.py": PASSES}, [], LISTED, 1,
     "in-env: skipped_test_files in pytest.ini lists test_skipped.py as skipped on purpose, but "
     "it ran tests: take it off the list"),
    ({"test_runs.py": PASSES}, [], LISTED, 1,
     "in-env: skipped_test_files in pytest.ini lists 'test_skipped.py', which is no file"),
    ({"test_skipped.py": SKIPPED_BY_SKIPIF, "test_runs.py": PASSES}, [],
     "skipped_test_files = test_skipped.py\n", 1,
     "in-env: skipped_test_files in pytest.ini lists test_skipped.py without the reason it is "
     "skipped: write it after the path and a ':'"),
], ids=["skipif", "pytest.skip", "failing run", "listed", "listed, skipped at collection",
        "some skipped, xfailed", "-k", "-k, some left out", "-k, skipped at collection",
        "a test id", "-x", "listed, runs", "listed, no file", "listed, no reason"])
def test_a_test_file_that_runs_none_of_its_tests_fails_the_run_unless_listed(
        runner, files, args, ini, status, err):
    code, stderr = runner.run_files(files, *args, ini=ini)
    assert (code, stderr.rstrip("\n")) == (status, err)


def test_the_suite_records_how_its_session_ends(pytestconfig):
    assert pytestconfig.pluginmanager.has_plugin("support.run_guards")


def test_a_run_ended_by_sigterm_shows_where_it_was(tmp_path):
    """What `timeout` does to a run that hangs: the traceback names the test."""
    (tmp_path / "conftest.py").write_text('pytest_plugins = ["support.run_guards"]\n')
    (tmp_path / "test_hangs.py").write_text(textwrap.dedent(f"""
        import pathlib, time

        def test_hangs():
            pathlib.Path({str(tmp_path / "started")!r}).touch()
            time.sleep(60)
    """))
    env = {**os.environ, "PYTHONPATH": f"{TESTS}:{os.environ.get('PYTHONPATH', '')}",
           RECORD_VARIABLE: str(tmp_path / "record")}
    run = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                            "--rootdir", tmp_path, tmp_path], cwd=tmp_path, env=env, text=True,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    while not (tmp_path / "started").exists() and run.poll() is None:
        time.sleep(0.05)
    run.send_signal(signal.SIGTERM)
    _, err = run.communicate(timeout=60)
    assert run.returncode == -signal.SIGTERM
    assert 'test_hangs.py", line 6 in test_hangs' in err
    assert (tmp_path / "record").read_text() == "begun\n"


@pytest.mark.parametrize("body, bound, status, first_line, shown", [
    ("pass", "2m", 0, "{file}: 1 passed in ", ""),
    ("import os; os._exit(0)", "2m", 1, "{file} failed with status 1:",
     "\nin-env: the test process ended with status 0 before pytest ended its session"),
    ("import time; time.sleep(60)", "2s", 124, "{file} did not end within 2s and was stopped:",
     ""),
], ids=["passes", "ends early", "hangs"])
def test_the_sanitized_suite_names_a_file_that_fails_or_hangs(runner, tmp_path, body, bound,
                                                              status, first_line, shown):
    outputs = tmp_path / "outputs"
    outputs.mkdir()
    test_file = runner.write(f"def test_only():\n    {body}\n")
    script = 'source "$1"; outputs=$2; test_command=("$3" test); file_bound=$4; run_file "$5" 0'
    result = subprocess.run(["bash", "-c", script, "bash", ROOT / ".ci" / "sanitized-suite",
                             outputs, runner.clone / "tools" / "in-env", bound, test_file],
                            cwd=runner.clone, env=runner.env, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == status
    assert result.stdout.startswith(first_line.format(file=test_file))
    assert shown in result.stdout

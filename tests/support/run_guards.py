"""A pytest plugin that keeps a test run from passing when its tests did not
all run, and from hanging.

A test, or code that it runs in the test process, can end the process midway
with status 0 (`os._exit(0)`, `pytest.exit` with status 0), and the status
alone would pass a run whose later tests never ran. The test runner
(tools/in-env) names a file in TARNIVEX_SESSION_RECORD: the plugin writes
`begun` there when the session starts and, at its end, one line: the
session's exit status, the number of tests it was to run and the number whose
run was reported to the end. The runner fails a run that ended with status 0
without a whole record.

A test that runs past the `test_time_bound` setting (seconds; the runner sets
it) ends the process with SIGALRM, after faulthandler has written the
traceback of every thread; the bound is lifted when pytest enters the
debugger. It is a timer and a signal rather than faulthandler's watchdog
thread: the tests fork, and a process with a second thread warns at each
fork. A run that hangs elsewhere is ended by `timeout` (the CI scripts) with
SIGTERM, which writes the same traceback first, so that the run's output
shows where it was."""

import faulthandler
import os
import signal

import pytest

RECORD_VARIABLE = "TARNIVEX_SESSION_RECORD"
# A copy of the descriptor of standard error, where faulthandler writes.
STDERR = pytest.StashKey[int]()


class SessionRecord:
    def __init__(self, path):
        self.path = path
        # A forked child of the test process that went on into pytest's loop
        # would end a session of its own: only the process the runner started
        # writes the record.
        self.pid = os.getpid()
        self.to_run = 0
        self.reported = 0
        self.looping = False

    def write(self, line):
        if os.getpid() == self.pid:
            with open(self.path, "w") as record:
                record.write(line + "\n")

    def pytest_sessionstart(self, session):
        self.write("begun")

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtestloop(self, session):
        self.looping = True
        self.to_run = 0 if session.config.option.collectonly else len(session.items)

    def pytest_keyboard_interrupt(self, excinfo):
        # pytest.exit, or an interrupt, before the run loop: the session never
        # came to name the tests it was to run (-1). The listings of the
        # fixtures collect and have no run loop: they were to run none (0).
        if not self.looping:
            self.to_run = -1

    def pytest_runtest_logfinish(self, nodeid, location):
        self.reported += 1

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self, session, exitstatus):
        self.write(f"{int(exitstatus)} {self.to_run} {self.reported}")


class TimeBound:
    def __init__(self, seconds):
        self.seconds = seconds

    @pytest.hookimpl(wrapper=True)
    def pytest_runtest_protocol(self, item):
        signal.setitimer(signal.ITIMER_REAL, self.seconds)
        try:
            return (yield)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)

    def pytest_enter_pdb(self):
        signal.setitimer(signal.ITIMER_REAL, 0)

    def pytest_exception_interact(self):
        signal.setitimer(signal.ITIMER_REAL, 0)


def pytest_addoption(parser):
    parser.addini("test_time_bound", "seconds that one test may run, setup and teardown "
                  "included, before the traceback of every thread is shown and the process "
                  "ends (0: no bound)", default="0")


def pytest_configure(config):
    # Standard error as it is before pytest captures it; faulthandler writes
    # to the descriptor when a signal comes. A signal whose default ends the
    # process is chained to it once the traceback is written.
    config.stash[STDERR] = os.dup(2)
    faulthandler.register(signal.SIGTERM, file=config.stash[STDERR], all_threads=True,
                          chain=True)
    # Taken out of the environment, so that a pytest that a test starts does
    # not write over the record of this one.
    path = os.environ.pop(RECORD_VARIABLE, None)
    if path:
        config.pluginmanager.register(SessionRecord(path), "session-record")
    seconds = float(config.getini("test_time_bound"))
    if seconds > 0:
        faulthandler.register(signal.SIGALRM, file=config.stash[STDERR], all_threads=True,
                              chain=True)
        config.pluginmanager.register(TimeBound(seconds), "time-bound")


def pytest_unconfigure(config):
    faulthandler.unregister(signal.SIGTERM)
    faulthandler.unregister(signal.SIGALRM)
    os.close(config.stash[STDERR])

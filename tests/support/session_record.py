"""A pytest plugin that tells the test runner (tools/in-env) how the session
ended. A test, or code that it runs in the test process, can end the process
midway with status 0 (`os._exit(0)`, `pytest.exit` with status 0), and the
status alone would pass a run whose later tests never ran: the runner names a
file in TARNIVEX_SESSION_RECORD, the plugin writes `begun` there when the
session starts and, at its end, one line: the session's exit status, the
number of tests it was to run and the number whose run was reported to the
end. The runner fails a run that ended with status 0 without a whole record.

A run that hangs is ended by `timeout` (the CI scripts), which sends SIGTERM:
the plugin then writes the traceback of every thread on standard error first,
so that the run's output names the test or the module where it hung."""

import faulthandler
import os
import signal

import pytest

RECORD_VARIABLE = "TARNIVEX_SESSION_RECORD"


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
        self.stderr = None

    def write(self, line):
        if os.getpid() == self.pid:
            with open(self.path, "w") as record:
                record.write(line + "\n")

    def pytest_configure(self, config):
        # Standard error as it is before pytest captures it; faulthandler
        # writes to the descriptor when the signal comes.
        self.stderr = os.dup(2)
        faulthandler.register(signal.SIGTERM, file=self.stderr, all_threads=True, chain=True)

    def pytest_unconfigure(self, config):
        faulthandler.unregister(signal.SIGTERM)
        os.close(self.stderr)

    def pytest_sessionstart(self, session):
        self.write("begun")

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtestloop(self, session):
        self.looping = True
        self.to_run = 0 if session.config.option.collectonly else len(session.items)

    def pytest_keyboard_interrupt(self, excinfo):
        # pytest.exit, or an interrupt, before the run loop: the session was
        # to run tests that it never named (-1). The modes that list the
        # fixtures collect and run no loop: they were to run none.
        if not self.looping:
            self.to_run = -1

    def pytest_runtest_logfinish(self, nodeid, location):
        self.reported += 1

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self, session, exitstatus):
        self.write(f"{int(exitstatus)} {self.to_run} {self.reported}")


def pytest_configure(config):
    # Taken out of the environment, so that a pytest that a test starts does
    # not write over the record of this one.
    path = os.environ.pop(RECORD_VARIABLE, None)
    if path:
        config.pluginmanager.register(SessionRecord(path), "session-record")

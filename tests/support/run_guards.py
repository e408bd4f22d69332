"""A pytest plugin that keeps a test run from passing when its tests did not
all run, and from hanging.

A test, or code that it runs in the test process, can end the process midway
with status 0 (`os._exit(0)`, `pytest.exit` with status 0), and the status
alone would pass a run whose later tests never ran. The test runner
(tools/in-env) names a file in TARNIVEX_SESSION_RECORD: the plugin writes
`begun` there when the session starts and, at its end, a first line: the
session's exit status, the number of tests it was to run and the number whose
run was reported to the end. The runner fails a run that ended with status 0
without a whole record.

A test file that the session reached and that ran none of its tests (skipped
whole at collection, or every test skipped) would pass the run unseen too: the
record's further lines, one per fault, name such files, unless the
`skipped_test_files` setting lists them as skipped on purpose, each with the
reason; and they name the setting's entries that no longer hold (a file that
ran tests, a path that is no file, an entry without its reason). The runner
prints them and fails the run. A test ran when it was called (passed, failed,
xfailed). A partial run judges only the files that it selected whole and ran
to the end of: the others might run tests among those it left out.

A test that runs past the `test_time_bound` setting (seconds; the runner sets
it) ends the process with SIGALRM, after faulthandler has written the
traceback of every thread; the bound is lifted when pytest enters the
debugger. It is a timer and a signal rather than faulthandler's watchdog
thread: the tests fork, and a process with a second thread warns at each
fork. A run that hangs elsewhere is ended by `timeout` (the CI scripts) with
SIGTERM, which writes the same traceback first, so that the run's output
shows where it was."""

import collections
import faulthandler
import os
import signal

import pytest

RECORD_VARIABLE = "TARNIVEX_SESSION_RECORD"
# A copy of the descriptor of standard error, where faulthandler writes.
STDERR = pytest.StashKey[int]()


def file_of(nodeid):
    """The file of a test or collector, as its node id names it."""
    return nodeid.split("::", 1)[0]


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
        # Per file: the tests selected to run, those whose run was reported
        # to the end, whether one was called, whether one was left out by the
        # selection; and the files skipped at collection.
        self.selected = collections.Counter()
        self.reached = collections.Counter()
        self.called = set()
        self.deselected = set()
        self.skipped_whole = set()

    def write(self, line):
        if os.getpid() == self.pid:
            with open(self.path, "w") as record:
                record.write(line + "\n")

    def pytest_sessionstart(self, session):
        self.write("begun")

    def pytest_collectreport(self, report):
        if report.skipped:
            self.skipped_whole.add(file_of(report.nodeid))

    def pytest_deselected(self, items):
        self.deselected.update(file_of(item.nodeid) for item in items)

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtestloop(self, session):
        self.looping = True
        if not session.config.option.collectonly:
            self.to_run = len(session.items)
            self.selected.update(file_of(item.nodeid) for item in session.items)

    def pytest_keyboard_interrupt(self, excinfo):
        # pytest.exit, or an interrupt, before the run loop: the session never
        # came to name the tests it was to run (-1). The listings of the
        # fixtures collect and have no run loop: they were to run none (0).
        if not self.looping:
            self.to_run = -1

    def pytest_runtest_logreport(self, report):
        if report.when == "call" and (not report.skipped or hasattr(report, "wasxfail")):
            self.called.add(file_of(report.nodeid))

    def pytest_runtest_logfinish(self, nodeid, location):
        self.reported += 1
        self.reached[file_of(nodeid)] += 1

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self, session, exitstatus):
        # The listings of the fixtures and of the tests run no test.
        faults = (self.skipped_file_faults(session.config)
                  if self.looping and not session.config.option.collectonly else [])
        self.write("\n".join([f"{int(exitstatus)} {self.to_run} {self.reported}", *faults]))

    def skipped_file_faults(self, config):
        """What the run says of its files that ran no test and of the list of
        those skipped on purpose: a line per fault."""
        setting = "skipped_test_files" + (f" in {config.inipath.name}" if config.inipath else "")
        listed, faults = {}, []
        for entry in config.getini("skipped_test_files"):
            path, _, reason = entry.partition(":")
            path, reason = path.strip(), reason.strip()
            if not (config.rootpath / path).is_file():
                faults.append(f"{setting} lists {path!r}, which is no file")
            elif not reason:
                faults.append(f"{setting} lists {path} without the reason it is skipped: "
                              f"write it after the path and a ':'")
            listed[path] = reason
        # A file is judged when the run selected all of its tests and reached
        # each: not when a -k, -m or --deselect left out some of them or the
        # command line named some by their ids, nor when -x or an interrupt
        # stopped the run before it reached them all. A file skipped at
        # collection shows no tests that a selection would keep: it is judged
        # only in a run that selects by paths alone.
        named = {(config.invocation_params.dir / arg.split("::")[0]).resolve()
                 for arg in config.args if "::" in arg}
        judged = {file for file, count in self.selected.items()
                  if self.reached[file] == count and file not in self.deselected}
        if not (self.deselected or config.option.keyword or config.option.markexpr):
            judged |= self.skipped_whole
        judged = {file for file in judged if (config.rootpath / file).resolve() not in named}
        ran_none = sorted(judged - self.called - listed.keys())
        if ran_none:
            faults.append(f"these test files ran none of their tests, skipped whole or every "
                          f"test skipped: {', '.join(ran_none)}; a file skipped on purpose is "
                          f"listed in {setting}, with the reason")
        for path in sorted(self.called & listed.keys()):
            faults.append(f"{setting} lists {path} as skipped on purpose, but it ran tests: "
                          f"take it off the list")
        return faults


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
    parser.addini("skipped_test_files", "test files that run none of their tests on purpose, "
                  "each 'path: reason', the path from the root folder", type="linelist",
                  default=[])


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

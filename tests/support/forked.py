"""Work run in a forked child of the test process, so that a crash of the
compiler (the process killed by a signal) fails the one case that met it
instead of ending the whole run."""

import os
import pickle
import signal
import sys


class Crashed(AssertionError):
    """The child that ran the work was killed by a signal."""


def in_a_child(work, *args):
    """What `work(*args)` returns, worked out in a forked child: its value, or
    the exception it raised (raised again here, notes and all); `Crashed`
    where the child died of a signal."""
    sys.stdout.flush()
    sys.stderr.flush()
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        try:
            try:
                outcome = (True, work(*args))
            except BaseException as error:  # noqa: BLE001 - handed to the parent
                outcome = (False, error)
            data = pickle.dumps(outcome)
        except BaseException as error:  # noqa: BLE001 - an outcome that does not pickle
            data = pickle.dumps((False, AssertionError(f"{type(error).__name__}: {error}")))
        with os.fdopen(write, "wb") as out:
            out.write(data)
        os._exit(0)
    os.close(write)
    with os.fdopen(read, "rb") as source:
        data = source.read()
    _, status = os.waitpid(child, 0)
    if os.WIFSIGNALED(status):
        raise Crashed(f"the process was killed by {signal.Signals(os.WTERMSIG(status)).name}")
    returned, value = pickle.loads(data)
    if not returned:
        raise value
    return value

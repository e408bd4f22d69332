"""The steady clock of Velquin models, for timing and instrumentation."""

import time

__all__ = ["monotonic"]


def monotonic():
    """Seconds of a steady clock since an arbitrary epoch, as a float."""
    return time.monotonic()

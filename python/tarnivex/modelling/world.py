"""Separately running worlds.

Methods of a `@separate_world_class` class run in a world of their own when
compiled; their results are delivered at `sync_worlds()`. As plain Python a
world runs in the caller's thread and every call completes at once, so
`sync_worlds()` has nothing left to wait for.
"""

__all__ = ["separate_world_class", "sync_worlds"]


def separate_world_class(cls):
    """Marks the dataclass `cls` as a separate-world class."""
    cls.__tarniv_world__ = True
    return cls


def sync_worlds():
    """Waits for the results of every asynchronous world call made so far."""
    return None

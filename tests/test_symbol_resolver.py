"""Resolution of the names a function body uses."""

import math

import pytest

from tarnivex.interpreter.symbol_resolver import _is_function, _resolve_qualified_name


class Box:
    limit = None

    def area(self):
        return 0


NAMESPACE = {"math": math, "Box": Box, "nothing": None, "box": Box()}


@pytest.mark.parametrize(
    "name, expected",
    [
        ("Box", Box),
        ("math.sqrt", math.sqrt),
        ("Box.area", Box.area),
        ("absent", None),
        ("absent.attr", None),
        ("nothing.attr", None),
        ("math.absent", None),
        ("Box.limit", None),
        ("Box.limit.real", None),
        ("len", None),  # the host's built-in names are not consulted
    ],
)
def test_resolve_qualified_name(name, expected):
    assert _resolve_qualified_name(name, NAMESPACE) is expected


def test_is_function():
    assert _is_function(Box.area)
    assert _is_function(NAMESPACE["box"].area)
    assert not _is_function(Box)
    assert not _is_function(math.sqrt)
    assert not _is_function(property(lambda self: 1))
    assert not _is_function(object.__init__)

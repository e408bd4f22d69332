"""The texts of compile errors as the tests compare them."""

import re

import pytest


def message_of(error):
    """A located error's message without its location heading and source
    lines."""
    return str(error).split(": ", 1)[1].split("\n  Line ")[0]


def first_line(error):
    """The first line of an error's text: its heading and message."""
    return str(error).splitlines()[0]


def refusal(compile, *args, **kwargs):
    """The message of the value error that `compile(*args, **kwargs)` raises."""
    with pytest.raises(ValueError) as caught:
        compile(*args, **kwargs)
    return message_of(caught.value)


def assert_refused_at(error, name, line, reason):
    """The refusal of a look into world state is located at the user's line
    (`line` of the function `name`), says why (the pattern `reason`), and
    says where to flush."""
    heading = first_line(error)
    assert heading.startswith(f"In function '{name}' ("), heading
    assert f"), line {line}: " in heading, heading
    assert re.search(reason, heading), heading
    assert any(note.startswith("Call sync_worlds() ") for note in error.__notes__)

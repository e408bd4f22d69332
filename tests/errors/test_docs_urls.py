"""The documentation note of a failed compilation."""

from tarnivex.interpreter.docs_urls import (
    DOCS_BASE,
    TROUBLESHOOTING,
    VELQUIN_REFERENCE,
    add_docs_note,
)

PREFIX = "Velquin compilation failed. For the language rules and supported constructs, see "


def test_addresses_share_the_base():
    assert not DOCS_BASE.endswith("/") and "://" in DOCS_BASE
    assert VELQUIN_REFERENCE == DOCS_BASE + "/reference/language-reference/"
    assert TROUBLESHOOTING == DOCS_BASE + "/reference/troubleshooting/"


def test_note_is_added_once_per_address_after_other_notes():
    error = ValueError("In function 'f': boom")
    error.add_note("In function 'f': error raised while compiling this statement")
    add_docs_note(error)
    add_docs_note(error)
    add_docs_note(error, TROUBLESHOOTING)
    assert error.__notes__[1:] == [PREFIX + VELQUIN_REFERENCE, PREFIX + TROUBLESHOOTING]
    assert str(error) == "In function 'f': boom"

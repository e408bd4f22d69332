"""The documentation addresses and the note added to a failed compilation."""

from tarnivex.interpreter._native.docs_urls import (
    DOCS_BASE,
    TROUBLESHOOTING,
    VELQUIN_REFERENCE,
    add_docs_note,
)

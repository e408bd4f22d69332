"""The code that a note gives, pasted in where the note says, as a user who
follows the note to the letter would.

A note that gives code says where it goes, in one of these sentences:
- "Write these lines before the statement, and use 'R' in place of 'W' in
  it:", the lines indented below it;
- "Write these lines in place of the statement 'S':", the lines below it;
- "Write these lines in place of the line 'L':" or "... of the lines from
  'F' to 'L':", the lines below it;
- "Use 'R' in place of 'W'." (or ";", ":"), without lines; a note that
  changes several places says so in a sentence of this kind for each, and
  "in place of each 'W'" for code that stands in several places.
"""

import re

BEFORE = re.compile(r"Write these lines before the statement, and use '(.*)' in place of '(.*)' "
                    r"in it:$", re.M)
IN_PLACE = re.compile(r"Write these lines in place of the statement '(.*)':$", re.M)
IN_LINES = re.compile(r"Write these lines in place of the (?:line '(.*)'|lines from '(.*)' to "
                      r"'(.*)'):$", re.M)
INLINE = re.compile(r"[Uu]se '(.*?)' in place of (each )?'(.*?)'[.;:]")


def gives_code(note):
    """Whether `note` gives code in one of the sentences above."""
    return bool(BEFORE.search(note) or IN_PLACE.search(note) or IN_LINES.search(note)
                or INLINE.search(note))


def _row(lines, text, start=0):
    """The one line from `start` on whose text, stripped, is `text`."""
    [row] = [i for i, line in enumerate(lines) if i >= start and line.strip() == text]
    return row


def _code(written):
    """The code `written` as code of its own, not as the end of a longer name
    (`s[2]` in `items[2]`)."""
    return re.compile(r"(?<![\w.])" + re.escape(written))


def _written_in(written, line):
    """Whether `line` holds the code `written` as code of its own."""
    return _code(written).search(line) is not None


def paste(source, note):
    """`source` with the code of `note` pasted in where the note says."""
    lines = source.split("\n")
    note_lines = note.split("\n")
    for at, note_line in enumerate(note_lines):
        before, in_place = BEFORE.search(note_line), IN_PLACE.search(note_line)
        in_lines = IN_LINES.search(note_line)
        if before or in_place or in_lines:
            code = []
            for line in note_lines[at + 1:]:
                if not line.startswith("    "):
                    break
                code.append(line[4:])
            break
    else:
        changes = INLINE.findall(note)
        assert changes, note
        for replacement, each, written in changes:
            code = _code(written)
            count = len(code.findall(source))
            assert count > 1 if each else count == 1, (written, source)
            source = code.sub(lambda _: replacement, source)
        return source
    if in_lines:
        one, first, last = in_lines.groups()
        start = _row(lines, one if one is not None else first)
        end = start if one is not None else _row(lines, last, start)
    elif before:
        [start] = [i for i, line in enumerate(lines) if _written_in(before.group(2), line)]
        end = start
    else:
        start = end = _row(lines, in_place.group(1))
    indent = lines[start][:len(lines[start]) - len(lines[start].lstrip())]
    block = [indent + line for line in code]
    if before:
        return "\n".join(lines[:start] + block +
                         [lines[start].replace(before.group(2), before.group(1), 1)] +
                         lines[start + 1:])
    return "\n".join(lines[:start] + block + lines[end + 1:])

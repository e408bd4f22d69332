"""The code that a note gives, pasted in where the note says, as a user who
follows the note to the letter would.

A note that gives code says where it goes, in one of these sentences, which
name the function's lines by their numbers as the refusal's message shows
them ("Line 3:"), their text beside:
- "Write these lines before line 4 ('S'), and use 'R' in place of 'W' in
  it:" (or "in line 5 ('T'):" where a later line of the statement holds W),
  the lines indented below it;
- "Write these lines in place of line 4 ('S'):" or "... of lines 3 to 6
  ('F' to 'L'):", the lines below it;
- "Use 'R' in place of 'W'." (or ";", ":"), without lines, or "... in
  place of 'W' in line 3." where W's text stands elsewhere too; a note that
  changes several places says so in a sentence of this kind for each, and
  "in place of each 'W'" for code that stands in several places;
- "Use 'C' in place of lines 2 to 3 ('F' to 'L')." where the code replaced
  spans lines: C is the line that takes their place.

The lines of another function than the one the refusal is located in (a
helper whose statement the flush must split) are named by a lead that
begins "In 'helper', write these lines ...", numbered from that function's
`def` as its own messages number them.

The paste goes by the numbers: the text beside them is only checked.

A note in words that puts a flush before a line ("Call sync_worlds() in 'f'
before its line 3 ...", or in the refused function itself "Call
sync_worlds() before calling 'g': before line 3, and again ...") is followed
as its words say (`with_sync_where_the_note_says`).
"""

import re

BEFORE = re.compile(r"Write these lines before line (\d+) \('(.*)'\), and use '(.*)' in place of "
                    r"'(.*)' in (?:it|line (\d+) \('(.*)'\)):$", re.M)
IN_LINES = re.compile(r"Write these lines in place of (?:line (\d+) \('(.*)'\)|lines (\d+) to "
                      r"(\d+) \('(.*)'\)):$", re.M)
INLINE = re.compile(r"[Uu]se '(.*?)' in place of (each )?'(.*?)'(?: in line (\d+))?[.;:]")
SPANNED = re.compile(r"[Uu]se '(.*?)' in place of lines (\d+) to (\d+) \('(.*?)' to '(.*?)'\)[.;:,]")
# The lead of lines that go into another function: "In 'f', write these lines".
IN_FUNCTION = re.compile(r"In '([\w.]+)', write these lines")
# A line that a located message quotes: "  Line 3:     for v in xs:".
QUOTED = re.compile(r"^  Line (\d+): (.*)$", re.M)


def _as_written_here(text):
    """`text` with a lead into another function read as a lead of its own."""
    return IN_FUNCTION.sub("Write these lines", text)


def gives_code(note):
    """Whether `note` gives code in one of the sentences above."""
    note = _as_written_here(note)
    return bool(BEFORE.search(note) or IN_LINES.search(note) or INLINE.search(note)
                or SPANNED.search(note))


def _definition_start(lines, function):
    """The index in `lines` of the `def` line of `function` ("f", or
    "C.m" for a method of the class C)."""
    *owner, name = function.split(".")
    starts = [at for at, text in enumerate(lines) if text.lstrip().startswith(f"def {name}(")]
    if owner:
        classes = [at for at, text in enumerate(lines) if text.startswith(f"class {owner[0]}")]
        starts = [at for at in starts if classes and at > classes[0]][:1]
    assert len(starts) == 1, (function, starts)
    return starts[0]


def _code(written):
    """The code `written` as code of its own, not as the end of a longer name
    or an attribute (`s[2]` in `items[2]`), nor as the start of a longer name
    (`b` in `bid`)."""
    return re.compile(r"(?<![\w.])" + re.escape(written) + (r"(?!\w)" if written[-1:].isidentifier()
                                                            or written[-1:].isdigit() else ""))


def _function_start(lines, refusal):
    """The index in `lines` of the first line of the function that the
    refusal is located in (by its message, or by its first note that quotes
    lines where the message's text is fixed): the one place where each line
    that it quotes stands at its number."""
    located = [text for text in [str(refusal), *getattr(refusal, "__notes__", [])]
               if QUOTED.search(text)]
    assert located, f"the refusal quotes no line: {refusal}"
    quoted = [(int(number), text.strip()) for number, text in QUOTED.findall(located[0])]
    starts = [start for start in range(len(lines))
              if all(start + number - 1 < len(lines) and
                     lines[start + number - 1].strip() == text for number, text in quoted)]
    assert len(starts) == 1, (starts, str(refusal))
    return starts[0]


def paste(source, note, refusal):
    """`source` with the code of `note`, a note of the exception `refusal`,
    pasted in where the note says."""
    lines = source.split("\n")
    note_lines = note.split("\n")
    function = None
    for at, note_line in enumerate(note_lines):
        into = IN_FUNCTION.search(note_line)
        before = BEFORE.search(_as_written_here(note_line))
        in_lines = IN_LINES.search(_as_written_here(note_line))
        if before or in_lines:
            function = into[1] if into else None
            code = []
            for line in note_lines[at + 1:]:
                if not line.startswith("    "):
                    break
                code.append(line[4:])
            break
    else:
        spans = SPANNED.findall(note)
        for replacement, first_number, last_number, first_text, last_text in spans:
            lines = source.split("\n")
            first = _function_start(lines, refusal) - 1
            start, end = first + int(first_number), first + int(last_number)
            assert (lines[start].strip(), lines[end].strip()) == (first_text, last_text), (
                first_text, last_text, source)
            indent = lines[start][:len(lines[start]) - len(lines[start].lstrip())]
            source = "\n".join(lines[:start] + [indent + replacement] + lines[end + 1:])
        changes = INLINE.findall(note)
        assert changes or spans, note
        for replacement, each, written, number in changes:
            code = _code(written)
            if number:
                lines = source.split("\n")
                at = _function_start(lines, refusal) + int(number) - 1
                assert code.search(lines[at]), (written, lines[at])
                lines[at] = code.sub(lambda _: replacement, lines[at], count=1)
                source = "\n".join(lines)
                continue
            count = len(code.findall(source))
            assert count > 1 if each else count == 1, (written, source)
            source = code.sub(lambda _: replacement, source)
        return source
    first = (_definition_start(lines, function) if function else
             _function_start(lines, refusal)) - 1

    def row(number, text):
        """The index of the function's line `number`, whose text the note
        quotes as `text`."""
        assert lines[first + number].strip() == text, (number, text, lines[first + number])
        return first + number

    if before:
        number, text, replacement, written, written_number, written_text = before.groups()
        start = row(int(number), text)
        holder = start if written_number is None else row(int(written_number), written_text)
        occurrence = _code(written).search(lines[holder])
        assert occurrence, (written, lines[holder])
        lines[holder] = (lines[holder][:occurrence.start()] + replacement +
                         lines[holder][occurrence.end():])
        end = start - 1
    elif in_lines.group(1) is not None:
        start = end = row(int(in_lines.group(1)), in_lines.group(2))
    else:
        start, end = int(in_lines.group(3)), int(in_lines.group(4))
        assert in_lines.group(5) == f"{lines[first + start].strip()}' to '" \
                                    f"{lines[first + end].strip()}", (in_lines.group(5), source)
        start, end = first + start, first + end
    indent = lines[start][:len(lines[start]) - len(lines[start].lstrip())]
    block = [indent + line for line in code]
    return "\n".join(lines[:start] + block + lines[end + 1:])


def followed(models, source, rounds=3):
    """The model of `source`'s function `f` with the code of each refusal's
    note pasted in, until it compiles (a construct of the user's that a
    note's code carries over gets a note of its own), and the notes
    followed; or the refusal whose notes give no code."""
    notes = []
    for _ in range(rounds):
        try:
            return models.load(source, ("f",)), notes, None
        except ValueError as refusal:
            given = [n for n in getattr(refusal, "__notes__", []) if gives_code(n)]
            if not given:
                return None, notes, refusal
            assert len(given) == 1, given
            notes.append(given[0])
            source = paste(source, given[0], refusal)
    raise AssertionError(f"still refused after {rounds} notes followed:\n{source}")


def with_sync_where_the_note_says(source, note, refused="f"):
    """The source with `sync_worlds()` put where the note says, followed to
    the letter: in the function it names (the refused function `refused`
    where it names none), before the line of it that it names (counted as
    the message counts them, the `def` being line 1), and, where the note
    says so, as the last statement of the body of the loop that begins
    there."""
    where = re.search(r"Call sync_worlds\(\) in '(\w+)' before its line (\d+)", note)
    if where:
        function, number = where[1], where[2]
    else:
        here = re.match(r"Call sync_worlds\(\) before [^:.]*: before line (\d+)", note)
        assert here, note
        function, number = refused, here[1]
    lines = source.splitlines()
    at = next(n for n, text in enumerate(lines) if text.startswith(f"def {function}("))
    at += int(number) - 1

    def indent(n):
        return lines[n][:len(lines[n]) - len(lines[n].lstrip())]

    if "as the last statement of the body of the loop that begins there" in note:
        body = indent(at + 1)
        end = at + 1
        while end + 1 < len(lines) and (not lines[end + 1].strip() or
                                        indent(end + 1).startswith(body)):
            end += 1
        lines.insert(end + 1, body + "sync_worlds()")
    lines.insert(at, indent(at) + "sync_worlds()")
    return "\n".join(lines) + "\n"

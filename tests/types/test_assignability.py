"""Whether a value of one type may be used where another is declared."""

import collections.abc

import pytest

from tarnivex.interpreter.error_helpers import is_subtype
from support.records import ARR, BOOL, EMPTY_LIT, FLOAT, INT, NONE_LIT, PT, PT_OPT, T, const


COLOR = T("Enum", "Color")
UNION = {**T("Union"), "eo_union_members": [INT, FLOAT]}


@pytest.mark.parametrize("actual, expected, accepted", [
    # Numeric widening, whatever the const and noneable flags.
    (BOOL, INT, True), (INT, FLOAT, True), (BOOL, FLOAT, True), (FLOAT, FLOAT, True),
    (FLOAT, INT, False), (INT, BOOL, False),
    (const(INT), FLOAT, True),
    # Noneable widening of one class, constness aside.
    (PT, PT_OPT, True), (const(PT), PT_OPT, True), (PT, const(PT_OPT), True),
    (PT_OPT, PT, False), (PT, T("Object", "Qt", none=True), False),
    # The None marker.
    (NONE_LIT, PT_OPT, True), (NONE_LIT, PT, False), (NONE_LIT, T("Object", "Pt", 1, True), False),
    # The empty-list marker.
    (EMPTY_LIT, T("Int", level=1), True), (EMPTY_LIT, T("Object", "Pt", 2), True),
    (EMPTY_LIT, const(T("Int", level=1)), True), (EMPTY_LIT, INT, False), (EMPTY_LIT, PT, False),
    # Lists are invariant and constness must match.
    (T("Int", level=1), T("Float", level=1), False),
    (T("Object", "Pt", 1), T("Object", "Pt", 1, True), False),
    (const(T("Int", level=1)), T("Int", level=1), False),
    (T("Int", level=1), const(T("Int", level=1)), False),
    (const(T("Int", level=1)), const(T("Int", level=1)), True),
    # Arrays: dtype and rank are part of the type; a missing rank is 1.
    (ARR, {**ARR, "ndarray_rank": 2}, False),
    (ARR, {**ARR, "ndarray_dtype": "float32"}, False),
    (ARR, T("Object", "QV!NDArray", ndarray_dtype="float64"), True),
    (const(ARR), ARR, False),
    # Stray array keys, storage class and union members are ignored.
    ({**PT, "ndarray_dtype": "int64", "ndarray_rank": 2}, PT, True),
    ({**INT, "storage_class": "local", "compare": False}, INT, True),
    ({"eo_runtime_type": "Int"}, INT, True),
    # Unions accept only an identical record; enums are not numbers.
    (UNION, {**T("Union"), "eo_union_members": [BOOL]}, True),
    (INT, UNION, False),
    (COLOR, COLOR, True), (COLOR, INT, False), (COLOR, T("Enum", "Shade"), False),
    # Names beyond ASCII are compared by their text.
    (T("Object", "Größe"), T("Object", "Größe", none=True), True),
    (T("Object", "Größe"), T("Object", "Große"), False),
])
def test_is_subtype(actual, expected, accepted):
    assert is_subtype(actual, expected) is accepted


def test_missing_runtime_type_is_a_key_error():
    with pytest.raises(KeyError, match="eo_runtime_type"):
        is_subtype({"instance_type": "Pt"}, PT)


class Name(str):
    """A key that is not a plain str but equals one, as the dict sees it."""


class Record(collections.abc.Mapping):
    """A record that is a mapping but not a dict."""

    def __init__(self, entries):
        self._entries = dict(entries)

    def __getitem__(self, key):
        return self._entries[key]

    def __iter__(self):
        return iter(self._entries)

    def __len__(self):
        return len(self._entries)


class DictRecord(dict):
    pass


def fresh_text(key):
    return "".join(list(key))  # equal to the name, but not the interned object


RECORD_FORMS = {
    "keys not interned": lambda record: {fresh_text(k): v for k, v in record.items()},
    "keys of a str subclass": lambda record: {Name(k): v for k, v in record.items()},
    "some keys of each kind": lambda record: {
        (Name(k) if i % 3 == 0 else fresh_text(k) if i % 3 == 1 else k): v
        for i, (k, v) in enumerate(record.items())},
    "a mapping": Record,
    "a dict subclass": DictRecord,
}


@pytest.mark.parametrize("form", RECORD_FORMS)
@pytest.mark.parametrize("actual, expected, accepted", [
    (INT, FLOAT, True), (FLOAT, INT, False), (PT, PT_OPT, True), (PT_OPT, PT, False),
    (ARR, {**ARR, "ndarray_rank": 2}, False), (const(ARR), ARR, False),
    (EMPTY_LIT, T("Int", level=1), True), ({**INT, "extra": 1}, INT, True),
])
def test_records_are_read_by_key_equality_whatever_their_form(form, actual, expected, accepted):
    written = RECORD_FORMS[form]
    assert is_subtype(written(actual), written(expected)) is accepted
    assert is_subtype(written(actual), expected) is accepted

"""Overload names: type tokens, mangled names and their base names."""

import re

import pytest

from tarnivex.interpreter.type_mangling import _UNSAFE, base_of, mangle, type_token
from support.records import T as t


@pytest.mark.parametrize("record, token", [
    (t("Int"), "Int"),
    (t("Float", level=1), "l1_Float"),
    (t("Int", level=2), "l2_Int"),
    (t("Object", "Pt"), "Pt"),
    (t("Object", "Pt", none=True), "o_Pt"),
    (t("Object", "Pt", none=True, is_const=True), "o_c_Pt"),
    (t("Object", "Pt", level=1, none=True, is_const=True), "o_c_l1_Pt"),
    (t("Object", "QV!NDArray", ndarray_dtype="float64", ndarray_rank=2), "nd_float64_r2"),
    (t("Object", "QV!NDArray", ndarray_dtype="float64"), "nd_float64_r1"),
    (t("Object", "QV!NDArray"), "nd__r1"),
    (t("Object", "QV!Generator"), "QV_Generator"),
    (t("Enum", "Color"), "Color"),
    ({}, "_"),
    (t("Int", level=None), "Int"),
    (t("Float", storage_class="local"), "Float"),
    # One "_" per unsafe code point, whatever its encoded width.
    (t("Object", "Café.Ünï😀"), "Caf___n__"),
])
def test_type_token(record, token):
    assert type_token(record) == token
    assert re.fullmatch(r"[A-Za-z0-9_]*", token)


def test_unsafe_pattern_is_a_compiled_module_constant():
    assert isinstance(_UNSAFE, re.Pattern)
    assert _UNSAFE.sub("_", "QV!a.é") == "QV_a__"


@pytest.mark.parametrize("base, specs, name", [
    ("f", [], "f"),
    ("f", None, "f"),
    ("f", [t("Int")], "f$Int"),
    ("Pt.move", [t("Int"), t("Object", "Pt", none=True)], "Pt.move$Int$o_Pt"),
    ("f", (t("Float", level=1), t("Object", "QV!NDArray", ndarray_dtype="float64")),
     "f$l1_Float$nd_float64_r1"),
])
def test_mangle_and_base_of(base, specs, name):
    assert mangle(base, specs) == name
    assert base_of(name) == base


def test_base_of_splits_at_the_first_dollar():
    assert base_of("a$b$c") == "a"
    assert base_of("plain") == "plain"

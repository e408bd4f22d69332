"""Method signatures of the built-in generator types."""

import pytest

from tarnivex.interpreter import builtin_methods_registry as reg
from tarnivex.interpreter.type_utils import make_type_info

FLOAT = make_type_info("Float")


def generator(name):
    return make_type_info("Object", name)


def test_tables_list_the_four_methods_in_order_and_share_records():
    assert [key for key, _ in reg.BUILTIN_METHODS_LIST] == [
        "QV!Generator.random", "QV!Generator.uniform",
        "QV!QVNativeGenerator.random", "QV!QVNativeGenerator.uniform"]
    assert all(reg.BUILTIN_METHODS[key] is record for key, record in reg.BUILTIN_METHODS_LIST)
    assert reg.BUILTIN_OBJECT_TYPES == {"QV!Generator", "QV!QVNativeGenerator"}


@pytest.mark.parametrize("instance_type", ["QV!Generator", "QV!QVNativeGenerator"])
def test_signatures(instance_type):
    assert reg.get_builtin_method_signature(instance_type, "random") == {
        "inputs": [generator(instance_type)], "outputs": [FLOAT], "param_names": ["self"]}
    uniform = reg.get_builtin_method_signature(instance_type, "uniform")
    assert uniform == {"inputs": [generator(instance_type), FLOAT, FLOAT], "outputs": [FLOAT],
                       "param_names": ["self", "low", "high"]}
    assert uniform is reg.BUILTIN_METHODS[instance_type + ".uniform"]
    assert reg.has_builtin_method(instance_type, "uniform") is True


@pytest.mark.parametrize("instance_type, method", [
    ("QV!Generator", "choice"), ("Point", "random"), ("QV!NDArray", "random"), ("", "")])
def test_unknown_methods_answer_none(instance_type, method):
    assert reg.get_builtin_method_signature(instance_type, method) is None
    assert reg.has_builtin_method(instance_type, method) is False


@pytest.mark.parametrize("instance_type, expected", [
    ("QV!Generator", True), ("QV!QVNativeGenerator", True), ("QV!NDArray", False),
    ("Point", False), ("", False)])
def test_is_builtin_object_type(instance_type, expected):
    assert reg.is_builtin_object_type(instance_type) is expected

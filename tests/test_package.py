"""The package surface: importing the package loads nothing native."""

import subprocess
import sys


def test_importing_the_package_loads_no_native_module():
    probe = (
        "import sys, tarnivex.interpreter\n"
        "loaded = sorted(m for m in sys.modules if m.startswith('tarnivex.interpreter.'))\n"
        "assert loaded == [], loaded\n"
        "import tarnivex.interpreter.type_mangling\n"
        "assert 'tarnivex.interpreter._native' in sys.modules\n"
    )
    subprocess.run([sys.executable, "-c", probe], check=True)


def test_type_records_are_typed_dict_declarations():
    from tarnivex.interpreter import types

    assert types.TypeInfo.__required_keys__ == {
        "eo_runtime_type", "instance_type", "list_level", "eo_can_be_none"}
    assert types.TypeInfo.__optional_keys__ == {
        "ndarray_dtype", "ndarray_rank", "is_const", "eo_union_members"}
    assert "storage_class" in types.TempInfo.__required_keys__
    assert set(types.FunctionMetadata.__annotations__) == {
        "name", "parameters", "returns", "block_structure", "num_params", "num_temps"}
    assert list(types.ParameterInfo.__annotations__) == ["name", "temp_register", "type"]
    assert types.NONE_TYPE_NAME == "QV!NoneType"

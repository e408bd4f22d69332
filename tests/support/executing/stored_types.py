"""The engine's representation of each type, and the checks of what is
stored where.

The interpreter checks what the engine takes for granted and a faulty
compiler could break, and fails the run with a `CompilerFault`:

- stored types: every value written into a temporary, a field (`NEW`,
  `STORE_FIELD`), a list element (`NEW_LIST`, `LIST_APPEND`, `LIST_SET`,
  `LIST_EXTEND`, the elements of a list that an op makes, a heap push) or an
  array element holds its declared type: a Float a `float`, an Int an `int`
  and a Bool a `bool`, an enum a member of its enum, an object an instance of
  its class or None, a list a list, an array an array of its dtype and rank,
  an array element the dtype's kind. A list is checked element by element
  where its elements enter it, and throughout where it moves between two
  declared list types that store their elements differently;
- const and Final: a `STORE_FIELD` into an object of a const or frozen class
  or into a Final field (fields are set only by `NEW`), and any change (the
  list ops that change a list, `ARRAY_SET`, the sort and heap built-ins, the
  destination of `clone_into`) of a list or array that its temporary's type
  marks const or that an object of a const class reaches.

`StoredTypes` is the part of `Engine` that makes these checks.
"""

import numpy

from tarnivex import modelling

from .faults import CompilerFault, _describe


# Values with nothing inside.
_SCALARS = (int, float, bool, str)

# The kind of host value an array element of each dtype is.
_ELEMENT_KIND = {"float64": float, "float32": float, "int64": int, "bool": bool}

_ARRAY_DTYPES = {"float64": "float64", "float32": "float32", "int64": "int64", "bool_": "bool"}


def _storage(value):
    """The object whose identity stands for a value's contents: an array's
    base array, so that a view counts as its array."""
    while isinstance(value, numpy.ndarray) and isinstance(value.base, numpy.ndarray):
        value = value.base
    return value


def _stored(type_info, value):
    """`value` as a slot of the type holds it: Int and Bool share the engine's
    integer storage, so a Bool passes into an Int without an instruction and
    is the Int 0 or 1 there."""
    if (type(value) is bool and type_info["eo_runtime_type"] == "Int"
            and not type_info.get("list_level", 0)):
        return int(value)
    return value


def _kind(value):
    """How a message names a value that an op looks into."""
    if isinstance(value, numpy.ndarray):
        return "an array"
    if isinstance(value, list):
        return "a list"
    return f"an object of {type(value).__name__}"


def _storage_of_type(type_info):
    """What decides how a value of the type is stored: its list depth and the
    kind of its innermost elements."""
    return (type_info.get("list_level", 0), type_info["eo_runtime_type"],
            type_info.get("instance_type", ""), type_info.get("ndarray_dtype"),
            type_info.get("ndarray_rank"))


class StoredTypes:
    """The checks of stored types and of const lists and arrays; a part of
    `Engine`, whose enums (`_enums`) and values reached from const objects
    (`_const_values`) it reads."""

    def _holds(self, type_info, value):
        """Whether `value` is of the engine's representation for the type."""
        if type_info.get("list_level", 0) > 0:
            return isinstance(value, list)
        runtime = type_info["eo_runtime_type"]
        instance = type_info.get("instance_type", "")
        if runtime == "Int":
            return type(value) is int
        if runtime == "Bool":
            return type(value) is bool
        if runtime == "Float":
            return type(value) is float
        if runtime == "Enum":
            return type(value) is self._enums.get(instance)
        if runtime == "Union":
            return True
        if value is None:
            return True
        if instance == "QV!EmptyList":
            return isinstance(value, list) and not value
        if instance == "QV!NDArray":
            return (isinstance(value, numpy.ndarray)
                    and value.dtype == _ARRAY_DTYPES[type_info["ndarray_dtype"]]
                    and value.ndim == type_info.get("ndarray_rank", 1))
        if instance == "QV!Generator":
            return isinstance(value, numpy.random.Generator)
        if instance == "QV!QVNativeGenerator":
            return isinstance(value, modelling.Generator)
        return type(value).__name__ == instance

    def _holds_throughout(self, type_info, value):
        """Whether `value` and, for a list, every element at every level hold
        the type."""
        if not self._holds(type_info, _stored(type_info, value)):
            return False
        level = type_info.get("list_level", 0)
        if level == 0:
            return True
        element_type = dict(type_info, list_level=level - 1)
        return all(self._holds_throughout(element_type, v) for v in value)

    def _elements(self, function, instr, list_type, values):
        """`values` as elements of a list of type `list_type` store them; each
        must hold the element type."""
        level = list_type.get("list_level", 0)
        if level == 0:
            return values
        element_type = dict(list_type, list_level=level - 1)
        stored = [_stored(element_type, value) for value in values]
        for value in stored:
            if not self._holds(element_type, value):
                raise CompilerFault(f"{function.name}: {_describe(instr)} puts {value!r} into a "
                                    f"list of {element_type}")
        return stored

    def _element(self, function, instr, list_type, value):
        (stored,) = self._elements(function, instr, list_type, [value])
        return stored

    def _check_moved(self, function, instr, from_type, to_type, value):
        """A list moving between two declared types whose elements are stored
        differently must hold the new type throughout."""
        if (isinstance(value, list) and "Union" not in (from_type["eo_runtime_type"],
                                                    to_type["eo_runtime_type"])
                and _storage_of_type(from_type) != _storage_of_type(to_type)
                and not self._holds_throughout(to_type, value)):
            raise CompilerFault(f"{function.name}: {_describe(instr)} moves {value!r} of type "
                                f"{from_type} where {to_type} is declared")

    def _field_value(self, function, instr, class_name, field, field_type, value):
        """`value` as the field stores it; it must hold the field's type, and
        a list's elements the element type."""
        value = _stored(field_type, value)
        if not self._holds(field_type, value):
            raise CompilerFault(f"{function.name}: {_describe(instr)} stores {value!r} into "
                                f"field {class_name}.{field} of type {field_type}")
        if isinstance(value, list):
            self._elements(function, instr, field_type, value)
        return value

    def _require_changeable(self, function, instr, temp, value):
        """A const list or array, or one that a const object reaches, never
        changes."""
        if function.temp_types[temp].get("is_const"):
            raise CompilerFault(f"{function.name}: {_describe(instr)} changes temporary "
                                f"{temp}, which is typed const")
        if id(_storage(value)) in self._const_values:
            raise CompilerFault(f"{function.name}: {_describe(instr)} changes {_kind(value)} "
                                "that an object of a const class holds")

    def _check_array_element(self, function, instr, array, value):
        """`value` as an `ARRAY_SET` stores it: a value of the kind of the
        array's dtype, or an array of that dtype for a sub-array. A Bool
        shares the integer storage, so it passes into an array of int64
        without an instruction and is the Int 0 or 1 there."""
        if isinstance(value, numpy.ndarray):
            holds = value.dtype == array.dtype
        else:
            if type(value) is bool and array.dtype.name == "int64":
                value = int(value)
            holds = type(value) is _ELEMENT_KIND[array.dtype.name]
        if not holds:
            raise CompilerFault(f"{function.name}: {_describe(instr)} stores {value!r} into an "
                                f"array of {array.dtype}")
        return value

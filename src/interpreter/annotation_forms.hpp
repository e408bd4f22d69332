// The questions the front end asks of every annotation: its origin and type
// arguments (`typing.get_origin`, `typing.get_args`), and whether it is a
// union, a tuple form, a class, a dataclass or an enum class.
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// typing.get_origin(tp): None when the annotation has no origin.
nb::object typing_origin(nb::handle tp);
// typing.get_args(tp): an empty tuple when it has no arguments.
nb::tuple typing_args(nb::handle tp);

// The host's type of None, a union member that makes an annotation optional.
nb::handle none_type();

// The origin of `X | Y` and of `typing.Union[X, Y]`.
bool is_union_origin(nb::handle origin);
// The host's tuple type or `typing.Tuple`.
bool is_tuple_form(nb::handle object);
// A host class (an instance of `type`).
bool is_host_class(nb::handle object);
// A class for which dataclasses.is_dataclass holds.
bool is_dataclass_class(nb::handle object);
// A class derived from enum.Enum.
bool is_enum_class(nb::handle object);

}  // namespace tarnivex::interpreter

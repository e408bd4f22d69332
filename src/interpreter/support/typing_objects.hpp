// The host objects that the front end and the data model compare annotations
// with or call, looked up once and kept for the life of the process, and the
// two questions they ask of every annotation (`typing.get_origin`,
// `typing.get_args`).
#pragma once

#include <nanobind/nanobind.h>

namespace tarnivex::interpreter {

namespace nb = nanobind;

struct TypingObjects {
    nb::handle get_origin;         // typing.get_origin
    nb::handle get_args;           // typing.get_args
    nb::handle final_form;         // typing.Final
    nb::handle annotated_form;     // typing.Annotated
    nb::handle union_form;         // typing.Union
    nb::handle union_type;         // types.UnionType, the `X | Y` form
    nb::handle tuple_form;         // typing.Tuple
    nb::handle any_form;           // typing.Any
    nb::handle none_type;          // type(None)
    nb::handle enum_base;          // enum.Enum
    nb::handle is_dataclass;       // dataclasses.is_dataclass
    nb::handle numpy_ndarray;      // numpy.ndarray
    nb::handle numpy_generator;    // numpy.random.Generator
    nb::handle ndarray_alias;      // numpy.typing.NDArray, None when absent
    nb::handle get_type_hints;     // typing.get_type_hints
    nb::handle dataclass_fields;   // dataclasses.fields
    nb::handle dataclass_missing;  // dataclasses.MISSING
    nb::handle generic;            // typing.Generic
};

const TypingObjects& typing_objects();

// typing.get_origin(tp): None when the annotation has no origin.
nb::object typing_origin(nb::handle tp);
// typing.get_args(tp): an empty tuple when it has no arguments.
nb::tuple typing_args(nb::handle tp);
// Both answer a class whose metaclass is `type` itself without asking the
// host: typing's aliases and unions are no such classes, so its origin is None
// (but for typing.Generic, its own origin) and it has no arguments. Most
// annotations are plain classes.

// A host class (an instance of `type`).
bool is_host_class(nb::handle object);
// dataclasses.is_dataclass(object) for a class.
bool is_dataclass_class(nb::handle object);
// A class derived from enum.Enum.
bool is_enum_class(nb::handle object);
// A class that typing marks as a Protocol (its `_is_protocol`).
bool is_protocol_class(nb::handle object);

// Whether `origin` (a `typing.get_origin` answer) is that of a union, in
// either of its written forms (`Union[X, Y]`, `X | Y`).
bool is_union_origin(nb::handle origin);
// The origins of the two written forms of a union annotation.
nb::tuple union_origins();

}  // namespace tarnivex::interpreter

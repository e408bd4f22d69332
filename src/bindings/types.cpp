// tarnivex.interpreter.types: the reserved type names (the record
// declarations themselves are host typed dicts, declared in Python).
#include "interpreter/types.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

namespace nb = nanobind;
using namespace tarnivex::interpreter;

TARNIVEX_SUBMODULE("types", m) {
    m.attr("NONE_TYPE_NAME") = type_names::NoneType;
    m.attr("EMPTY_LIST_TYPE_NAME") = type_names::EmptyList;
    m.attr("NDARRAY_TYPE_NAME") = type_names::NDArray;
    m.attr("GENERATOR_TYPE_NAME") = type_names::Generator;
    m.attr("NATIVE_GENERATOR_TYPE_NAME") = type_names::NativeGenerator;
    m.attr("RESERVED_PREFIX") = type_names::ReservedPrefix;
}

// tarnivex.interpreter.ndarray_types
#include "interpreter/ndarray_types.hpp"

#include <nanobind/stl/string_view.h>

#include "bindings/submodules.hpp"

using namespace tarnivex::interpreter;

// Exposes two ndarray type rules to Python: the scalar type for a dtype name and the result type
// of indexing with a given number of indices.
TARNIVEX_SUBMODULE("ndarray_types", m) {
    m.def("ndarray_dtype_to_scalar_type", &ndarray_dtype_to_scalar_type, nb::arg("dtype_name"));
    m.def("ndarray_index_result_type", &ndarray_index_result_type, nb::arg("array_type"),
          nb::arg("num_indices"));
}

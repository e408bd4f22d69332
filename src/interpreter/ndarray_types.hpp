// Static types of array subscripts: the scalar type of an element dtype, and
// the type that indexing an array with some indices denotes.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Bool for "bool_", Int for "int64", Float for "float32" and "float64"; a
// ValueError for any other dtype.
nb::dict ndarray_dtype_to_scalar_type(std::string_view dtype_name);

// The element's scalar type when every dimension is indexed, else the array
// type of the remaining rank (never noneable, never const).
nb::dict ndarray_index_result_type(nb::handle array_type, std::int64_t num_indices);

// The index expressions of the array subscript `subscript` (an
// `ast.Subscript`): the elements of a tuple index (`a[i, j]`), else the
// index alone.
nb::list ndarray_index_nodes(nb::handle subscript);

// The refusal of more indices than the rank of `array_type`, or nothing.
std::optional<std::string> too_many_ndarray_indices(nb::handle array_type,
                                                    std::int64_t num_indices);

}  // namespace tarnivex::interpreter

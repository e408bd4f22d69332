// Shared helpers for ndarray frontend typing and array subscripts.
#include "interpreter/ndarray_types.hpp"

#include <format>

#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

// The name is matched as spelled, so int32 or bool ends in the error. Both float widths become the
// one Float type, so the scalar type no longer tells them apart.
nb::dict ndarray_dtype_to_scalar_type(std::string_view dtype_name) {
    if (dtype_name == "bool_") return make_type_info(type_names::Bool);
    if (dtype_name == "int64") return make_type_info(type_names::Int);
    if (dtype_name == "float32" || dtype_name == "float64") {
        return make_type_info(type_names::Float);
    }
    raise_value_error(std::format(
        "Unsupported ndarray dtype '{}'. Supported dtypes: bool_, int64, float32, float64",
        dtype_name));
}

std::optional<std::string> too_many_ndarray_indices(nb::handle array_type,
                                                    std::int64_t num_indices) {
    // A type record that carries no rank counts as one-dimensional: one index is accepted and two
    // are refused.
    std::int64_t rank = optional_int(array_type, keys::ndarray_rank, 1);
    if (num_indices <= rank) return std::nullopt;
    return std::format("Too many indices for ndarray rank {}: got {}", rank, num_indices);
}

nb::list ndarray_index_nodes(nb::handle subscript) {
    nb::object index = subscript.attr(ast_fields::slice);
    // Python parses a[i, j] and a[(i, j)] alike, as one tuple. Any other expression, a slice
    // included, counts as a single index.
    if (is_ast(index, AstKind::Tuple)) return nb::list(index.attr(ast_fields::elts));
    nb::list nodes;
    nodes.append(index);
    return nodes;
}

nb::dict ndarray_index_result_type(nb::handle array_type, std::int64_t num_indices) {
    std::string dtype = optional_str(array_type, keys::ndarray_dtype, "");
    // This may be negative, so the check below has to come before its use. Rank 3 with one index
    // leaves an array of rank 2; rank 2 with two indices leaves 0, which is an element.
    std::int64_t remaining = optional_int(array_type, keys::ndarray_rank, 1) - num_indices;
    if (auto refusal = too_many_ndarray_indices(array_type, num_indices)) {
        raise_value_error(*refusal);
    }
    if (remaining == 0) return ndarray_dtype_to_scalar_type(dtype);
    return make_type_info(type_names::Object, type_names::NDArray, 0, false, dtype, remaining);
}

}  // namespace tarnivex::interpreter

// What the array and generator compilers share: the four element types, the
// reading of a `dtype` argument, shapes, single values and array arguments.
#include "interpreter/expressions/call_numpy_builtins.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <optional>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Two constant tables drive the type lookups: this one leads from a dtype name to its suffix and
// runtime type, the other from a runtime type to a default dtype and a widening level. The plain
// lookups raise a bare error for an unknown key, while the helpers that receive a syntax node
// report errors at that node. Those helpers either compile an expression into temporaries or read
// the type already recorded for a temporary, so a value has to be compiled before its dtype can be
// inferred or its array type checked.
constexpr std::array kNumpyDtypes = {
    NumpyDtype{"float64", "f64", type_names::Float},
    NumpyDtype{"float32", "f32", type_names::Float},
    NumpyDtype{"int64", "i64", type_names::Int},
    NumpyDtype{"bool_", "bool", type_names::Bool},
};

// Bool < Int < Float, each with the dtype a value of it defaults to.
struct RuntimeTypeRow {
    std::string_view runtime_type;
    std::string_view default_dtype;
    // Compared by order: a source level at or below the target's is a widening. Bool (0) to Float
    // (2) widens, Float (2) to Int (1) narrows.
    std::int64_t widening_level;
};
// This is not the inverse of the dtype table: float32 reads as Float, but Float leads back to
// float64.
constexpr std::array kRuntimeTypes = {
    RuntimeTypeRow{type_names::Bool, "bool_", 0},
    RuntimeTypeRow{type_names::Int, "int64", 1},
    RuntimeTypeRow{type_names::Float, "float64", 2},
};

// Returns null for an unknown name, so each caller decides whether to raise a bare or a located
// error. The pointer refers to the constant table and stays valid.
const NumpyDtype* find_dtype(std::string_view name) {
    auto row = std::ranges::find(kNumpyDtypes, name, &NumpyDtype::name);
    return row == kNumpyDtypes.end() ? nullptr : &*row;
}

const RuntimeTypeRow* find_runtime_type(std::string_view runtime_type) {
    auto row = std::ranges::find(kRuntimeTypes, runtime_type, &RuntimeTypeRow::runtime_type);
    return row == kRuntimeTypes.end() ? nullptr : &*row;
}

// Callers may use the reference unchecked, because an unknown name raises instead of returning.
const NumpyDtype& dtype_or_raise(std::string_view name) {
    const NumpyDtype* dtype = find_dtype(name);
    if (dtype == nullptr) raise_value_error(std::format("Unsupported dtype '{}'", name));
    return *dtype;
}

// "bool_, float32, float64, int64".
std::string sorted_dtype_names() {
    // The table is constant and keeps its own order, so the names are sorted in a separate vector.
    std::vector<std::string_view> names;
    for (const NumpyDtype& dtype : kNumpyDtypes) names.push_back(dtype.name);
    std::ranges::sort(names);
    std::string text;
    for (std::string_view name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::span<const NumpyDtype> supported_numpy_dtypes() { return kNumpyDtypes; }

std::string_view dtype_to_runtime_type(std::string_view dtype_name) {
    return dtype_or_raise(dtype_name).runtime_type;
}

// float32 and float64 both give Float here, so the coercion of a fill value does not tell them
// apart; only the suffix in the call name does.
nb::dict dtype_to_scalar_type_info(std::string_view dtype_name) {
    return make_type_info(dtype_to_runtime_type(dtype_name));
}

std::string_view runtime_type_to_default_dtype(std::string_view runtime_type) {
    const RuntimeTypeRow* row = find_runtime_type(runtime_type);
    if (row == nullptr) {
        raise_value_error(
            std::format("Unsupported runtime type '{}' for numpy dtype inference", runtime_type));
    }
    return row->default_dtype;
}

std::string_view ndarray_dtype_suffix(std::string_view dtype_name) {
    return dtype_or_raise(dtype_name).suffix;
}

std::int64_t numeric_widening_level(std::string_view runtime_type) {
    const RuntimeTypeRow* row = find_runtime_type(runtime_type);
    if (row == nullptr) {
        raise_value_error(std::format("Unsupported numeric runtime type '{}'", runtime_type));
    }
    return row->widening_level;
}

// To the type system an array is no list: its list level is 0 and its dimensions are counted in
// the rank. A two-dimensional array has level 0 and rank 2, while a list of lists has level 2.
nb::dict ndarray_type(std::string_view dtype_name, std::int64_t rank) {
    return make_type_info(type_names::Object, type_names::NDArray, 0, false, dtype_name, rank);
}

std::string extract_dtype_name(nb::handle dtype_node, const SourceContext& where,
                               std::string_view qualified_name) {
    // A plain name, or a chain of attributes ending in one: `np.float64`.
    std::optional<QualifiedName> written = extract_qualified_name(dtype_node);
    // A dtype written as a string or a call is not a name and is refused here.
    if (!written) {
        raise_located_error(where, dtype_node,
                            std::format("Built-in '{}' expects dtype as a NumPy scalar type "
                                        "(numpy.float64, numpy.float32, numpy.int64, numpy.bool_)",
                                        qualified_name));
    }
    const std::string& dotted = written->qualified_name;
    // For "np.float64" the last dot is at index 2, so the name read is "float64"; without a dot
    // the whole text is kept. The prefix is not checked.
    std::size_t dot = dotted.rfind('.');
    std::string last = dot == std::string::npos ? dotted : dotted.substr(dot + 1);
    // This is the one alias. Python's `int` and `float` are not in the table and reach the error
    // below.
    if (last == "bool") last = "bool_";
    // The message quotes the dtype as it was written, prefix included, not the shortened name.
    if (find_dtype(last) == nullptr) {
        raise_located_error(where, dtype_node,
                            std::format("Unsupported dtype '{}' for '{}'. Supported dtypes: {}",
                                        dotted, qualified_name, sorted_dtype_names()));
    }
    return last;
}

TempList compile_shape_arg(nb::handle shape_node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx, const SourceContext& where,
                           std::string_view qualified_name) {
    nb::dict int_type = make_type_info(type_names::Int);
    // Serves both the lone and the tuple form. Coercion returns the temporary to use, which need
    // not be the one compiled, so only its result may be passed on.
    auto dimension = [&](nb::handle node, DeferredText count_context,
                         DeferredText coercion_context) {
        std::int64_t temp = single_argument_value(compile_expr(node), node, count_context, where);
        return handle_typemismatch_if_needed(temp, int_type, ctx, node, coercion_context);
    };
    // Creators take the rank from the number of temporaries returned: a shape of 5 gives one, (2,
    // 3) gives two.
    if (!is_ast(shape_node, AstKind::Tuple)) {
        return {dimension(shape_node, "NumPy shape argument",
                          [&] { return std::format("shape argument to '{}'", qualified_name); })};
    }
    nb::list elements(shape_node.attr(ast_fields::elts));
    // With the rank taken from the count of dimensions, an empty tuple would ask for an array of
    // rank 0.
    if (nb::len(elements) == 0) {
        raise_located_error(
            where, shape_node,
            std::format("Built-in '{}' does not support empty shape tuple", qualified_name));
    }
    TempList dimensions;
    std::size_t position = 0;
    for (nb::handle element : elements) {
        // Raised before the element is compiled, because the message lambdas read it by reference;
        // dimensions are thus counted from 1.
        ++position;
        dimensions.push_back(dimension(
            element, [&] { return std::format("NumPy shape dimension {}", position); },
            [&] { return std::format("shape dimension {} to '{}'", position, qualified_name); }));
    }
    return dimensions;
}

nb::object bind_sole_named_argument(nb::handle node, const SourceContext& where,
                                    std::string_view qualified_name, const std::string& name,
                                    std::string count_message) {
    // The single name is both the whole parameter order and the whole list of required parameters,
    // with at most one positional argument.
    NamedParameterRules rules{{name}, {name}, 1, std::move(count_message)};
    return resolve_named_call_arguments(node, where, qualified_name, rules)
        .arg_nodes[nb::str(name.data(), name.size())];
}

std::int64_t compile_single_value(nb::handle node, const CompileExpr& compile_expr,
                                  const SourceContext& where, std::string_view context_name) {
    return single_argument_value(compile_expr(node), node, context_name, where);
}

std::string infer_dtype_name_from_scalar_temp(std::int64_t temp, nb::handle temp_types,
                                              const SourceContext& where, nb::handle error_node,
                                              std::string_view qualified_name) {
    nb::object type = recorded_argument_type(
        temp, temp_types, error_node,
        [&] { return std::format("Cannot determine type of fill value for '{}'", qualified_name); },
        where);
    // A list's runtime type is that of its elements, so a list of Int would pass the lookup below
    // as an int64 scalar if its level were not tested first.
    if (optional_int(type, keys::list_level, 0) != 0) {
        raise_located_error(where, error_node,
                            std::format("Built-in '{}' requires scalar fill value, got {}",
                                        qualified_name, format_type_info(type)));
    }
    // Looked up directly, not through runtime_type_to_default_dtype, so that an unsuitable value
    // is reported at the fill argument.
    const RuntimeTypeRow* row = find_runtime_type(optional_str(type, keys::eo_runtime_type, ""));
    if (row == nullptr) {
        raise_located_error(where, error_node,
                            std::format("Built-in '{}' can only infer dtype from scalar "
                                        "Int/Float/Bool fill values, got {}",
                                        qualified_name, format_type_info(type)));
    }
    // A fill of 7 gives int64, 2.5 gives float64 and True gives bool_. float32 is never inferred
    // and has to be asked for.
    return std::string(row->default_dtype);
}

nb::object extract_ndarray_arg_type(std::int64_t temp, nb::handle temp_types,
                                    const SourceContext& where, nb::handle node,
                                    std::string_view qualified_name) {
    nb::object type = recorded_argument_type(
        temp, temp_types, node,
        [&] { return std::format("Cannot determine type of argument to '{}'", qualified_name); },
        where);
    // Passing this check does not promise a recorded dtype; a caller that needs one must test for
    // it separately.
    if (!is_scalar_ndarray(type)) {
        raise_located_error(where, node,
                            std::format("Built-in '{}' requires ndarray argument 'a', got {}",
                                        qualified_name, format_type_info(type)));
    }
    return type;
}

std::string required_ndarray_dtype(nb::handle a_type, nb::handle a_node, const SourceContext& where,
                                   std::string_view qualified_name) {
    // Testing here gives an error located at the argument, where a later table lookup would raise
    // a bare one.
    std::string dtype = optional_str(a_type, keys::ndarray_dtype, "");
    if (dtype.empty()) {
        raise_located_error(
            where, a_node,
            std::format("Cannot infer dtype for '{}' from ndarray argument 'a'", qualified_name));
    }
    return dtype;
}

}  // namespace tarnivex::interpreter

// The NumPy subset of the language: array creation, whole-array reductions
// and the creation of random generators, each lowered to one built-in call
// whose name carries the element type and the kind of its operands.
//
// call_numpy_builtins.cpp holds what the compilers share (the four element
// types and their names, reading a `dtype=` argument, compiling a shape or a
// single value, checking an array argument), array_creators.cpp the eight
// creators and their dispatch, array_reductions.cpp the reductions as
// functions and as methods, generator_creators.cpp the two generator
// creators. No array is built and no NumPy computation runs at compile time.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
struct BuiltinCompilerArgs;
struct SourceContext;

// ---- Element types ------------------------------------------------------------

// One of the four element types an array may have: its NumPy name, the
// suffix that names it in built-in calls and the runtime type of its
// elements.
struct NumpyDtype {
    std::string_view name;
    std::string_view suffix;
    std::string_view runtime_type;
};
// "float64", "float32", "int64", "bool_", in that order.
std::span<const NumpyDtype> supported_numpy_dtypes();

// The plain lookups of the table; a name or runtime type outside it is a
// bare ValueError.
nb::dict dtype_to_scalar_type_info(std::string_view dtype_name);
std::string_view dtype_to_runtime_type(std::string_view dtype_name);
std::string_view runtime_type_to_default_dtype(std::string_view runtime_type);
std::string_view ndarray_dtype_suffix(std::string_view dtype_name);
// Bool 0, Int 1, Float 2: a higher level holds every value of a lower one.
std::int64_t numeric_widening_level(std::string_view runtime_type);

// The array type every creator returns: never noneable, never const.
nb::dict ndarray_type(std::string_view dtype_name, std::int64_t rank);

// ---- Arguments ------------------------------------------------------------------
// Errors are located ValueErrors; `qualified_name` ("numpy.zeros") is the
// built-in the messages quote.

// The dtype written in the syntax of a `dtype` argument (a name, or a chain
// of attributes ending in a name, whose last part counts; "bool" reads as
// "bool_"). Nothing is compiled or resolved.
std::string extract_dtype_name(nb::handle dtype_node, const SourceContext& where,
                               std::string_view qualified_name);

// One Int temporary per dimension of a shape argument: the elements of a
// tuple display written in the call, or the whole argument as one dimension.
// Each is compiled and coerced to Int before the next is compiled.
TempList compile_shape_arg(nb::handle shape_node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx, const SourceContext& where,
                           std::string_view qualified_name);

// The node of the one parameter `name` of a built-in, given by position or
// by keyword; `count_message` refuses a second positional argument.
nb::object bind_sole_named_argument(nb::handle node, const SourceContext& where,
                                    std::string_view qualified_name, const std::string& name,
                                    std::string count_message);

// The one temporary of `node`, unconverted; the value-count error names
// `context_name`.
std::int64_t compile_single_value(nb::handle node, const CompileExpr& compile_expr,
                                  const SourceContext& where, std::string_view context_name);

// The default dtype of the scalar Int, Float or Bool value in `temp` (the
// inferred dtype of a fill value).
std::string infer_dtype_name_from_scalar_temp(std::int64_t temp, nb::handle temp_types,
                                              const SourceContext& where, nb::handle error_node,
                                              std::string_view qualified_name);

// The type record of `temp` (the record itself) when it holds an array.
nb::object extract_ndarray_arg_type(std::int64_t temp, nb::handle temp_types,
                                    const SourceContext& where, nb::handle node,
                                    std::string_view qualified_name);

// The dtype recorded in the array type `a_type`, refused at `a_node` when it
// has none.
std::string required_ndarray_dtype(nb::handle a_type, nb::handle a_node, const SourceContext& where,
                                   std::string_view qualified_name);

// ---- Array creators ---------------------------------------------------------------
// Each takes the call, the callee's qualified name and what the call
// dispatcher hands on, and returns the one result temporary.

// The entry for every creator: routes by name, then flags the result of
// every creator but `numpy.asarray` as a fresh array.
TempList compile_numpy_array_creator_call(nb::handle node, std::string_view qualified_name,
                                          const BuiltinCompilerArgs& args);
// The qualified names whose result is a new array that nothing else refers to.
std::span<const std::string_view> fresh_ndarray_creators();

TempList compile_zeros_ones_call(nb::handle node, std::string_view qualified_name,
                                 const BuiltinCompilerArgs& args);
TempList compile_full_call(nb::handle node, std::string_view qualified_name,
                           const BuiltinCompilerArgs& args);
TempList compile_like_call(nb::handle node, std::string_view qualified_name,
                           const BuiltinCompilerArgs& args);
// `numpy.array` and `numpy.asarray` of a numeric list or an array;
// `numpy.asarray` of an array that keeps its dtype is the array itself (MV_TMP).
TempList compile_array_or_asarray_call(nb::handle node, std::string_view qualified_name,
                                       const BuiltinCompilerArgs& args);

// ---- Reductions -------------------------------------------------------------------

// `numpy.sum(a)`, `numpy.amin(a)`, ...: one scalar over the whole array.
TempList compile_ndarray_reduction_call(nb::handle node, std::string_view qualified_name,
                                        const BuiltinCompilerArgs& args);
// `a.sum()` and the other methods of `ndarray_reduction_methods`, on the
// compiled receiver `obj_temp`; they take no arguments.
TempList compile_ndarray_reduction_method_call(nb::handle node, std::string_view method_name,
                                               std::int64_t obj_temp,
                                               const CompileExpr& compile_expr,
                                               ControlFlowContext& ctx);
// "all", "any", "max", "mean", "min", "sum" (sorted).
std::span<const std::string_view> ndarray_reduction_methods();
bool is_ndarray_reduction_method(std::string_view method_name);
// Function name -> the op of the built-in's name ("amin" -> "min").
std::span<const std::pair<std::string_view, std::string_view>> reduction_ops_by_name();

// Validates the array in `a_temp` (errors at `a_node`, naming
// `qualified_name`) and emits "numpy." + op + "_" + dtype suffix.
TempList emit_ndarray_reduction(std::string_view op, std::int64_t a_temp, nb::handle a_node,
                                std::string_view qualified_name, const BuiltinCompilerArgs& args);
nb::dict ndarray_reduction_result_type(std::string_view op, std::string_view dtype_name);

// ---- Random generator creators ------------------------------------------------------

// `numpy.random.default_rng(seed)` with an int or a list[int] seed.
TempList compile_numpy_generator_creator_call(nb::handle node, std::string_view qualified_name,
                                              const BuiltinCompilerArgs& args);
TempList compile_default_rng_call(nb::handle node, std::string_view qualified_name,
                                  const BuiltinCompilerArgs& args);
// The modelling package's `default_rng(seed)` with an int (or bool) seed.
TempList compile_qvnative_generator_creator_call(nb::handle node, std::string_view qualified_name,
                                                 const BuiltinCompilerArgs& args);

}  // namespace tarnivex::interpreter

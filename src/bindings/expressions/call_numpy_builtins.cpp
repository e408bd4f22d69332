// tarnivex.interpreter.expressions.call_numpy_builtins
#include "interpreter/expressions/call_numpy_builtins.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/call_arguments.hpp"
#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;

namespace {

// Exposes the compilers for numpy array creation, reductions and random generators to Python,
// along with the dtype tables and helpers they share. The tables are built from the C++ lists
// while the submodule is initialised, so the names Python sees come from the same source as the
// compiler's. The remaining bindings convert the expression callback and the source details, then
// forward to the interpreter functions. `host_names` serves the tables that are plain sets of
// names.
nb::frozenset host_names(std::span<const std::string_view> names) {
    // A frozenset cannot be added to, so the names are gathered in a mutable set first. Repeated
    // names collapse into one entry.
    nb::set set;
    for (std::string_view name : names) set.add(host_text(name));
    return nb::frozenset(set);
}

}  // namespace

TARNIVEX_SUBMODULE("expressions.call_numpy_builtins", m) {
    nb::set dtypes;
    nb::dict suffixes;
    // One pass fills both tables, so the set of supported dtypes and the keys of the suffix table
    // cannot drift apart. Should a name occur twice in the C++ list, the set keeps one entry and
    // the later suffix wins.
    for (const NumpyDtype& dtype : supported_numpy_dtypes()) {
        dtypes.add(host_text(dtype.name));
        suffixes[host_text(dtype.name)] = host_text(dtype.suffix);
    }
    m.attr("_SUPPORTED_NUMPY_DTYPES") = nb::frozenset(dtypes);
    // Unlike the frozensets, this is an ordinary dict that Python code could change. Such a change
    // stays on the Python side, because the dict is a copy built from the C++ list.
    m.attr("_DTYPE_SUFFIX_BY_NAME") = suffixes;
    m.attr("_FRESH_NDARRAY_CREATORS") = host_names(fresh_ndarray_creators());
    nb::dict reduction_ops;
    // The mapping is copied entry by entry into Python strings, so Python can look up the
    // operation for a reduction name without calling into C++.
    for (const auto& [name, op] : reduction_ops_by_name()) {
        reduction_ops[host_text(name)] = host_text(op);
    }
    m.attr("_REDUCTION_OP_BY_NAME") = reduction_ops;
    m.attr("_NDARRAY_REDUCTION_METHODS") = host_names(ndarray_reduction_methods());

    // These helpers are bound directly, without a lambda, because their parameters need no
    // conversion beyond what nanobind does itself. The names given in `nb::arg` are the keywords
    // Python callers use and must follow the order of the C++ parameters.
    m.def("_dtype_to_scalar_type_info", &dtype_to_scalar_type_info, nb::arg("dtype_name"));
    m.def("_dtype_to_runtime_type", &dtype_to_runtime_type, nb::arg("dtype_name"));
    m.def("_runtime_type_to_default_dtype", &runtime_type_to_default_dtype,
          nb::arg("runtime_type"));
    m.def("_ndarray_dtype_suffix", &ndarray_dtype_suffix, nb::arg("dtype_name"));
    m.def("_numeric_widening_level", &numeric_widening_level, nb::arg("runtime_type"));
    m.def("_ndarray_reduction_result_type", &ndarray_reduction_result_type, nb::arg("op"),
          nb::arg("dtype_name"));

    m.def(
        "_extract_dtype_name",
        [](nb::handle dtype_node, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, std::string_view qualified_name) {
            // `filename` and `source_lines` may be None, but `dtype_node` may not: without a
            // `.none()` mark nanobind rejects None before the lambda runs.
            return extract_dtype_name(
                dtype_node,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                qualified_name);
        },
        nb::arg("dtype_node"), nb::arg("func_name"), nb::arg("source_lines").none(),
        nb::arg("filename").none(), nb::arg("qualified_name"));
    m.def(
        "compile_shape_arg",
        [](nb::handle shape_node, nb::object compile_expr, ControlFlowContext& ctx,
           std::string func_name, nb::object source_lines, std::optional<std::string> filename,
           std::string_view qualified_name) {
            // Here `ctx` comes before the source details in both signatures, while the three
            // source values on the Python side become one argument on the C++ side.
            return compile_shape_arg(
                shape_node, compile_expr_from_host(std::move(compile_expr)), ctx,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                qualified_name);
        },
        nb::arg("shape_node"), nb::arg("compile_expr"), nb::arg("ctx"), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("qualified_name"));
    m.def(
        "_compile_single_value",
        [](nb::handle node, nb::object compile_expr, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, std::string_view context_name) {
            // No context is taken here, so the work on `node` has to go through the callback,
            // which brings along whatever state the Python side gave it.
            return compile_single_value(
                node, compile_expr_from_host(std::move(compile_expr)),
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                context_name);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("context_name"));
    // On the Python side `error_node` sits between `source_lines` and `filename`, whereas the C++
    // function takes it after the finished source context. The `nb::arg` list follows the Python
    // order; reordering it to match the C++ call would attach the wrong keywords to the lambda's
    // parameters.
    m.def(
        "_infer_dtype_name_from_scalar_temp",
        [](std::int64_t temp, nb::handle temp_types, std::string func_name, nb::object source_lines,
           nb::handle error_node, std::optional<std::string> filename,
           std::string_view qualified_name) {
            // The temporary is passed as a number together with the table of temporary types, so
            // its type must have been recorded there by the time of this call.
            return infer_dtype_name_from_scalar_temp(
                temp, temp_types,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                error_node, qualified_name);
        },
        nb::arg("temp"), nb::arg("temp_types"), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("error_node"), nb::arg("filename").none(),
        nb::arg("qualified_name"));
    // The node is placed between `source_lines` and `filename` as in the binding above, but its
    // keyword is `node` instead of `error_node`. Callers that use keywords cannot treat the two
    // signatures as the same.
    m.def(
        "_extract_ndarray_arg_type",
        [](std::int64_t temp, nb::handle temp_types, std::string func_name, nb::object source_lines,
           nb::handle node, std::optional<std::string> filename, std::string_view qualified_name) {
            return extract_ndarray_arg_type(
                temp, temp_types,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                node, qualified_name);
        },
        nb::arg("temp"), nb::arg("temp_types"), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("node"), nb::arg("filename").none(),
        nb::arg("qualified_name"));

    // The creators and reductions below are registered with `qualified_name` as the extra
    // argument, so one compiler can serve several spellings, as the joint zeros and ones compiler
    // does. Names with a leading underscore are exposed too, next to the public entry points.
    def_named_compiler<compile_numpy_array_creator_call>(m, "compile_numpy_array_creator_call",
                                                         "qualified_name");
    def_named_compiler<compile_zeros_ones_call>(m, "_compile_zeros_ones_call", "qualified_name");
    def_named_compiler<compile_full_call>(m, "_compile_full_call", "qualified_name");
    def_named_compiler<compile_like_call>(m, "_compile_like_call", "qualified_name");
    def_named_compiler<compile_array_or_asarray_call>(m, "_compile_array_or_asarray_call",
                                                      "qualified_name");
    def_named_compiler<compile_ndarray_reduction_call>(m, "compile_ndarray_reduction_call",
                                                       "qualified_name");
    def_named_compiler<compile_numpy_generator_creator_call>(
        m, "compile_numpy_generator_creator_call", "qualified_name");
    def_named_compiler<compile_default_rng_call>(m, "_compile_default_rng_call", "qualified_name");
    def_named_compiler<compile_qvnative_generator_creator_call>(
        m, "compile_qvnative_generator_creator_call", "qualified_name");
    // This entry handles a reduction written as a method on an array. The receiver comes in as the
    // temporary `obj_temp`, already compiled by the caller, and no separate source details are
    // taken, so only `node` and `ctx` can say where an error belongs.
    m.def(
        "compile_ndarray_reduction_method_call",
        [](nb::handle node, std::string_view method_name, std::int64_t obj_temp,
           nb::object compile_expr, ControlFlowContext& ctx) {
            return compile_ndarray_reduction_method_call(
                node, method_name, obj_temp, compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("method_name"), nb::arg("obj_temp"), nb::arg("compile_expr"),
        nb::arg("ctx"));
}

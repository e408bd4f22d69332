// tarnivex.interpreter.expressions.call_dist_builtins
#include "interpreter/expressions/call_dist_builtins.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <vector>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/call_arguments.hpp"
#include "bindings/compile_expr_callback.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

using namespace tarnivex::interpreter;
using namespace tarnivex::bindings;

namespace {

// {kernel: [scalar type record, ...]} of a table.
nb::dict host_kernel_params(std::span<const DistKernelParams> rows) {
    nb::dict table;
    for (const DistKernelParams& row : rows) {
        // Each row gets its own list, in parameter order: two parameter types give a two-item
        // list, and a row with none still gets an entry with an empty list. A repeated kernel
        // would keep only its last row.
        nb::list types;
        for (std::string_view runtime_type : row.params) types.append(make_type_info(runtime_type));
        table[host_text(row.kernel)] = types;
    }
    return table;
}

}  // namespace

// The constants are converted once, when this body runs, so Python sees the same kernel tables,
// instance types and method names that the C++ accessors return. The functions below go the other
// way and turn Python arguments into C++ ones before calling in.
TARNIVEX_SUBMODULE("expressions.call_dist_builtins", m) {
    m.attr("_FLOAT") = make_type_info(type_names::Float);
    m.attr("_INT") = make_type_info(type_names::Int);
    m.attr("_SCALAR_FACTORY_PARAMS") = host_kernel_params(scalar_factory_params());
    m.attr("_SAMPLER_PARAMS") = host_kernel_params(sampler_params());
    // A Python tuple can't grow, so the names are gathered in a list and converted once the list
    // is complete.
    nb::list generators;
    for (std::string_view instance_type : generator_instance_types()) {
        generators.append(host_text(instance_type));
    }
    m.attr("_GENERATOR_INSTANCE_TYPES") = nb::tuple(generators);
    // Collected in a mutable set and then frozen, so the published collection can be tested for
    // membership but not changed by importers.
    nb::set producers;
    for (std::string_view method : dist_producer_methods()) producers.add(host_text(method));
    m.attr("DIST_PRODUCER_METHODS") = nb::frozenset(producers);

    // The compiler is a template argument, not a runtime one, so the binding is generated for this
    // function; the last string names its leading argument.
    def_named_compiler<compile_dist_factory_call>(m, "compile_dist_factory_call", "qualified_name");
    m.def(
        "_bind_sampler_arguments",
        [](nb::handle scalar_params, nb::handle node, nb::object compile_expr,
           ControlFlowContext& ctx, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, std::string_view qualified_name) {
            // Python supplies type records, while the C++ binder wants only their runtime type
            // names. The names are kept as owned strings because the views built next need storage
            // that outlives the loop.
            std::vector<std::string> runtime_types;
            for (nb::handle type : scalar_params) {
                runtime_types.push_back(required_str(type, keys::eo_runtime_type));
            }
            // The views are made only after runtime_types is complete. Growing the vector can move
            // its strings, and short strings keep their characters inside the object, so a view
            // taken during the loop could be left pointing at freed memory.
            std::vector<std::string_view> params(runtime_types.begin(), runtime_types.end());
            // params borrows from runtime_types, and both stay in scope until this call has
            // returned. Don't keep the views beyond it.
            return bind_sampler_arguments(
                params, node, compile_expr_from_host(std::move(compile_expr)), ctx,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                qualified_name);
        },
        nb::arg("scalar_params"), nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"),
        nb::arg("func_name"), nb::arg("source_lines").none(), nb::arg("filename").none(),
        nb::arg("qualified_name"));
    // Same conversion as the sampler binding but without scalar_params, so no type names have to
    // be extracted first. The name, lines and filename are moved into a source context for error
    // reporting.
    m.def(
        "_bind_custom_arguments",
        [](nb::handle node, nb::object compile_expr, ControlFlowContext& ctx, std::string func_name,
           nb::object source_lines, std::optional<std::string> filename,
           std::string_view qualified_name) {
            return bind_custom_arguments(
                node, compile_expr_from_host(std::move(compile_expr)), ctx,
                source_context_from_host(std::move(func_name), std::move(source_lines),
                                         std::move(filename)),
                qualified_name);
        },
        nb::arg("node"), nb::arg("compile_expr"), nb::arg("ctx"), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none(), nb::arg("qualified_name"));
    // instance_type comes before method_name and both are strings, so swapping them would still
    // compile; the annotation order below has to match as well.
    m.def(
        "try_compile_dist_producer_method_call",
        [](nb::handle node, std::string_view instance_type, std::string_view method_name,
           std::int64_t obj_temp, nb::object compile_expr, ControlFlowContext& ctx) {
            return try_compile_dist_producer_method_call(
                node, instance_type, method_name, obj_temp,
                compile_expr_from_host(std::move(compile_expr)), ctx);
        },
        nb::arg("node"), nb::arg("instance_type"), nb::arg("method_name"), nb::arg("obj_temp"),
        nb::arg("compile_expr"), nb::arg("ctx"));
}

// tarnivex.interpreter.expressions.calls
#include "interpreter/expressions/calls.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "bindings/builtin_compiler_args.hpp"
#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;
using tarnivex::bindings::with_builtin_compiler_args;
using namespace nb::literals;

// Exposes the entry points for compiling a call expression to Python: name extraction, object
// lookup, the general call compiler and the attempt at a builtin call. Both compiler bindings
// gather their long list of Python arguments through `with_builtin_compiler_args`, which hands the
// callback one `BuiltinCompilerArgs` value to compile with. In both, the context is a pointer and
// may be null when Python passes None.
TARNIVEX_SUBMODULE("expressions.calls", m) {
    m.def(
        "_extract_qualified_name",
        [](nb::handle node) -> nb::tuple {
            std::optional<QualifiedName> name = extract_qualified_name(node);
            // A node without a qualified name yields a pair of None values instead of a single
            // None, so callers can unpack two results in either case.
            if (!name) return nb::make_tuple(nb::none(), nb::none());
            return nb::make_tuple(name->qualified_name, name->base_name);
        },
        nb::arg("node").none());
    m.def("_try_resolve_name_to_object", &try_resolve_name_to_object, nb::arg("name"),
          nb::arg("ctx"));
    // `check_registered_func` is accepted and ignored.
    m.def(
        "compile_call",
        [](nb::handle node, nb::object compile_expr, nb::object get_temp, nb::object instructions,
           nb::object temp_types, nb::object apply_labels_callback, std::string func_name,
           nb::object source_lines, std::optional<std::string> filename, nb::handle,
           ControlFlowContext* ctx) {
            // Several of these arguments share the type `nb::object`, so putting two of them in
            // the wrong order would compile without complaint. The callback copies the `node`
            // handle, which owns no reference; the Python caller's argument keeps the node alive
            // during the call.
            return with_builtin_compiler_args(
                std::move(compile_expr), std::move(get_temp), std::move(instructions),
                std::move(temp_types), std::move(apply_labels_callback), std::move(func_name),
                std::move(source_lines), std::move(filename), ctx,
                [node](const BuiltinCompilerArgs& args) { return compile_call(node, args); });
        },
        "node"_a, "compile_expr"_a, "get_temp"_a, "instructions"_a.none(), "temp_types"_a,
        "apply_labels_callback"_a.none(), "func_name"_a, "source_lines"_a.none(),
        "filename"_a.none(), "check_registered_func"_a.none() = nb::none(),
        "ctx"_a.none() = nb::none());
    // `ctx` may be None here but has no default, so Python must pass it explicitly, unlike in
    // `compile_call`, where it can be left out.
    m.def(
        "try_compile_builtin_call",
        [](nb::handle node, std::string_view name_to_resolve, nb::object compile_expr,
           nb::object get_temp, nb::object instructions, nb::object temp_types,
           nb::object apply_labels_callback, std::string func_name, nb::object source_lines,
           std::optional<std::string> filename, ControlFlowContext* ctx) {
            return with_builtin_compiler_args(
                std::move(compile_expr), std::move(get_temp), std::move(instructions),
                std::move(temp_types), std::move(apply_labels_callback), std::move(func_name),
                std::move(source_lines), std::move(filename), ctx,
                [&](const BuiltinCompilerArgs& args) {
                    // The callback uses `node` and `name_to_resolve` by reference, which holds
                    // only while the binding is still running. The name is a view of the caller's
                    // string, so it must not be kept beyond the call either.
                    return try_compile_builtin_call(node, name_to_resolve, args);
                });
        },
        "node"_a, "name_to_resolve"_a, "compile_expr"_a, "get_temp"_a, "instructions"_a.none(),
        "temp_types"_a, "apply_labels_callback"_a.none(), "func_name"_a, "source_lines"_a.none(),
        "filename"_a.none(), "ctx"_a.none());
}

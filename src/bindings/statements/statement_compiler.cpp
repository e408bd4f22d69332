// tarnivex.interpreter.statements.statement_compiler
#include "interpreter/statements/statement_compiler.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/assignment_compiler.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"

using namespace tarnivex::interpreter;

namespace {

// Exposes the statement compiler and its type-coercion helpers to Python. Functions whose
// parameters nanobind can convert are bound by address; the rest go through lambdas that take
// names and messages as optional strings and turn them into the text types that the C++ side
// expects. A view made by view_of borrows from the string that nanobind converted for the call, so
// it must not be kept after that call returns.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return *text;
}

// The name of a value in coercion errors; None and "" both leave it unnamed.
DeferredText context_name_of(const std::optional<std::string>& text) {
    if (!text) return {};
    return *text;
}

}  // namespace

TARNIVEX_SUBMODULE("statements.statement_compiler", m) {
    m.def("compile_statements", &compile_statements, nb::arg("stmts"), nb::arg("ctx"));
    m.def("_compile_statement", &compile_statement, nb::arg("stmt"), nb::arg("ctx"));
    // Leaving out num_expected_temps is the same call as passing None.
    m.def("_compile_world_aware_rhs", &compile_world_aware_rhs, nb::arg("value_node"),
          nb::arg("ctx"), nb::arg("num_expected_temps").none() = nb::none());
    m.def(
        "_handle_typemismatch_if_needed",
        [](std::int64_t temp, nb::handle expected_type, ControlFlowContext& ctx,
           nb::handle error_node, const std::optional<std::string>& error_context_name) {
            return handle_typemismatch_if_needed(temp, expected_type, ctx, error_node,
                                                 context_name_of(error_context_name));
        },
        nb::arg("temp"), nb::arg("expected_type"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none());
    // Takes the same arguments in the same order, with the same default, as
    // _handle_typemismatch_if_needed, so a Python caller can switch between the two without
    // changing the call.
    m.def(
        "_cast_val_if_needed",
        [](std::int64_t temp, nb::handle expected_type, ControlFlowContext& ctx,
           nb::handle error_node, const std::optional<std::string>& error_context_name) {
            return cast_val_if_needed(temp, expected_type, ctx, error_node,
                                      context_name_of(error_context_name));
        },
        nb::arg("temp"), nb::arg("expected_type"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none());
    // fail_on_incompatible comes last and is False unless the caller asks for it.
    m.def(
        "_try_backpatch_temp_type",
        [](std::int64_t temp, nb::handle target_type_info, ControlFlowContext& ctx,
           nb::handle error_node, const std::optional<std::string>& error_context_name,
           bool fail_on_incompatible) {
            return try_backpatch_temp_type(temp, target_type_info, ctx, error_node,
                                           context_name_of(error_context_name),
                                           fail_on_incompatible);
        },
        nb::arg("temp"), nb::arg("target_type_info"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none(), nb::arg("fail_on_incompatible") = false);
    m.def(
        "validate_can_interpret_as_bool",
        [](std::int64_t temp, nb::handle temp_types, nb::handle error_node, std::string func_name,
           nb::handle source_lines, std::optional<std::string> filename,
           const std::optional<std::string>& enum_error_message) {
            // The two strings arrive by value so that they can be moved into the context, while
            // source_lines gets a reference of its own. The context is a local and is gone once
            // this call returns.
            SourceContext where{std::move(func_name), nb::borrow(source_lines),
                                std::move(filename)};
            // Here None becomes nullopt, while an empty message would become an empty view, so the
            // two stay distinct for the callee.
            validate_can_interpret_as_bool(temp, temp_types, error_node, where,
                                           view_of(enum_error_message));
        },
        nb::arg("temp"), nb::arg("temp_types"), nb::arg("error_node").none(), nb::arg("func_name"),
        nb::arg("source_lines").none(), nb::arg("filename").none(),
        nb::arg("enum_error_message").none() = nb::none());
    // condition_node accepts None but has no default, so a caller without a node must pass None
    // explicitly.
    m.def("ensure_condition_is_bool", &ensure_condition_is_bool, nb::arg("condition_temp"),
          nb::arg("ctx"), nb::arg("condition_node").none());
    m.def("_finalize_assignment", &finalize_assignment, nb::arg("target_info"),
          nb::arg("value_temp"), nb::arg("ctx"), nb::arg("stmt_node").none());
}

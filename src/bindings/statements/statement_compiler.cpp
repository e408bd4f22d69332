// tarnivex.interpreter.statements.statement_compiler
#include "interpreter/statements/statement_compiler.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "bindings/submodules.hpp"
#include "interpreter/control_flow_context.hpp"

using namespace tarnivex::interpreter;

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return *text;
}

}  // namespace

TARNIVEX_SUBMODULE("statements.statement_compiler", m) {
    m.def("compile_statements", &compile_statements, nb::arg("stmts"), nb::arg("ctx"));
    m.def("_compile_statement", &_compile_statement, nb::arg("stmt"), nb::arg("ctx"));
    m.def("_compile_world_aware_rhs", &_compile_world_aware_rhs, nb::arg("value_node"),
          nb::arg("ctx"), nb::arg("num_expected_temps").none() = nb::none());
    m.def(
        "_handle_typemismatch_if_needed",
        [](std::int64_t temp, nb::handle expected_type, ControlFlowContext& ctx,
           nb::handle error_node, const std::optional<std::string>& error_context_name) {
            return _handle_typemismatch_if_needed(temp, expected_type, ctx, error_node,
                                                  view_of(error_context_name));
        },
        nb::arg("temp"), nb::arg("expected_type"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none());
    m.def(
        "_cast_val_if_needed",
        [](std::int64_t temp, nb::handle expected_type, ControlFlowContext& ctx,
           nb::handle error_node, const std::optional<std::string>& error_context_name) {
            return _cast_val_if_needed(temp, expected_type, ctx, error_node,
                                       view_of(error_context_name));
        },
        nb::arg("temp"), nb::arg("expected_type"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none());
    m.def(
        "_try_backpatch_temp_type",
        [](std::int64_t temp, nb::handle target_type_info, ControlFlowContext& ctx,
           nb::handle error_node, const std::optional<std::string>& error_context_name,
           bool fail_on_incompatible) {
            return _try_backpatch_temp_type(temp, target_type_info, ctx, error_node,
                                            view_of(error_context_name), fail_on_incompatible);
        },
        nb::arg("temp"), nb::arg("target_type_info"), nb::arg("ctx"), nb::arg("error_node").none(),
        nb::arg("error_context_name").none() = nb::none(), nb::arg("fail_on_incompatible") = false);
}

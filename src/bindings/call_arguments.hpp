// The host side of the call compilers' arguments: the location triple of
// their messages and the coercion callable, as Python callers pass them.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <utility>

#include "bindings/compile_expr_callback.hpp"
#include "interpreter/argument_binder.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::bindings {

namespace nb = nanobind;

inline interpreter::SourceContext source_context_from_host(std::string func_name,
                                                           nb::object source_lines,
                                                           std::optional<std::string> filename) {
    return {std::move(func_name), std::move(source_lines), std::move(filename)};
}

// A host coercion callable, called as the binder calls
// `_handle_typemismatch_if_needed`; None gives the empty callable.
inline interpreter::CoerceValue coerce_value_from_host(nb::object callable) {
    if (callable.is_none()) return {};
    return [callable = std::move(callable)](std::int64_t temp, nb::handle expected,
                                            interpreter::ControlFlowContext& ctx,
                                            nb::handle error_node, std::string_view context_name) {
        using namespace nb::literals;
        nb::object node = error_node.is_valid() ? nb::borrow(error_node) : nb::none();
        return interpreter::integer_of(
            callable(temp, expected, nb::find(&ctx), "error_node"_a = node,
                     "error_context_name"_a = nb::str(context_name.data(), context_name.size())));
    };
}

// Runs `body` with the built-in compiler parameters made of their host forms:
// `compile_expr` and `get_temp` are host callables. Without a context, as
// without the driver's callbacks, nothing can be compiled: an assertion fails.
template <typename Body>
auto with_builtin_compiler_args(nb::object compile_expr, nb::object get_temp,
                                nb::object instructions, nb::object temp_types,
                                nb::object apply_labels_callback, std::string func_name,
                                nb::object source_lines, std::optional<std::string> filename,
                                interpreter::ControlFlowContext* ctx, Body&& body) {
    if (ctx == nullptr) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
    interpreter::CompileExpr compile = compile_expr_from_host(std::move(compile_expr));
    interpreter::BuiltinCompilerArgs args{
        compile,
        [get_temp = std::move(get_temp)] { return interpreter::integer_of(get_temp()); },
        std::move(instructions),
        std::move(temp_types),
        std::move(apply_labels_callback),
        source_context_from_host(std::move(func_name), std::move(source_lines),
                                 std::move(filename)),
        *ctx};
    return body(args);
}

}  // namespace tarnivex::bindings

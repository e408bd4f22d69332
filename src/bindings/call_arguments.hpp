// The host side of the call compilers' arguments: the location triple of
// their messages and the coercion callable, as Python callers pass them.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <utility>

#include "interpreter/argument_binder.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::bindings {

namespace nb = nanobind;

inline interpreter::SourceContext source_context_from_host(std::string func_name,
                                                           nb::object source_lines,
                                                           std::optional<std::string> filename) {
    return {std::move(func_name), std::move(source_lines), std::move(filename)};
}

// A host coercion callable, called as the binder calls
// `handle_typemismatch_if_needed`; None gives the empty callable.
inline interpreter::CoerceValue coerce_value_from_host(nb::object callable) {
    if (callable.is_none()) return {};
    return [callable = std::move(callable)](
               std::int64_t temp, nb::handle expected, interpreter::ControlFlowContext& ctx,
               nb::handle error_node, interpreter::DeferredText context_name) {
        using namespace nb::literals;
        nb::object node = error_node.is_valid() ? nb::borrow(error_node) : nb::none();
        return interpreter::integer_of(
            callable(temp, expected, nb::find(&ctx), "error_node"_a = node,
                     "error_context_name"_a = interpreter::host_text(context_name.str())));
    };
}

}  // namespace tarnivex::bindings

// The host side of the `compile_expr` callback that node compilers receive: a
// Python callable passed to a bound node compiler is wrapped so that C++ calls
// it like the dispatcher's own callback.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <utility>

#include "interpreter/argument_binder.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::bindings {

namespace nb = nanobind;

// The temporaries of a callback's result, or nothing when it is not a list.
inline std::optional<interpreter::TempList> host_temp_list(nb::handle result) {
    if (!PyList_Check(result.ptr())) return std::nullopt;
    interpreter::TempList temps;
    for (nb::handle temp : result) temps.push_back(interpreter::integer_of(temp));
    return temps;
}

// The callable's list of temporaries; a result that is not a list counts as
// no value at all, as the operators' value-count messages expect.
inline interpreter::CompileExpr compile_expr_from_host(nb::object callable) {
    return [callable = std::move(callable)](nb::handle node) {
        return host_temp_list(callable(node)).value_or(interpreter::TempList{});
    };
}

// The same for the argument binder, which tells a result that is not a list
// from no value.
inline interpreter::CompileArgument compile_argument_from_host(nb::object callable) {
    return [callable = std::move(callable)](nb::handle node) {
        return host_temp_list(callable(node));
    };
}

}  // namespace tarnivex::bindings

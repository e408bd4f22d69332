// The host side of the `compile_expr` callback that node compilers receive: a
// Python callable passed to a bound node compiler is wrapped so that C++ calls
// it like the dispatcher's own callback.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "interpreter/expression_compiler.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::bindings {

namespace nb = nanobind;

// The callable's list of temporaries; a result that is not a list counts as
// no value at all, as the operators' value-count messages expect.
inline interpreter::CompileExpr compile_expr_from_host(nb::object callable) {
    return [callable = std::move(callable)](nb::handle node) {
        nb::object result = callable(node);
        interpreter::TempList temps;
        if (!PyList_Check(result.ptr())) return temps;
        for (nb::handle temp : result) temps.push_back(interpreter::integer_of(temp));
        return temps;
    };
}

}  // namespace tarnivex::bindings

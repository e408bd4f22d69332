// `g.choice(a)` and `g.choice(a, p=w)` on both random generator types: one
// random element of an integer range, a list, a list of lists or a
// one-dimensional array, optionally weighted. The call becomes one CALL_BI
// named by the receiver's type, ".choice_", the form of `a` and the form of
// `p` ("QV!Generator.choice_lf_plf"); only single-element selection exists.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// `instance_type` is "QV!Generator" or "QV!QVNativeGenerator", `obj_temp` the
// compiled receiver. Returns the one result temporary.
TempList compile_generator_choice_call(nb::handle node, std::string_view instance_type,
                                       std::int64_t obj_temp, const CompileExpr& compile_expr,
                                       ControlFlowContext& ctx);

// The form of `a`: its suffix ("i", "li", "lb", "le", "lf", "lo", "ll",
// "af32", "af64", "ai64") and the type of one selected element; nothing for
// a form that is not supported.
struct ChoiceForm {
    std::string a_suffix;
    nb::dict result_type;
};
std::optional<ChoiceForm> a_dispatch(nb::handle a_type);

// The form of `p`: "plf", "paf32" or "paf64"; nothing for any other type.
std::optional<std::string_view> p_suffix(nb::handle p_type);

bool is_list_float_p(nb::handle type_info);
// A scalar "QV!NDArray" of `dtype` and rank 1, as `a` may be.
bool is_ndarray_a(nb::handle type_info, std::string_view dtype);
// The same test for `p`, whose `dtype` is "float32" or "float64".
bool is_ndarray_float(nb::handle type_info, std::string_view dtype);

// The keywords that are refused whenever written, with the text that says
// why (after "Generator.choice(): ").
std::span<const std::pair<std::string_view, std::string_view>> forbidden_choice_keywords();

}  // namespace tarnivex::interpreter

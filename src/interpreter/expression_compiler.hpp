// The expression dispatcher: the one entry through which every expression of
// a function body is compiled into instruction records of the context's
// current block. It returns the temporaries that hold the expression's values,
// in value order: exactly one for every expression but a call, one per
// returned value for a call. A returned temporary need not be fresh: a name
// yields the variable's own temporary.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "interpreter/support/deferred_text.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
struct SourceContext;

// The result temporaries of an expression, in value order.
using TempList = std::vector<std::int64_t>;

// The nested dispatcher of one `compile_expression` call. Node compilers get it
// as `compile_expr` and compile their operands through it, so a whole
// expression tree shares one call and its error location.
using CompileExpr = std::function<TempList(nb::handle)>;

// Compiles `expr`; with `num_expected_temps` set, the number of values must
// match it exactly. Refusals and count mismatches are reported at `expr`.
TempList compile_expression(nb::handle expr, ControlFlowContext& ctx,
                            std::optional<std::int64_t> num_expected_temps = std::nullopt);

// `compile_expression` itself, for the operations that take it as an argument.
using CompileExpression = TempList (*)(nb::handle expr, ControlFlowContext& ctx,
                                       std::optional<std::int64_t> num_expected_temps);

// The one temporary of the expression `node`, compiled through a node
// compiler's `compile_expr`, or the dispatcher's own value-count error at
// `node` ("Expression must return exactly 1 value(s), ...") located with the
// location that the compiler was handed.
std::int64_t single_expression_value(const TempList& temps, nb::handle node,
                                     const SourceContext& where);

// The one temporary of an operand that an operator compiled, or the located
// value-count error for the operator's `context_name` at the operand's node
// ("Binary operation left operand requires single value, ...").
std::int64_t single_operand_value(const TempList& temps, nb::handle operand_node,
                                  DeferredText context_name, const ControlFlowContext& ctx);

// The operands of a binary operator: both compiled through `compile_expr`,
// left first, before either count is checked; each must give one value
// (contexts `operation` + " left operand" and `operation` + " right operand").
struct OperandPair {
    std::int64_t left;
    std::int64_t right;
};
OperandPair compile_operand_pair(const CompileExpr& compile_expr, nb::handle left_node,
                                 nb::handle right_node, std::string_view operation,
                                 const ControlFlowContext& ctx);

// The recorded type of `temp`, or an empty record, which no type test accepts.
nb::object operand_type(std::int64_t temp, const ControlFlowContext& ctx);

// Converts each operand that is not a scalar Float to Float through value
// coercion, left first (a retyped constant or a CAST): the operands of an
// operation on Floats. Errors are located at `error_node`.
void promote_operands_to_float(std::int64_t& left_temp, std::int64_t& right_temp,
                               ControlFlowContext& ctx, nb::handle error_node);
// The same for a caller that has read the operands' types already: each
// operand's temporary (changed in place to the one to use) and whether it is
// a scalar Float.
struct FloatOperand {
    std::int64_t& temp;
    bool is_float;
};
void promote_operands_to_float(FloatOperand left, FloatOperand right, ControlFlowContext& ctx,
                               nb::handle error_node);

}  // namespace tarnivex::interpreter

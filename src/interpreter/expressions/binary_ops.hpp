// Binary operators: arithmetic on scalar numbers with Float promotion, and the
// list forms of `+` (concatenation) and `*` (repetition), which build a fresh
// list. Other binary operators (bitwise, shifts, `@`) are refused.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/instruction_set.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// How an arithmetic operator types its result: "always_float" (`/`) promotes
// both operands; "float_if_any" promotes them only when one is a Float, and
// otherwise gives an Int, as Python does for ints and bools alike.
enum class BinopPolicy : std::uint8_t { float_if_any, always_float };
std::string_view policy_name(BinopPolicy policy);

struct BinopDescriptor {
    AstKind operator_kind;
    Op op;
    BinopPolicy policy;
};

// The operator table, in lookup order.
std::span<const BinopDescriptor> binop_descriptors();

// Compiles an `ast.BinOp`: both operands through `compile_expr`, then a list
// `+` or `*`, or one arithmetic instruction. Returns the one result temporary.
TempList compile_binop(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx);

// One arithmetic instruction over two typed operand temporaries; errors are
// located at `error_node`. Returns the result temporary. Augmented
// assignments on scalar targets use it too.
std::int64_t emit_numeric_binop(nb::handle op_node, nb::handle error_node, std::int64_t left_temp,
                                std::int64_t right_temp, ControlFlowContext& ctx);

// The symbol of the operator `op_node` as it is written ("+", "//", "@"),
// empty for one it does not know.
std::string_view operator_symbol(nb::handle op_node);

// The note beside the refusal of the arithmetic `symbol` at `node` over
// operands that are not all numbers (`operands`: each operand's node and
// type record): what each one that is no number is, in the user's words,
// and what to write instead; for an augmented assignment of a
// one-dimensional float array by a number, the loop over its elements, a
// rewrite of the function (error_helpers/note_rewrite.hpp).
std::string non_number_operands_note(nb::handle node, std::string_view symbol,
                                     const std::vector<std::pair<nb::object, nb::object>>& operands,
                                     const ControlFlowContext& ctx);

// The table entry of the operator `op_node`, or the located refusal
// "Unsupported binary operation: " + its class name.
const BinopDescriptor& resolve_binop_descriptor(nb::handle op_node, nb::handle error_node,
                                                const SourceContext& where);

// `xs + ys` with `left_type` a list: the right operand must be a list of the
// same type (a fresh display may be retyped to it). Returns the fresh result.
std::int64_t emit_list_concat(std::int64_t left_temp, std::int64_t right_temp, nb::handle left_type,
                              nb::handle node, ControlFlowContext& ctx);

// `xs * n` or `n * xs`, the list operand first: the count must be an Int or a
// Bool. Returns the fresh result.
std::int64_t emit_list_repeat(std::int64_t list_temp, std::int64_t count_temp, nb::handle list_type,
                              nb::handle node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

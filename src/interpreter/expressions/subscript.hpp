// Subscript reads `x[i]`. The static type of the base decides what they
// mean: a call of a user class's `__getitem__`, an array element or
// sub-array, a list element, a full list copy `x[:]`, or one dimension of an
// array's shape `a.shape[k]`.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>

#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Compiles the `ast.Subscript` `node`; the base first, then the index.
TempList compile_subscript(nb::handle node, const CompileExpr& compile_expr,
                           ControlFlowContext& ctx);

// `a.shape[k]` on the array already compiled into `array_temp`.
TempList compile_ndarray_shape_get(nb::handle node, std::int64_t array_temp,
                                   const CompileExpr& compile_expr, ControlFlowContext& ctx);

// The subscript `node` of the base already compiled into `list_temp`,
// whatever its type.
TempList compile_subscript_of(nb::handle node, std::int64_t list_temp,
                              const CompileExpr& compile_expr, ControlFlowContext& ctx);

// Why the temporary `index_temp` cannot index an element of a list or an
// array, read or written: its type is unknown or not a scalar Int. Nothing
// when it can.
enum class IndexedValue : std::uint8_t { list, array };
std::optional<std::string> index_type_refusal(std::int64_t index_temp, IndexedValue indexed,
                                              const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

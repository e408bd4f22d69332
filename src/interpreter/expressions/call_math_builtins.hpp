// The built-in function library's compilers of scalar, list and object
// built-ins, and the two services nearly all built-in compilers use: the
// emission of one CALL_BI naming a native built-in ("QV!" followed by its
// qualified name or a family name with type codes) with one new, typed
// result temporary per result type, and the binding of a fixed list of
// positional arguments (with the refusal of the `[]` literal that several
// of them share).
//
// The compilers take the call node and the arguments that the call
// dispatcher hands on (`BuiltinCompilerArgs`), check the call's shape and
// argument types in a fixed order, compile and coerce the arguments, emit the
// instructions that stand for the call and return the temporaries that hold
// its value. The emission and binding live in call_math_builtins.cpp, the
// compilers in one file per family: clock_hash_seed_builtins.cpp,
// math_builtins.cpp, list_reductions.cpp, len_builtin.cpp, sorted_builtin.cpp
// and clone_builtins.cpp, and the notes on the call forms they refuse in
// call_form_notes.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
struct BuiltinCompilerArgs;
struct SourceContext;

// A source of fresh temporary indices (the context's `get_temp`).
using TempAllocator = std::function<std::int64_t()>;

// Takes one temporary per record of `return_types` from `get_temp`, types it
// in `temp_types` as a copy of its record with storage "ssa", builds the
// CALL_BI with `arg_temps` (the caller's list itself), hands the record to
// `apply_labels_callback` when one is given and adds it through the context.
// Returns the record's `result_temps` list.
nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, const TempAllocator& get_temp,
                                      nb::handle temp_types, nb::handle apply_labels_callback,
                                      ControlFlowContext& ctx);

// The same with the context's own allocator and temporary types.
nb::list generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, ControlFlowContext& ctx);

// The same with the dispatcher's arguments of a built-in compiler.
TempList generate_call_bi_instruction(std::string_view qualified_name, nb::handle return_types,
                                      nb::list arg_temps, const BuiltinCompilerArgs& args);

// Binds the arguments of a built-in that takes one positional parameter per
// record of the host list `expected_param_types`, no keywords and no
// defaults: refuses a `**` argument, any keyword and another number of
// arguments at the call before compiling anything; then compiles each
// argument, left to right, requires one value of it and coerces it to its
// parameter's type ("argument <i> to '<builtin_name>'"). Returns the
// coerced temporaries in parameter order.
TempList bind_builtin_arguments(nb::handle expected_param_types, nb::handle node,
                                const CompileExpr& compile_expr, ControlFlowContext& ctx,
                                const SourceContext& where, std::string_view builtin_name);

// Refuses an argument of the built-in `name` whose type `arg_type` is that of
// the `[]` literal, at `arg_node`: "<name>() does not accept an empty list
// literal []. Assign to a typed variable first."
void refuse_empty_list_literal(nb::handle arg_type, std::string_view name, nb::handle arg_node,
                               const SourceContext& where);

// ---- Notes on call forms that the built-ins do not take --------------------------
// (call_form_notes.cpp) What to write instead, worked out when the form is
// refused.

// `round(x, n)`: the one-argument round of the scaled value, and where it
// differs.
std::optional<std::string> round_digits_note(nb::handle node, const ControlFlowContext& ctx);
// `sorted(xs, key=f)`, `sorted(xs, reverse=True)`, `max(xs, key=f)` and
// `min(xs, key=f)` (`name` the built-in's): a loop, with a stable insertion
// sort for `sorted`.
std::optional<std::string> key_function_note(nb::handle node, std::string_view name,
                                             const ControlFlowContext& ctx);
// `max(a)` and `min(a)` of a one-dimensional array of numbers (`name` the
// built-in's): the array's own method, `a.max()`, and where it differs.
std::optional<std::string> array_extreme_note(nb::handle node, std::string_view name,
                                              nb::handle array_type, const ControlFlowContext& ctx);
// `sum(values, start)` and `sum(values, start=s)`: a running total from
// the start for ints, and for floats the sum of a list that holds the start
// first, which sum() adds alike.
std::optional<std::string> sum_start_note(nb::handle node, const ControlFlowContext& ctx);
// `xs.sort(key=f)` and `xs.sort(reverse=True)` as an expression statement:
// the insertion sort in place of the statement.
std::optional<std::string> sort_method_note(nb::handle node, const ControlFlowContext& ctx);

// ---- Clocks, equality guards, hash mixing and seeds --------------------------
// Each call is one CALL_BI. `time.sleep`, `reseed` and the guards yield a
// meaningless Float; `monotonic` and the guards, which take no argument, get
// the float literal 0.0 compiled at the call as their one operand.

TempList compile_sleep_call(nb::handle node, const BuiltinCompilerArgs& args);
TempList compile_monotonic_call(nb::handle node, const BuiltinCompilerArgs& args);
// `qualified_name`: "tarnivex.eq_guard_enter" or "tarnivex.eq_guard_leave".
TempList compile_eq_guard_call(nb::handle node, std::string_view qualified_name,
                               const BuiltinCompilerArgs& args);
// `qualified_name`: "tarnivex.hash_mix" (an Int value) or
// "tarnivex.hash_mix_float" (a Float value); the result is the new Int hash.
TempList compile_hash_mix_call(nb::handle node, std::string_view qualified_name,
                               const BuiltinCompilerArgs& args);
// `reseed(rng, seed)`: "reseed_qv" or "reseed_np" by the generator's type;
// both operands are passed unconverted.
TempList compile_reseed_call(nb::handle node, const BuiltinCompilerArgs& args);
TempList compile_combine_seeds_call(nb::handle node, const BuiltinCompilerArgs& args);

// ---- Math functions, abs and round ------------------------------------------------

// A one-argument math function of the host (`builtin_type` one of the three
// math categories: Float to Float, Int or Bool): the argument is coerced to
// Float, and the CALL_BI is named by `qualified_name` ("math.sqrt").
TempList compile_math_unary_call(nb::handle node, std::string_view qualified_name,
                                 BuiltinType builtin_type, const BuiltinCompilerArgs& args);

// "math.abs_ff" for a Float; "math.abs_ii" for an Int or Bool, whose result
// keeps the argument's runtime type.
TempList compile_abs_call(nb::handle node, const BuiltinCompilerArgs& args);
// "round_fi" for a Float; an Int or Bool is copied into a new Int by MV_TMP.
TempList compile_round_call(nb::handle node, const BuiltinCompilerArgs& args);

// ---- List reductions --------------------------------------------------------------

// `func_name_base`: "any" or "all"; one flat list of any element type.
TempList compile_any_all_call(nb::handle node, std::string_view func_name_base,
                              const BuiltinCompilerArgs& args);
// One flat list of numbers.
TempList compile_sum_call(nb::handle node, const BuiltinCompilerArgs& args);
// `func_name_base`: "min" or "max"; one flat list of numbers, or two or more
// numbers brought to their common type, all passed to one CALL_BI.
TempList compile_min_max_call(nb::handle node, std::string_view func_name_base,
                              const BuiltinCompilerArgs& args);

// ---- len, sorted, clone and clone_into ---------------------------------------------

// A LEN of a list, of the empty list literal or of an array; a call of
// `__len__` for an object of a class that defines it.
TempList compile_len_call(nb::handle node, const BuiltinCompilerArgs& args);
// A new, sorted list ("sorted_" and the list's sort category), marked fresh.
TempList compile_sorted_call(nb::handle node, const BuiltinCompilerArgs& args);
// A deep copy: "clone_list", "clone_obj" (user objects and generators) or
// "clone_nd" (an array, marked fresh).
TempList compile_clone_call(nb::handle node, const BuiltinCompilerArgs& args);
// A deep assignment into a mutable destination of the source's type:
// "clone_into_list" or "clone_into_obj"; yields a meaningless Float.
TempList compile_clone_into_call(nb::handle node, const BuiltinCompilerArgs& args);

}  // namespace tarnivex::interpreter

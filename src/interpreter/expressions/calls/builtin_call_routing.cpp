// Built-in call routing (part of `calls`): a callee that denotes a
// recognised built-in is handed to the compiler of its category.
// `sync_worlds()` and `print(...)` are compiled here; `implements(...)` is a
// compile-time test of if statements and is refused as a value.
#include "interpreter/expressions/calls.hpp"

#include <format>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_cast_helper.hpp"
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "interpreter/expressions/call_heap.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/expressions/call_numpy_builtins.hpp"
#include "interpreter/generated_hash.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"

namespace tarnivex::interpreter {

namespace {

// Checks for arguments before anything is emitted, then records one instruction without operands.
// The empty list it returns says that the call was compiled and has no result.
TempList compile_sync_worlds(nb::handle node, const BuiltinCompilerArgs& args) {
    if (nb::len(nb::object(node.attr(ast_fields::args))) != 0 ||
        nb::len(nb::object(node.attr(ast_fields::keywords))) != 0) {
        raise_located_error(args.where, node, "sync_worlds() takes no arguments");
    }
    add_builtin_record(make_instruction(Op::SYNC_WORLDS, {}), args.apply_labels_callback, args.ctx);
    return {};
}

}  // namespace

// Resolves the written name to a live object and recognises the built-in by that object, not by
// its spelling. A module global that hides a built-in's name is therefore judged by what it holds.
// The two early returns come before any compiler runs, which is what lets a caller try another
// kind of callee after an empty optional.
std::optional<TempList> try_compile_builtin_call(nb::handle node, std::string_view name_to_resolve,
                                                 const BuiltinCompilerArgs& args) {
    nb::object target = try_resolve_name_to_object(name_to_resolve, args.ctx);
    if (target.is_none()) return std::nullopt;
    std::optional<RecognisedBuiltin> builtin = detect_builtin(target);
    if (!builtin) return std::nullopt;

    // The built-in's own name, not `name_to_resolve`, goes to the compilers. Several depend on it:
    // the reduction compiler looks up its last part and the NumPy generator creator compares all
    // of it, so an alias from the calling module would not do. The reference points into
    // `builtin`, which lives until the function returns.
    const std::string& name = builtin->qualified_name;
    // There is deliberately no default label: one would silence the warning that points out a
    // category without a route.
    switch (builtin->category) {
        using enum BuiltinType;
        // Nothing follows the raise, so it must not return; otherwise control would run on into
        // the cast route.
        case IMPLEMENTS:
            raise_located_error(
                args.where, node,
                "implements(obj, Protocol) may only be used as the ENTIRE condition of an "
                "if/else statement (optionally negated with 'not') — it is a compile-time "
                "constant that selects which branch is compiled, not a runtime expression");
        case CAST:
            return compile_cast_call(node, name, args.compile_expr, args.ctx);
        // One compiler serves these three categories, so the category is passed along with the
        // name.
        case MATH_UNARY_F_F:
        case MATH_UNARY_F_I:
        case MATH_UNARY_F_B:
            return compile_math_unary_call(node, name, builtin->category, args);
        case ABS_POLYMORPHIC:
            return compile_abs_call(node, args);
        case ROUND_POLYMORPHIC:
            return compile_round_call(node, args);
        // Min and max share a compiler as well, but are told apart by a literal string, not by the
        // name from detection.
        case MIN_POLYMORPHIC:
            return compile_min_max_call(node, "min", args);
        case MAX_POLYMORPHIC:
            return compile_min_max_call(node, "max", args);
        case SUM_LIST:
            return compile_sum_call(node, args);
        // Both `any` and `all` arrive under this one category; only the name tells the compiler
        // which of them was called.
        case ANY_ALL_LIST:
            return compile_any_all_call(node, name, args);
        case LEN_OPERATOR:
            return compile_len_call(node, args);
        case SORTED_LIST:
            return compile_sorted_call(node, args);
        case CLONE:
            return compile_clone_call(node, args);
        case CLONE_INTO:
            return compile_clone_into_call(node, args);
        case RESEED:
            return compile_reseed_call(node, args);
        case COMBINE_SEEDS:
            return compile_combine_seeds_call(node, args);
        case SLEEP:
            return compile_sleep_call(node, args);
        case EQ_GUARD:
            return compile_eq_guard_call(node, name, args);
        case HASH_MIX:
            return compile_hash_mix_call(node, name, args);
        case DEEP_HASH:
            return compile_deep_hash_call(node, args);
        case MONOTONIC:
            return compile_monotonic_call(node, args);
        // The three heap operations are told apart by category alone; the name is not passed.
        case HEAPIFY:
        case HEAP_PUSH:
        case HEAP_POP:
            return compile_heap_call(builtin->category, node, args.compile_expr, args.where,
                                     args.ctx);
        case SYNC_WORLDS:
            return compile_sync_worlds(node, args);
        // The result is an optional holding an empty list, not an empty optional: the call counts
        // as handled with no results, whereas `std::nullopt` would tell the caller that this is no
        // built-in. As the arguments are not compiled, calls written inside them do not run
        // either.
        case IGNORE:
            // `print(...)`: nothing of it is compiled, its arguments included.
            return TempList{};
        case DIST_FACTORY:
            return compile_dist_factory_call(node, name, args);
        case NUMPY_ARRAY_CREATOR:
            return compile_numpy_array_creator_call(node, name, args);
        // Serves the function form only, such as `numpy.sum(a)`. The method form `a.sum()` has its
        // own entry, `compile_ndarray_reduction_method_call`, which takes a receiver that is
        // already compiled.
        case NDARRAY_REDUCTION:
            return compile_ndarray_reduction_call(node, name, args);
        // The two generator categories stay apart because their seed rules differ: the NumPy
        // creator takes an int or a list[int], the native one an int or a bool.
        case NUMPY_GENERATOR_CREATOR:
            return compile_numpy_generator_creator_call(node, name, args);
        case QVNATIVE_GENERATOR_CREATOR:
            return compile_qvnative_generator_creator_call(node, name, args);
    }
    // Every category has its case above; the compiler warns when one is added
    // without a route.
    raise_internal_error(
        std::format("built-in '{}' has a category without a route", builtin->qualified_name));
}

}  // namespace tarnivex::interpreter

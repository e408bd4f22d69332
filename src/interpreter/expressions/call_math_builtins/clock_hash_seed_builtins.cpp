// The built-ins that reach the engine's clocks, its equality-recursion guard,
// its hash mixing and the seeding of its generators. Every call is one
// CALL_BI with exactly one result; the built-ins without a value of their own
// still get a Float result that nothing reads, and those without arguments
// get the float literal 0.0 as their one operand, since the engine's built-in
// calls take at least one.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kReseedName = "tarnivex.reseed";

nb::list scalar_types(std::string_view runtime_type, std::size_t count) {
    nb::list types;
    for (std::size_t i = 0; i < count; ++i) types.append(make_type_info(runtime_type));
    return types;
}

// A call bound by `bind_builtin_arguments` to the parameter types
// `expected` and emitted under `name` with one result of `result_type`.
TempList compile_bound_call(nb::handle node, std::string_view name, nb::handle expected,
                            std::string_view result_type, const BuiltinCompilerArgs& args) {
    TempList bound =
        bind_builtin_arguments(expected, node, args.compile_expr, args.ctx, args.where, name);
    return generate_call_bi_instruction(name, scalar_types(result_type, 1), host_temps(bound),
                                        args);
}

// The literal 0.0 at the call's location, compiled like any float literal
// of the source: the operand of a built-in that takes none.
std::int64_t compile_dummy_operand(nb::handle node, const BuiltinCompilerArgs& args) {
    nb::object dummy = located_constant(nb::float_(0.0), node);
    return single_expression_value(args.compile_expr(dummy), dummy, args.where);
}

// A built-in without arguments or value: no argument accepted, the dummy
// operand, one Float result.
TempList compile_argumentless_call(nb::handle node, std::string_view name,
                                   const BuiltinCompilerArgs& args) {
    bind_builtin_arguments(nb::list(), node, args.compile_expr, args.ctx, args.where, name);
    return generate_call_bi_instruction(name, scalar_types(type_names::Float, 1),
                                        host_temps({compile_dummy_operand(node, args)}), args);
}

}  // namespace

TempList compile_sleep_call(nb::handle node, const BuiltinCompilerArgs& args) {
    return compile_bound_call(node, native_builtins::Sleep, scalar_types(type_names::Float, 1),
                              type_names::Float, args);
}

TempList compile_monotonic_call(nb::handle node, const BuiltinCompilerArgs& args) {
    return compile_argumentless_call(node, native_builtins::Monotonic, args);
}

TempList compile_eq_guard_call(nb::handle node, std::string_view qualified_name,
                               const BuiltinCompilerArgs& args) {
    return compile_argumentless_call(node, qualified_name, args);
}

TempList compile_hash_mix_call(nb::handle node, std::string_view qualified_name,
                               const BuiltinCompilerArgs& args) {
    nb::list expected = scalar_types(type_names::Int, 1);
    expected.append(
        make_type_info(qualified_name.ends_with("_float") ? type_names::Float : type_names::Int));
    return compile_bound_call(node, qualified_name, expected, type_names::Int, args);
}

TempList compile_combine_seeds_call(nb::handle node, const BuiltinCompilerArgs& args) {
    return compile_bound_call(node, native_builtins::CombineSeeds, scalar_types(type_names::Int, 5),
                              type_names::Int, args);
}

TempList compile_reseed_call(nb::handle node, const BuiltinCompilerArgs& args) {
    const SourceContext& where = args.where;
    nb::list positional = fixed_positional_arguments(
        node, kReseedName, 2,
        [&] {
            return std::format("Built-in '{}' expects 2 arguments (rng, seed), got ", kReseedName);
        },
        where);

    nb::object rng_node = positional[0];
    constexpr std::string_view kRngUnknown =
        "Cannot determine type of rng argument to tarnivex.reseed()";
    TempList rng_temps = args.compile_expr(rng_node);
    if (rng_temps.size() != 1) raise_located_error(where, rng_node, kRngUnknown);
    std::int64_t rng_temp = rng_temps.front();
    nb::object rng_type =
        recorded_argument_type(rng_temp, args.temp_types, rng_node, kRngUnknown, where);
    if (!is_scalar_generator(rng_type)) {
        raise_located_error(where, rng_node,
                            std::format("tarnivex.reseed() requires a generator as first "
                                        "argument, got {}",
                                        format_type_info(rng_type)));
    }
    std::string_view name =
        optional_str(rng_type, keys::instance_type, "") == type_names::NativeGenerator
            ? native_builtins::ReseedNative
            : native_builtins::ReseedNumpy;

    // The seed is compiled only once the generator has passed.
    nb::object seed_node = positional[1];
    std::int64_t seed_temp =
        single_expression_value(args.compile_expr(seed_node), seed_node, args.where);
    std::optional<nb::object> seed_type = find_entry(args.temp_types, nb::int_(seed_temp));
    if (!seed_type || !is_scalar_int_or_bool(*seed_type)) {
        raise_located_error(where, seed_node,
                            std::format("tarnivex.reseed() seed must be an int, got {}",
                                        seed_type ? format_type_info(*seed_type) : "no type"));
    }
    return generate_call_bi_instruction(name, scalar_types(type_names::Float, 1),
                                        host_temps({rng_temp, seed_temp}), args);
}

}  // namespace tarnivex::interpreter

// Random generator creators of `call_numpy_builtins`: a generator is
// always seeded explicitly. `numpy.random.default_rng(seed)` makes a
// "QV!Generator" from an int or a list[int]; the modelling package's
// `default_rng(seed)` makes the engine's native "QV!QVNativeGenerator" from
// an int (or a bool). The seed reaches the engine unconverted.
#include "interpreter/expressions/call_numpy_builtins.hpp"

#include <format>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The seed argument, bound (by position or as `seed=`) and compiled: its
// node and its temporary.
struct Seed {
    // Kept beside the temporary so that a refused seed type is reported at the argument, not at
    // the whole call.
    nb::object node;
    std::int64_t temp;
};

// Binds first and compiles second, so a call with the wrong arguments fails before any code for
// the seed is emitted. The type is left unchecked, because the two creators accept different ones.
Seed compile_seed(nb::handle node, std::string_view qualified_name,
                  const BuiltinCompilerArgs& args) {
    nb::object seed_node = bind_sole_named_argument(
        node, args.where, qualified_name, "seed",
        std::format("Built-in '{}' expects required argument 'seed' (exactly 1 positional "
                    "argument), got {}",
                    qualified_name, nb::len(nb::object(node.attr(ast_fields::args)))));
    std::int64_t temp =
        compile_single_value(seed_node, args.compile_expr, args.where,
                             std::format("argument 'seed' to '{}'", qualified_name));
    return {seed_node, temp};
}

// Emits the single instruction with the seed as its only operand and an object of `instance_type`
// as its only result. It does not look at the seed's type; callers check that first and pick
// `builtin_name` to match.
TempList emit_generator(std::string_view builtin_name, std::string_view instance_type,
                        std::int64_t seed_temp, const BuiltinCompilerArgs& args) {
    return generate_call_bi_instruction(
        builtin_name, host_types({make_type_info(type_names::Object, instance_type)}),
        host_temps({seed_temp}), args);
}

}  // namespace

// Accepts exactly one name and refuses any other at the call. The comparison is with the full
// dotted name, so an aliased spelling would not match.
TempList compile_numpy_generator_creator_call(nb::handle node, std::string_view qualified_name,
                                              const BuiltinCompilerArgs& args) {
    if (qualified_name == "numpy.random.default_rng") {
        return compile_default_rng_call(node, qualified_name, args);
    }
    raise_located_error(
        args.where, node,
        std::format("Built-in '{}' is not a supported NumPy generator creator", qualified_name));
}

TempList compile_default_rng_call(nb::handle node, std::string_view qualified_name,
                                  const BuiltinCompilerArgs& args) {
    Seed seed = compile_seed(node, qualified_name, args);
    // The type can be read only now: it is looked up by the temporary that compiling the seed
    // produced.
    nb::object seed_type = recorded_argument_type(
        seed.temp, args.temp_types, seed.node,
        [&] {
            return std::format("Cannot determine type of argument 'seed' to '{}'", qualified_name);
        },
        args.where);
    // The element type and the list depth are recorded apart, so both are tested: an int is Int at
    // level 0, a list[int] is Int at level 1. A list[list[int]], at level 2, is refused, and so is
    // a float. A record without a level counts as level 0.
    const bool is_int = optional_str(seed_type, keys::eo_runtime_type, "") == type_names::Int;
    const std::int64_t level = optional_int(seed_type, keys::list_level, 0);
    if (!is_int || (level != 0 && level != 1)) {
        raise_located_error(
            args.where, seed.node,
            std::format("Built-in '{}' only supports seed as int or list[int], got {}",
                        qualified_name, format_type_info(seed_type)));
    }
    // The check above leaves only levels 0 and 1: an int seed selects
    // "numpy.random.default_rng_i", a list[int] seed "numpy.random.default_rng_li".
    return emit_generator(std::format("{}_{}", qualified_name, level == 0 ? "i" : "li"),
                          type_names::Generator, seed.temp, args);
}

// Looks the seed's type up directly instead of through `recorded_argument_type`, so a seed of
// unknown type ends in the same refusal as one of a wrong type.
TempList compile_qvnative_generator_creator_call(nb::handle node, std::string_view qualified_name,
                                                 const BuiltinCompilerArgs& args) {
    Seed seed = compile_seed(node, qualified_name, args);
    std::optional<nb::object> seed_type = find_entry(args.temp_types, nb::int_(seed.temp));
    // A missing entry and an empty record both count as unknown; the runtime type then stays empty
    // and matches neither accepted type.
    const bool known = seed_type && nb::len(*seed_type) != 0;
    const std::string runtime_type =
        known ? optional_str(*seed_type, keys::eo_runtime_type, "") : std::string();
    const std::int64_t level = known ? optional_int(*seed_type, keys::list_level, 0) : 0;
    // A bool takes the same "_i" built-in as an int. Lists are refused here at any depth, unlike
    // in `compile_default_rng_call`.
    if ((runtime_type == type_names::Int || runtime_type == type_names::Bool) && level == 0) {
        return emit_generator("tarnivex.default_rng_i", type_names::NativeGenerator, seed.temp,
                              args);
    }
    raise_located_error(
        args.where, seed.node,
        std::format("Built-in '{}' only supports an int seed, got {}", qualified_name,
                    seed_type ? format_type_info(*seed_type) : "unknown"));
}

}  // namespace tarnivex::interpreter

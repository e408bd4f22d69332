// The host's one-argument math functions, `abs` and `round`. Each call is one
// CALL_BI whose native name fixes its argument and result types, except the
// `round` of an integer, which is a plain copy.
#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/builtin_support.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_math_builtins.hpp"
#include "interpreter/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The one argument of `abs` or `round`, which must be a scalar number.
CompiledArgument numeric_argument(nb::handle node, std::string_view name,
                                  const BuiltinCompilerArgs& args) {
    CompiledArgument argument = compile_sole_builtin_argument(node, name, args);
    if (!is_scalar_numeric(argument.type)) {
        raise_located_error(
            args.where, argument.node,
            std::format("{}() requires numeric argument (Int, Bool, or Float), got {}", name,
                        format_type_info(argument.type)));
    }
    return argument;
}

}  // namespace

TempList compile_abs_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument = numeric_argument(node, "abs", args);
    if (is_scalar_float(argument.type)) {
        return generate_call_bi_instruction("math.abs_ff",
                                            host_types({make_type_info(type_names::Float)}),
                                            host_temps({argument.temp}), args);
    }
    // A Bool shares the Int storage: the engine takes it unconverted, and
    // the result keeps its runtime type.
    std::string runtime_type = required_str(argument.type, keys::eo_runtime_type);
    return generate_call_bi_instruction("math.abs_ii", host_types({make_type_info(runtime_type)}),
                                        host_temps({argument.temp}), args);
}

TempList compile_round_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument = numeric_argument(node, "round", args);
    nb::dict int_type = make_type_info(type_names::Int);
    if (is_scalar_float(argument.type)) {
        return generate_call_bi_instruction("round_fi", host_types({int_type}),
                                            host_temps({argument.temp}), args);
    }
    // An integer rounds to itself: a copy into a new Int temporary, whose
    // storage class the compile driver sets when it closes the function.
    std::int64_t result = args.get_temp();
    args.temp_types[nb::int_(result)] = int_type;
    add_builtin_record(make_instruction(Op::MV_TMP, {argument.temp, result}),
                       args.apply_labels_callback, args.ctx);
    return {result};
}

}  // namespace tarnivex::interpreter

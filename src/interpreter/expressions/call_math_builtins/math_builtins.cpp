// The host's one-argument math functions, `abs` and `round`. Each call is one
// CALL_BI whose native name fixes its argument and result types, except the
// `round` of an integer, which is a plain copy.
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The one argument of `abs` or `round`, which must be a scalar number.
CompiledArgument numeric_argument(nb::handle node, std::string_view name,
                                  const BuiltinCompilerArgs& args,
                                  const CallFormNote& form_note = {}) {
    CompiledArgument argument = compile_sole_builtin_argument(node, name, args, form_note);
    if (!is_scalar_numeric(argument.type)) {
        raise_located_error(
            args.where, argument.node,
            std::format("{}() requires numeric argument (Int, Bool, or Float), got {}", name,
                        format_type_info(argument.type)));
    }
    return argument;
}

}  // namespace

TempList compile_math_unary_call(nb::handle node, std::string_view qualified_name,
                                 BuiltinType builtin_type, const BuiltinCompilerArgs& args) {
    TempList bound =
        bind_builtin_arguments(host_types({make_type_info(type_names::Float)}), node,
                               args.compile_expr, args.ctx, args.where, qualified_name);
    std::string_view result_type;
    switch (builtin_type) {
        case BuiltinType::MATH_UNARY_F_F:
            result_type = type_names::Float;
            break;
        case BuiltinType::MATH_UNARY_F_I:
            result_type = type_names::Int;
            break;
        case BuiltinType::MATH_UNARY_F_B:
            result_type = type_names::Bool;
            break;
        default:
            raise_value_error(std::format("Unexpected builtin type for math function: {}",
                                          text_of(builtin_type_member(builtin_type))));
    }
    return generate_call_bi_instruction(qualified_name, host_types({make_type_info(result_type)}),
                                        host_temps({bound.front()}), args);
}

TempList compile_abs_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument = numeric_argument(node, "abs", args);
    if (is_scalar_float(argument.type)) {
        return generate_call_bi_instruction(native_builtins::AbsFloat,
                                            host_types({make_type_info(type_names::Float)}),
                                            host_temps({argument.temp}), args);
    }
    // A Bool shares the Int storage: the engine takes it unconverted, and
    // the result keeps its runtime type.
    std::string runtime_type = required_str(argument.type, keys::eo_runtime_type);
    return generate_call_bi_instruction(native_builtins::AbsInteger,
                                        host_types({make_type_info(runtime_type)}),
                                        host_temps({argument.temp}), args);
}

TempList compile_round_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument =
        numeric_argument(node, "round", args, [&] { return round_digits_note(node, args.ctx); });
    nb::dict int_type = make_type_info(type_names::Int);
    if (is_scalar_float(argument.type)) {
        return generate_call_bi_instruction(native_builtins::RoundFloat, host_types({int_type}),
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

// The built-ins that reduce a list to one value: `any`, `all`, `sum`, and
// `min` and `max` over one list or over several numbers. Each call is one
// CALL_BI whose name carries the argument's type codes ("sum_lf", "any_lo",
// "max_f").
#include "interpreter/expressions/call_math_builtins.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/call_helpers/builtin_support.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The element runtime type of a list, or the runtime type of a scalar, as
// the reductions read it: "Int" when the record lacks one.
std::string runtime_type_of(nb::handle type_info) {
    return optional_str(type_info, keys::eo_runtime_type, type_names::Int);
}

std::int64_t list_level_of(nb::handle type_info) {
    return optional_int(type_info, keys::list_level, 0);
}

bool is_numeric_runtime(std::string_view runtime_type) {
    return runtime_type == type_names::Int || runtime_type == type_names::Bool ||
           runtime_type == type_names::Float;
}

// The type code of a numeric runtime type: "f", "b" or "i".
std::string_view numeric_code(std::string_view runtime_type) {
    if (runtime_type == type_names::Float) return "f";
    if (runtime_type == type_names::Bool) return "b";
    return "i";
}

// Refuses an argument of the built-in `name` that is not a flat list:
// "<name>()<form> requires <wanted>, got <type>" for a scalar and
// "<name>()<form> is only supported for flat lists ..." for a nested list,
// `form` naming the call form the rule belongs to (" with single argument");
// `scalar_note` goes beside the refusal of a scalar, where it is not empty.
void require_flat_list(const CompiledArgument& argument, std::string_view name,
                       std::string_view form, std::string_view wanted,
                       const BuiltinCompilerArgs& args, std::string_view scalar_note = {}) {
    std::int64_t level = list_level_of(argument.type);
    if (level == 0) {
        raise_located_error(args.where, argument.node,
                            std::format("{}(){} requires {}, got {}", name, form, wanted,
                                        format_type_info(argument.type)),
                            scalar_note);
    }
    if (level > 1) {
        raise_located_error(args.where, argument.node,
                            std::format("{}(){} is only supported for flat lists (list of "
                                        "primitives), got nested {}",
                                        name, form, format_type_info(argument.type)));
    }
}

// The one flat list argument of `any`, `all` or `sum`; `form_note` says
// what to write for a call form the built-in does not take.
CompiledArgument flat_list_argument(nb::handle node, std::string_view name,
                                    const BuiltinCompilerArgs& args,
                                    const CallFormNote& form_note = {}) {
    CompiledArgument argument = compile_sole_builtin_argument(node, name, args, form_note);
    require_flat_list(argument, name, "", "a list argument", args);
    return argument;
}

TempList compile_min_max_of_list(nb::handle node, std::string_view base,
                                 const CompiledArgument& argument,
                                 const BuiltinCompilerArgs& args) {
    std::optional<std::string> array_note;
    if (list_level_of(argument.type) == 0) {
        array_note = array_extreme_note(node, base, argument.type, args.ctx);
    }
    require_flat_list(argument, base, " with single argument", "a list", args,
                      array_note.value_or(""));
    std::string element = runtime_type_of(argument.type);
    if (!is_numeric_runtime(element)) {
        raise_located_error(args.where, argument.node,
                            std::format("{}() requires numeric list, got {}", base,
                                        format_type_info(argument.type)));
    }
    return generate_call_bi_instruction(std::format("{}_l{}", base, numeric_code(element)),
                                        host_types({make_type_info(element)}),
                                        host_temps({argument.temp}), args);
}

}  // namespace

TempList compile_any_all_call(nb::handle node, std::string_view func_name_base,
                              const BuiltinCompilerArgs& args) {
    CompiledArgument argument = flat_list_argument(node, func_name_base, args);
    std::string element = runtime_type_of(argument.type);
    std::string_view code = element == type_names::Float    ? "f"
                            : element == type_names::Object ? "o"
                                                            : "i";
    return generate_call_bi_instruction(std::format("{}_l{}", func_name_base, code),
                                        host_types({make_type_info(type_names::Bool)}),
                                        host_temps({argument.temp}), args);
}

TempList compile_sum_call(nb::handle node, const BuiltinCompilerArgs& args) {
    CompiledArgument argument =
        flat_list_argument(node, "sum", args, [&] { return sum_start_note(node, args.ctx); });
    std::string element = runtime_type_of(argument.type);
    if (!is_numeric_runtime(element)) {
        raise_located_error(args.where, argument.node,
                            std::format("sum() requires a list of numeric elements (Int, Bool, "
                                        "or Float), got {}",
                                        format_type_info(argument.type)));
    }
    bool is_float = element == type_names::Float;
    return generate_call_bi_instruction(
        is_float ? "sum_lf" : "sum_li",
        host_types({make_type_info(is_float ? type_names::Float : type_names::Int)}),
        host_temps({argument.temp}), args);
}

TempList compile_min_max_call(nb::handle node, std::string_view func_name_base,
                              const BuiltinCompilerArgs& args) {
    const std::string_view base = func_name_base;
    const SourceContext& where = args.where;
    CallArguments arguments =
        parse_call_arguments(node, where, [&] { return builtin_target_name(base); });
    if (nb::len(arguments.keyword_nodes) != 0) {
        const std::string message =
            std::format("Built-in '{}' does not support keyword arguments", base);
        if (std::optional<std::string> note = key_function_note(node, base, args.ctx)) {
            raise_located_error(where, node, message, *note);
        }
        raise_located_error(where, node, message);
    }
    const std::size_t count = nb::len(arguments.positional_nodes);
    if (count == 0) {
        raise_located_error(where, node,
                            std::format("Built-in '{}' requires at least 1 argument", base));
    }

    // Every argument is compiled before any type is looked at.
    TempList temps;
    for (std::size_t i = 0; i < count; ++i) {
        nb::handle arg_node = arguments.positional_nodes[i];
        temps.push_back(single_argument_value(
            args.compile_expr(arg_node), arg_node,
            [&] { return std::format("Argument {} to '{}'", i + 1, base); }, where));
    }
    nb::object first_node = arguments.positional_nodes[0];
    nb::object first_type = recorded_argument_type(
        temps[0], args.temp_types, first_node,
        [&] { return std::format("Cannot determine type of first argument to {}()", base); },
        where);
    if (count == 1) {
        return compile_min_max_of_list(node, base, {first_node, temps[0], first_type}, args);
    }

    if (list_level_of(first_type) != 0) {
        raise_located_error(where, first_node,
                            std::format("{}() with multiple arguments requires all arguments to "
                                        "be primitives (not lists)",
                                        base));
    }
    if (!is_numeric_runtime(runtime_type_of(first_type))) {
        raise_located_error(where, first_node,
                            std::format("{}() requires numeric arguments, got {}", base,
                                        format_type_info(first_type)));
    }
    nb::list types;
    for (std::size_t i = 0; i < count; ++i) {
        types.append(recorded_argument_type(
            temps[i], args.temp_types, arguments.positional_nodes[i],
            [&] {
                return std::format("Cannot determine type of argument {} to {}()", i + 1, base);
            },
            where));
    }
    nb::dict common_type = find_common_type(
        types, [&] { return std::format("{}() arguments", base); }, node, where);

    nb::list arg_temps;
    for (std::size_t i = 0; i < count; ++i) {
        arg_temps.append(handle_typemismatch_if_needed(
            temps[i], common_type, args.ctx, arguments.positional_nodes[i],
            [&] { return std::format("argument {} to {}()", i + 1, base); }));
    }
    return generate_call_bi_instruction(
        std::format("{}_{}", base, numeric_code(runtime_type_of(common_type))),
        host_types({common_type}), arg_temps, args);
}

}  // namespace tarnivex::interpreter

// Value coercion: brings a compiled value to the type expected where it is
// stored, passed, returned or combined. A fresh producer is retyped in place
// first; otherwise the value is checked, refused with a type-mismatch error,
// or converted by a CAST where its run-time representation changes.
#include "interpreter/statements/statement_compiler.hpp"

#include <format>
#include <string>
#include <string_view>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/statements/statement_compiler/constness_note.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

std::string context_text(const DeferredText& error_context_name) {
    std::string text = error_context_name.str();
    if (text.empty()) return "value";
    return text;
}

// The recorded type of `temp`, or the located "Cannot determine type" error.
nb::object recorded_type(std::int64_t temp, const ControlFlowContext& ctx, nb::handle error_node,
                         const DeferredText& error_context_name) {
    std::optional<nb::object> type = ctx.temp_type(temp);
    if (!type) {
        ctx.refuse_at(error_node, "Cannot determine type of " + context_text(error_context_name));
    }
    return *type;
}

// The text between the first and the second apostrophe of `text`.
std::string_view quoted_part(std::string_view text) {
    std::size_t open = text.find('\'');
    if (open == std::string_view::npos) return {};
    std::string_view rest = text.substr(open + 1);
    return rest.substr(0, rest.find('\''));
}

// The name that chooses the variable or the argument form of the
// type-mismatch message, or nothing for the plain form.
std::optional<std::string> mismatch_name(std::string_view error_context_name) {
    if (error_context_name.starts_with("variable '")) {
        return std::string(quoted_part(error_context_name));
    }
    if (error_context_name.starts_with("argument '")) {
        std::string_view argument = quoted_part(error_context_name);
        if (argument.empty()) return std::nullopt;
        return "argument_" + std::string(argument);
    }
    return std::nullopt;
}

// The tests of `needs_cast`, which runs only after `is_subtype` has read
// both records (so both have a runtime type).
bool is_scalar_float_like(const TypeView& type) {
    return type.level() == 0 && type.runtime() == type_names::Float;
}

bool is_scalar_int_or_bool(const TypeView& type) {
    return type.is_scalar({type_names::Int, type_names::Bool});
}

// The step from an optional object of a class to the same class without None.
bool is_narrowing(nb::handle value_type, nb::handle expected_type) {
    if (!is_scalar_object(value_type) || !is_scalar_object(expected_type)) return false;
    if (required_str(value_type, keys::eo_runtime_type) !=
        required_str(expected_type, keys::eo_runtime_type)) {
        return false;
    }
    std::string instance = optional_str(value_type, keys::instance_type, "");
    if (instance != optional_str(expected_type, keys::instance_type, "")) return false;
    if (instance == type_names::NDArray &&
        (optional_str(value_type, keys::ndarray_dtype, "") !=
             optional_str(expected_type, keys::ndarray_dtype, "") ||
         optional_int(value_type, keys::ndarray_rank, 1) !=
             optional_int(expected_type, keys::ndarray_rank, 1))) {
        return false;
    }
    return optional_int(value_type, keys::list_level, 0) ==
               optional_int(expected_type, keys::list_level, 0) &&
           optional_bool(value_type, keys::eo_can_be_none, false) &&
           !optional_bool(expected_type, keys::eo_can_be_none, false);
}

// Whether an accepted value needs a CAST to take the expected type.
bool needs_cast(const TypeView& value_type, const TypeView& expected_type, bool narrowing) {
    bool int_to_float = is_scalar_int_or_bool(value_type) && is_scalar_float_like(expected_type);
    bool float_to_int = is_scalar_float_like(value_type) && is_scalar_int_or_bool(expected_type);
    if (int_to_float || float_to_int || value_type.level() != expected_type.level()) {
        return true;
    }
    std::string_view instance = value_type.instance();
    // A None literal that could not be retyped becomes an optional object.
    if (instance == type_names::NoneType && expected_type.is_scalar({type_names::Object}) &&
        value_type.is_scalar({type_names::Object}) &&
        expected_type.instance() != type_names::NoneType && expected_type.noneable()) {
        return true;
    }
    if (instance == type_names::EmptyList && expected_type.level() >= 1) return true;
    return narrowing;
}

// The check and the cast of `cast_val_if_needed`, given both records and
// their views.
std::int64_t cast_if_needed(std::int64_t temp, nb::handle value_type, const TypeView& value,
                            nb::handle expected_type, const TypeView& expected,
                            ControlFlowContext& ctx, nb::handle error_node,
                            const DeferredText& error_context_name) {
    bool narrowing = false;
    if (!is_subtype(value, expected)) {
        narrowing = is_narrowing(value_type, expected_type);
        if (!narrowing) {
            std::optional<std::string> name = mismatch_name(error_context_name.str());
            std::optional<std::string_view> name_view;
            if (name) name_view = *name;
            SourceContext where = ctx.source_context();
            const std::string expected_text = format_type_info(expected_type);
            const std::string value_text = format_type_info(value_type);
            const std::string message =
                format_type_mismatch_error(where.func_name, where.source_lines, error_node,
                                           name_view, expected_text, value_text, where.filename);
            // The compiler's own spelling of an object or an array type is
            // said again as the user declares it.
            if (std::optional<std::string> note = constness_note(
                    value_type, expected_type, error_context_name.str(), error_node, ctx)) {
                raise_value_error_with_note(message, *note);
            }
            if (expected_text.find("Object(") != std::string::npos ||
                value_text.find("Object(") != std::string::npos) {
                const NumpyName numpy = numpy_name(ctx);
                raise_value_error_with_note(
                    message, std::format("The value here is {}, and {} takes {}.",
                                         type_in_words(value_type, numpy),
                                         taker_in_words(error_context_name.str()),
                                         type_in_words(expected_type, numpy)));
            }
            raise_value_error(message);
        }
    }
    if (!needs_cast(value, expected, narrowing)) return temp;

    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::CAST, {temp, result});
    ctx.set_temp_type(result, copy_type_info_with_storage(expected_type));
    return result;
}

}  // namespace

bool is_accepted_without_conversion(nb::handle value_type, nb::handle expected_type) {
    const TypeView value(value_type);
    const TypeView expected(expected_type);
    return is_subtype(value, expected) && !needs_cast(value, expected, /*narrowing=*/false);
}

std::int64_t handle_typemismatch_if_needed(std::int64_t temp, nb::handle expected_type,
                                           ControlFlowContext& ctx, nb::handle error_node,
                                           DeferredText error_context_name) {
    recorded_type(temp, ctx, error_node, error_context_name);
    if (try_backpatch_temp_type(temp, expected_type, ctx, error_node, error_context_name)) {
        return temp;
    }
    // Only a value whose producer could not take the expected type is refused
    // for an underspecified list type.
    nb::object value_type = recorded_type(temp, ctx, error_node, error_context_name);
    const TypeView value(value_type);
    const TypeView expected(expected_type);
    if (value.is_placeholder_list()) {
        raise_placeholder_list_type_error(value_type, context_text(error_context_name), error_node,
                                          ctx.source_context());
    }
    if (expected.is_placeholder_list()) {
        raise_placeholder_list_type_error(expected_type,
                                          "expected type for " + context_text(error_context_name),
                                          error_node, ctx.source_context());
    }
    return cast_if_needed(temp, value_type, value, expected_type, expected, ctx, error_node,
                          error_context_name);
}

std::int64_t cast_val_if_needed(std::int64_t temp, nb::handle expected_type,
                                ControlFlowContext& ctx, nb::handle error_node,
                                DeferredText error_context_name) {
    nb::object value_type = recorded_type(temp, ctx, error_node, error_context_name);
    return cast_if_needed(temp, value_type, TypeView(value_type), expected_type,
                          TypeView(expected_type), ctx, error_node, error_context_name);
}

}  // namespace tarnivex::interpreter

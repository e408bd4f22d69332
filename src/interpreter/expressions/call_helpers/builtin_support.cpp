// The argument checks and emission helpers shared by the built-in compilers.
#include "interpreter/expressions/call_helpers/builtin_support.hpp"

#include <format>
#include <optional>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

// Supports the compilers of built-in calls in two stages. Before anything is compiled, the call's
// argument nodes are split and its shape is checked. After that, each compiled argument is reduced
// to one temporary with a recorded type. compile_sole_builtin_argument runs both stages in that
// order for one-argument built-ins. The remaining helpers build host lists and type records for an
// instruction, add the finished record to the context and flag its results as fresh. Failures
// leave as located exceptions, so a returned value has passed its checks.
std::string builtin_target_name(std::string_view name) {
    return std::format("Built-in '{}'", name);
}

namespace {

// Both refusals of a call's form end here, so the note is worked out in one place. A missing
// form_note, or one that returns nothing, falls through to the plain error.
[[noreturn]] void refuse_call_form(const SourceContext& where, nb::handle node,
                                   std::string_view message, const CallFormNote& form_note) {
    if (form_note) {
        if (std::optional<std::string> note = form_note()) {
            raise_located_error(where, node, message, *note);
        }
    }
    raise_located_error(where, node, message);
}

}  // namespace

nb::list fixed_positional_arguments(nb::handle node, std::string_view name, std::size_t expected,
                                    DeferredText count_message, const SourceContext& where,
                                    const CallFormNote& form_note) {
    // A `**` argument is refused inside this call, so it is reported ahead of a keyword or a wrong
    // count.
    CallArguments arguments =
        parse_call_arguments(node, where, [&] { return builtin_target_name(name); });
    if (nb::len(arguments.keyword_nodes) != 0) {
        refuse_call_form(where, node,
                         std::format("Built-in '{}' does not support keyword arguments", name),
                         form_note);
    }
    std::size_t given = nb::len(arguments.positional_nodes);
    if (given != expected) {
        // The number is put directly after count_message, so that text has to end where a number
        // fits: "Built-in 'abs' expects 1 argument, got " with two arguments given ends in "got
        // 2".
        refuse_call_form(where, node, std::format("{}{}", count_message.str(), given), form_note);
    }
    return arguments.positional_nodes;
}

std::int64_t single_argument_value(const TempList& temps, nb::handle arg_node,
                                   DeferredText value_context, const SourceContext& where) {
    if (temps.size() != 1) {
        raise_located_error(where, arg_node,
                            make_value_count_error(value_context.str(), 1,
                                                   static_cast<std::int64_t>(temps.size())));
    }
    return temps.front();
}

nb::object recorded_argument_type(std::int64_t temp, nb::handle temp_types, nb::handle arg_node,
                                  DeferredText missing_message, const SourceContext& where) {
    std::optional<nb::object> type = find_entry(temp_types, nb::int_(temp));
    if (!type) raise_located_error(where, arg_node, missing_message.str());
    return *type;
}

nb::object recorded_argument_type(std::int64_t temp, nb::handle arg_node,
                                  DeferredText missing_message, const ControlFlowContext& ctx) {
    std::optional<nb::object> type = ctx.temp_type(temp);
    if (!type) ctx.refuse_at(arg_node, missing_message.str());
    return *type;
}

CompiledArgument compile_sole_builtin_argument(nb::handle node, std::string_view name,
                                               const BuiltinCompilerArgs& args,
                                               const CallFormNote& form_note) {
    nb::list positional = fixed_positional_arguments(
        node, name, 1, [&] { return std::format("Built-in '{}' expects 1 argument, got ", name); },
        args.where, form_note);
    // Index 0 exists because the call above has refused every count but 1.
    nb::object arg_node = positional[0];
    std::int64_t temp = single_argument_value(
        args.compile_expr(arg_node), arg_node,
        [&] { return std::format("Argument to '{}'", name); }, args.where);
    nb::object type = recorded_argument_type(
        temp, args.temp_types, arg_node,
        [&] { return std::format("Cannot determine type of argument to {}()", name); }, args.where);
    return {arg_node, temp, type};
}

void add_builtin_record(nb::handle record, nb::handle apply_labels_callback,
                        ControlFlowContext& ctx) {
    // Leaving out the callback and passing None both mean that there is nothing to apply. The
    // callback runs before the record is added, so the block receives the record with its changes.
    if (apply_labels_callback.is_valid() && !apply_labels_callback.is_none()) {
        apply_labels_callback(record);
    }
    ctx.add_instruction(record);
}

TempList temps_of(nb::handle host_list) {
    TempList temps;
    for (nb::handle temp : host_list) temps.push_back(integer_of(temp));
    return temps;
}

nb::list host_temps(std::initializer_list<std::int64_t> temps) {
    nb::list list;
    for (std::int64_t temp : temps) list.append(temp);
    return list;
}

nb::list host_temps(const TempList& temps) {
    nb::list list;
    for (std::int64_t temp : temps) list.append(temp);
    return list;
}

nb::list host_types(std::initializer_list<nb::handle> types) {
    nb::list list;
    for (nb::handle type : types) list.append(type);
    return list;
}

nb::dict mutable_copy_type(nb::handle type_info) {
    nb::dict copy = copy_type_info_with_storage(type_info);
    // The flag is removed from the copy, so the type record of the source value stays as it was.
    discard(copy, keys::is_const);
    return copy;
}

void mark_fresh(const TempList& temps, bool TempCompileInfo::*flag, ControlFlowContext& ctx) {
    for (std::int64_t temp : temps) {
        // Temporaries without compile facts are skipped; none are created for them here.
        if (TempCompileInfo* info = ctx.find_compile_info(temp)) info->*flag = true;
    }
}

}  // namespace tarnivex::interpreter

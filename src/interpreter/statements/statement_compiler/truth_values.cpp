// Truth values: which values may stand where a condition is expected, and the
// conversion of a condition into a temporary that a conditional jump tests.
// Enum values and generators are refused because the host finds them always
// true, so a test of them would never be what the model meant. Arrays and
// objects whose class defines __bool__ or __len__ are refused because the
// engine's truth of an object is only that it is not None, while the host
// refuses the truth of an array of several elements and calls __bool__ (or,
// where the class has none, __len__) for the others.
#include "interpreter/statements/statement_compiler.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// What Python's truth test of the refused value runs, written out to stand
// in its place: the method it calls (`x.__bool__()`, or `len(x) > 0` for
// __len__), after a test for None where the value may be None. The tested
// value is `tested_node` where given, else the operand of a `not` at
// `error_node`, which takes the written test whole, else `error_node`.
// With the context, the test is put in the value's place by a rewrite of
// the function (error_helpers/note_rewrite.hpp), a value that the test
// reads twice and that is more than a name or a field read bound to a
// variable before the statement; without it, or where no rewrite fits, the
// note says so in words.
std::string truth_test_note(nb::handle error_node, nb::handle tested_node, bool calls_bool,
                            bool may_be_none, const ControlFlowContext* ctx) {
    nb::object tested = nb::borrow(tested_node.is_valid() ? tested_node : error_node);
    const bool negated = !tested_node.is_valid() && is_ast(error_node, AstKind::UnaryOp) &&
                         is_ast(error_node.attr(ast_fields::op), AstKind::Not);
    if (negated) tested = error_node.attr(ast_fields::operand);
    // len() takes no value that may be None, not even after a test for
    // None, so an optional value calls __len__ itself, which skips the
    // check of len() that the length is not negative.
    std::string test = calls_bool    ? "X.__bool__()"
                       : may_be_none ? "X.__len__() > 0"
                                     : "len(X) > 0";
    if (may_be_none) test = std::format("X is not None and {}", test);
    if (negated) test = std::format("not ({})", test);
    const std::string negative =
        may_be_none && !calls_bool
            ? " (where __len__ returns a negative number, the truth test raises ValueError and "
              "this does not)"
            : "";
    const bool read_twice = may_be_none && !reads_without_effects(tested);
    if (ctx != nullptr) {
        NoteRewrite rewrite(*ctx, negated ? error_node : nb::handle(tested));
        std::optional<PlacedCode> placed;
        if (read_twice) {
            const std::string value = rewrite.names().take({"value", "tested"});
            placed = rewrite.replace(
                NoteRewrite::expression(test, {{"X", NoteRewrite::name(value)}}),
                NoteRewrite::statements("VALUE = X",
                                        {{"VALUE", NoteRewrite::name(value)}, {"X", tested}}));
        } else {
            placed = rewrite.replace(NoteRewrite::expression(test, {{"X", tested}}));
        }
        if (placed && !placed->has_lines()) {
            return std::format("Write what Python's truth test runs: {}{}.",
                               placed->use_sentence(), negative);
        }
        if (placed) {
            return std::format("Write what Python's truth test runs. {}{}", placed->text(),
                               negative.empty() ? ""
                                                : "\nWhere __len__ returns a negative number, the "
                                                  "truth test raises ValueError and this does "
                                                  "not.");
        }
    }
    // Where no rewrite fits, the test in words.
    const std::string value =
        ctx != nullptr ? NoteRewrite(*ctx, tested).written(tested) : code_of(tested);
    const std::string_view runs =
        calls_bool    ? "its method '__bool__()'"
        : may_be_none ? "a test that it is not None, then its method '__len__()' compared with 0"
                      : "its length compared with 0 ('len()' of it, '> 0')";
    std::string note =
        std::format("Write what Python's truth test runs in place of '{}'{}: {}{}", value,
                    negated ? " under the 'not'" : "", runs, negated ? ", negated" : "");
    if (read_twice) {
        note += std::format(
            ", with '{}' bound to a variable by a statement of its own where the truth test "
            "evaluates it, since the truth test evaluates it once",
            value);
    }
    return note + negative + ".";
}

}  // namespace

void validate_can_interpret_as_bool(std::int64_t temp, nb::handle temp_types, nb::handle error_node,
                                    const SourceContext& where,
                                    std::optional<std::string_view> enum_error_message,
                                    nb::handle dataclass_registry, nb::handle tested_node,
                                    const ControlFlowContext* ctx) {
    std::optional<nb::object> type = find_entry(temp_types, nb::int_(temp));
    if (!type) raise_located_error(where, error_node, "Cannot determine type");
    if (is_placeholder_list_type(*type)) {
        raise_placeholder_list_type_error(*type, "truthiness check", error_node, where);
    }
    if (optional_str(*type, keys::eo_runtime_type, "") == type_names::Enum) {
        std::string type_text = format_type_info(*type);
        if (!enum_error_message) {
            raise_located_error(where, error_node,
                                std::format("Cannot use {} as boolean: enum values are always "
                                            "truthy in Python, making this check misleading",
                                            type_text));
        }
        // The caller's text is formatted by the host, as its own templates are.
        nb::str message(enum_error_message->data(), enum_error_message->size());
        nb::object formatted = message.attr("format")(
            nb::arg("type_desc") = nb::str(type_text.data(), type_text.size()));
        raise_located_error(where, error_node, text_of(formatted));
    }
    if (optional_str(*type, keys::instance_type, "") == type_names::Generator) {
        raise_located_error(where, error_node,
                            std::format("Cannot use {} as boolean: generators are always truthy "
                                        "in Python, making this check misleading",
                                        format_type_info(*type)));
    }
    if (is_scalar_ndarray(*type)) {
        raise_located_error(where, error_node,
                            std::format("Cannot use {} as boolean: Python refuses the truth value "
                                        "of an array of more than one element; test len(a) > 0, "
                                        "numpy.any(a) or numpy.all(a) instead",
                                        format_type_info(*type)));
    }
    if (dataclass_registry.is_valid() && is_user_defined_object(*type)) {
        nb::str class_name(optional_str(*type, keys::instance_type, "").c_str());
        // __bool__ is no special method the compiler lowers, so it is looked
        // up on the class itself (a base class may define it).
        nb::object cls = dataclass_registry.attr(members::_resolve_name_to_type)(class_name);
        const bool defines_bool = !cls.is_none() && nb::hasattr(cls, "__bool__");
        const bool defines_len =
            truth_of(dataclass_registry.attr(members::has_user_dunder)(class_name, "__len__"));
        if (!defines_bool && !defines_len) return;
        // Python's truth test calls __bool__ where the class has one, and
        // __len__ only where it has none.
        const std::string type_text = format_type_info(*type);
        std::string message;
        if (!defines_bool) {
            message = std::format(
                "Cannot use {} as boolean: its class defines __len__, which Python's truth test "
                "calls; test len(x) > 0 instead (after 'is not None' for an optional value)",
                type_text);
        } else {
            message = std::format(
                "Cannot use {} as boolean: its class defines {}; call a method that returns bool "
                "instead (after 'is not None' for an optional value)",
                type_text,
                defines_len ? "__bool__ and __len__, and Python's truth test calls __bool__"
                            : "__bool__, which Python's truth test calls");
        }
        raise_located_error(where, error_node, message,
                            truth_test_note(error_node, tested_node, defines_bool,
                                            optional_bool(*type, keys::eo_can_be_none, false),
                                            ctx));
    }
}

std::int64_t ensure_condition_is_bool(std::int64_t condition_temp, ControlFlowContext& ctx,
                                      nb::handle condition_node) {
    std::optional<nb::object> type = ctx.temp_type(condition_temp);
    if (!type) {
        ctx.refuse_at(condition_node, "Cannot determine type of condition");
    }
    if (is_scalar_int_or_bool(*type)) return condition_temp;
    return emit_truth_value_cast(condition_temp, ctx, condition_node);
}

std::int64_t emit_truth_value_cast(std::int64_t temp, ControlFlowContext& ctx, nb::handle node) {
    validate_can_interpret_as_bool(temp, ctx.temp_types, node, ctx.source_context(), std::nullopt,
                                   ctx.dataclass_registry, nb::handle(), &ctx);
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::CAST, {temp, result});
    ctx.set_temp_type(result, copy_type_info_with_storage(bool_type_info()));
    return result;
}

}  // namespace tarnivex::interpreter

// Assert messages.
#include "interpreter/statements/assert_helpers.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// Turns an assert's message node into plain text while the function is compiled. A string constant
// gives its own text. An f-string is walked part by part, each placeholder being turned back into
// source text through the host's `ast` module. Whatever fits neither form goes to the context's
// `refuse_at`, which ends the compilation of the statement.
constexpr std::string_view kNotLiteral =
    "Assert message must be a literal string or a simple f-string";

// The value's type is tested too, since numbers, bytes and None are also Constant nodes: `assert
// x, 5` is refused.
bool is_string_constant(nb::handle node) {
    return is_ast(node, AstKind::Constant) && PyUnicode_Check(node.attr(ast_fields::value).ptr());
}

// A text that is neither None nor empty, as the host's truth test says.
std::optional<std::string> nonempty_text(nb::handle value) {
    if (value.is_none() || !truth_of(value)) return std::nullopt;
    return text_of(value);
}

// The placeholder's expression as written in the source, else as the host
// prints it; nothing when neither gives a text.
std::optional<std::string> expression_text(nb::handle expression, nb::handle source) {
    static nb::handle get_source_segment = process_lifetime_attr("ast", "get_source_segment");
    static nb::handle unparse = process_lifetime_attr("ast", "unparse");
    // `get_source_segment` gives None when the node lacks position data; then `unparse` is tried.
    if (!source.is_none()) {
        if (auto text = nonempty_text(get_source_segment(source, expression))) return text;
    }
    // A Python error here counts as no text, so the caller refuses with its own message; one
    // raised by `get_source_segment` above still propagates.
    try {
        return nonempty_text(unparse(expression));
    } catch (nb::python_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::string extract_assert_message(nb::handle assert_node, ControlFlowContext& ctx) {
    nb::object message = assert_node.attr(ast_fields::msg);
    if (message.is_none()) {
        ctx.refuse_at(assert_node, "Assert requires a message string (literal or simple f-string)");
    }
    if (is_string_constant(message)) return text_of(message.attr(ast_fields::value));
    if (is_ast(message, AstKind::JoinedStr)) {
        // The assert node goes along as the error node, so a bad placeholder is reported at the
        // whole statement.
        return format_fstring_literal(message, ctx, assert_node);
    }
    ctx.refuse_at(assert_node, kNotLiteral);
}

std::string format_fstring_literal(nb::handle node, ControlFlowContext& ctx,
                                   nb::handle error_node) {
    // The function's source, joined at the first placeholder; its lines carry
    // no line ends.
    nb::object source;
    // Joins at most once, as a None result is also a valid object and is kept. The returned handle
    // is borrowed from `source`, which outlives the loop.
    auto joined_source = [&]() -> nb::handle {
        if (!source.is_valid()) {
            source = truth_of(ctx.source_lines) ? nb::str("\n").attr("join")(ctx.source_lines)
                                                : nb::none();
        }
        return source;
    };

    // For `f"got {a + b} items"` the text grows as `got `, `got {a + b}`, `got {a + b} items`.
    std::string text;
    for (nb::handle part : node.attr(ast_fields::values)) {
        if (is_string_constant(part)) {
            text += text_of(part.attr(ast_fields::value));
            continue;
        }
        if (!is_ast(part, AstKind::FormattedValue)) {
            ctx.refuse_at(error_node, kNotLiteral);
        }
        // The host stores -1 for no conversion. `{x=}` is refused here too, because the parser
        // gives it an implied `!r`.
        if (integer_of(part.attr(ast_fields::conversion)) != -1 ||
            !part.attr(ast_fields::format_spec).is_none()) {
            ctx.refuse_at(error_node,
                          "Assert f-strings must use bare {expr} without !r/!s/!a or "
                          "format specifiers");
        }
        std::optional<std::string> expression =
            expression_text(part.attr(ast_fields::value), joined_source());
        if (!expression) {
            ctx.refuse_at(error_node,
                          "Cannot determine expression text for assert f-string "
                          "placeholder");
        }
        text += "{" + *expression + "}";
    }
    return text;
}

}  // namespace tarnivex::interpreter

// Comparisons, ordering rules and membership tests.
#include "interpreter/expressions/comparisons.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/dataclass_registry.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/comprehension_notes.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"
#include "interpreter/expressions/world_boundary/world_call_reach.hpp"
#include "interpreter/world_effects/identity_notes.hpp"

namespace tarnivex::interpreter {

namespace {

struct ComparisonOperator {
    AstKind kind;
    std::optional<Op> op;   // none for the membership tests, which emit their own
    std::string_view text;  // as it is written
};

constexpr std::array kOperators = {
    ComparisonOperator{AstKind::Eq, Op::EQ, "=="},
    ComparisonOperator{AstKind::NotEq, Op::NE, "!="},
    ComparisonOperator{AstKind::Lt, Op::LT, "<"},
    ComparisonOperator{AstKind::LtE, Op::LE, "<="},
    ComparisonOperator{AstKind::Gt, Op::GT, ">"},
    ComparisonOperator{AstKind::GtE, Op::GE, ">="},
    ComparisonOperator{AstKind::Is, Op::IS, "is"},
    ComparisonOperator{AstKind::IsNot, Op::ISNOT, "is not"},
    ComparisonOperator{AstKind::In, {}, "in"},
    ComparisonOperator{AstKind::NotIn, {}, "not in"},
};

// How a chain is written as single comparisons joined with `and`, as the
// host evaluates it, put in the chain's place by a rewrite of the function
// (error_helpers/note_rewrite.hpp). Python evaluates each operand once, in
// order, and a later one only where the comparisons before it hold; the
// single comparisons read each middle operand twice. A middle operand that
// is more than a name, a constant or a field read, and an operand that
// makes a world call (bound and delivered by sync_worlds()), are computed
// by statements of their own, where the chain evaluates them: after the
// operand before them, which is bound to a variable first where the
// statement could change what it reads, and under an `if` of the
// comparisons before them. `node` has one more operand than operators.
// The operands of a chain that the note's lines and replacement carry over
// as they stand (copies that the templates put in, found by what they
// hold): the user's code, which a rule of its own may refuse where the
// pasted code reaches it, with a note of its own.
void carry_operands(const std::vector<nb::object>& operands, nb::handle lines,
                    nb::handle replacement, NoteRewrite& rewrite) {
    static const nb::handle dump = process_lifetime_attr("ast", "dump");
    std::set<std::string, std::less<>> written;
    for (const nb::object& operand : operands) written.insert(text_of(dump(operand)));
    auto carry = [&](nb::handle root) {
        for_each_node(root, [&](nb::handle each) {
            if (is_ast(each, AstKind::expr) && written.contains(text_of(dump(each)))) {
                rewrite.carry(each);
            }
        });
    };
    for (nb::handle line : lines) carry(line);
    carry(replacement);
}

// Whether `node`, an expression of the function `tree`, stands where no
// statement can go before it: in a conditional expression's branch, a
// comprehension past its first iterable, a lambda or an assert's message.
bool stands_where_no_line_goes(nb::handle node, nb::handle tree) {
    if (tree.is_none()) return false;
    nb::object at = nb::borrow(node);
    for (std::optional<nb::object> parent = parent_node(tree, at);
         parent && !is_ast(*parent, AstKind::stmt); parent = parent_node(tree, at)) {
        if (is_ast(*parent, AstKind::IfExp) && !parent->attr(ast_fields::test).is(at)) return true;
        if (is_ast(*parent, AstKind::Lambda) || is_ast(*parent, AstKind::comprehension)) {
            return true;
        }
        if ((is_ast(*parent, AstKind::ListComp) || is_ast(*parent, AstKind::GeneratorExp)) &&
            parent->attr(ast_fields::elt).is(at)) {
            return true;
        }
        at = *parent;
    }
    if (std::optional<nb::object> statement = parent_node(tree, at);
        statement && is_ast(*statement, AstKind::Assert) &&
        statement->attr(ast_fields::msg).is(at)) {
        return true;
    }
    return false;
}

std::string chained_comparison_note(nb::handle node, const ControlFlowContext& ctx) {
    auto op_text = [](nb::handle op) -> std::string_view {
        for (const ComparisonOperator& candidate : kOperators) {
            if (is_ast(op, candidate.kind)) return candidate.text;
        }
        return "?";
    };
    std::vector<nb::object> operands{node.attr(ast_fields::left)};
    for (nb::handle comparator : node.attr(ast_fields::comparators)) {
        operands.push_back(nb::borrow(comparator));
    }
    nb::list ops(node.attr(ast_fields::ops));
    NoteRewrite rewrite(ctx, node);
    auto compared = [&](nb::handle left, std::size_t at, nb::handle right) {
        return NoteRewrite::expression(std::format("L {} R", op_text(ops[at])),
                                       {{"L", nb::borrow(left)}, {"R", nb::borrow(right)}});
    };
    // "C0 and C1 and ...", one operation of the comparisons in their order.
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < nb::len(ops); ++i) tokens.push_back(std::format("C{}", i));
    auto joined = [&](const std::vector<nb::object>& comparisons) {
        std::string code;
        CodeParts parts;
        for (std::size_t i = 0; i < comparisons.size(); ++i) {
            code += (i == 0 ? "" : " and ") + tokens[i];
            parts.emplace_back(tokens[i], comparisons[i]);
        }
        return NoteRewrite::expression(code, parts);
    };
    // The lines, the innermost `if` body that the next ones go into, and
    // the comparisons not yet written into a statement.
    nb::list lines;
    nb::list body = lines;
    std::vector<nb::object> pending;
    std::optional<std::string> holds;
    std::vector<std::string> once;
    std::vector<std::string> conditions;
    std::vector<std::string> earlier;
    std::vector<std::string> flushed;
    bool fits = true;
    nb::object left;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const nb::object& operand = operands[i];
        const bool middle = i > 0 && i + 1 < operands.size();
        std::optional<DeliveredFirst> delivered = with_world_calls_delivered(operand, {}, rewrite);
        if (!delivered) {
            fits = false;
            break;
        }
        nb::object value = delivered->expression;
        const bool bound = middle && !reads_without_effects(operand);
        const bool statements = bound || nb::len(delivered->lines) > 0;
        if (statements) once.push_back(rewrite.written(operand));
        if (i > 0 && statements) {
            if (!pending.empty()) {
                if (!holds) holds = rewrite.names().take({"holds", "passed"});
                for (std::size_t at = i - pending.size(); at < i; ++at) {
                    conditions.push_back(std::format("{} {} {}",
                                                     rewrite.written(operands[at - 1]),
                                                     op_text(ops[at - 1]),
                                                     rewrite.written(operands[at])));
                }
                nb::list test = NoteRewrite::statements(
                    "HOLDS = TEST\nif HOLDS:\n    pass",
                    {{"HOLDS", NoteRewrite::name(*holds)}, {"TEST", joined(pending)}});
                body.append(test[0]);
                body.append(test[1]);
                nb::list inner;
                test[1].attr("body") = inner;
                body = inner;
                pending.clear();
            }
            // What Python evaluated before the operand keeps its value.
            if (!rewrite.reads_alike_after_lines(left)) {
                earlier.push_back(rewrite.written(operands[i - 1]));
                const std::string first = rewrite.names().take({"first", "earlier"});
                body.append(NoteRewrite::statements(
                    "FIRST = LEFT", {{"FIRST", NoteRewrite::name(first)}, {"LEFT", left}})[0]);
                left = NoteRewrite::name(first);
            }
        }
        for (nb::handle line : delivered->lines) body.append(line);
        if (bound && !reads_without_effects(value)) {
            const std::string name = rewrite.names().take({"value", "operand"});
            nb::list binding = NoteRewrite::statements(
                "VALUE = X", {{"VALUE", NoteRewrite::name(name)}, {"X", value}});
            body.append(binding[0]);
            value = NoteRewrite::name(name);
            // A call of the user's that may leave a world call pending is
            // delivered where the chain makes it, where a later operand
            // reads more than numbers: it may read what that world holds.
            const bool read_after =
                std::any_of(operands.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            operands.end(), [&](const nb::object& later) {
                                return !rewrite.reads_alike_after_lines(later);
                            });
            if (read_after && first_world_reach(binding, ctx)) {
                static const nb::handle sync_worlds =
                    process_lifetime_attr("tarnivex.modelling", "sync_worlds");
                if (!try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) {
                    fits = false;
                    break;
                }
                body.append(NoteRewrite::statements("sync_worlds()")[0]);
                flushed.push_back(rewrite.written(operand));
            }
        }
        if (i > 0) pending.push_back(compared(left, i - 1, value));
        left = value;
    }
    std::string note = "Write the chain as single comparisons joined with 'and'";
    if (!fits) {
        return note +
               ", evaluating each operand once, in the chain's order, and each later one only "
               "where the comparisons before it hold: bind a world call of an operand to a "
               "variable by a statement of its own where the chain evaluates it, and call "
               "sync_worlds() before the variable is read.";
    }
    nb::object all = joined(pending);
    if (nb::len(lines) == 0) {
        if (std::optional<PlacedCode> placed = rewrite.replace(all)) {
            return note + ": " + placed->use_sentence() + ".";
        }
        return note + std::format(", as '{}' writes it.", code_of(all));
    }
    const std::string held =
        conditions.empty() ? ""
                           : std::format(", and only where {} {}", quoted_list(conditions),
                                         conditions.size() == 1 ? "holds" : "hold");
    nb::object replacement = all;
    if (holds) {
        body.append(NoteRewrite::statements(
            "HOLDS = TEST", {{"HOLDS", NoteRewrite::name(*holds)}, {"TEST", all}})[0]);
        replacement = NoteRewrite::name(*holds);
    }
    carry_operands(operands, lines, replacement, rewrite);
    // A flush after a call that may leave a world call pending, said.
    const std::string delivered =
        flushed.empty() ? ""
                        : std::format(", {} followed by sync_worlds(), which runs the world "
                                      "calls that {} may leave pending before the operands "
                                      "after {} read what the worlds hold",
                                      quoted_list(flushed),
                                      flushed.size() == 1 ? "it" : "they",
                                      flushed.size() == 1 ? "it" : "them");
    if (std::optional<PlacedCode> placed = rewrite.replace(replacement, lines)) {
        return std::format(
            "{}, with {} computed by lines of {} own where the chain evaluates {}: once, in the "
            "chain's order{}{}. {}",
            note, quoted_list(once), once.size() == 1 ? "its" : "their",
            once.size() == 1 ? "it" : "them", held, delivered, placed->text());
    }
    return std::format(
        "{}, with {} evaluated once{}, by a statement of its own that binds it to a variable "
        "where the chain evaluates it: in the chain's order{}{}{}{}.{}",
        note, quoted_list(once), once.size() == 1 ? "" : " each, each",
        earlier.empty() ? ""
                        : std::format(", after binding {} to a variable", quoted_list(earlier)),
        held,
        conditions.empty() ? ""
                           : std::format(", under an 'if' of {}",
                                         conditions.size() == 1 ? "it" : "them"),
        flushed.empty() ? ""
                        : std::format(", and sync_worlds() after {}", quoted_list(flushed)),
        stands_where_no_line_goes(node, ctx.function_tree)
            ? " No statement can go where the chain stands here: write what holds it as "
              "statements of its own (an 'if' statement in place of a conditional expression, a "
              "loop in place of a comprehension), with those where it evaluates the chain."
            : "");
}

// "a list of lists ('list[list[int]]')" for a list whose elements are
// lists, in the words of `type_in_words`.
std::string nested_list_in_words(nb::handle type_info, const ControlFlowContext& ctx) {
    std::string words = type_in_words(type_info, numpy_name(ctx));
    if (optional_int(type_info, keys::list_level, 0) > 1 && words.starts_with("a list (")) {
        words.replace(0, 6, "a list of lists");
    }
    return words;
}

// What the message's "list_level == 1" says, in the user's words.
constexpr std::string_view kFlatList =
    " ('flat lists (list_level == 1)' in the message are lists whose elements are no lists)";

// The note beside the fixed refusal of `in` or `not in` over a list of
// lists (or deeper): Python looks for the value among the lists, each list
// that is the value itself found first and any other compared with ==, as
// a loop that tests each so does, a rewrite of the function; words where
// it does not fit.
std::string nested_membership_note(nb::handle node, nb::handle list_type,
                                   const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    nb::object value = node.attr(ast_fields::left);
    nb::object container = nb::list(node.attr(ast_fields::comparators))[0];
    const bool negated = is_ast(nb::list(node.attr(ast_fields::ops))[0], AstKind::NotIn);
    // Compiled == compares two lists' Floats as numbers: a NaN that two
    // lists apart hold is unequal to itself.
    const std::string floats =
        optional_str(list_type, keys::eo_runtime_type, "") == type_names::Float
            ? std::format(" (but for a NaN that '{}' and a list apart from it both hold, which "
                          "compiled == finds unequal to itself, where 'in' finds the same float "
                          "object equal to itself)",
                          rewrite.written(value))
            : std::string();
    const std::string lead = std::format(
        "'{}' is {}, and compiled 'in' looks only through a list of numbers, bools, enum members "
        "or objects{}: look for '{}' in a loop over it that tests each list's identity with "
        "'{}' first, then compares it with ==, as 'in' does{}",
        rewrite.written(container), nested_list_in_words(list_type, ctx), kFlatList,
        rewrite.written(value), rewrite.written(value), floats);
    if (std::optional<PlacedCode> placed =
            membership_loop(rewrite, value, container, negated, true)) {
        return std::format("{}. {}", lead, placed->text());
    }
    return lead + ".";
}

bool is_one_of(AstKind kind, std::initializer_list<AstKind> kinds) {
    return std::ranges::find(kinds, kind) != kinds.end();
}

std::string instance_of(nb::handle type_info) {
    return optional_str(type_info, keys::instance_type, "");
}
std::int64_t level_of(nb::handle type_info) { return optional_int(type_info, keys::list_level, 0); }
bool is_object_typed(nb::handle type_info) {
    return optional_str(type_info, keys::eo_runtime_type, "") == type_names::Object;
}

// The element category of a list for ordering: "int" (Int, Bool), "float", or none.
std::optional<std::string_view> list_category(nb::handle type_info) {
    std::string runtime = optional_str(type_info, keys::eo_runtime_type, "");
    if (runtime == type_names::Float) return "float";
    if (runtime == type_names::Int || runtime == type_names::Bool) return "int";
    return std::nullopt;
}

bool is_orderable_class(const ControlFlowContext& ctx, const std::string& class_name) {
    return !ctx.dataclass_registry.attr(members::order_info)(nb::str(class_name.c_str())).is_none();
}

std::string order_ineligibility_text(const ControlFlowContext& ctx, const std::string& class_name) {
    nb::object reason = ctx.dataclass_registry.attr(members::order_ineligibility_reason)(
        nb::str(class_name.c_str()));
    std::string text = reason.is_none() ? "" : text_of(reason);
    return text.empty() ? "it is not orderable" : text;
}

// What to write where objects of a class that cannot be ordered are: a call
// of the ordering method of the user's that plain Python calls, or else an
// ordering that compiled code performs.
std::string ordering_advice(const ControlFlowContext& ctx, const std::string& class_name) {
    if (std::optional<nb::object> resolve =
            optional_attr(ctx.dataclass_registry, members::_resolve_name_to_type)) {
        nb::object cls = (*resolve)(host_text(class_name));
        if (std::optional<UserOrderingMethod> user =
                cls.is_none() ? std::nullopt : user_ordering_method(cls)) {
            return std::format(
                "Call {0} by name where its objects are compared (a.{0}(b) in place of a {1} b).",
                user->name, user->written);
        }
    }
    return "Make it a @dataclass(order=True) whose leading fields are int/bool (or all float) "
           "and mark any trailing fields dataclasses.field(compare=False).";
}

// Objects of one user class, or lists of them at one depth: Python compares
// such values field by field, which only generated equality can do.
bool compares_user_objects_by_value(nb::handle left_type, nb::handle right_type) {
    return is_object_typed(left_type) && is_object_typed(right_type) &&
           is_user_class_name(instance_of(left_type)) &&
           instance_of(left_type) == instance_of(right_type) &&
           level_of(left_type) == level_of(right_type);
}

bool is_number_typed(nb::handle type_info) {
    std::string runtime = optional_str(type_info, keys::eo_runtime_type, "");
    return runtime == type_names::Int || runtime == type_names::Float ||
           runtime == type_names::Bool;
}

// The enum side of an enum compared with a number (or lists of them at one
// depth), or nothing. Python never finds an enum member equal to a number,
// while the engine holds a member as its value and would.
std::optional<nb::handle> enum_compared_with_number(nb::handle left_type, nb::handle right_type) {
    if (level_of(left_type) != level_of(right_type)) return std::nullopt;
    auto is_enum = [](nb::handle type_info) {
        return optional_str(type_info, keys::eo_runtime_type, "") == type_names::Enum;
    };
    if (is_enum(left_type) && is_number_typed(right_type)) return left_type;
    if (is_number_typed(left_type) && is_enum(right_type)) return right_type;
    return std::nullopt;
}

// An array, or a list of arrays at any depth.
bool holds_arrays(nb::handle type_info) {
    return is_object_typed(type_info) && instance_of(type_info) == type_names::NDArray;
}

// Whether comparing two lists with == reaches the arrays of `arrays`: Python
// compares the lists' elements pairwise, level by level, and an element of
// the other list meets an array there unless that list is shallower (a list
// of lists of arrays against a list of Ints compares a list with an Int).
bool list_comparison_reaches_arrays(nb::handle arrays, nb::handle other) {
    return holds_arrays(arrays) && level_of(arrays) <= level_of(other);
}

// The refusal of an `==`/`!=` that Python answers by comparing arrays
// element by element, or nothing: an array against anything, and two lists
// whose comparison reaches arrays (Python asks each element comparison for
// its truth). A list of arrays against a value that is no list compares no
// element and stays a plain comparison.
std::optional<std::string> array_equality_refusal(nb::handle left_type, nb::handle right_type) {
    if (is_scalar_ndarray(left_type) || is_scalar_ndarray(right_type)) {
        return std::format(
            "Cannot compare {} and {} with ==/!=: Python compares an array element by element "
            "and gives an array of bools (which 'if' refuses when it has more than one "
            "element), while compiled code would give one bool. Compare the elements one by one "
            "in a loop (for example a[i] == x), or compare a reduction such as np.sum(a), "
            "np.min(a) or np.max(a) instead.",
            format_type_info(left_type), format_type_info(right_type));
    }
    if (is_list(left_type) && is_list(right_type) &&
        (list_comparison_reaches_arrays(left_type, right_type) ||
         list_comparison_reaches_arrays(right_type, left_type))) {
        return std::format(
            "Cannot compare {} and {} with ==/!=: Python compares lists element by element, and "
            "a comparison with an array gives an array of bools, which Python refuses as a "
            "truth value when it has more than one element, while compiled code would compare "
            "each array as one value. Compare the arrays one by one in a loop, element by "
            "element (for example xs[i][j] == ys[i][j]), or compare reductions such as "
            "np.sum(xs[i]) instead.",
            format_type_info(left_type), format_type_info(right_type));
    }
    return std::nullopt;
}

void check_identity_operands(nb::handle left_type, nb::handle right_type, nb::handle node,
                             const ControlFlowContext& ctx) {
    auto refuse = [&](std::string_view message) { ctx.refuse_at(node, message); };
    const std::string left = format_type_info(left_type);
    const std::string right = format_type_info(right_type);
    if (is_scalar_numeric(left_type) || is_scalar_numeric(right_type)) {
        refuse(
            std::format("Identity comparison (is/is not) is not allowed for numeric types, "
                        "got {} and {}. In Python, comparing numeric values with 'is' is "
                        "always incorrect; use '==' for value comparison.",
                        left, right));
    }
    if (is_builtin_object(left_type) || is_builtin_object(right_type)) {
        refuse(std::format(
            "Identity comparison (is/is not) is not allowed for built-in object types, got {} "
            "and {}",
            left, right));
    }
    if (is_empty_list_signalling_value(left_type) || is_empty_list_signalling_value(right_type)) {
        refuse(
            "Identity comparison (is/is not) is not appropriate for empty list literals. Use "
            "'==' for value comparison instead.");
    }
    const bool left_none = is_none_signalling_value(left_type);
    if (!left_none && !is_none_signalling_value(right_type)) return;
    nb::handle other = left_none ? right_type : left_type;
    if (!is_object_typed(other)) {
        refuse("None can only be compared to objects using 'is', got " + format_type_info(other));
    }
    if (instance_of(other).starts_with(type_names::ReservedPrefix) &&
        !is_none_signalling_value(other)) {
        refuse(
            std::format("'is None' comparison is always False for {}: built-in types (ndarrays, "
                        "generators) can never be None",
                        format_type_info(other)));
    }
}

}  // namespace

TempList compile_compare(nb::handle node, const CompileExpr& compile_expr,
                         ControlFlowContext& ctx) {
    nb::object ops = node.attr(ast_fields::ops);
    nb::object comparators = node.attr(ast_fields::comparators);
    // Chains are refused before anything else is read or compiled; only a
    // chain as the parser makes it, one more operand than operators, gets a
    // note.
    const std::size_t op_count = nb::len(ops);
    if (op_count != 1 || nb::len(comparators) != 1) {
        constexpr std::string_view message = "Only single comparison supported";
        if (op_count < 2 || nb::len(comparators) != op_count) ctx.refuse_at(node, message);
        ctx.refuse_at(node, message, chained_comparison_note(node, ctx));
    }
    nb::object op = ops[0];
    const ComparisonOperator* found = nullptr;
    for (const ComparisonOperator& candidate : kOperators) {
        if (is_ast(op, candidate.kind)) {
            found = &candidate;
            break;
        }
    }
    if (found == nullptr) {
        ctx.refuse_at(node, "Unsupported comparison operator: " + type_name_of(op));
    }
    const AstKind kind = found->kind;

    nb::object left_node = node.attr(ast_fields::left);
    nb::object right_node = comparators[0];
    auto [left_temp, right_temp] =
        compile_operand_pair(compile_expr, left_node, right_node, "Comparison", ctx);
    std::optional<nb::object> left_type = ctx.temp_type(left_temp);
    std::optional<nb::object> right_type = ctx.temp_type(right_temp);
    if (!left_type || !right_type) {
        ctx.refuse_at(node, "Cannot determine types for comparison");
    }

    if (!found->op) {
        return compile_list_membership(node, op, left_temp, right_temp, *left_type, *right_type,
                                       ctx);
    }
    if (is_one_of(kind, {AstKind::Eq, AstKind::NotEq})) {
        if (auto result = compile_object_equality(node, op, left_temp, right_temp, *left_type,
                                                  *right_type, ctx)) {
            return *result;
        }
        // Before the enum rule: an enum compared with an array of numbers is
        // an array comparison first.
        if (std::optional<std::string> refusal = array_equality_refusal(*left_type, *right_type)) {
            ctx.refuse_at(node, *refusal);
        }
        if (std::optional<nb::handle> enum_type =
                enum_compared_with_number(*left_type, *right_type)) {
            const std::string enum_name = instance_of(**enum_type);
            ctx.refuse_at(
                node, std::format(
                          "Cannot compare {} and {} with ==/!=: in Python an enum member never "
                          "equals a number, while compiled code compares the member's value. "
                          "Compare with a member instead (for example x == {}.<member>), or "
                          "compare the member's .value with the number.",
                          format_type_info(*left_type), format_type_info(*right_type), enum_name));
        }
        // A plain EQ compares object references, where Python compares the
        // fields: what generated equality does not take over is refused.
        if (compares_user_objects_by_value(*left_type, *right_type)) {
            const std::string left = format_type_info(*left_type);
            const std::string right = format_type_info(*right_type);
            if (ctx.register_function.is_none()) {
                ctx.refuse_at(
                    node,
                    std::format("Cannot compare {} and {} with ==/!=: user objects compare "
                                "field by field, which needs generated equality functions, and "
                                "this compilation has no register_function callback to "
                                "register them. Compile through the program driver, or "
                                "compare identities with 'is'.",
                                left, right));
            }
            ctx.refuse_at(
                node,
                std::format("Cannot compare {} and {} with ==/!=: user objects compare field by "
                            "field, and generated equality compares only lists whose elements "
                            "are both nullable or both not. Declare both lists with the same "
                            "element type.",
                            left, right));
        }
    }
    const bool identity = is_one_of(kind, {AstKind::Is, AstKind::IsNot});
    if (identity) check_identity_operands(*left_type, *right_type, node, ctx);
    if (is_one_of(kind, {AstKind::Lt, AstKind::LtE, AstKind::Gt, AstKind::GtE})) {
        check_ordering_operands(*left_type, *right_type, node, ctx);
    }

    // Numbers of mixed storage compare as Floats.
    if (!identity && is_scalar_numeric(*left_type) && is_scalar_numeric(*right_type) &&
        is_scalar_float(*left_type) != is_scalar_float(*right_type)) {
        promote_operands_to_float(left_temp, right_temp, ctx, node);
    }

    std::int64_t result = ctx.get_temp();
    ctx.emit(*found->op, {left_temp, right_temp, result});
    ctx.set_temp_type(result, make_type_info(type_names::Bool));
    return {result};
}

void order_error(nb::handle node, const ControlFlowContext& ctx, std::string_view msg) {
    ctx.refuse_at(node, msg);
}

void check_ordering_operands(nb::handle left_type, nb::handle right_type, nb::handle node,
                             const ControlFlowContext& ctx) {
    if (is_scalar_numeric(left_type) && is_scalar_numeric(right_type)) return;

    const std::string left = format_type_info(left_type);
    const std::string right = format_type_info(right_type);
    const std::string left_instance = instance_of(left_type);
    const std::string right_instance = instance_of(right_type);
    auto both = [&](std::string_view lead) {
        order_error(node, ctx, std::format("{}{} and {}", lead, left, right));
    };

    if (is_scalar_object(left_type) || is_scalar_object(right_type)) {
        if (!is_scalar_object(left_type) || !is_scalar_object(right_type)) {
            both("Ordering requires both operands to be the same orderable object type, got ");
        }
        if (!is_user_class_name(left_instance) || left_instance != right_instance) {
            both("Ordering of objects requires both operands to be the same user class, got ");
        }
        if (is_orderable_class(ctx, left_instance)) return;
        order_error(node, ctx,
                    std::format("Cannot order '{}' with <,<=,>,>=: {}. {}", left_instance,
                                order_ineligibility_text(ctx, left_instance),
                                ordering_advice(ctx, left_instance)));
    }

    if (is_list(left_type) || is_list(right_type)) {
        if (!is_list(left_type) || !is_list(right_type)) {
            both("Ordering requires both operands to be flat lists, got ");
        }
        if (level_of(left_type) != 1 || level_of(right_type) != 1) {
            // Python orders lists of lists as it orders any lists: by the
            // first elements that differ, a list before the longer lists
            // that begin with it.
            ctx.refuse_at(
                node,
                std::format("Ordering is only supported for flat lists (list_level == 1), got {} "
                            "and {}",
                            left, right),
                std::format(
                    "The operands are {} and {}, and compiled code orders only lists of numbers "
                    "or of orderable objects{}. Python orders lists of lists as it orders any "
                    "lists: compare them so in a loop over the indices of the shorter, where the "
                    "first index whose elements differ ('!=') decides by the order of those "
                    "elements, and where none differs, the shorter list comes first.",
                    nested_list_in_words(left_type, ctx), nested_list_in_words(right_type, ctx),
                    kFlatList));
        }
        if (is_object_typed(left_type) || is_object_typed(right_type)) {
            if (!is_object_typed(left_type) || !is_object_typed(right_type) ||
                !is_user_class_name(left_instance) || left_instance != right_instance) {
                both("Ordering of object lists requires the same user object element class, got ");
            }
            if (optional_bool(left_type, keys::eo_can_be_none, false) ||
                optional_bool(right_type, keys::eo_can_be_none, false)) {
                order_error(node, ctx,
                            std::format("Ordering of list[{} | None] is not supported (None "
                                        "elements cannot be ordered)",
                                        left_instance));
            }
            if (is_orderable_class(ctx, left_instance)) return;
            order_error(node, ctx,
                        std::format("Cannot order list[{}]: element type '{}' is not orderable: "
                                    "{}",
                                    left_instance, left_instance,
                                    order_ineligibility_text(ctx, left_instance)));
        }
        std::optional<std::string_view> left_category = list_category(left_type);
        std::optional<std::string_view> right_category = list_category(right_type);
        if (!left_category || !right_category) {
            both("Ordering of lists requires int/bool or float elements, got ");
        }
        if (*left_category != *right_category) {
            both(
                "Ordering of lists requires matching element category (both int/bool or both "
                "float), got ");
        }
        return;
    }

    both(
        "Ordering comparison only supported for scalar Int/Bool/Float, orderable objects, or "
        "flat lists of these, got ");
}

std::optional<PlacedCode> membership_loop(NoteRewrite& rewrite, nb::object value,
                                          nb::object values, bool negated, bool identity_first) {
    // The loop reads the value in each round and the values once, after
    // it: the value is bound first where it does more than read, or where
    // the values may change what it reads.
    nb::list lines;
    if ((!reads_without_effects(value) || !reads_without_effects(values)) &&
        !rewrite.reads_alike_after_lines(value)) {
        const std::string bound = rewrite.names().take({"value", "sought"});
        nb::list binding =
            NoteRewrite::statements(std::format("{} = VALUE", bound), {{"VALUE", value}});
        lines.append(binding[0]);
        value = NoteRewrite::name(bound);
        // A call of the user's that may leave a world call pending is
        // delivered before the values, which may read what that world holds.
        if (!rewrite.reads_alike_after_lines(values) &&
            first_world_reach(binding, rewrite.context())) {
            lines.append(NoteRewrite::statements("sync_worlds()")[0]);
        }
    }
    const std::vector<nb::object> parts{std::move(value), std::move(values)};
    const std::string found = rewrite.names().take({"found", "present"});
    const std::string item = rewrite.names().take({"item", "element"});
    const CodeParts names{{"FOUND", NoteRewrite::name(found)},
                          {"ITEM", NoteRewrite::name(item)},
                          {"VALUE", parts[0]},
                          {"VALUES", parts[1]}};
    for (nb::handle line :
         NoteRewrite::statements(std::format("FOUND = False\n"
                                             "for ITEM in VALUES:\n"
                                             "    if {}ITEM == VALUE:\n"
                                             "        FOUND = True\n"
                                             "        break",
                                             identity_first ? "ITEM is VALUE or " : ""),
                                 names)) {
        lines.append(line);
    }
    return rewrite.replace(NoteRewrite::expression(negated ? "not FOUND" : "FOUND", names),
                           lines);
}

TempList compile_list_membership(nb::handle node, nb::handle op, std::int64_t value_temp,
                                 std::int64_t list_temp, nb::handle value_type,
                                 nb::handle list_type, ControlFlowContext& ctx) {
    if (!is_list(list_type)) {
        ctx.refuse_at(node, "'in' / 'not in' requires a list on the right, got " +
                                format_type_info(list_type));
    }
    if (is_placeholder_list_type(list_type)) {
        raise_placeholder_list_type_error(list_type, "membership test", node, ctx.source_context());
    }
    if (level_of(list_type) != 1) {
        ctx.refuse_at(node,
                      "'in' / 'not in' is only supported for flat lists (list_level == 1), "
                      "got " +
                          format_type_info(list_type),
                      nested_membership_note(node, list_type, ctx));
    }

    const bool value_is_none_literal = instance_of(value_type) == type_names::NoneType;

    // The element type; never const, whatever the list is.
    value_temp = handle_typemismatch_if_needed(value_temp, element_type_of_list(list_type), ctx,
                                               node, "'in' membership value");

    // The engine finds an element by comparing references, Python with ==:
    // they agree only for the None literal and for classes that the host
    // compares by identity, and never for arrays, which == compares element
    // by element.
    if (holds_arrays(list_type)) {
        ctx.refuse_at(node,
                      "'in' / 'not in' cannot search a list of arrays: Python finds an element "
                      "with ==, which compares arrays element by element (and refuses the result "
                      "as a truth value for arrays of more than one element), while compiled "
                      "membership compares references. Search with a loop that compares the "
                      "arrays element by element instead.");
    }
    const std::string element_class = instance_of(list_type);
    if (is_object_typed(list_type) && is_user_class_name(element_class) && !value_is_none_literal &&
        !ClassFacts(ctx.dataclass_registry).compares_by_identity(element_class)) {
        // A bundle's == finds an object equal to itself before it compares
        // a Float field: where the elements may be a world boundary's
        // copies, that == is refused in turn, and the fields compile, NaN
        // counted as equal to NaN so that a copy matches as its original.
        std::string copies;
        if (std::optional<std::string> fields =
                fields_telling_copies_apart(ctx.dataclass_registry, element_class)) {
            copies = std::format(
                " Where they may be copies that a world boundary made (a bundle that crossed "
                "into a world), whose == would be refused in turn, compare their fields one by one "
                "in the loop: {}. Counting NaN as equal makes the object itself, or its copy, "
                "match whatever it holds, as 'in' finds the object itself; an element whose "
                "fields are equal but for a NaN on both sides then matches too, where 'in' finds "
                "it unequal.",
                *fields);
        }
        // Python's 'in' finds the value itself before it compares with ==,
        // which an object's own __eq__ need not do.
        const bool own_eq = ClassFacts(ctx.dataclass_registry).has_user_eq(element_class);
        const std::string message =
            own_eq ? std::format(
                         "'in' / 'not in' cannot search a list of '{}' objects: Python finds an "
                         "element that is the value itself, or one that the class's __eq__ "
                         "finds equal to it, while compiled membership compares references. "
                         "Look for the value in a loop instead, each element tested with 'is' "
                         "first, then with ==, as 'in' does.{}",
                         element_class, copies)
                   : std::format(
                         "'in' / 'not in' cannot search a list of '{}' objects: Python finds an "
                         "element with == (field by field, or through the class's __eq__), "
                         "while compiled membership compares references. Compare the elements "
                         "with == in a loop instead.{}",
                         element_class, copies);
        NoteRewrite rewrite(ctx, node);
        if (std::optional<PlacedCode> placed = membership_loop(
                rewrite, node.attr(ast_fields::left), nb::list(node.attr(ast_fields::comparators))[0],
                is_ast(op, AstKind::NotIn), own_eq)) {
            ctx.refuse_at(node, message, placed->text());
        }
        ctx.refuse_at(node, message);
    }

    std::int64_t result = ctx.get_temp();
    ctx.emit(is_ast(op, AstKind::In) ? Op::LIST_CONTAINS : Op::LIST_NOT_CONTAINS,
             {value_temp, list_temp, result});
    ctx.set_temp_type(result, make_type_info(type_names::Bool));
    return {result};
}

}  // namespace tarnivex::interpreter

// Binary operators.
#include "interpreter/expressions/binary_ops.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Both operator lookups in this file search this table, so an operator without a row here is
// refused. Only `/` carries always_float: `4 / 2` is typed Float from two Ints, while `7 // 2`
// stays Int and becomes Float only when an operand is one.
constexpr std::array kDescriptors = {
    BinopDescriptor{AstKind::Add, Op::ADD, BinopPolicy::float_if_any},
    BinopDescriptor{AstKind::Sub, Op::SUB, BinopPolicy::float_if_any},
    BinopDescriptor{AstKind::Mult, Op::MULT, BinopPolicy::float_if_any},
    BinopDescriptor{AstKind::Div, Op::DIV, BinopPolicy::always_float},
    BinopDescriptor{AstKind::FloorDiv, Op::FLOOR_DIV, BinopPolicy::float_if_any},
    BinopDescriptor{AstKind::Mod, Op::MOD, BinopPolicy::float_if_any},
    BinopDescriptor{AstKind::Pow, Op::POW, BinopPolicy::float_if_any},
};

std::string lower_case(std::string_view text) {
    std::string lowered(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold.
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// The type of a list operation's result: the list operand's type, mutable,
// with storage "ssa".
nb::dict fresh_list_type(nb::handle list_type) {
    nb::dict result = copy_type_info_with_storage(list_type);
    // The result is a new list, so it must not inherit the constness of the operand whose type it
    // copies.
    discard(result, keys::is_const);
    return result;
}

// The table entry of the operator `op_node`, or null.
const BinopDescriptor* find_binop_descriptor(nb::handle op_node) {
    // The pointer handed back leads into the constant table, so it stays valid for the whole run
    // and nobody owns it.
    for (const BinopDescriptor& descriptor : kDescriptors) {
        if (is_ast(op_node, descriptor.operator_kind)) return &descriptor;
    }
    return nullptr;
}

// What an operator that compiled code does not have is, and what to write.
std::string unsupported_operator_note(nb::handle op_node) {
    // An operator that operator_symbol does not know gives an empty symbol, which matches no
    // branch below and ends in the empty note.
    const std::string_view symbol = operator_symbol(op_node);
    if (symbol == "@") {
        return "'@' (the matrix product of arrays) is not compiled: add up the products of the "
               "elements in loops over the arrays' indices.";
    }
    if (symbol == "&" || symbol == "|" || symbol == "^") {
        // The bool forms hold by truth table: True ^ True is False, as is True != True. The
        // proviso on the right operand is there because `and` and `or` may skip evaluating it,
        // which `&` and `|` do not.
        return std::format(
            "'{}' (a bitwise operation) is not compiled: of two bools, '{}' gives the same "
            "truth where the right operand has no effect; of ints, compiled code has no bit "
            "operations, so keep each flag in a bool variable of its own instead.",
            symbol,
            symbol == "&"   ? "and"
            : symbol == "|" ? "or"
                            : "!=");
    }
    if (symbol == "<<" || symbol == ">>") {
        // The advice says floor quotient because a right shift rounds down for negative ints too:
        // -5 >> 1 is -3, and so is -5 // 2 ** 1.
        return std::format(
            "'{}' (a bit shift) is not compiled: multiply by a power of 2 ('x * 2 ** n') or take "
            "the floor quotient by one ('x // 2 ** n') instead.",
            symbol);
    }
    return std::string();
}

// Raises on both paths: with the advice when there is some, otherwise with the bare message.
// Callers rely on it not returning, since they dereference the descriptor or end without a return
// value right after it.
[[noreturn]] void refuse_unsupported_binop(nb::handle op_node, nb::handle error_node,
                                           const SourceContext& where) {
    const std::string message = "Unsupported binary operation: " + type_name_of(op_node);
    const std::string note = unsupported_operator_note(op_node);
    if (!note.empty()) raise_located_error(where, error_node, message, note);
    raise_located_error(where, error_node, message);
}

// Both list operations finish here, so their result temporaries carry the same records: a mutable
// type derived from the list operand and the fresh_list mark. Call it once the instruction is
// emitted, with the temporary that instruction writes.
std::int64_t record_fresh_list(std::int64_t result, nb::handle list_type, ControlFlowContext& ctx) {
    ctx.set_temp_type(result, fresh_list_type(list_type));
    ctx.compile_info(result).fresh_list = true;
    return result;
}

}  // namespace

std::string_view policy_name(BinopPolicy policy) {
    // Any value but always_float is reported as "float_if_any", so a new policy needs a branch of
    // its own here.
    return policy == BinopPolicy::always_float ? "always_float" : "float_if_any";
}

std::span<const BinopDescriptor> binop_descriptors() { return kDescriptors; }

// Makes the same lookup and refusal as emit_numeric_binop, for a caller that needs the entry
// without emitting anything. The reference is to the constant table.
const BinopDescriptor& resolve_binop_descriptor(nb::handle op_node, nb::handle error_node,
                                                const SourceContext& where) {
    if (const BinopDescriptor* descriptor = find_binop_descriptor(op_node)) return *descriptor;
    refuse_unsupported_binop(op_node, error_node, where);
}

// Compiles both operands before looking at the operator, so an error inside an operand is reported
// ahead of the refusal of an operator such as `@`. The operand types then choose between the list
// forms and the numeric path, which also does the refusing for combinations that neither list form
// takes.
TempList compile_binop(nb::handle node, const CompileExpr& compile_expr, ControlFlowContext& ctx) {
    nb::object left_node = node.attr(ast_fields::left);
    nb::object right_node = node.attr(ast_fields::right);
    auto [left_temp, right_temp] =
        compile_operand_pair(compile_expr, left_node, right_node, "Binary operation", ctx);
    nb::object left_type = operand_type(left_temp, ctx);
    nb::object right_type = operand_type(right_temp, ctx);

    nb::object op_node = node.attr(ast_fields::op);
    // Only the left operand is tested: `xs + 1` goes to emit_list_concat and is refused there,
    // while `1 + xs` falls through to the numeric path and is refused as arithmetic on a
    // non-number.
    if (is_ast(op_node, AstKind::Add) && is_list(left_type)) {
        return {emit_list_concat(left_temp, right_temp, left_type, node, ctx)};
    }
    if (is_ast(op_node, AstKind::Mult)) {
        // The list is the list operand whichever side it stands on.
        if (is_list(left_type)) {
            // For `xs * ys` with two lists, the left one is taken as the list and the right one is
            // then refused as a count.
            return {emit_list_repeat(left_temp, right_temp, left_type, node, ctx)};
        }
        if (is_list(right_type)) {
            // For `3 * xs` the temporaries change places to fit the list-first parameters. Both
            // are already compiled by now, so the swap does not alter the order of evaluation.
            return {emit_list_repeat(right_temp, left_temp, right_type, node, ctx)};
        }
    }
    return {emit_numeric_binop(op_node, node, left_temp, right_temp, ctx)};
}

// The checks run from the operator to the presence of types to their kinds, and instructions are
// emitted only after all of them pass. Operand order matters throughout, since `-`, `/`, `//`, `%`
// and `**` are not symmetric.
std::int64_t emit_numeric_binop(nb::handle op_node, nb::handle error_node, std::int64_t left_temp,
                                std::int64_t right_temp, ControlFlowContext& ctx) {
    const BinopDescriptor* descriptor = find_binop_descriptor(op_node);
    if (descriptor == nullptr) refuse_unsupported_binop(op_node, error_node, ctx.source_context());
    std::optional<nb::object> left_type = ctx.temp_type(left_temp);
    std::optional<nb::object> right_type = ctx.temp_type(right_temp);
    if (!left_type || !right_type) {
        ctx.refuse_at(error_node, std::format("Cannot determine types for {} operation",
                                              lower_case(name_of(descriptor->op))));
    }
    if (!is_scalar_numeric(*left_type) || !is_scalar_numeric(*right_type)) {
        const std::string message =
            std::format("Binary operation requires scalar Int/Bool/Float operands, got {} and {}",
                        format_type_info(*left_type), format_type_info(*right_type));
        // The note needs the operand nodes, which an AugAssign keeps in target and value and a
        // BinOp in left and right. An error node of another kind has neither pair, so it gets the
        // plain message below.
        const bool augmented = is_ast(error_node, AstKind::AugAssign);
        if (augmented || is_ast(error_node, AstKind::BinOp)) {
            ctx.refuse_at(error_node, message,
                          non_number_operands_note(
                              error_node, operator_symbol(op_node),
                              {{error_node.attr(augmented ? ast_fields::target : ast_fields::left),
                                *left_type},
                               {error_node.attr(augmented ? ast_fields::value : ast_fields::right),
                                *right_type}},
                              ctx));
        }
        ctx.refuse_at(error_node, message);
    }

    // Int and Bool share the integer storage and combine into an Int (True + 1
    // is 2); a Float anywhere, or `/`, makes the operation a Float one.
    const bool left_float = is_scalar_float(*left_type);
    const bool right_float = is_scalar_float(*right_type);
    // `1 + 2` leaves all three tests false and gives an Int; `1 + 2.5` is floating through
    // right_float; `4 / 2` is floating through the policy alone.
    const bool floating =
        descriptor->policy == BinopPolicy::always_float || left_float || right_float;
    if (floating) {
        promote_operands_to_float({left_temp, left_float}, {right_temp, right_float}, ctx,
                                  error_node);
    }

    // Taken after the promotion casts, which precede the operation.
    std::int64_t result = ctx.get_temp();
    ctx.emit(descriptor->op, {left_temp, right_temp, result});
    // The type follows `floating`, not the operand types, so two Bools give an Int and never a
    // Bool.
    ctx.set_temp_type(result, make_type_info(floating ? type_names::Float : type_names::Int));
    return result;
}

// The caller must already know that the left operand is a list; only the right one is checked
// here. The left type decides everything: the right operand is fitted to it, never the reverse,
// and the result is typed from it.
std::int64_t emit_list_concat(std::int64_t left_temp, std::int64_t right_temp, nb::handle left_type,
                              nb::handle node, ControlFlowContext& ctx) {
    nb::object right_type = operand_type(right_temp, ctx);
    if (!is_list(right_type)) {
        ctx.refuse_at(node, std::format("List + requires two list operands of the same type, got "
                                        "{} + {}",
                                        format_type_info(left_type), format_type_info(right_type)));
    }
    // Constness plays no part: both lists are only read.
    if (!types_match_ignoring_const(left_type, right_type)) {
        // The conversion target is a copy of the left type without its const mark, as constness
        // must not count as a mismatch. The call returns the temporary to use from here on, so the
        // instruction below must read the reassigned right_temp.
        nb::dict target = copy_type_info_with_storage(left_type, nb::none());
        discard(target, keys::is_const);
        right_temp =
            handle_typemismatch_if_needed(right_temp, target, ctx, node, "list + right operand");
    }
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LIST_CONCAT, {left_temp, right_temp, result});
    return record_fresh_list(result, left_type, ctx);
}

std::int64_t emit_list_repeat(std::int64_t list_temp, std::int64_t count_temp, nb::handle list_type,
                              nb::handle node, ControlFlowContext& ctx) {
    nb::object count_type = operand_type(count_temp, ctx);
    // A Float count is refused even when it is whole, as in `xs * 2.0`, which Python rejects too.
    // A Bool passes and is brought to Int just below, so the instruction gets an Int count.
    if (!is_scalar_int_or_bool(count_type)) {
        ctx.refuse_at(node,
                      "List * requires an integer count, got " + format_type_info(count_type));
    }
    count_temp = handle_typemismatch_if_needed(count_temp, make_type_info(type_names::Int), ctx,
                                               node, "list * count");
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LIST_REPEAT, {list_temp, count_temp, result});
    return record_fresh_list(result, list_type, ctx);
}

std::string_view operator_symbol(nb::handle op_node) {
    // The names are the class names of Python's ast operators, unary ones included, so "-" stands
    // for both Sub and USub and a symbol alone does not identify the operator. The views refer to
    // string literals and remain valid after the return.
    static constexpr std::pair<std::string_view, std::string_view> kSymbols[] = {
        {"Add", "+"},       {"Sub", "-"},   {"Mult", "*"},   {"Div", "/"},
        {"FloorDiv", "//"}, {"Mod", "%"},   {"Pow", "**"},   {"MatMult", "@"},
        {"BitAnd", "&"},    {"BitOr", "|"}, {"BitXor", "^"}, {"LShift", "<<"},
        {"RShift", ">>"},   {"USub", "-"},  {"UAdd", "+"},   {"Invert", "~"},
    };
    const std::string kind = type_name_of(op_node);
    for (const auto& [name, symbol] : kSymbols) {
        if (name == kind) return symbol;
    }
    return {};
}

// Builds a lead that says what each non-number operand is, then picks one ending. Arrays come
// first, with a ready loop if one can be placed and general advice if not; then user-defined
// objects; for anything else the lead stands alone.
std::string non_number_operands_note(nb::handle node, std::string_view symbol,
                                     const std::vector<std::pair<nb::object, nb::object>>& operands,
                                     const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, node);
    const NumpyName numpy = numpy_name(ctx);
    std::vector<std::string> what;
    bool array = false;
    bool object = false;
    for (const auto& [operand, type] : operands) {
        // Callers pass every operand, numbers included, because the loop rewrite below needs the
        // number as its value; only the wording skips them.
        if (is_scalar_numeric(type)) continue;
        what.push_back(
            std::format("'{}' is {}", rewrite.written(operand), type_in_words(type, numpy)));
        array = array || is_scalar_ndarray(type);
        object = object || (is_scalar_object(type) && is_user_defined_object(type));
    }
    std::string joined;
    for (std::size_t i = 0; i < what.size(); ++i) {
        // Two entries read "a and b", three read "a, b and c": the last one is joined by " and ",
        // those before it by commas.
        joined += (i == 0 ? "" : i + 1 == what.size() ? " and " : ", ") + what[i];
    }
    std::string lead =
        std::format("'{}' runs in compiled code on numbers only, and {}", symbol, joined);
    if (array) {
        // An array scaled in place by a number: each element in a loop, as
        // NumPy scales it in place.
        if (is_ast(node, AstKind::AugAssign) && operands.size() == 2) {
            const auto& [target, target_type] = operands[0];
            const auto& [value, value_type] = operands[1];
            // The loop indexes with a single subscript, hence rank 1. It also evaluates the target
            // and the value once per element instead of once, and not at all inside an empty loop,
            // so neither may have effects.
            if (is_scalar_ndarray(target_type) && ndarray_rank(target_type) == 1 &&
                ndarray_dtype(target_type) == "float64" && is_scalar_numeric(value_type) &&
                reads_without_effects(target) && reads_without_effects(value) &&
                (symbol == "+" || symbol == "-" || symbol == "*" || symbol == "/")) {
                // For `a *= 2` the template becomes `for k in range(a.shape[0]):` with the body
                // `a[k] *= 2`, where the loop variable is a name taken from k, j and m.
                std::optional<PlacedCode> placed =
                    rewrite.replace_statement(NoteRewrite::statements(
                        std::format("for K in range(A.shape[0]):\n    A[K] {}= VALUE", symbol),
                        {{"K", NoteRewrite::name(rewrite.names().take({"k", "j", "m"}))},
                         {"A", target},
                         {"VALUE", value}}));
                // When the rewrite cannot be placed in the function, control falls through to the
                // general array advice.
                if (placed) {
                    // Compiled code divides a float by 0 as plain Python
                    // does, where NumPy gives inf or nan.
                    return std::format(
                        "{}: change each element of the array in place in a loop over its "
                        "indices, as NumPy changes them. {}{}",
                        lead, placed->text(),
                        symbol == "/"
                            ? std::format("\nWhere '{}' is 0, the loop raises ZeroDivisionError "
                                          "at the first element, where NumPy gives inf or nan.",
                                          rewrite.written(value))
                            : "");
                }
            }
        }
        std::string first_array;
        for (const auto& [operand, type] : operands) {
            // Keeps the first array in operand order, so `2 * b` names b and `a + b` names a. One
            // is sure to be found, as `array` is set only by an operand that passes this same
            // test.
            if (first_array.empty() && is_scalar_ndarray(type)) {
                first_array = rewrite.written(operand);
            }
        }
        // NumPy as the array's words in the lead name it, the import it
        // needs said there.
        return std::format(
            "{}: compiled code does no arithmetic on whole arrays. Make the result an array of "
            "its own with {}.zeros and set each element in a loop over the indices, 'for {} in "
            "range({}.shape[0])', or change the elements of an array in place in such a loop.",
            lead, numpy.name, rewrite.names().take({"k", "j", "m"}), first_array);
    }
    if (object) {
        return std::format(
            "{}: compiled code runs no class's operator method for '{}'. Call a method of the "
            "class that does the work, or write the arithmetic on the fields it means.",
            lead, symbol);
    }
    return lead + ".";
}

}  // namespace tarnivex::interpreter

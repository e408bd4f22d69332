// The expression dispatcher.
#include "interpreter/expression_compiler.hpp"

#include <format>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/control_flow_context/nesting_guard.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler/comprehension_notes.hpp"
#include "interpreter/expression_compiler/dictionary_note.hpp"
#include "interpreter/expression_compiler/list_displays.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/attributes.hpp"
#include "interpreter/expressions/binary_ops.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/comparisons.hpp"
#include "interpreter/expressions/conditional_expr.hpp"
#include "interpreter/expressions/constants.hpp"
#include "interpreter/expressions/logical_operators.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/expressions/subscript.hpp"
#include "interpreter/expressions/unary_ops.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Both dict displays and dict comprehensions are refused with this text, and `dictionary_note`
// adds what is particular to the expression at hand.
constexpr std::string_view kDictionaryRefusal =
    "Dictionaries are not supported in Velquin. Use a dataclass with named fields instead (for "
    "a small fixed key set), or a list indexed by an enum or int.";
constexpr std::string_view kTupleRefusal =
    "Tuples are not supported in Velquin. Use a dataclass with named fields, or separate "
    "variables. (Returning multiple values IS supported: 'return a, b' with 'x, y = f(...)' at "
    "the call site.)";
constexpr std::string_view kSetRefusal = "Sets are not supported in Velquin. Use a list instead.";

// The state that the node compilers of one `compile_expression` call share.
// Its location names a function without a name "unknown", in its own
// messages and in those of the compilers it hands the location to (names,
// list displays, calls and the built-in compilers); the compilers that read
// the location from the context (operators, field reads, subscripts,
// constants, casts, methods) keep the context's name as it stands.
class ExpressionDispatcher {
public:
    // The members are initialised in the order they are declared at the end of the class, so
    // `expr_` and `ctx_` are set before the rest. `instructions_` is read once, here: if an
    // operand moves the context to another block, it still refers to the block that was current at
    // construction. It is None where there is no current block.
    ExpressionDispatcher(nb::handle expr, ControlFlowContext& ctx)
        : expr_(expr),
          ctx_(ctx),
          compile_expr_([this](nb::handle e) { return compile(e); }),
          where_(ctx.named_source_context()),
          instructions_(ctx.current() != nullptr ? nb::object(ctx.current()->instructions)
                                                 : nb::none()) {}

    // The callback holds `this`.
    ExpressionDispatcher(const ExpressionDispatcher&) = delete;
    ExpressionDispatcher& operator=(const ExpressionDispatcher&) = delete;

    // A reference into the dispatcher, valid only while the dispatcher lives. `compile_expression`
    // uses it so that its own checks on the result report the same location as the refusals raised
    // inside.
    const SourceContext& where() const { return where_; }

    // Picks the compiler for one node by its kind. Operands come back here through
    // `compile_expr_`: for `a + b * 2` the outer `BinOp` goes to `compile_binop`, which can
    // compile `a` and `b * 2` by calling this method again. Each path either returns temps or
    // raises, so a new node kind must be tested before the refusals at the end.
    TempList compile(nb::handle e) {
        // It must be a named local: it then lasts until this call returns or throws, and nested
        // operands hold one guard for each level. An unnamed temporary would be gone before the
        // node is compiled.
        NestingGuard level(ctx_, expr_, e);
        if (is_ast(e, AstKind::Constant)) return compile_constant(e, ctx_);
        if (is_ast(e, AstKind::Name)) {
            ControlFlowContext& ctx = ctx_;
            // Hands `compile_name` only the temp index of a binding. A name that the context has
            // no binding for gives nothing here and raises no error, so the decision about it
            // stays with `compile_name`, which also receives the parameter map.
            ScopeLookup scope_lookup = [&ctx](nb::handle name) -> std::optional<std::int64_t> {
                if (auto binding = ctx.lookup_variable(name)) return binding->temp_index;
                return std::nullopt;
            };
            return compile_name(e, ctx_.param_name_to_temp, scope_lookup, where_, &ctx_);
        }
        if (is_ast(e, AstKind::Attribute)) return compile_attribute(e, compile_expr_, ctx_);
        if (is_ast(e, AstKind::List)) return compile_list_display(e, compile_expr_, ctx_, where_);
        if (is_ast(e, AstKind::Subscript)) return compile_subscript(e, compile_expr_, ctx_);
        if (is_ast(e, AstKind::BinOp)) return compile_binop(e, compile_expr_, ctx_);
        if (is_ast(e, AstKind::Compare)) return compile_compare(e, compile_expr_, ctx_);
        if (is_ast(e, AstKind::UnaryOp)) return compile_unaryop(e, compile_expr_, ctx_);
        if (is_ast(e, AstKind::Call)) return compile_call(e, call_args());
        if (is_ast(e, AstKind::IfExp)) return compile_ifexp(e, ctx_);
        // An operator other than `and` or `or` matches neither test and falls through to the
        // unsupported-expression message below.
        if (is_ast(e, AstKind::BoolOp)) {
            nb::object op = e.attr(ast_fields::op);
            if (is_ast(op, AstKind::And))
                return compile_and_op(e.attr(ast_fields::values), ctx_, e);
            if (is_ast(op, AstKind::Or)) return compile_or_op(e.attr(ast_fields::values), ctx_, e);
        }
        if (is_ast(e, AstKind::Dict) || is_ast(e, AstKind::DictComp)) {
            std::string note = dictionary_note(e, ctx_);
            // The watch has to hear of the node before the raise, since nothing after the raise
            // runs. It gets `e`, the refused node itself, while the error is located at `expr_`,
            // the whole expression: for a dict inside a call's arguments these are two different
            // nodes.
            LocatedErrorWatch::report_refused_node(e);
            raise_located_error(where_, expr_, kDictionaryRefusal, note);
        }
        if (is_ast(e, AstKind::Tuple)) {
            // The note is optional, and the refusal is not: without a note the same text is raised
            // alone.
            if (std::optional<std::string> note = tuple_note(e, ctx_)) {
                LocatedErrorWatch::report_refused_node(e);
                raise_located_error(where_, expr_, kTupleRefusal, *note);
            }
            refuse(e, kTupleRefusal);
        }
        if (is_ast(e, AstKind::Set) || is_ast(e, AstKind::SetComp)) refuse(e, kSetRefusal);
        // What reaches this point matched no kind above. The order of the two lookups matters: the
        // first note found is raised at once, so a comprehension's note takes precedence over the
        // general one, and an error carries at most one of them.
        const std::string message = "Unsupported expression type: " + type_name_of(e);
        if (std::optional<std::string> note = comprehension_note(e, ctx_)) {
            LocatedErrorWatch::report_refused_node(e);
            raise_located_error(where_, expr_, message, *note);
        }
        if (std::optional<std::string> note = unsupported_expression_note(e, ctx_)) {
            LocatedErrorWatch::report_refused_node(e);
            raise_located_error(where_, expr_, message, *note);
        }
        refuse(e, message);
    }

private:
    // The arguments of `compile_call`: the context's allocator and types, the
    // instructions of the block current when the expression began, no label
    // callback.
    BuiltinCompilerArgs call_args() {
        ControlFlowContext& ctx = ctx_;
        return {.compile_expr = compile_expr_,
                .get_temp = [&ctx] { return ctx.get_temp(); },
                .instructions = instructions_,
                .temp_types = ctx.temp_types,
                .apply_labels_callback = nb::none(),
                .where = where_,
                .ctx = ctx_};
    }

    // Refusals name the expression handed to `compile_expression`, not the
    // refused node `e` inside it, which a watch hears of.
    [[noreturn]] void refuse(nb::handle e, std::string_view message) const {
        LocatedErrorWatch::report_refused_node(e);
        raise_located_error(where_, expr_, message);
    }

    // Borrowed, not owned: the caller must keep the expression alive for as long as the dispatcher
    // is used.
    nb::handle expr_;
    ControlFlowContext& ctx_;
    // The callback through which node compilers compile their operands.
    CompileExpr compile_expr_;
    SourceContext where_;
    nb::object instructions_;
};

// The hint depends on both counts. Expected 1, received 0 adds the void sentence; expected 1,
// received 3 says that tuple results cannot be used here; expected 2, received 3 suggests
// unpacking all 3 values. Other shortfalls, such as expected 3, received 2, get the first sentence
// alone. The test for exactly one expected value must come before the general surplus test, which
// would otherwise take its cases.
std::string value_count_message(std::int64_t expected, std::int64_t received) {
    std::string message = std::format(
        "Expression must return exactly {} value(s), but got {} value(s).", expected, received);
    if (received == 0 && expected == 1) {
        message +=
            " This expression returns nothing (void). Cannot assign void result to a "
            "variable.";
    } else if (received > expected && expected == 1) {
        message += " Function calls returning tuples cannot be used here.";
    } else if (received > expected) {
        message += std::format(" Use tuple unpacking to capture all {} return values.", received);
    }
    return message;
}

}  // namespace

// The size check also guards `front()`, which is undefined on an empty list, as a void call would
// give.
std::int64_t single_expression_value(const TempList& temps, nb::handle node,
                                     const SourceContext& where) {
    if (temps.size() != 1) {
        raise_located_error(where, node,
                            value_count_message(1, static_cast<std::int64_t>(temps.size())));
    }
    return temps.front();
}

// As `single_expression_value`, but the message names the operand's role. That name comes as
// deferred text and `str()` is called only on failure, so an operand with one value pays nothing
// for formatting it.
std::int64_t single_operand_value(const TempList& temps, nb::handle operand_node,
                                  DeferredText context_name, const ControlFlowContext& ctx) {
    if (temps.size() != 1) {
        ctx.refuse_at(
            operand_node,
            make_value_count_error(context_name.str(), 1, static_cast<std::int64_t>(temps.size())));
    }
    return temps.front();
}

// The left operand is compiled in full before the right, which keeps Python's order of evaluation.
// The counts are checked only after both are compiled, left first, so an error raised while
// compiling the right operand is reported ahead of a wrong count on the left. With the operation
// "Add", the left one is named "Add left operand".
OperandPair compile_operand_pair(const CompileExpr& compile_expr, nb::handle left_node,
                                 nb::handle right_node, std::string_view operation,
                                 const ControlFlowContext& ctx) {
    TempList left = compile_expr(left_node);
    TempList right = compile_expr(right_node);
    return {
        single_operand_value(
            left, left_node, [&] { return std::format("{} left operand", operation); }, ctx),
        single_operand_value(
            right, right_node, [&] { return std::format("{} right operand", operation); }, ctx)};
}

// A temp without a recorded type gives an empty dict, not None, so callers can pass the result
// straight to a type test.
nb::object operand_type(std::int64_t temp, const ControlFlowContext& ctx) {
    std::optional<nb::object> type = ctx.temp_type(temp);
    return type ? *type : nb::dict();
}

// Works out from the recorded types which operands are already Float, both before either is
// converted, and leaves the conversion to the overload below.
void promote_operands_to_float(std::int64_t& left_temp, std::int64_t& right_temp,
                               ControlFlowContext& ctx, nb::handle error_node) {
    promote_operands_to_float({left_temp, is_scalar_float(operand_type(left_temp, ctx))},
                              {right_temp, is_scalar_float(operand_type(right_temp, ctx))}, ctx,
                              error_node);
}

void promote_operands_to_float(FloatOperand left, FloatOperand right, ControlFlowContext& ctx,
                               nb::handle error_node) {
    // Made for the first operand that needs it: an operation on two Floats needs none.
    nb::object float_type;
    // Pointers, so that the new temp is written to the operand itself and not to a copy in the
    // list. The left operand is handled first. For an Int on the left and a Float on the right,
    // only the left temp is passed on for conversion, and the right keeps its number.
    for (FloatOperand* operand : {&left, &right}) {
        if (!operand->is_float) {
            if (!float_type.is_valid()) float_type = make_type_info(type_names::Float);
            operand->temp =
                handle_typemismatch_if_needed(operand->temp, float_type, ctx, error_node);
        }
    }
}

// Without `num_expected_temps` a result of any length is accepted, including an empty one from a
// void call; an expected count of 0 is still checked.
TempList compile_expression(nb::handle expr, ControlFlowContext& ctx,
                            std::optional<std::int64_t> num_expected_temps) {
    // This must come before the dispatcher is built, because its constructor takes the current
    // block's instructions.
    if (ctx.current() == nullptr) ctx.start_block("entry");

    ExpressionDispatcher dispatcher(expr, ctx);
    TempList temps = dispatcher.compile(expr);

    auto received = static_cast<std::int64_t>(temps.size());
    if (num_expected_temps && received != *num_expected_temps) {
        raise_located_error(dispatcher.where(), expr,
                            value_count_message(*num_expected_temps, received));
    }
    // A missing type is raised as an internal error, since it is the compiler's own failure and
    // not a mistake in the user's code. Caught here, it cannot travel on to `operand_type`, which
    // would quietly turn it into an empty dict.
    for (std::int64_t temp : temps) {
        if (!ctx.temp_type(temp)) {
            raise_internal_error(
                dispatcher.where(), expr,
                std::format("compile_expression returned temp {} without type info", temp));
        }
    }
    return temps;
}

}  // namespace tarnivex::interpreter

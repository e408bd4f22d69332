// If statements: the compile-time `implements()` test, and the lowering of
// every other if statement for run time.
#include "interpreter/statements/if_statement.hpp"

#include <cstdint>
#include <format>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expression_compiler.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/statements/nesting.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kComposedRefusal =
    "implements() may only be used as the ENTIRE condition of an if/else statement (optionally "
    "negated with 'not') — it is a compile-time constant and cannot be composed with and/or or "
    "other expressions";
constexpr std::string_view kFirstArgumentRefusal =
    "the first argument of implements() must be a variable, parameter, or attribute chain (e.g. "
    "`policy` or `self.policy`) — its DECLARED type selects the branch at compile time, so "
    "expressions that would need evaluating (calls, subscripts, ...) are not allowed";
constexpr std::string_view kSecondArgumentRefusal =
    "the second argument of implements() must be a Protocol class referenced by name (e.g. "
    "ContextPolicyProtocol)";

// ---- The compile-time implements() test ------------------------------------
// Decided from the declared type of the first argument, through the modelling
// package's own conformance function, so that compiled code takes the branch
// that the same source run as plain Python takes. No code, label or block is
// made for the test itself.

std::optional<std::string> dotted_name(nb::handle node) {
    std::optional<QualifiedName> name = extract_qualified_name(node);
    if (!name) return std::nullopt;
    return std::move(name->qualified_name);
}

// The expression as the host prints it. A name or field chain is spelled out
// here, since the host's printer recurses once per level and gives up on a
// chain deeper than its recursion limit.
std::string source_text(nb::handle node) {
    if (std::optional<std::string> dotted = dotted_name(node)) return *dotted;
    static nb::handle unparse = process_lifetime_attr("ast", "unparse");
    try {
        return text_of(unparse(node));
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_RecursionError)) throw;
        return "<expression>";
    }
}

// Whether `node` is a call whose callee denotes the modelling package's
// `implements` in the function's module: by identity, so an alias counts and
// a user function of that name does not.
bool resolves_to_implements(nb::handle node, const ControlFlowContext& ctx) {
    if (!is_ast(node, AstKind::Call)) return false;
    std::optional<std::string> callee = dotted_name(node.attr(ast_fields::func));
    if (!callee) return false;
    nb::object object = try_resolve_name_to_object(*callee, ctx);
    if (object.is_none()) return false;
    std::optional<RecognisedBuiltin> builtin = detect_builtin(object);
    return builtin && builtin->category == BuiltinType::IMPLEMENTS;
}

// A plain user object: a scalar "Object" whose class is not a reserved type.
bool is_plain_user_object(nb::handle type_info) {
    return required_str(type_info, keys::eo_runtime_type) == type_names::Object &&
           optional_int(type_info, keys::list_level, 0) == 0 &&
           !optional_str(type_info, keys::instance_type, "")
                .starts_with(type_names::ReservedPrefix);
}

nb::object recorded_type(std::int64_t temp, const ControlFlowContext& ctx) {
    std::optional<nb::object> type_info = ctx.temp_type(temp);
    if (!type_info) raise_internal_error(std::format("temp {} has no recorded type", temp));
    return *type_info;
}

// The declared type of the field that `read` (an `ast.Attribute`) reads from a
// value of type `base_type`.
nb::object field_type_of(nb::handle read, nb::handle base_type, const ControlFlowContext& ctx) {
    nb::object base = read.attr(ast_fields::value);
    std::string field = text_of(read.attr(ast_fields::attr));
    if (!is_plain_user_object(base_type)) {
        ctx.refuse_at(
            read,
            std::format("implements(): '{}' is not a user object — cannot look up field '{}' on it",
                        source_text(base), field));
    }
    nb::handle registry = ctx.dataclass_registry;
    nb::object class_name = required(base_type, keys::instance_type);
    std::optional<nb::object> class_index =
        find_entry(registry.attr(members::_class_name_to_index), class_name);
    if (!class_index || class_index->is_none()) {
        ctx.refuse_at(read, std::format("implements(): class '{}' of '{}' is not registered",
                                        text_of(class_name), source_text(base)));
    }
    nb::object field_names = registry.attr(members::_class_field_names)[*class_index];
    Py_ssize_t position = 0;
    for (nb::handle name : field_names) {
        if (text_of(name) == field) {
            return registry.attr(members::_class_field_types)[*class_index][nb::int_(position)];
        }
        ++position;
    }
    ctx.refuse_at(read, std::format("implements(): class '{}' has no field '{}'",
                                    text_of(class_name), field));
}

// The declared type of a parameter, a variable or a field chain over one,
// read without emitting anything; `temp` is the temporary of the parameter or
// variable when the node is a plain name.
struct StaticType {
    nb::object type_info;
    std::optional<std::int64_t> temp;
    // For a field chain, the first base whose field read may meet None
    // (plain Python fails there), with its declared type; None otherwise.
    nb::object none_base = nb::none();
    nb::object none_base_type = nb::none();
};

StaticType static_object_type(nb::handle node, const ControlFlowContext& ctx) {
    // The chain's field reads, outermost first, down to the name it starts at;
    // read from the name outwards.
    std::vector<nb::object> reads;
    nb::object start = nb::borrow(node);
    while (is_ast(start, AstKind::Attribute)) {
        reads.push_back(start);
        start = start.attr(ast_fields::value);
    }
    if (!is_ast(start, AstKind::Name)) ctx.refuse_at(start, kFirstArgumentRefusal);

    nb::object name = start.attr(ast_fields::id);
    std::int64_t temp = 0;
    if (std::optional<nb::object> parameter = find_entry(ctx.param_name_to_temp, name)) {
        temp = integer_of(*parameter);
    } else {
        std::optional<VariableBinding> variable = ctx.lookup_variable(name);
        if (!variable) {
            ctx.refuse_at(start, std::format("implements(): unknown variable '{}'", text_of(name)));
        }
        temp = variable->temp_index;
    }
    nb::object type_info = recorded_type(temp, ctx);
    if (reads.empty()) return {type_info, temp};
    StaticType chain{type_info, std::nullopt};
    if (ctx.may_hold_none(temp)) {
        chain.none_base = start;
        chain.none_base_type = type_info;
    }
    for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
        chain.type_info = field_type_of(*read, chain.type_info, ctx);
        if (chain.none_base.is_none() && std::next(read) != reads.rend() &&
            optional_bool(chain.type_info, keys::eo_can_be_none, false)) {
            chain.none_base = *read;
            chain.none_base_type = chain.type_info;
        }
    }
    return chain;
}

bool evaluate_constexpr_implements(nb::handle call_node, const ControlFlowContext& ctx) {
    if (nb::len(nb::object(call_node.attr(ast_fields::keywords))) > 0) {
        ctx.refuse_at(call_node, "implements() does not support keyword arguments");
    }
    nb::list args(call_node.attr(ast_fields::args));
    if (nb::len(args) != 2) {
        ctx.refuse_at(
            call_node,
            std::format("implements() expects 2 arguments (obj, Protocol), got {}", nb::len(args)));
    }
    nb::handle subject = args[0];
    std::string subject_text = source_text(subject);
    StaticType subject_type = static_object_type(subject, ctx);
    if (!subject_type.none_base.is_none()) {
        // Plain Python reads the chain to call the test, and fails where a
        // base holds None; the compiled test reads nothing.
        const std::string base_text = source_text(subject_type.none_base);
        const std::string guard =
            is_ast(subject_type.none_base, AstKind::Name)
                ? std::format(
                      "Test it where '{0}' cannot be None: inside 'if {0} is not None:', after "
                      "'if {0} is None:' whose body returns, or after 'assert {0} is not None'.",
                      base_text)
                : std::format(
                      "Read '{0}' into a variable and test it where that cannot be None: "
                      "'{1} = {0}', then 'if {1} is not None:' around a test of the chain "
                      "from '{1}'.",
                      base_text, FreshNames(ctx.function_tree, call_node).take({"value", "held"}));
        ctx.refuse_at(subject,
                      std::format("implements(): '{}' may be None (declared {}), and plain "
                                  "Python fails reading '{}' from None (AttributeError), while "
                                  "the compiled test reads nothing. {}",
                                  base_text, format_type_info(subject_type.none_base_type),
                                  subject_text, guard));
    }
    nb::object type_info = subject_type.type_info;
    std::string class_name = optional_str(type_info, keys::instance_type, "");
    if (!is_plain_user_object(type_info)) {
        ctx.refuse_at(
            subject,
            std::format("implements(): '{}' must be a user object (got {}/{} list_level={})",
                        subject_text, required_str(type_info, keys::eo_runtime_type), class_name,
                        optional_int(type_info, keys::list_level, 0)));
    }
    nb::object cls = ctx.dataclass_registry.attr(members::_resolve_name_to_type)(
        nb::str(class_name.data(), class_name.size()));
    if (cls.is_none()) {
        ctx.refuse_at(
            subject,
            std::format("implements(): cannot resolve class '{}' of '{}' to a registered class "
                        "object",
                        class_name, subject_text));
    }

    nb::handle protocol_node = args[1];
    std::optional<std::string> protocol_name = dotted_name(protocol_node);
    if (!protocol_name) ctx.refuse_at(protocol_node, kSecondArgumentRefusal);
    nb::object protocol = try_resolve_name_to_object(*protocol_name, ctx);
    if (protocol.is_none()) {
        ctx.refuse_at(protocol_node,
                      std::format("implements(): cannot resolve '{}' in the module of '{}'",
                                  *protocol_name, ctx.func_name));
    }

    // Looked up at every test: the package is needed only when a test is made.
    nb::object conforms = nb::module_::import_("tarnivex.modelling.conformance").attr("conforms");
    bool decision = false;
    std::optional<bool> decision_for_none;
    try {
        decision = truth_of(conforms(cls, protocol));
        // Plain Python asks about the class of the value it holds: for None,
        // `type(None)`, where None can reach the test.
        const bool none_reaches = subject_type.temp
                                      ? ctx.may_hold_none(*subject_type.temp)
                                      : optional_bool(type_info, keys::eo_can_be_none, false);
        if (none_reaches) {
            nb::handle none_type = reinterpret_cast<PyObject*>(Py_TYPE(Py_None));
            decision_for_none = truth_of(conforms(none_type, protocol));
        }
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
        raise_value_error_from(format_error_with_context(ctx.source_context(), call_node,
                                                         "implements(): " + text_of(error.value())),
                               error.value());
    }
    if (decision_for_none && *decision_for_none != decision) {
        auto does = [](bool conforming) { return conforming ? "does" : "does not"; };
        // A variable is followed along the paths; a field may change between
        // a guard and the test, so it is read into a variable first.
        const std::string guard =
            subject_type.temp
                ? std::format(
                      "Test it where it cannot be None: inside 'if {0} is not None:', "
                      "after 'if {0} is None:' whose body returns, or after 'assert {0} is "
                      "not None'.",
                      subject_text)
                : std::format(
                      "Read it into a variable and test that where it cannot be None: "
                      "'{1} = {0}', then 'if {1} is not None:' around the test.",
                      subject_text,
                      FreshNames(ctx.function_tree, call_node).take({"value", "held"}));
        ctx.refuse_at(
            subject,
            std::format("implements(): '{0}' may be None (declared {1}), and for None the test "
                        "decides otherwise: plain Python asks about type(None), which {2} conform "
                        "to '{3}', while '{4}' {5}. {6}",
                        subject_text, format_type_info(type_info), does(*decision_for_none),
                        *protocol_name, class_name, does(decision), guard));
    }
    return decision;
}

// The call that an operand tests: the operand, or the operand of its `not`.
nb::object tested_call(nb::handle value) {
    if (is_ast(value, AstKind::UnaryOp) && is_ast(value.attr(ast_fields::op), AstKind::Not)) {
        return value.attr(ast_fields::operand);
    }
    return nb::borrow(value);
}

// The condition of one `if` of the nesting: the operands joined with `and`,
// written as the host writes them (in parentheses where they need them).
std::string joined_condition(const std::vector<nb::object>& operands) {
    if (operands.size() == 1) return source_text(operands.front());
    static nb::handle bool_op = process_lifetime_attr("ast", "BoolOp");
    static nb::handle and_op = process_lifetime_attr("ast", "And");
    nb::list values;
    for (const nb::object& operand : operands) values.append(operand);
    return source_text(bool_op(nb::arg("op") = and_op(), nb::arg("values") = values));
}

// What to write for a test composed with others: for `a and implements(...)
// and b` (with any number of operands on either side) one if statement per
// stretch of the operands, each in the body of the one before, in the
// operands' order: `and` evaluates an operand only where those before it
// held, and so does the nesting, so its body runs on the same paths.
// Otherwise the same idea in words.
std::string composed_test_note(nb::handle test, nb::handle implements_call,
                               const ControlFlowContext& ctx) {
    if (is_ast(test, AstKind::BoolOp) && is_ast(test.attr(ast_fields::op), AstKind::And)) {
        std::vector<std::string> conditions;
        std::vector<nb::object> stretch;
        bool found = false;
        for (nb::handle value : test.attr(ast_fields::values)) {
            nb::object call = tested_call(value);
            if (!resolves_to_implements(call, ctx)) {
                stretch.push_back(nb::borrow(value));
                continue;
            }
            found = found || call.is(implements_call);
            if (!stretch.empty()) conditions.push_back(joined_condition(stretch));
            stretch.clear();
            conditions.push_back(source_text(value));
        }
        if (!stretch.empty()) conditions.push_back(joined_condition(stretch));
        if (found) {
            std::string nesting;
            for (const std::string& condition : conditions) {
                if (!nesting.empty()) nesting += " and, in its body, ";
                nesting += std::format("'if {}:'", condition);
            }
            return std::format(
                "Write an if statement for each part of the condition, each in the body of the "
                "one before, in the order of the operands: like 'and', the nesting runs a part "
                "only where the parts before it held. {} (an else branch goes with each of "
                "them).",
                nesting);
        }
    }
    return "Decide implements() in an if statement of its own, and the rest of the condition in "
           "an if statement around it or in its branches.";
}

// True when the statement's condition is the test, alone or under one `not`,
// and the branch it selects has been compiled in place of the statement.
bool try_compile_constexpr_if(nb::handle if_node, ControlFlowContext& ctx) {
    nb::object test = if_node.attr(ast_fields::test);
    bool negate = false;
    nb::object node = test;
    if (is_ast(test, AstKind::UnaryOp) && is_ast(test.attr(ast_fields::op), AstKind::Not)) {
        negate = true;
        node = test.attr(ast_fields::operand);
    }
    if (!resolves_to_implements(node, ctx)) {
        for (const nb::object& inner : walk_nodes(test)) {
            if (!inner.is(node) && resolves_to_implements(inner, ctx)) {
                ctx.refuse_at(inner, kComposedRefusal, composed_test_note(test, inner, ctx));
            }
        }
        return false;
    }

    bool value = evaluate_constexpr_implements(node, ctx);
    nb::object chosen =
        value != negate ? if_node.attr(ast_fields::body) : if_node.attr(ast_fields::orelse);
    if (nb::len(chosen) == 0) return true;
    compile_statements_in_new_scope(chosen, ctx);
    // Statements after a branch that returned or jumped still need a block.
    if (!ctx.has_open_block()) ctx.start_block(ctx.labels().next_basic_block_label());
    return true;
}

}  // namespace

void compile_if_statement(nb::handle if_node, ControlFlowContext& ctx) {
    if (try_compile_constexpr_if(if_node, ctx)) return;

    // All labels first: nested statements, conditional expressions in the
    // condition and range loops in the branches number theirs after these, and
    // the after label pairs with this statement's if label.
    LabelGenerator& labels = ctx.labels();
    std::string if_label = labels.next_if_label();
    nb::object orelse = if_node.attr(ast_fields::orelse);
    const bool has_else = nb::len(orelse) > 0;
    std::string else_label = has_else ? labels.next_else_label() : std::string();
    std::string after_if_label = labels.next_after_if_label();

    if (ctx.current() == nullptr) {
        raise_internal_error("if statement compiled without a current block");
    }
    nb::object test = if_node.attr(ast_fields::test);
    std::int64_t condition = compile_expression(test, ctx, 1).front();
    condition = ensure_condition_is_bool(condition, ctx, test);
    ctx.add_conditional_jump(Op::JUMP_IF_FALSE, condition, has_else ? else_label : after_if_label);
    ConditionExits exits = condition_exits(test, ctx);
    PathJoin after_if;

    // Created right after the jumping block: its fall-through successor.
    ctx.start_block(if_label);
    ctx.path_facts = std::move(exits.when_true);
    compile_statements_in_new_scope(if_node.attr(ast_fields::body), ctx);
    add_current_path(after_if, ctx);
    ctx.path_facts = std::move(exits.when_false);
    if (has_else) {
        // A body that returned, broke or continued has no open block to leave.
        if (ctx.has_open_block()) ctx.add_jump(after_if_label);
        ctx.start_block(else_label);
        compile_statements_in_new_scope(orelse, ctx);
        add_current_path(after_if, ctx);
    } else {
        after_if.add(ctx.path_facts);
    }
    ctx.path_facts = std::move(after_if).result(ctx.path_facts);
    ctx.start_block(after_if_label);
}

std::optional<std::string> negated_implements_note(nb::handle call_node,
                                                   std::string_view class_name,
                                                   const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    nb::object callee = call_node.attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Attribute)) return std::nullopt;
    const std::string receiver = source_text(callee.attr(ast_fields::value));
    // The statements before each statement that holds the call, innermost
    // first.
    nb::object inner = nb::borrow(call_node);
    while (std::optional<nb::object> outer = parent_node(ctx.function_tree, inner)) {
        for (const AttributeName* field : {&ast_fields::body, &ast_fields::orelse}) {
            std::optional<nb::object> statements = optional_attr(*outer, *field);
            if (!statements || !PyList_Check(statements->ptr())) continue;
            for (nb::handle before : *statements) {
                if (before.is(inner)) break;
                if (!is_ast(before, AstKind::If) ||
                    nb::len(nb::object(before.attr(ast_fields::orelse))) != 0) {
                    continue;
                }
                nb::object test = before.attr(ast_fields::test);
                nb::list branch(before.attr(ast_fields::body));
                if (!is_ast(test, AstKind::UnaryOp) ||
                    !is_ast(test.attr(ast_fields::op), AstKind::Not) ||
                    !resolves_to_implements(test.attr(ast_fields::operand), ctx) ||
                    !is_ast(branch[nb::len(branch) - 1], AstKind::Return)) {
                    continue;
                }
                nb::list arguments(test.attr(ast_fields::operand).attr(ast_fields::args));
                if (nb::len(arguments) != 2 || source_text(arguments[0]) != receiver) continue;
                return std::format(
                    "Only the branches of an implements() test are chosen while compiling: the "
                    "code after 'if {}:' is compiled for '{}' too, though the branch returns. Put "
                    "that code under an 'else:' of the test, which is compiled only where the "
                    "class conforms to '{}'.",
                    source_text(test), class_name, source_text(arguments[1]));
            }
        }
        inner = std::move(*outer);
    }
    return std::nullopt;
}

}  // namespace tarnivex::interpreter

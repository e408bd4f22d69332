// The delivery of world call results by a call of a user function: a
// function that runs `sync_worlds()` on every path by which it returns
// (itself, or through the functions it calls) delivers every result, as
// `sync_worlds()` written at the call would.
//
// It is read from the syntax of the callee and of the functions it calls,
// with the names of each resolved in its own module, never from compiled
// code: the caller is compiled before its callees. Where the syntax alone
// cannot tell (a method called on a value, a branch decided at compile
// time), the path counts as one without a flush, so a result read after such
// a call is refused as before.
#include "interpreter/expressions/world_boundary.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/symbol_resolver.hpp"

namespace tarnivex::interpreter {

namespace {

// Whether a function syncs the worlds on every path by which it returns: the
// state of a path is whether it has passed a flush since the function began.
class FlushAnalysis {
public:
    // `func_obj`'s body is `func_ast`'s; the functions it calls are read from
    // their own definitions.
    bool always_flushes(nb::handle func_obj, nb::handle func_ast) {
        auto known = verdicts_.find(func_obj.ptr());
        if (known != verdicts_.end()) return known->second;
        // A call that reaches a function being read again is taken to flush:
        // a run that returns from it has gone down to a path of its body
        // that returns without recurring, and every such path is checked
        // here. Verdicts reached under that assumption are withdrawn when it
        // fails.
        verdicts_[func_obj.ptr()] = true;
        keep_.push_back(nb::borrow(func_obj));
        const std::size_t reached_before = reached_.size();

        Function function{func_obj, local_names(func_obj)};
        Function* outer = current_;
        std::vector<std::optional<bool>> outer_breaks = std::move(breaks_);
        bool outer_returns = returns_flushed_;
        current_ = &function;
        breaks_.clear();
        returns_flushed_ = true;
        std::optional<bool> falls_off = statements(func_ast.attr(ast_fields::body), false);
        const bool verdict = returns_flushed_ && falls_off.value_or(true);
        current_ = outer;
        breaks_ = std::move(outer_breaks);
        returns_flushed_ = outer_returns;

        if (!verdict) {
            for (std::size_t i = reached_before; i < reached_.size(); ++i) {
                verdicts_.erase(reached_[i]);
            }
            reached_.resize(reached_before);
        }
        verdicts_[func_obj.ptr()] = verdict;
        reached_.push_back(func_obj.ptr());
        return verdict;
    }

private:
    struct Function {
        nb::handle object;
        std::set<std::string> locals;  // parameters and names the body binds
    };

    // Joins the states of two paths that meet: flushed only when both are; an
    // absent state is a path that does not reach the meeting point.
    static std::optional<bool> joined(std::optional<bool> first, std::optional<bool> second) {
        if (!first) return second;
        if (!second) return first;
        return *first && *second;
    }

    // The parameters and the names the body binds: its code's local names.
    static std::set<std::string> local_names(nb::handle func_obj) {
        std::set<std::string> names;
        for (nb::handle name : func_obj.attr("__code__").attr("co_varnames")) {
            names.insert(text_of(name));
        }
        return names;
    }

    // The state after the statements, entered with `flushed`; none when no
    // path falls off their end.
    std::optional<bool> statements(nb::handle body, bool flushed) {
        std::optional<bool> state = flushed;
        for (nb::handle statement : body) {
            if (!state) break;  // after a return, `break` or `continue`
            state = this->statement(statement, *state);
        }
        return state;
    }

    std::optional<bool> statement(nb::handle node, bool flushed) {
        if (is_ast(node, AstKind::Return)) {
            nb::object value = node.attr(ast_fields::value);
            returns_flushed_ = returns_flushed_ && (flushed || expression_flushes(value));
            return std::nullopt;
        }
        if (is_ast(node, AstKind::Break)) {
            if (!breaks_.empty()) breaks_.back() = joined(breaks_.back(), flushed);
            return std::nullopt;
        }
        if (is_ast(node, AstKind::Continue)) return std::nullopt;
        if (is_ast(node, AstKind::If)) {
            const bool tested = flushed || expression_flushes(node.attr(ast_fields::test));
            return joined(statements(node.attr(ast_fields::body), tested),
                          statements(node.attr(ast_fields::orelse), tested));
        }
        if (is_ast(node, AstKind::While) || is_ast(node, AstKind::For)) return loop(node, flushed);
        if (is_ast(node, AstKind::Assert)) {
            // The message is evaluated only when the run stops there.
            return flushed || expression_flushes(node.attr(ast_fields::test));
        }
        // The statements that evaluate expressions and nothing else; any
        // other statement is one the compiler refuses, and flushes nothing.
        if (!is_ast(node, AstKind::Expr) && !is_ast(node, AstKind::Assign) &&
            !is_ast(node, AstKind::AnnAssign) && !is_ast(node, AstKind::AugAssign)) {
            return flushed;
        }
        bool flushes = false;
        for_each_child_node(
            node, [&](nb::handle child) { flushes = flushes || expression_flushes(child); });
        return flushed || flushes;
    }

    // A loop's body starts from what its entry knew (the back edges bring at
    // least as much), runs zero or more times, and the loop is left by
    // running out (through its else body) or by a `break`.
    std::optional<bool> loop(nb::handle node, bool flushed) {
        const bool is_while = is_ast(node, AstKind::While);
        nb::object head_expression = node.attr(is_while ? ast_fields::test : ast_fields::iter);
        const bool head = flushed || expression_flushes(head_expression);
        breaks_.emplace_back();
        statements(node.attr(ast_fields::body), head);
        std::optional<bool> broken = breaks_.back();
        breaks_.pop_back();
        const bool runs_out = !is_while || !is_ast(head_expression, AstKind::Constant) ||
                              PyObject_IsTrue(head_expression.attr(ast_fields::value).ptr()) != 1;
        std::optional<bool> after_running_out;
        if (runs_out) after_running_out = statements(node.attr(ast_fields::orelse), head);
        return joined(after_running_out, broken);
    }

    // Whether evaluating the expression flushes on every path through it: a
    // call of `sync_worlds()` or of a function that always flushes, outside
    // the operands that `and`, `or` and a conditional expression may skip.
    bool expression_flushes(nb::handle node) {
        if (node.is_none()) return false;
        if (is_ast(node, AstKind::BoolOp)) {
            nb::list values(node.attr(ast_fields::values));
            return nb::len(values) > 0 && expression_flushes(values[0]);
        }
        if (is_ast(node, AstKind::IfExp)) return expression_flushes(node.attr(ast_fields::test));
        if (is_ast(node, AstKind::Call) && call_flushes(node)) return true;
        bool flushes = false;
        for_each_child_node(
            node, [&](nb::handle child) { flushes = flushes || expression_flushes(child); });
        return flushes;
    }

    bool call_flushes(nb::handle call) {
        std::optional<QualifiedName> callee = extract_qualified_name(call.attr(ast_fields::func));
        if (!callee || current_->locals.contains(callee->base_name)) return false;
        nb::object target = try_resolve_name_in_module_of(callee->qualified_name, current_->object);
        if (target.is_none()) return false;
        if (std::optional<RecognisedBuiltin> builtin = detect_builtin(target)) {
            return builtin->category == BuiltinType::SYNC_WORLDS;
        }
        if (!is_function(target)) return false;
        std::optional<nb::object> definition = own_definition(target);
        return definition && always_flushes(target, *definition);
    }

    // The tree of a function's own definition; none where it has no text.
    static std::optional<nb::object> own_definition(nb::handle func_obj) {
        try {
            return extract_own_definition(func_obj).func_ast;
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_OSError) &&
                !error.matches(PyExc_TypeError)) {
                throw;
            }
            return std::nullopt;
        }
    }

    // Verdicts by function object (held in `keep_` while the analysis runs),
    // and the functions whose verdicts are reached, in that order.
    std::map<PyObject*, bool> verdicts_;
    std::vector<PyObject*> reached_;
    std::vector<nb::object> keep_;
    Function* current_ = nullptr;
    // Per enclosing loop of the function being read: the state joined over
    // its `break` statements.
    std::vector<std::optional<bool>> breaks_;
    bool returns_flushed_ = true;
};

}  // namespace

void deliver_world_results_after_call(std::string_view function_name, ControlFlowContext& ctx) {
    if (!ctx.path_facts.has_undelivered_results()) return;
    const FunctionRegistry& registry = ctx.functions();
    std::optional<std::int64_t> index = registry.get_function_index(function_name);
    if (!index) return;
    nb::object func_ast = registry.at(FunctionRegistry::Column::ast, *index);
    nb::object func_obj = registry.at(FunctionRegistry::Column::function_object, *index);
    if (func_ast.is_none() || func_obj.is_none()) return;
    if (FlushAnalysis().always_flushes(func_obj, func_ast)) {
        ctx.path_facts.flush_worlds();
    }
}

}  // namespace tarnivex::interpreter

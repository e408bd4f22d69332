// The words of a refused change of what a const list holds
// (const_write_wording.hpp).
#include "interpreter/world_effects/const_write_wording.hpp"

#include <format>
#include <string>
#include <string_view>

#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

namespace {

// Builds the two-part text of a refusal: a sentence naming the change and the const list, then the
// fixed reason in kWhy. A direct change and a change made by a callee have separate entry points,
// and both describe the list through changed_const, which turns the recorded origin into a
// parameter name, or into a variable name or source code with a line. Nothing here decides whether
// a change is refused; the caller passes an origin it has already found.
constexpr std::string_view kWhy =
    "A new list made of a const list's elements (a slice, sorted(), .copy(), + or *) holds the "
    "very lists that the const list holds, and a world boundary copies a const list with every "
    "list it holds as it crosses, so that a change of one of them would tell the copy apart "
    "from the list it was made from. To change a list of your own, copy it first with [:], "
    "which leaves the const list as it is; or declare as a list that code may change the list "
    "that is declared const.";

}  // namespace

ConstWriteWording::ConstWriteWording(const RecordedFunction& function, const EffectWording& wording)
    : function_(function), prepared_(*function.prepared), wording_(wording) {}

Words ConstWriteWording::change(std::int32_t instruction, const MadeConst& made) const {
    return {std::format("'{}' changes {}, and no code may change a const list or what it holds.",
                        code_at(instruction), changed_const(made)),
            std::string(kWhy)};
}

// The instruction is the call in this function, while `touched` is the site in the callee's
// summary. That site can lie deeper than the callee itself, so its own function name is printed
// beside its line.
Words ConstWriteWording::call_change(std::int32_t instruction, std::int64_t callee,
                                     const MadeConst& made, const TouchSite& touched) const {
    return {
        std::format("'{}' passes '{}' {}, and '{}' changes it ('{}', line {} of "
                    "'{}'): no code may change a const list or what it holds.",
                    code_at(instruction), wording_.callee_name(callee), changed_const(made),
                    wording_.callee_name(callee), touched.subject, touched.line, touched.function),
        std::string(kWhy)};
}

// A place frozen only because a const list holds it gets the "may hold" wording, since the user
// never declared that inner list const.
std::string ConstWriteWording::changed_const(const MadeConst& made) const {
    return made.itself ? made_const_by(made.by)
                       : std::format("a list that {} may hold", made_const_by(made.by));
}

std::string ConstWriteWording::made_const_by(std::int32_t by) const {
    // Origins at or below kByParameter encode parameters: -2 gives parameter 0 and -4 gives
    // parameter 2. Larger values are used as instruction indexes, so the default -1 must not
    // arrive here.
    if (by <= kByParameter) {
        const auto parameter = static_cast<std::size_t>(kByParameter - by);
        nb::object names = function_.definition.attr(ast_fields::args).attr(ast_fields::args);
        if (parameter < nb::len(names)) {
            return std::format("the const list '{}'",
                               text_of(names[parameter].attr(ast_fields::arg)));
        }
        return "a const list that the function is given";
    }
    return std::format("the const list '{}' (line {})", const_list_at(by), line_at(prepared_, by));
}

std::string ConstWriteWording::code_at(std::int32_t instruction) const {
    const nb::handle node = prepared_.own_nodes[static_cast<std::size_t>(instruction)];
    if (!node.is_valid() || node.is_none()) return "?";
    return code_of(node);
}

std::string ConstWriteWording::const_list_at(std::int32_t instruction) const {
    // A const list made by the value of an assignment to a variable is
    // named as the user names it: the variable.
    const nb::handle node = prepared_.own_nodes[static_cast<std::size_t>(instruction)];
    if (!node.is_valid() || node.is_none()) return "?";
    static const nb::handle walk = process_lifetime_attr("ast", "walk");
    // The search compares nodes by identity, so an equal expression elsewhere in the function
    // cannot lend its variable's name.
    for (nb::handle statement : walk(function_.definition)) {
        const bool annotated = is_ast(statement, AstKind::AnnAssign);
        if (!annotated && !is_ast(statement, AstKind::Assign)) continue;
        if (!statement.attr(ast_fields::value).is(node)) continue;
        nb::object target;
        if (annotated) {
            target = statement.attr(ast_fields::target);
        } else if (nb::object targets = statement.attr(ast_fields::targets);
                   nb::len(targets) == 1) {
            // A chained assignment such as `a = b = xs[:]` has two targets, so no single name is
            // chosen and the value's code is shown instead.
            target = targets[0];
        }
        if (target.is_valid() && is_ast(target, AstKind::Name)) {
            return text_of(target.attr(ast_fields::id));
        }
        // The statement holding this value is found, but its target is a field, a subscript or
        // several targets; searching on would find nothing better.
        break;
    }
    return code_of(node);
}

}  // namespace tarnivex::interpreter

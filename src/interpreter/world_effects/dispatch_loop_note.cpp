// The note on a read refused in a loop that calls a world class's method on
// each element of a list (dispatch_loop_note.hpp).
#include "interpreter/world_effects/dispatch_loop_note.hpp"

#include <algorithm>
#include <format>
#include <set>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/world_effects/dispatch_loop_wording.hpp"

namespace tarnivex::interpreter {

namespace {

using Names = std::set<std::string, std::less<>>;

// A loop whose body ends in a world call on its element: `for p in ps:` and
// `p.m(...)`, or `for i in range(len(ps)):` (or `range(n)`) and
// `ps[i].m(...)`.
struct DispatchLoop {
    nb::object loop;
    nb::object list;  // the list whose elements the calls are made on
    bool over_elements = true;
    std::string target;
    std::vector<nb::object> before;  // the statements before the call
    nb::object call_statement;
    nb::object call;
    Names written;  // the names that the body binds
};

// Whether the name `written` denotes, in the function's module, the host's
// built-in `builtin`.
bool denotes_builtin(std::string_view written, const char* builtin, const ControlFlowContext& ctx) {
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    return try_resolve_name_to_object(written, ctx).is(builtins[builtin]);
}

bool is_builtin(nb::handle node, const char* builtin, const ControlFlowContext& ctx) {
    return is_ast(node, AstKind::Name) &&
           denotes_builtin(text_of(node.attr(ast_fields::id)), builtin, ctx);
}

bool holds(nb::handle root, nb::handle node) {
    bool found = false;
    for_each_node(root, [&](nb::handle each) { found = found || each.is(node); });
    return found;
}

bool reads_name(nb::handle root, std::string_view name) {
    bool found = false;
    for_each_node(root, [&](nb::handle each) {
        found = found ||
                (is_ast(each, AstKind::Name) && is_ast(each.attr(ast_fields::ctx), AstKind::Load) &&
                 text_of(each.attr(ast_fields::id)) == name);
    });
    return found;
}

// Whether evaluating `node` again after the body gives the same value: a
// read without effects of names that the body does not bind.
bool stays(nb::handle node, const Names& written) {
    if (!reads_without_effects(node)) return false;
    bool kept = true;
    for_each_node(node, [&](nb::handle each) {
        kept = kept && !(is_ast(each, AstKind::Name) &&
                         written.contains(text_of(each.attr(ast_fields::id))));
    });
    return kept;
}

// Whether `code` is `prefix` or reaches further from it: `h.sites` and
// `h.sites[0]` from `h`, not `hs` from `h`.
bool extends(std::string_view code, std::string_view prefix) {
    return code.starts_with(prefix) && (code.size() == prefix.size() ||
                                        code[prefix.size()] == '.' || code[prefix.size()] == '[');
}

// Whether the function names a built-in of the host with `node`, which
// changes none of its arguments.
bool is_any_builtin(nb::handle node, const ControlFlowContext& ctx) {
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    if (!is_ast(node, AstKind::Name)) return false;
    const std::string name = text_of(node.attr(ast_fields::id));
    return nb::cast<nb::dict>(builtins).contains(name.c_str()) &&
           denotes_builtin(name, name.c_str(), ctx);
}

// Whether `body` may change the list written `list_code` (a name or a chain
// of fields and subscripts from one) or what its chain reads: an assignment
// of it, of a part of its chain or of an element of it, a method called on
// it or on a part of its chain, or it or a part of its chain passed to a
// function that is not the host's built-in. The second loop reads the list
// again, where plain Python's loop goes on over the one it started with.
// Its elements the calls change are another matter.
bool changes_list(const nb::list& body, const std::string& list_code,
                  const ControlFlowContext& ctx) {
    bool changes = false;
    for (nb::handle statement : body) {
        for_each_node(statement, [&](nb::handle each) {
            if (changes) return;
            if (is_ast(each, AstKind::Call)) {
                nb::object callee = each.attr(ast_fields::func);
                changes = is_ast(callee, AstKind::Attribute) &&
                          extends(list_code, code_of(callee.attr(ast_fields::value)));
                if (changes || is_any_builtin(callee, ctx)) return;
                for (nb::handle argument : each.attr(ast_fields::args)) {
                    changes = changes || extends(list_code, code_of(argument));
                }
                for (nb::handle keyword : each.attr(ast_fields::keywords)) {
                    changes =
                        changes || extends(list_code, code_of(keyword.attr(ast_fields::value)));
                }
            } else if ((is_ast(each, AstKind::Subscript) || is_ast(each, AstKind::Attribute)) &&
                       !is_ast(each.attr(ast_fields::ctx), AstKind::Load)) {
                changes = extends(list_code, code_of(each)) ||
                          code_of(each.attr(ast_fields::value)) == list_code;
            }
        });
    }
    return changes;
}

// `loop` as a loop that dispatches to its elements, its body ending in the
// call on line `call_line`; nothing for any other loop.
std::optional<DispatchLoop> dispatch_loop(nb::handle loop, std::int64_t call_line,
                                          const ControlFlowContext& ctx) {
    DispatchLoop found;
    found.loop = nb::borrow(loop);
    nb::object target = loop.attr(ast_fields::target);
    nb::list body(loop.attr(ast_fields::body));
    const std::size_t count = nb::len(body);
    if (!is_ast(target, AstKind::Name) || nb::len(nb::object(loop.attr(ast_fields::orelse))) != 0 ||
        count == 0) {
        return std::nullopt;
    }
    found.target = text_of(target.attr(ast_fields::id));
    bool leaves = false;
    for (nb::handle statement : body) {
        for_each_node(statement, [&](nb::handle each) {
            leaves = leaves || is_ast(each, AstKind::Break) || is_ast(each, AstKind::Continue) ||
                     is_ast(each, AstKind::Return) || is_ast(each, AstKind::FunctionDef) ||
                     is_ast(each, AstKind::Lambda);
            if (is_ast(each, AstKind::Name) && !is_ast(each.attr(ast_fields::ctx), AstKind::Load)) {
                found.written.insert(text_of(each.attr(ast_fields::id)));
            }
        });
    }
    if (leaves || found.written.contains(found.target)) return std::nullopt;

    nb::object last = body[count - 1];
    if (!is_ast(last, AstKind::Expr)) return std::nullopt;
    found.call_statement = last;
    found.call = last.attr(ast_fields::value);
    if (!is_ast(found.call, AstKind::Call) ||
        integer_of(found.call.attr(ast_fields::lineno)) != call_line) {
        return std::nullopt;
    }
    nb::object callee = found.call.attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Attribute)) return std::nullopt;
    nb::object receiver = callee.attr(ast_fields::value);
    nb::object iterable = loop.attr(ast_fields::iter);
    if (is_ast(receiver, AstKind::Name)) {
        // `for p in ps:` and `p.m(...)`.
        if (text_of(receiver.attr(ast_fields::id)) != found.target ||
            is_ast(iterable, AstKind::Constant)) {
            return std::nullopt;
        }
        found.list = iterable;
    } else if (is_ast(receiver, AstKind::Subscript)) {
        // `for i in range(len(ps)):` or `range(n)`, and `ps[i].m(...)`.
        nb::object index = receiver.attr(ast_fields::slice);
        found.list = receiver.attr(ast_fields::value);
        found.over_elements = false;
        if (!is_ast(index, AstKind::Name) || text_of(index.attr(ast_fields::id)) != found.target ||
            !is_ast(iterable, AstKind::Call) ||
            !is_builtin(iterable.attr(ast_fields::func), "range", ctx) ||
            nb::len(nb::object(iterable.attr(ast_fields::args))) != 1 ||
            nb::len(nb::object(iterable.attr(ast_fields::keywords))) != 0) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) found.before.push_back(body[i]);
    return found;
}

// Whether the loop `dispatch`, split into a loop of its reads and a loop of
// its calls, goes over the same elements and passes each call what it
// passed: the calls unpack nothing (`*xs`, `**kw`), the list and the bound
// of the range stay what they were, and the body changes neither.
bool splits_into_two_loops(const DispatchLoop& dispatch, const ControlFlowContext& ctx) {
    for (nb::handle argument : dispatch.call.attr(ast_fields::args)) {
        if (is_ast(argument, AstKind::Starred)) return false;
    }
    for (nb::handle keyword : dispatch.call.attr(ast_fields::keywords)) {
        if (keyword.attr(ast_fields::arg).is_none()) return false;
    }
    nb::list body(dispatch.loop.attr(ast_fields::body));
    if (!stays(dispatch.list, dispatch.written) ||
        changes_list(body, code_of(dispatch.list), ctx)) {
        return false;
    }
    if (dispatch.over_elements) return true;
    nb::object bound = dispatch.loop.attr(ast_fields::iter).attr(ast_fields::args)[0];
    if (is_ast(bound, AstKind::Call) && is_builtin(bound.attr(ast_fields::func), "len", ctx) &&
        nb::len(nb::object(bound.attr(ast_fields::args))) == 1 &&
        nb::len(nb::object(bound.attr(ast_fields::keywords))) == 0) {
        bound = bound.attr(ast_fields::args)[0];
    }
    return stays(bound, dispatch.written) && !changes_list(body, code_of(bound), ctx);
}

// The innermost loop around `node` that dispatches to its elements with the
// call on line `call_line`.
std::optional<DispatchLoop> enclosing_dispatch_loop(nb::handle node, std::int64_t call_line,
                                                    const ControlFlowContext& ctx) {
    nb::object child = nb::borrow(node);
    for (std::optional<nb::object> parent = parent_node(ctx.function_tree, child); parent;
         parent = parent_node(ctx.function_tree, child)) {
        if (is_ast(*parent, AstKind::For)) {
            for (nb::handle statement : parent->attr(ast_fields::body)) {
                if (!statement.is(child)) continue;
                if (std::optional<DispatchLoop> found = dispatch_loop(*parent, call_line, ctx)) {
                    return found;
                }
            }
        }
        child = *parent;
    }
    return std::nullopt;
}

// An argument of the call: its node, and the type that the method's
// parameter for it declares (not valid where none is known).
struct Passed {
    nb::object argument;
    nb::object type;
};

// Whether `statements` read the value written `code`.
bool reads_code(const std::vector<nb::object>& statements, const std::string& code) {
    bool found = false;
    for (const nb::object& statement : statements) {
        for_each_node(statement, [&](nb::handle each) {
            found = found ||
                    ((is_ast(each, AstKind::Name) || is_ast(each, AstKind::Attribute) ||
                      is_ast(each, AstKind::Subscript)) &&
                     is_ast(each.attr(ast_fields::ctx), AstKind::Load) && code_of(each) == code);
        });
    }
    return found;
}

// The two loops that let the calls run together at one sync_worlds(), in
// words (`two_loops_words`): a loop of the reads, which keeps in lists what
// the calls need, and a loop of the calls; "" where the split would not do what the
// loop does even for a list that holds each object once (it changes the
// list or what the calls are passed, or a line before the call reads what
// the call is passed that is more than a number or an enum member, which
// the second loop would pass as the last round left it).
std::string two_loops_alternative(const DispatchLoop& dispatch, std::string_view class_name,
                                  NoteRewrite& rewrite, const ControlFlowContext& ctx) {
    if (!splits_into_two_loops(dispatch, ctx)) return "";
    // The arguments, each with the type of its parameter, the receiver the
    // method's first.
    const FunctionRegistry& registry = ctx.functions();
    std::optional<std::int64_t> method = registry.get_function_index(std::format(
        "{}.{}", class_name, text_of(dispatch.call.attr(ast_fields::func).attr(ast_fields::attr))));
    nb::object inputs;
    nb::object parameters;
    if (method) {
        inputs = required(registry.at(FunctionRegistry::Column::signature, *method), keys::inputs);
        parameters = registry.at(FunctionRegistry::Column::param_names, *method);
    }
    std::vector<Passed> passed;
    auto pass = [&](nb::handle argument, std::optional<std::string> keyword) {
        Passed each{nb::borrow(argument), {}};
        const std::size_t count = method ? std::min(nb::len(parameters), nb::len(inputs)) : 0;
        for (std::size_t p = 0; p < count; ++p) {
            if (keyword ? *keyword == text_of(parameters[p]) : passed.size() + 1 == p) {
                each.type = inputs[p];
            }
        }
        passed.push_back(std::move(each));
    };
    for (nb::handle argument : dispatch.call.attr(ast_fields::args)) pass(argument, std::nullopt);
    for (nb::handle keyword : dispatch.call.attr(ast_fields::keywords)) {
        pass(keyword.attr(ast_fields::value), text_of(keyword.attr(ast_fields::arg)));
    }
    for (const Passed& each : passed) {
        if (each.type.is_valid() && (is_scalar_numeric(each.type) || is_scalar_enum(each.type))) {
            continue;
        }
        if (reads_code(dispatch.before, code_of(each.argument))) return "";
    }
    // What the call passes: kept in lists where the body computes it, read
    // again in the second loop where it stays (a constant, a name that the
    // body does not bind).
    std::erase_if(passed, [&](const Passed& each) {
        return is_ast(each.argument, AstKind::Constant) ||
               (is_ast(each.argument, AstKind::Name) &&
                !dispatch.written.contains(text_of(each.argument.attr(ast_fields::id))));
    });
    const bool enumerated = dispatch.over_elements && !passed.empty();
    if (enumerated && !denotes_builtin("enumerate", "enumerate", ctx)) return "";

    const std::string index_name =
        dispatch.over_elements ? rewrite.names().take({"i", "k", "index"}) : dispatch.target;
    const std::string list_code = rewrite.written(dispatch.list);
    const std::string call_code = rewrite.written(dispatch.call);
    const std::string iterable = rewrite.written(dispatch.loop.attr(ast_fields::iter));
    const std::string first_header = std::format("for {} in {}:", dispatch.target, iterable);
    const std::string second_header =
        enumerated
            ? std::format("for {}, {} in enumerate({}):", index_name, dispatch.target, iterable)
            : first_header;
    std::vector<std::string> moved;
    for (const Passed& each : passed) moved.push_back(rewrite.written(each.argument));
    return two_loops_words(list_code, call_code, first_header, second_header, moved, index_name);
}

}  // namespace

std::optional<std::string> dispatch_loop_note(const ControlFlowContext& ctx, nb::handle refused,
                                              std::int64_t call_line, std::string_view class_name) {
    if (ctx.function_tree.is_none() || !refused.is_valid() || refused.is_none()) {
        return std::nullopt;
    }
    std::optional<DispatchLoop> dispatch = enclosing_dispatch_loop(refused, call_line, ctx);
    if (!dispatch) return std::nullopt;
    nb::list arguments(dispatch->call.attr(ast_fields::args));
    nb::list keywords(dispatch->call.attr(ast_fields::keywords));
    std::vector<nb::object> values;
    for (nb::handle argument : arguments) values.push_back(nb::borrow(argument));
    for (nb::handle keyword : keywords) values.push_back(keyword.attr(ast_fields::value));
    // The read is of the element, by a statement of the loop before the
    // call or by the call's arguments (located at the call where the
    // arguments' compile emitted it, then one of them reads the element).
    bool of_the_element = false;
    if (refused.is(dispatch->call)) {
        for (const nb::object& value : values) {
            of_the_element = of_the_element || reads_name(value, dispatch->target);
        }
    } else if (reads_name(refused, dispatch->target)) {
        for (const nb::object& statement : dispatch->before) {
            of_the_element = of_the_element || holds(statement, refused);
        }
        for (const nb::object& value : values) {
            of_the_element = of_the_element || holds(value, refused);
        }
    }
    if (!of_the_element) return std::nullopt;

    NoteRewrite rewrite(ctx, dispatch->call);
    const std::string list_code = rewrite.written(dispatch->list);
    const std::string call_code = rewrite.written(dispatch->call);
    static const nb::handle sync_worlds =
        process_lifetime_attr("tarnivex.modelling", "sync_worlds");
    const bool synced = try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds);
    const std::string reason = dispatch_loop_reason(list_code, call_code, synced);
    const std::string alternative = two_loops_alternative(*dispatch, class_name, rewrite, ctx);
    if (!synced || !rewrite.possible())
        return dispatch_loop_words(reason, std::nullopt, alternative);
    // Where the function with the round's flush is refused still, the
    // flush is not what to write: the refusal's own note stands.
    std::optional<PlacedCode> placed = rewrite.replace_statement(
        NoteRewrite::statements("CALL\nsync_worlds()", {{"CALL", dispatch->call}}));
    if (!placed) return std::nullopt;
    return dispatch_loop_words(reason, placed->text(), alternative);
}

}  // namespace tarnivex::interpreter

// The loops that a comprehension's note gives. A comprehension's `for`
// clauses become nested loops and its `if` clauses nested tests, in their
// order, so the rewrite evaluates what the comprehension evaluates, in the
// same order; a loop variable whose name the function uses elsewhere gets a
// fresh one, as the loop's variable is the function's own.
#include "interpreter/expression_compiler/comprehension_notes.hpp"

#include <format>
#include <map>
#include <set>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expression_compiler/refused_expression_notes.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/statements/for_loop.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The type that the place of `node` declares: the annotation of the
// variable it is assigned to, or the function's return type where it is
// returned; nothing elsewhere.
std::optional<nb::object> declared_annotation_at(nb::handle node, const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> place = parent_node(ctx.function_tree, node);
    if (place && is_ast(*place, AstKind::AnnAssign)) return place->attr(ast_fields::annotation);
    if (place && is_ast(*place, AstKind::Return)) {
        nb::object returns = ctx.function_tree.attr(ast_fields::returns);
        if (!returns.is_none()) return returns;
    }
    return std::nullopt;
}

// The call of the host's `sum`, `any` or `all` of which `node` is the one
// argument, and the function's name.
std::optional<std::pair<nb::object, std::string>> reducing_call(nb::handle node,
                                                                const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> call = parent_node(ctx.function_tree, node);
    if (!call || !is_ast(*call, AstKind::Call) ||
        nb::len(nb::object(call->attr(ast_fields::keywords))) != 0 ||
        nb::len(nb::object(call->attr(ast_fields::args))) != 1) {
        return std::nullopt;
    }
    nb::object callee = call->attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Name)) return std::nullopt;
    const std::string name = text_of(callee.attr(ast_fields::id));
    if (name != "sum" && name != "any" && name != "all") return std::nullopt;
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    if (!try_resolve_name_to_object(name, ctx).is(builtins[name.c_str()])) return std::nullopt;
    return std::pair{*call, name};
}

// The host's own built-in function `name`.
nb::handle builtin(const char* name) {
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    return builtins[name];
}

// The enum class that `iterable` names (`Grade`, `levels.Grade`), where it
// names one through the module rather than a variable: a loop over it goes
// through its members.
std::optional<nb::object> walked_enum_class(nb::handle iterable, const ControlFlowContext& ctx,
                                            const BoundTypes& bound) {
    std::optional<QualifiedName> name = extract_qualified_name(iterable);
    if (!name || bound.contains(name->base_name) || ctx.lookup_variable(name->base_name) ||
        (!ctx.param_name_to_temp.is_none() &&
         nb::cast<nb::dict>(ctx.param_name_to_temp).contains(name->base_name.c_str()))) {
        return std::nullopt;
    }
    nb::object found = try_resolve_name_to_object(name->qualified_name, ctx);
    if (!is_enum_class(found)) return std::nullopt;
    return found;
}

// The type of the values that a clause's `iterable` walks: a list's
// elements, a range's ints, an enum class's members.
std::optional<nb::object> walked_type(nb::handle iterable, const ControlFlowContext& ctx,
                                      const BoundTypes& bound) {
    if (std::optional<nb::object> enum_class = walked_enum_class(iterable, ctx, bound)) {
        return nb::object(make_type_info(type_names::Enum, text_attr(*enum_class, "__name__")));
    }
    return known_element_type_of(iterable, ctx, bound);
}

// The types of the `count` names that unpack each value of `iterable`:
// the index and the element of `enumerate(xs)`, an element of each list of
// `zip(...)`, the parts of a list of lists; each unknown where the compiler
// does not know it.
std::vector<std::optional<nb::object>> unpacked_types(nb::handle iterable, std::size_t count,
                                                      const ControlFlowContext& ctx,
                                                      const BoundTypes& bound) {
    std::vector<std::optional<nb::object>> types(count);
    if (auto arguments = builtin_call_arguments(iterable, builtin("enumerate"), ctx)) {
        if (count == 2 && arguments->size() == 1) {
            types[0] = nb::object(make_type_info(type_names::Int));
            types[1] = known_element_type_of(arguments->front(), ctx, bound);
        }
        return types;
    }
    if (auto arguments = builtin_call_arguments(iterable, builtin("zip"), ctx)) {
        if (arguments->size() == count) {
            for (std::size_t i = 0; i < count; ++i) {
                types[i] = known_element_type_of((*arguments)[i], ctx, bound);
            }
        }
        return types;
    }
    std::optional<nb::object> element = known_element_type_of(iterable, ctx, bound);
    if (element && is_list(*element)) {
        for (std::size_t i = 0; i < count; ++i) {
            types[i] = nb::object(element_type_of_list(*element));
        }
    }
    return types;
}

// The types of the comprehension's loop variables that the compiler knows,
// clause by clause, each clause's iterable read with the variables of the
// clauses before it (and of the comprehensions around it, `outer`).
BoundTypes loop_variable_types(nb::handle node, const ControlFlowContext& ctx,
                               BoundTypes bound = {}) {
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        nb::object target = clause.attr(ast_fields::target);
        nb::object iterable = clause.attr(ast_fields::iter);
        std::vector<std::string> names;
        std::vector<std::optional<nb::object>> types;
        if (is_ast(target, AstKind::Name)) {
            names.push_back(text_of(target.attr(ast_fields::id)));
            types.push_back(walked_type(iterable, ctx, bound));
        } else if (std::optional<std::vector<std::string>> unpacked = unpacked_names(target)) {
            names = *unpacked;
            types = unpacked_types(iterable, names.size(), ctx, bound);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (types[i]) {
                bound.insert_or_assign(names[i], *types[i]);
            } else {
                bound.erase(names[i]);
            }
        }
    }
    return bound;
}

// The head of a loop in place of a clause whose target unpacks each value
// into names: a loop over the indices of the lists of `zip(...)`, or over
// the values as one; the names bound by index in the loop's first lines.
struct UnpackedHead {
    nb::object target;
    nb::object iterable;
    nb::list first_lines;
    std::string difference;
};

// The head in place of the clause `for <names> in <iterable>` (a copy),
// where compiled code does not unpack: nothing where it does
// (`enumerate(xs)`), or where the parts are no lists that the loop reads
// without effects.
std::optional<UnpackedHead> unpacked_head(nb::handle iterable,
                                          const std::vector<std::string>& names,
                                          const BoundTypes& bound, NoteRewrite& rewrite) {
    const ControlFlowContext& ctx = rewrite.context();
    if (builtin_call_arguments(iterable, builtin("enumerate"), ctx)) return std::nullopt;
    UnpackedHead head;
    std::string first_lines;
    if (auto lists = builtin_call_arguments(iterable, builtin("zip"), ctx)) {
        if (lists->size() != names.size()) return std::nullopt;
        const std::string k = rewrite.names().take({"k", "j", "m"});
        std::vector<std::string> tokens;
        for (std::size_t i = 0; i < lists->size(); ++i) tokens.push_back(std::format("L{}", i));
        CodeParts parts{{"K", NoteRewrite::name(k)}};
        std::vector<std::string> codes;
        for (std::size_t i = 0; i < lists->size(); ++i) {
            const nb::object& list = (*lists)[i];
            std::optional<nb::object> type = known_type_of(list, ctx, bound);
            if (!type || !is_list(*type) || !reads_without_effects(list)) return std::nullopt;
            parts.emplace_back(tokens[i], list);
            first_lines += std::format("{} = {}[K]\n", names[i], tokens[i]);
            codes.push_back(code_of(list));
        }
        const ZippedRounds rounds = zipped_rounds(tokens, codes);
        head.target = NoteRewrite::name(k);
        head.iterable = NoteRewrite::expression(std::format("range({})", rounds.count), parts);
        head.first_lines = NoteRewrite::statements(first_lines, parts);
        head.difference =
            std::format("Unlike zip, the range reads the {} once, before the loop.", rounds.read);
        return head;
    }
    std::optional<nb::object> element = known_element_type_of(iterable, ctx, bound);
    if (!element || !is_list(*element)) return std::nullopt;
    const std::string item = rewrite.names().take({"pair", "item", "element"});
    for (std::size_t i = 0; i < names.size(); ++i) {
        first_lines += std::format("{} = ITEM[{}]\n", names[i], i);
    }
    head.target = NoteRewrite::name(item);
    head.iterable = nb::borrow(iterable);
    head.first_lines = NoteRewrite::statements(first_lines, {{"ITEM", NoteRewrite::name(item)}});
    head.difference = std::format(
        "Unlike unpacking, the lines do not check that each value holds exactly {} parts.",
        names.size());
    return head;
}

// The annotation of a list of the values of `type`: "list[int]".
std::optional<nb::object> list_annotation(nb::handle type) {
    std::optional<std::string> written = annotation_text(type);
    if (!written) return std::nullopt;
    return NoteRewrite::expression(std::format("list[{}]", *written));
}

void rename_names(nb::handle root, const std::map<std::string, std::string, std::less<>>& renamed) {
    for_each_node(root, [&](nb::handle each) {
        if (!is_ast(each, AstKind::Name)) return;
        auto found = renamed.find(text_of(each.attr(ast_fields::id)));
        if (found == renamed.end()) return;
        if (PyObject_SetAttr(each.ptr(), nb::handle(ast_fields::id).ptr(),
                             host_text(found->second).ptr()) != 0) {
            throw nb::python_error();
        }
    });
}

// Where the value of the comprehension `node` calls a method of a world
// class, how the words' loop uses it (`use`: "append", "add or collect",
// "test"): each
// call's result bound to a variable by a statement of its own, the worlds
// synced, then the variable, as the note's code does (a world call stands
// alone in compiled code); nothing where it calls none, or where its calls
// cannot be delivered so.
std::string delivered_words(nb::handle node, std::string_view use, const ControlFlowContext& ctx) {
    // Names of their own, as the note's code would take them.
    NoteRewrite rewrite(ctx, node);
    const BoundTypes types = loop_variable_types(node, ctx);
    std::optional<DeliveredFirst> delivered =
        with_world_calls_delivered(node.attr(ast_fields::elt), types, rewrite);
    if (!delivered || nb::len(delivered->lines) < 2) return "";
    std::vector<std::string> bindings;
    for (std::size_t at = 0; at + 1 < nb::len(delivered->lines); ++at) {
        nb::handle binding = delivered->lines[at];
        bindings.push_back(std::format(
            "'{} = {}'", text_of(nb::list(binding.attr(ast_fields::targets))[0].attr(ast_fields::id)),
            code_of(binding.attr(ast_fields::value))));
    }
    return std::format(
        " A call of a @separate_world_class method stands alone in compiled code: in the loop, "
        "bind {} to a variable by a statement of its own ({}), call sync_worlds(), then {} the "
        "value with {}.",
        bindings.size() == 1 ? "its result" : "each call's result, in order,",
        word_list(bindings), use,
        bindings.size() == 1 ? "the variable in place of the call"
                             : "the variables in place of the calls");
}

// The note's words, which name the list by a name that the function does
// not use, as its code would.
std::string in_words(nb::handle node, bool is_list, NoteRewrite& rewrite) {
    const std::string values = rewrite.names().take({"values", "collected"});
    return std::format(
        "A {} is not compiled: build the list with a loop where it is evaluated: a list "
        "declared with the type of its values ('{}: list[float] = []' for floats), and a loop "
        "per 'for' clause, in their order, each 'if' clause a test inside it, appending each "
        "value.{}",
        is_list ? "list comprehension" : "generator expression", values,
        delivered_words(node, "append", rewrite.context()));
}

std::optional<std::string> reduction_note(nb::handle node, nb::handle call, const std::string& name,
                                          const ControlFlowContext& ctx) {
    NoteRewrite rewrite(ctx, call);
    if (name == "sum") {
        std::optional<std::string> type;
        if (std::optional<nb::object> values = comprehension_value_type(node, ctx)) {
            if (is_scalar_float(*values)) type = "float";
            if (is_scalar_int(*values)) type = "int";
        }
        if (!type) {
            if (std::optional<nb::object> declared = declared_annotation_at(call, ctx)) {
                const std::string text = code_of(*declared);
                if (text == "float" || text == "int") type = text;
            }
        }
        const std::string words =
            "A generator expression is not compiled: add the values up with a loop where the "
            "call is evaluated, from 0 for ints, or collect float values in a list with a loop "
            "and take sum() of the list, which gives sum()'s own result." +
            delivered_words(node, "add or collect", ctx);
        if (type == "float") {
            // sum() compensates the rounding of floats; the sum of a list
            // gives its very result.
            const std::string values = rewrite.names().take({"values", "collected"});
            std::optional<ClauseLoops> loops = clause_loops(node, rewrite, [&](nb::handle element) {
                return NoteRewrite::statements("VALUES.append(ELEMENT)",
                                               {{"VALUES", NoteRewrite::name(values)},
                                                {"ELEMENT", nb::borrow(element)}});
            });
            if (!loops) return words;
            nb::list lines =
                NoteRewrite::statements("VALUES: list[float] = []", {{"VALUES", NoteRewrite::name(values)}});
            for (nb::handle loop : loops->statements) lines.append(loop);
            std::optional<PlacedCode> placed = rewrite.replace(
                NoteRewrite::expression("sum(VALUES)", {{"VALUES", NoteRewrite::name(values)}}),
                lines);
            if (!placed) return words;
            return std::format(
                "A generator expression is not compiled: collect the values with a loop and take "
                "their sum (a running sum of floats can differ from it in the last digit, since "
                "sum() compensates the rounding). {}{}",
                placed->text(), loops->differences);
        }
        const std::string total = rewrite.names().take({"total", "running"});
        std::optional<ClauseLoops> loops = clause_loops(node, rewrite, [&](nb::handle element) {
            return NoteRewrite::statements(
                "TOTAL += ELEMENT",
                {{"TOTAL", NoteRewrite::name(total)}, {"ELEMENT", nb::borrow(element)}});
        });
        if (!loops) return words;
        nb::list lines = NoteRewrite::statements(type == "int" ? "TOTAL = 0" : "TOTAL = 0.0",
                                                 {{"TOTAL", NoteRewrite::name(total)}});
        for (nb::handle loop : loops->statements) lines.append(loop);
        std::optional<PlacedCode> placed = rewrite.replace(NoteRewrite::name(total), lines);
        if (!placed) return words;
        return std::format(
            "A generator expression is not compiled: add the values up with a loop. {}{}{}",
            placed->text(), loops->differences,
            type == "int"
                ? ""
                : "\nThe sum starts from 0.0, as the values may be floats; it can differ from "
                  "sum() in the last digit, since sum() compensates the rounding of floats, and "
                  "where the values are ints it gives a float where sum() gives an int: start "
                  "from 0 for ints.");
    }
    const bool any = name == "any";
    const std::string words = std::format(
        "A generator expression is not compiled: test the values with a loop where the call is "
        "evaluated, which stops at the first {} one as {}() does.{}",
        any ? "true" : "false", name, delivered_words(node, "test", ctx));
    const std::string flag =
        rewrite.names().take(any ? std::initializer_list<std::string_view>{"found", "any_true"}
                                 : std::initializer_list<std::string_view>{"holds", "all_true"});
    nb::list leave = NoteRewrite::statements(any ? "if FLAG:\n    break" : "if not FLAG:\n    break",
                                             {{"FLAG", NoteRewrite::name(flag)}});
    std::optional<ClauseLoops> loops = clause_loops(
        node, rewrite,
        [&](nb::handle element) {
            return NoteRewrite::statements(
                any ? "if ELEMENT:\n    FLAG = True\n    break"
                    : "if not ELEMENT:\n    FLAG = False\n    break",
                {{"FLAG", NoteRewrite::name(flag)}, {"ELEMENT", nb::borrow(element)}});
        },
        leave);
    if (!loops) return words;
    nb::list lines = NoteRewrite::statements(any ? "FLAG = False" : "FLAG = True",
                                             {{"FLAG", NoteRewrite::name(flag)}});
    for (nb::handle loop : loops->statements) lines.append(loop);
    std::optional<PlacedCode> placed = rewrite.replace(NoteRewrite::name(flag), lines);
    if (!placed) return words;
    return std::format(
        "A generator expression is not compiled: test the values with a loop, which stops at "
        "the first {} one as {}() does. {}{}",
        any ? "true" : "false", name, placed->text(), loops->differences);
}

}  // namespace

namespace {

// The type of the values of the comprehension `node`, whose names of the
// comprehensions around it have the types `outer`: a list comprehension as
// a value is the list of its own values.
std::optional<nb::object> value_type_within(nb::handle node, const ControlFlowContext& ctx,
                                            const BoundTypes& outer) {
    BoundTypes bound = loop_variable_types(node, ctx, outer);
    // A loop variable whose type is unknown hides the function's own.
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        nb::object target = clause.attr(ast_fields::target);
        std::vector<std::string> names;
        if (is_ast(target, AstKind::Name)) {
            names.push_back(text_of(target.attr(ast_fields::id)));
        } else if (std::optional<std::vector<std::string>> unpacked = unpacked_names(target)) {
            names = *unpacked;
        } else {
            return std::nullopt;
        }
        for (const std::string& name : names) {
            if (!bound.contains(name)) return std::nullopt;
        }
    }
    nb::object element = node.attr(ast_fields::elt);
    if (is_ast(element, AstKind::ListComp)) {
        std::optional<nb::object> inner = value_type_within(element, ctx, bound);
        if (!inner) return std::nullopt;
        return nb::object(list_type_of_element(*inner));
    }
    return known_type_of(element, ctx, bound);
}

}  // namespace

std::optional<nb::object> comprehension_value_type(nb::handle node, const ControlFlowContext& ctx) {
    return value_type_within(node, ctx, {});
}

std::optional<DeliveredFirst> with_world_calls_delivered(nb::handle expression,
                                                         const BoundTypes& bound,
                                                         NoteRewrite& rewrite) {
    const ControlFlowContext& ctx = rewrite.context();
    nb::object holder = NoteRewrite::expression("[VALUE]", {{"VALUE", nb::borrow(expression)}});
    std::vector<nb::object> calls;
    bool fits = true;
    // Python evaluates a call's callee and arguments before it makes the
    // call: the calls inside come first.
    std::function<void(nb::handle, bool)> visit = [&](nb::handle node, bool conditional) {
        if (is_ast(node, AstKind::BoolOp)) {
            bool first = true;
            for (nb::handle value : node.attr(ast_fields::values)) {
                visit(value, conditional || !first);
                first = false;
            }
            return;
        }
        if (is_ast(node, AstKind::IfExp)) {
            visit(node.attr(ast_fields::test), conditional);
            visit(node.attr(ast_fields::body), true);
            visit(node.attr(ast_fields::orelse), true);
            return;
        }
        if (is_ast(node, AstKind::Lambda) || is_ast(node, AstKind::ListComp) ||
            is_ast(node, AstKind::GeneratorExp)) {
            conditional = true;
        }
        const std::size_t before = calls.size();
        for_each_child_node(node, [&](nb::handle child) { visit(child, conditional); });
        if (!is_ast(node, AstKind::Call) || !is_ast(node.attr(ast_fields::func), AstKind::Attribute)) {
            return;
        }
        std::optional<nb::object> receiver =
            known_type_of(node.attr(ast_fields::func).attr(ast_fields::value), ctx, bound);
        if (!receiver || !is_scalar_object(*receiver) || !is_user_defined_object(*receiver) ||
            !truth_of(ctx.dataclass_registry.attr(members::is_world_class)(
                host_text(optional_str(*receiver, keys::instance_type, ""))))) {
            return;
        }
        if (conditional || calls.size() != before) fits = false;
        calls.push_back(nb::borrow(node));
    };
    visit(nb::list(holder.attr(ast_fields::elts))[0], false);
    if (!fits) return std::nullopt;
    DeliveredFirst delivered;
    if (!calls.empty()) {
        static const nb::handle sync_worlds =
            process_lifetime_attr("tarnivex.modelling", "sync_worlds");
        if (!try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) return std::nullopt;
        for (const nb::object& call : calls) {
            const std::string name = rewrite.names().take({"delivered", "answer"});
            NoteRewrite::put_in_place_of(holder, call, NoteRewrite::name(name));
            for (nb::handle line : NoteRewrite::statements(
                     "DELIVERED = CALL", {{"DELIVERED", NoteRewrite::name(name)}, {"CALL", call}})) {
                delivered.lines.append(line);
            }
        }
        delivered.lines.append(NoteRewrite::statements("sync_worlds()")[0]);
    }
    delivered.expression = nb::list(holder.attr(ast_fields::elts))[0];
    return delivered;
}

std::optional<ClauseLoops> clause_loops(nb::handle node, NoteRewrite& rewrite,
                                        const std::function<nb::list(nb::handle element)>& body,
                                        const nb::list& after_inner_loop) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    nb::object copy = deepcopy(node);
    nb::list clauses(copy.attr(ast_fields::generators));
    for (nb::handle clause : clauses) {
        if (truth_of(clause.attr(ast_fields::is_async))) return std::nullopt;
    }
    // The variables that the function uses outside the node.
    const ControlFlowContext& ctx = rewrite.context();
    FreshNames outside(ctx.function_tree, node, node);
    std::map<std::string, std::string, std::less<>> renamed;
    for (nb::handle clause : clauses) {
        for_each_node(clause.attr(ast_fields::target), [&](nb::handle each) {
            if (!is_ast(each, AstKind::Name)) return;
            const std::string id = text_of(each.attr(ast_fields::id));
            if (outside.is_used(id) && !renamed.contains(id)) {
                renamed.emplace(id, rewrite.names().take({id}));
            }
        });
    }
    if (!renamed.empty()) {
        // The first iterable is evaluated where the expression stands.
        for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(clauses)); ++i) {
            nb::handle clause = clauses[i];
            rename_names(clause.attr(ast_fields::target), renamed);
            if (i > 0) rename_names(clause.attr(ast_fields::iter), renamed);
            for (nb::handle test : clause.attr(ast_fields::ifs)) rename_names(test, renamed);
        }
        rename_names(copy.attr(ast_fields::elt), renamed);
    }
    BoundTypes types = loop_variable_types(node, ctx);
    for (const auto& [from, to] : renamed) {
        auto found = types.find(from);
        if (found == types.end()) continue;
        nb::object type = found->second;
        types.erase(found);
        types.insert_or_assign(to, type);
    }
    // A clause that unpacks where a compiled loop does not: a loop of one
    // variable, the names bound in its first lines.
    std::vector<std::optional<UnpackedHead>> heads;
    // Whether the note writes a clause's iterable itself: an enum class's members,
    // or a part of a list collected before the loop.
    std::vector<bool> own_iterable;
    ClauseLoops loops;
    for (nb::handle clause : clauses) {
        // A loop over an enum class goes through the list of its members.
        nb::object iterable = clause.attr(ast_fields::iter);
        std::optional<nb::object> enum_class = walked_enum_class(iterable, ctx, types);
        own_iterable.push_back(enum_class.has_value());
        if (enum_class) {
            clause.attr(ast_fields::iter) =
                NoteRewrite::expression(enum_members_display(code_of(iterable), *enum_class));
        }
        std::optional<UnpackedHead> head;
        if (auto names = unpacked_names(clause.attr(ast_fields::target))) {
            head = unpacked_head(clause.attr(ast_fields::iter), *names, types, rewrite);
            if (head && loops.differences.find(head->difference) == std::string::npos) {
                loops.differences += "\n" + head->difference;
            }
        }
        heads.push_back(std::move(head));
    }
    // A clause over a part of a list collects the part with a loop over the
    // indices it takes, as the part's own note does, before its loop: the
    // slice makes a new list of the elements there, which compiled code
    // does not.
    std::vector<nb::list> parts_before(heads.size());
    for (std::size_t i = 0; i < heads.size(); ++i) {
        nb::handle clause = clauses[static_cast<Py_ssize_t>(i)];
        nb::object iterable = clause.attr(ast_fields::iter);
        if (heads[i] || own_iterable[i] || !is_ast(iterable, AstKind::Subscript)) continue;
        std::optional<nb::object> indices = partial_slice_indices(iterable, ctx);
        nb::object list = iterable.attr(ast_fields::value);
        std::optional<nb::object> element = known_element_type_of(list, ctx, types);
        std::optional<std::string> written = element ? annotation_text(*element) : std::nullopt;
        if (!indices || !written) continue;
        CodeParts parts{{"PART", NoteRewrite::name(rewrite.names().take({"part", "taken"}))},
                        {"K", NoteRewrite::name(rewrite.names().take({"k", "j", "m"}))},
                        {"XS", list},
                        {"RANGE", *indices}};
        parts_before[i] = NoteRewrite::statements(std::format("PART: list[{}] = []\n"
                                                              "for K in RANGE:\n"
                                                              "    PART.append(XS[K])",
                                                              *written),
                                                  parts);
        clause.attr(ast_fields::iter) = NoteRewrite::expression("PART", parts);
        own_iterable[i] = true;
    }
    std::optional<DeliveredFirst> element =
        with_world_calls_delivered(copy.attr(ast_fields::elt), types, rewrite);
    if (!element) return std::nullopt;
    // The user's code that the loops carry over as it stands: the element
    // (where no world call in it is delivered first), the tests, and the
    // iterables that no head takes the place of. A construct of the user's
    // in them that is refused is refused in the pasted code too, with its
    // own note.
    static const nb::handle dump = process_lifetime_attr("ast", "dump");
    std::set<std::string, std::less<>> carried;
    if (nb::len(element->lines) == 0) carried.insert(text_of(dump(element->expression)));
    for (std::size_t i = 0; i < heads.size(); ++i) {
        nb::handle clause = clauses[static_cast<Py_ssize_t>(i)];
        for (nb::handle test : clause.attr(ast_fields::ifs)) carried.insert(text_of(dump(test)));
        if (!heads[i] && !own_iterable[i]) {
            carried.insert(text_of(dump(clause.attr(ast_fields::iter))));
        }
    }
    nb::list statements = element->lines;
    for (nb::handle line : body(element->expression)) statements.append(line);
    for (Py_ssize_t i = static_cast<Py_ssize_t>(nb::len(clauses)) - 1; i >= 0; --i) {
        nb::handle clause = clauses[i];
        const std::optional<UnpackedHead>& head = heads[static_cast<std::size_t>(i)];
        nb::list tests(clause.attr(ast_fields::ifs));
        for (Py_ssize_t t = static_cast<Py_ssize_t>(nb::len(tests)) - 1; t >= 0; --t) {
            nb::list test = NoteRewrite::statements("if TEST:\n    pass", {{"TEST", tests[t]}});
            nb::object(test[0]).attr("body") = statements;
            statements = test;
        }
        if (head) {
            nb::list first = head->first_lines;
            for (nb::handle line : statements) first.append(line);
            statements = first;
        }
        nb::list loop = NoteRewrite::statements(
            "for TARGET in ITER:\n    pass",
            {{"TARGET", head ? head->target : nb::object(clause.attr(ast_fields::target))},
             {"ITER", head ? head->iterable : nb::object(clause.attr(ast_fields::iter))}});
        nb::object(loop[0]).attr("body") = statements;
        statements = parts_before[static_cast<std::size_t>(i)];
        statements.append(loop[0]);
        if (i > 0) {
            for (nb::handle after : after_inner_loop) {
                statements.append(deepcopy(after));
            }
        }
    }
    // The templates put copies in: the nodes of the loops that are such
    // code, by what they hold.
    for (nb::handle statement : statements) {
        for_each_node(statement, [&](nb::handle node) {
            if (is_ast(node, AstKind::expr) && carried.contains(text_of(dump(node)))) {
                rewrite.carry(node);
            }
        });
    }
    loops.statements = statements;
    return loops;
}

std::optional<std::string> comprehension_note(nb::handle node, const ControlFlowContext& ctx) {
    const bool is_list = is_ast(node, AstKind::ListComp);
    if (!is_list && !is_ast(node, AstKind::GeneratorExp)) return std::nullopt;
    for (nb::handle clause : node.attr(ast_fields::generators)) {
        if (truth_of(clause.attr(ast_fields::is_async))) return std::nullopt;
    }
    if (!is_list) {
        if (auto reduction = reducing_call(node, ctx)) {
            return reduction_note(node, reduction->first, reduction->second, ctx);
        }
    }
    std::optional<nb::object> annotation;
    if (is_list) {
        annotation = declared_annotation_at(node, ctx);
        if (annotation && !code_of(*annotation).starts_with("list[")) annotation.reset();
    }
    if (!annotation) {
        if (std::optional<nb::object> values = comprehension_value_type(node, ctx)) {
            annotation = list_annotation(*values);
        }
    }
    NoteRewrite rewrite(ctx, node);
    if (!annotation) return in_words(node, is_list, rewrite);
    const std::string result = rewrite.names().take({"result", "values"});
    std::optional<ClauseLoops> loops = clause_loops(node, rewrite, [&](nb::handle element) {
        return NoteRewrite::statements(
            "RESULT.append(ELEMENT)",
            {{"RESULT", NoteRewrite::name(result)}, {"ELEMENT", nb::borrow(element)}});
    });
    if (!loops) return in_words(node, is_list, rewrite);
    nb::list lines = NoteRewrite::statements(
        "RESULT: ANNOTATION = []",
        {{"RESULT", NoteRewrite::name(result)}, {"ANNOTATION", *annotation}});
    for (nb::handle loop : loops->statements) lines.append(loop);
    std::optional<PlacedCode> placed = rewrite.replace(NoteRewrite::name(result), lines);
    if (!placed) return in_words(node, is_list, rewrite);
    return std::format("A {} is not compiled: build the list with a loop. {}{}",
                       is_list ? "list comprehension" : "generator expression", placed->text(),
                       loops->differences);
}

}  // namespace tarnivex::interpreter

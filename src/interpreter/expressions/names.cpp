// Bare names.
#include "interpreter/expressions/names.hpp"

#include <format>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

std::optional<std::int64_t> parameter_temp(nb::handle param_name_to_temp, nb::handle name) {
    if (PyDict_Check(param_name_to_temp.ptr())) {
        PyObject* temp = nullptr;
        int found = PyDict_GetItemRef(param_name_to_temp.ptr(), name.ptr(), &temp);
        if (found < 0) throw nb::python_error();
        if (found == 0) return std::nullopt;
        return integer_of(nb::steal(temp));
    }
    int found = PySequence_Contains(param_name_to_temp.ptr(), name.ptr());
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return integer_of(param_name_to_temp[name]);
}

namespace {

// Whether `call` calls one of the host's built-ins that go through the
// members of an enum class given as its argument `node` as they go through
// a list of them (or count them): `len`, `sorted`, `sum`, `any`, `all`,
// `list`, `enumerate`, `reversed` and `zip`, and `min` and `max` of one
// iterable.
bool iterates_argument(nb::handle call, nb::handle node, const ControlFlowContext& ctx) {
    nb::object callee = call.attr(ast_fields::func);
    if (!is_ast(callee, AstKind::Name)) return false;
    nb::list positional(call.attr(ast_fields::args));
    bool found = false;
    for (nb::handle argument : positional) found = found || argument.is(node);
    if (!found) return false;
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    nb::object function = try_resolve_name_to_object(text_of(callee.attr(ast_fields::id)), ctx);
    for (const char* name :
         {"len", "sorted", "sum", "any", "all", "list", "enumerate", "reversed", "zip"}) {
        if (function.is(builtins[name])) return true;
    }
    return nb::len(positional) == 1 &&
           (function.is(builtins["min"]) || function.is(builtins["max"]));
}

// The code of the enum class `node` (a name that the function reads) as the
// list `members` of its members, where the function goes through them: the
// loop over them, or the call or test that goes through them, rewritten
// (error_helpers/note_rewrite.hpp). Nothing elsewhere, where the class is
// more than its members (called, indexed by a name, passed on).
std::optional<std::string> members_in_place_code(nb::handle node, nb::handle members,
                                                 const ControlFlowContext& ctx) {
    if (ctx.function_tree.is_none()) return std::nullopt;
    std::optional<nb::object> holder = parent_node(ctx.function_tree, node);
    if (!holder) return std::nullopt;
    if (is_ast(*holder, AstKind::For) && holder->attr(ast_fields::iter).is(node)) {
        std::optional<PlacedCode> placed =
            NoteRewrite(ctx, *holder)
                .replace_loop_head(
                    NoteRewrite::expression("T", {{"T", holder->attr(ast_fields::target)}}),
                    members, nb::list());
        if (placed) return placed->text();
        return std::nullopt;
    }
    bool goes_through = false;
    if (is_ast(*holder, AstKind::Call)) {
        goes_through = iterates_argument(*holder, node, ctx);
    } else if (is_ast(*holder, AstKind::Compare)) {
        nb::list comparators(holder->attr(ast_fields::comparators));
        nb::list ops(holder->attr(ast_fields::ops));
        for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(comparators)); ++i) {
            goes_through =
                goes_through || (comparators[i].is(node) &&
                                 (is_ast(ops[i], AstKind::In) || is_ast(ops[i], AstKind::NotIn)));
        }
    }
    if (!goes_through) return std::nullopt;
    // The call or the test is what the note rewrites: the class's name alone
    // says too little of where it stands.
    NoteRewrite::Copy rewritten(*holder);
    NoteRewrite::put_in_place_of(rewritten.root(), rewritten.copied(node), members);
    if (std::optional<PlacedCode> placed = NoteRewrite(ctx, *holder).replace(rewritten.root())) {
        return placed->text();
    }
    return std::nullopt;
}

// The note on a name that the function's module binds to something a
// function cannot read: what the name is there, and what to write instead.
// Nothing when the module does not bind the name.
// `assigned_through`: the name is the object of an attribute assignment,
// which no module-level value can be, whatever the value is.
std::optional<std::string> module_name_note(nb::handle node, nb::handle name,
                                            const ControlFlowContext& ctx, bool assigned_through) {
    std::optional<nb::object> globals = defining_module_namespace(ctx.func_obj);
    if (!globals || !PyDict_Check(globals->ptr())) return std::nullopt;
    std::optional<nb::object> value = find_entry(*globals, name);
    if (!value) return std::nullopt;

    const std::string text = text_of(name);
    std::string what;
    std::string advice;
    nb::handle object = *value;
    if (is_enum_class(object)) {
        what = "an enum class";
        const std::string members = enum_members_display(text, object);
        if (members != "[]") {
            advice = std::format(
                ": name a member ({}.{}), or, to go through its members, write their list in "
                "place of the class",
                text, text_of(nb::iter(object).attr("__next__")().attr("name")));
            std::optional<std::string> code;
            if (!assigned_through) {
                code = members_in_place_code(node, NoteRewrite::expression(members), ctx);
            }
            if (code) {
                return std::format(
                    "'{}' is an enum class at module level. A function reads from its module "
                    "only int, float and bool constants and enum members{}. {}",
                    text, advice, *code);
            }
            advice += std::format(" where the function goes through them, '{}'", members);
        }
    } else if (PyType_Check(object.ptr())) {
        what = is_dataclass_class(object) ? "a dataclass" : "a class";
        advice = ": a class is called to make an object, not used as a value";
    } else if (PyModule_Check(object.ptr())) {
        what = "a module";
        advice = std::format(": read a constant through it by its dotted name ({}.NAME)", text);
    } else if (PyList_Check(object.ptr()) ||
               nb::isinstance(object, typing_objects().numpy_ndarray)) {
        const bool is_list = PyList_Check(object.ptr());
        const char* kind = is_list ? "list" : "array";
        what = is_list ? "a list" : "an array";
        advice = std::format(": pass the {} to the function as a parameter", kind);
    } else if (PyCallable_Check(object.ptr())) {
        what = "a function";
        advice = ": a function is called, not used as a value";
    } else if (is_dataclass_class(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()))))) {
        what =
            std::format("an object of class '{}'",
                        text_attr(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr())), "__name__"));
        advice = ": pass the object to the function as a parameter";
    } else if (object.is_none()) {
        what = "None";
    } else {
        // A type of a library is named with its module (numpy.float64, numpy.bool).
        nb::handle type = reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()));
        std::string module = text_attr(type, "__module__");
        what = std::format("a value of type '{}{}'",
                           module.empty() || module == "builtins" ? "" : module + ".",
                           text_attr(type, "__qualname__"));
        static nb::handle numpy_scalar = process_lifetime_attr("numpy", "generic");
        if (PyLong_Check(object.ptr()) || PyFloat_Check(object.ptr()) ||
            nb::isinstance(object, numpy_scalar)) {
            advice =
                ": make it a plain int, float or bool at module level (int(...), float(...), "
                "bool(...))";
        }
    }
    if (assigned_through) {
        return std::format(
            "'{}' is {} at module level, and a function assigns nothing that its module holds: it "
            "reads the module's int, float and bool constants and enum members, and changes an "
            "object that it is given as a parameter.",
            text, what);
    }
    return std::format(
        "'{}' is {} at module level. A function reads from its module only int, float and bool "
        "constants and enum members{}.",
        text, what, advice);
}

// Whether `matches` holds for `node` or a node under it, outside the
// definitions and comprehensions nested in it, which bind their own names.
template <typename Matches>
bool any_node_under(nb::handle node, const Matches& matches) {
    std::vector<nb::object> pending{nb::borrow(node)};
    while (!pending.empty()) {
        nb::object each = std::move(pending.back());
        pending.pop_back();
        if (is_ast(each, AstKind::FunctionDef) || is_ast(each, AstKind::AsyncFunctionDef) ||
            is_ast(each, AstKind::ClassDef) || is_ast(each, AstKind::Lambda) ||
            is_ast(each, AstKind::ListComp) || is_ast(each, AstKind::SetComp) ||
            is_ast(each, AstKind::DictComp) || is_ast(each, AstKind::GeneratorExp)) {
            continue;
        }
        if (matches(each)) return true;
        for_each_child_node(each, [&](nb::handle child) { pending.push_back(nb::borrow(child)); });
    }
    return false;
}

bool binds_name(nb::handle node, std::string_view name) {
    return any_node_under(node, [&](nb::handle each) {
        return is_ast(each, AstKind::Name) && is_ast(each.attr(ast_fields::ctx), AstKind::Store) &&
               text_of(each.attr(ast_fields::id)) == name;
    });
}

bool any_binds_name(nb::handle statements, std::string_view name) {
    for (nb::handle statement : statements) {
        if (binds_name(statement, name)) return true;
    }
    return false;
}

bool holds_node(nb::handle tree, nb::handle node) {
    return any_node_under(tree, [&](nb::handle each) { return each.is(node); });
}

// Whether the function's own body assigns `name` anywhere, which makes it a
// local variable in all of the function, as plain Python decides.
bool function_binds_name(const ControlFlowContext& ctx, std::string_view name) {
    if (!ctx.assigned_names || ctx.assigned_names->first != ctx.function_tree.ptr()) {
        std::set<std::string, std::less<>> names;
        if (!ctx.function_tree.is_none() && nb::hasattr(ctx.function_tree, "body")) {
            for (nb::handle statement : ctx.function_tree.attr(ast_fields::body)) {
                any_node_under(statement, [&](nb::handle each) {
                    if (is_ast(each, AstKind::Name) &&
                        is_ast(each.attr(ast_fields::ctx), AstKind::Store)) {
                        names.insert(text_of(each.attr(ast_fields::id)));
                    }
                    return false;
                });
            }
        }
        ctx.assigned_names.emplace(ctx.function_tree.ptr(), std::move(names));
    }
    return ctx.assigned_names->second.contains(name);
}

// The statement that binds `name` in a body of its own scope, where
// `statement` is one or holds one: a branch of an `if`, the body of a loop;
// a loop's else body runs in the loop's own scope, but may hold such a
// statement.
std::optional<nb::object> scoping_statement(nb::handle statement, std::string_view name) {
    if (is_ast(statement, AstKind::If)) {
        if (any_binds_name(statement.attr(ast_fields::body), name) ||
            any_binds_name(statement.attr(ast_fields::orelse), name)) {
            return nb::borrow(statement);
        }
    } else if (is_ast(statement, AstKind::While) || is_ast(statement, AstKind::For)) {
        if (any_binds_name(statement.attr(ast_fields::body), name)) return nb::borrow(statement);
        for (nb::handle other : statement.attr(ast_fields::orelse)) {
            if (std::optional<nb::object> found = scoping_statement(other, name)) return found;
        }
    }
    return std::nullopt;
}

// The statement nearest before `read`, on the way to it through the
// statement lists of `statements`, that binds `name` only in a body of its
// own scope: why a name that plain Python would find is unknown at `read`.
std::optional<nb::object> statement_scoping_name(nb::handle statements, nb::handle read,
                                                 std::string_view name) {
    nb::list listed = nb::borrow<nb::list>(statements);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed.ptr()); ++i) {
        nb::handle statement = listed[i];
        if (!holds_node(statement, read)) continue;
        for (const char* field : {"body", "orelse"}) {
            nb::object inner = nb::getattr(statement, field, nb::none());
            if (inner.is_none() || !PyList_Check(inner.ptr())) continue;
            if (std::optional<nb::object> found = statement_scoping_name(inner, read, name)) {
                return found;
            }
        }
        for (Py_ssize_t j = i - 1; j >= 0; --j) {
            if (std::optional<nb::object> found = scoping_statement(listed[j], name)) return found;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether every path through `statements` assigns `name` or leaves them
// before it could read it (a return, a raise, a jump out of the loop): a
// plain assignment among them, or an `if` whose branches all do so. A loop
// may run no round, and counts for nothing.
bool assigned_on_every_path(nb::handle statements, std::string_view name) {
    for (nb::handle statement : statements) {
        if (is_ast(statement, AstKind::Return) || is_ast(statement, AstKind::Raise) ||
            is_ast(statement, AstKind::Break) || is_ast(statement, AstKind::Continue)) {
            return true;
        }
        if (is_ast(statement, AstKind::If)) {
            if (assigned_on_every_path(statement.attr(ast_fields::body), name) &&
                assigned_on_every_path(statement.attr(ast_fields::orelse), name)) {
                return true;
            }
            continue;
        }
        if ((is_ast(statement, AstKind::Assign) || is_ast(statement, AstKind::AnnAssign) ||
             is_ast(statement, AstKind::AugAssign)) &&
            binds_name(statement, name)) {
            return true;
        }
    }
    return false;
}

// The type of the value that `statements` first assign to `name` (a plain
// or annotated assignment of the name alone), with the variables of the
// loops around it bound to their elements' types; nothing where the
// compiler cannot tell it without compiling.
std::optional<nb::object> first_assigned_type(nb::handle statements, std::string_view name,
                                              const ControlFlowContext& ctx, BoundTypes bound) {
    for (nb::handle statement : statements) {
        nb::object target;
        if (is_ast(statement, AstKind::Assign) &&
            nb::len(nb::object(statement.attr(ast_fields::targets))) == 1) {
            target = statement.attr(ast_fields::targets)[0];
        } else if (is_ast(statement, AstKind::AnnAssign) &&
                   !statement.attr(ast_fields::value).is_none()) {
            target = statement.attr(ast_fields::target);
        }
        if (target.is_valid() && is_ast(target, AstKind::Name) &&
            text_of(target.attr(ast_fields::id)) == name) {
            return known_type_of(statement.attr(ast_fields::value), ctx, bound);
        }
        BoundTypes inner = bound;
        if (is_ast(statement, AstKind::For)) {
            nb::object loop_target = statement.attr(ast_fields::target);
            if (!is_ast(loop_target, AstKind::Name)) continue;
            std::optional<nb::object> element =
                known_element_type_of(statement.attr(ast_fields::iter), ctx, bound);
            if (!element) continue;
            inner[text_of(loop_target.attr(ast_fields::id))] = *element;
        }
        if (is_ast(statement, AstKind::If) || is_ast(statement, AstKind::While) ||
            is_ast(statement, AstKind::For)) {
            for (const char* field : {"body", "orelse"}) {
                if (std::optional<nb::object> found =
                        first_assigned_type(statement.attr(field), name, ctx, inner)) {
                    return found;
                }
            }
        }
    }
    return std::nullopt;
}

// The assignment of a value of `type` to `name` that stands before the
// statement, where a literal has the type; nothing elsewhere.
std::optional<nb::list> first_value_of(std::string_view name, nb::handle type) {
    const CodeParts parts{{"NAME", NoteRewrite::name(name)}};
    if (optional_bool(type, keys::eo_can_be_none, false)) return std::nullopt;
    if (optional_int(type, keys::list_level, 0) > 0) {
        std::optional<std::string> annotation = annotation_text(type);
        if (!annotation) return std::nullopt;
        return NoteRewrite::statements(std::format("NAME: {} = []", *annotation), parts);
    }
    std::optional<nb::object> zero = NoteRewrite::zero_of(type);
    if (!zero) return std::nullopt;
    return NoteRewrite::statements("NAME = ZERO", {parts[0], {"ZERO", *zero}});
}

// Puts `FLAG = True` after each statement of `statements` (a list, under
// the copy of the scoping statement) that assigns `name`, and into the
// bodies that hold one; false where the name is bound otherwise (a loop's
// target, an assignment inside an expression).
bool set_flag_where_assigned(nb::handle statements, std::string_view name, std::string_view flag) {
    nb::list listed = nb::borrow<nb::list>(statements);
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(listed)); ++i) {
        nb::object statement = listed[i];
        if (!binds_name(statement, name)) continue;
        if (is_ast(statement, AstKind::Assign) || is_ast(statement, AstKind::AnnAssign) ||
            is_ast(statement, AstKind::AugAssign)) {
            nb::list set =
                NoteRewrite::statements("FLAG = True", {{"FLAG", NoteRewrite::name(flag)}});
            if (PyList_Insert(listed.ptr(), i + 1, nb::object(set[0]).ptr()) != 0) {
                throw nb::python_error();
            }
            ++i;
            continue;
        }
        if (!is_ast(statement, AstKind::If) && !is_ast(statement, AstKind::While) &&
            !is_ast(statement, AstKind::For)) {
            return false;
        }
        // The header binds nothing; the bodies do.
        bool in_header = false;
        for_each_child_node(statement, [&](nb::handle child) {
            if (is_ast(child, AstKind::expr)) in_header = in_header || binds_name(child, name);
        });
        if (in_header || !set_flag_where_assigned(statement.attr(ast_fields::body), name, flag) ||
            !set_flag_where_assigned(statement.attr(ast_fields::orelse), name, flag)) {
            return false;
        }
    }
    return true;
}

// The statement list and index of the innermost statement under
// `statements` that holds `node`.
std::optional<std::pair<nb::list, Py_ssize_t>> innermost_holder(nb::handle statements,
                                                                nb::handle node) {
    nb::list listed = nb::borrow<nb::list>(statements);
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(nb::len(listed)); ++i) {
        nb::handle statement = listed[i];
        if (!holds_node(statement, node)) continue;
        for (const char* field : {"body", "orelse"}) {
            std::optional<nb::object> inner = optional_attr(statement, field);
            if (!inner || !PyList_Check(inner->ptr())) continue;
            if (auto found = innermost_holder(*inner, node)) return found;
        }
        return std::pair{listed, i};
    }
    return std::nullopt;
}

// Whether `node` is evaluated each time `statement`, which holds it in its
// own expressions, runs: not in a later operand of `and`/`or`, a branch of
// a conditional, a later comparison of a chain, a comprehension or a lambda.
bool runs_with_statement(nb::handle statement, nb::handle node) {
    if (node.is(statement)) return true;
    nb::object child = nb::borrow(node);
    while (true) {
        std::optional<nb::object> holder = parent_node(statement, child);
        if (!holder || holder->is(statement)) return holder.has_value();
        if (is_ast(*holder, AstKind::BoolOp) &&
            !nb::object(holder->attr(ast_fields::values))[0].is(child)) {
            return false;
        }
        if (is_ast(*holder, AstKind::IfExp) && !holder->attr(ast_fields::test).is(child)) {
            return false;
        }
        if (is_ast(*holder, AstKind::Compare) && !holder->attr(ast_fields::left).is(child) &&
            !nb::object(holder->attr(ast_fields::comparators))[0].is(child)) {
            return false;
        }
        if (is_ast(*holder, AstKind::ListComp) || is_ast(*holder, AstKind::GeneratorExp) ||
            is_ast(*holder, AstKind::SetComp) || is_ast(*holder, AstKind::DictComp) ||
            is_ast(*holder, AstKind::Lambda) || is_ast(*holder, AstKind::comprehension)) {
            return false;
        }
        child = *holder;
    }
}

// The code of the note on a read `read` of `name` that `statement` assigns
// only in a body of its own scope, a rewrite of the function
// (error_helpers/note_rewrite.hpp): a value of the name's type assigned
// before the statement; where a path may leave the name unassigned, a flag
// beside it, set where it is assigned and asserted before the read, in
// place of the statements from `statement` to the one that holds the read.
// Nothing where the type has no literal or the read may not run with its
// statement.
std::optional<std::string> scoped_name_code(nb::handle statement, nb::handle read,
                                            std::string_view name, bool every_path,
                                            const ControlFlowContext& ctx) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    std::optional<nb::object> type =
        first_assigned_type(nb::make_tuple(statement), name, ctx, BoundTypes{});
    if (!type) return std::nullopt;
    std::optional<nb::list> lines = first_value_of(name, *type);
    if (!lines) return std::nullopt;
    NoteRewrite rewrite(ctx, statement);
    if (every_path) {
        lines->append(deepcopy(statement));
        std::optional<PlacedCode> placed = rewrite.replace_statement(*lines);
        if (!placed) return std::nullopt;
        return placed->text();
    }
    // The statements from the scoping one to the one that holds the read.
    std::optional<std::pair<nb::list, Py_ssize_t>> listed =
        statement_list_of(ctx.function_tree, statement);
    if (!listed) return std::nullopt;
    const auto& [siblings, from] = *listed;
    Py_ssize_t to = -1;
    for (Py_ssize_t i = from + 1; i < static_cast<Py_ssize_t>(nb::len(siblings)); ++i) {
        if (to < 0 && holds_node(siblings[i], read)) to = i;
    }
    if (to < 0) return std::nullopt;
    const std::string flag =
        rewrite.names().take({std::format("{}_set", name), std::format("{}_assigned", name)});
    const CodeParts flag_part{{"FLAG", NoteRewrite::name(flag)}};
    for (nb::handle line : NoteRewrite::statements("FLAG = False", flag_part)) lines->append(line);
    NoteRewrite::Copy scoping(statement);
    if (!set_flag_where_assigned(scoping.root().attr(ast_fields::body), name, flag) ||
        !set_flag_where_assigned(scoping.root().attr(ast_fields::orelse), name, flag)) {
        return std::nullopt;
    }
    lines->append(scoping.root());
    for (Py_ssize_t i = from + 1; i < to; ++i) lines->append(deepcopy(siblings[i]));
    NoteRewrite::Copy reading(siblings[to]);
    nb::list read_holder;
    read_holder.append(reading.root());
    std::optional<std::pair<nb::list, Py_ssize_t>> innermost =
        innermost_holder(read_holder, reading.copied(read));
    if (!innermost ||
        !runs_with_statement(innermost->first[innermost->second], reading.copied(read))) {
        return std::nullopt;
    }
    nb::list asserted = NoteRewrite::statements(
        std::format("assert FLAG, {}", repr_of(host_text(std::format("{} has no value", name)))),
        flag_part);
    if (PyList_Insert(innermost->first.ptr(), innermost->second, nb::object(asserted[0]).ptr()) !=
        0) {
        throw nb::python_error();
    }
    for (nb::handle line : read_holder) lines->append(line);
    std::optional<PlacedCode> placed = rewrite.replace_statements_through(siblings[to], *lines);
    if (!placed) return std::nullopt;
    return placed->text();
}

// The note on a read `read` of `name` that `statement` (an if statement or
// a loop before the read) assigns only in a body of its own scope. Where a
// path through the statement may leave the name unassigned, plain Python
// raises UnboundLocalError at the read, and the note says so: a value given
// before the statement would be read there instead, unless a flag asserted
// before the read fails there too.
std::string scoped_name_note(nb::handle statement, nb::handle read, std::string_view name,
                             const ControlFlowContext& ctx) {
    const bool is_if = is_ast(statement, AstKind::If);
    const bool every_path = is_if && assigned_on_every_path(nb::make_tuple(statement), name);
    std::optional<std::string> code = scoped_name_code(statement, read, name, every_path, ctx);
    NoteRewrite quoting(ctx, statement);
    std::string note;
    if (is_if) {
        note = std::format(
            "'{0}' is first assigned in a branch of 'if {1}:', and a name first assigned in a "
            "branch lives only in that branch. Assign '{0}' a value before the 'if' statement: "
            "the assignments in its branches then change that variable, which stays known after "
            "the statement.",
            name, quoting.written(statement.attr(ast_fields::test)));
    } else {
        const std::string header =
            is_ast(statement, AstKind::While)
                ? std::format("while {}:", quoting.written(statement.attr(ast_fields::test)))
                : std::format("for {} in {}:", quoting.written(statement.attr(ast_fields::target)),
                              quoting.written(statement.attr(ast_fields::iter)));
        note = std::format(
            "'{0}' is first assigned in the body of '{1}', and a name first assigned in a loop's "
            "body lives only in that body. Assign '{0}' a value before the loop: the assignments "
            "in its body then change that variable, which stays known after the loop.",
            name, header);
    }
    if (!every_path) {
        note += std::format(
            " Where {0} '{1}'{2}, plain Python raises UnboundLocalError at this read, and the "
            "function would read the value given before the {3} instead; ",
            is_if ? "the branch that runs does not assign" : "no round of the loop assigns", name,
            is_if ? "" : " (it runs no round, or none reaches the assignment)",
            is_if ? "statement" : "loop");
        note += code ? "a flag beside it, set where it is assigned and asserted before the read, "
                       "fails there too (with AssertionError)."
                     : "to fail there too, keep a Bool flag beside it, False before the "
                       "statement and set to True where it is assigned, and assert it before "
                       "the read.";
    }
    if (code) note += " " + *code;
    return note;
}
}  // namespace

std::string enum_members_display(std::string_view written, nb::handle enum_class) {
    std::string members;
    for (nb::handle member : nb::iter(enum_class)) {
        members += std::format("{}{}.{}", members.empty() ? "" : ", ", written,
                               text_of(member.attr("name")));
    }
    return std::format("[{}]", members);
}

void refuse_undefined_name(nb::handle node, std::string_view name, const SourceContext& where,
                           const ControlFlowContext* ctx, bool assigned_through) {
    std::string message =
        format_uninitialized_error(where.func_name, where.source_lines, node, name, where.filename);
    if (ctx != nullptr && function_binds_name(*ctx, name)) {
        if (std::optional<nb::object> statement =
                statement_scoping_name(ctx->function_tree.attr(ast_fields::body), node, name)) {
            raise_value_error_with_note(message, scoped_name_note(*statement, node, name, *ctx));
        }
        std::optional<nb::object> globals = defining_module_namespace(ctx->func_obj);
        if (globals && PyDict_Check(globals->ptr()) && find_entry(*globals, host_text(name))) {
            raise_value_error_with_note(
                message,
                std::format("'{0}' is assigned in this function, which makes it a local variable "
                            "in all of the function, as in plain Python, so the module's '{0}' "
                            "is not read here. Give the local variable another name.",
                            name));
        }
        raise_value_error(message);
    }
    if (ctx != nullptr && ctx->current() != nullptr) {
        if (std::optional<std::string> note =
                module_name_note(node, host_text(name), *ctx, assigned_through)) {
            raise_value_error_with_note(message, *note);
        }
    }
    raise_value_error(message);
}

bool check_name_exists_in_scope(nb::handle name, const ControlFlowContext& ctx) {
    return parameter_temp(ctx.param_name_to_temp, name) || ctx.lookup_variable(name);
}

std::optional<bool> chain_starts_in_scope(nb::handle node, const ControlFlowContext& ctx) {
    nb::object start = nb::borrow(node);
    while (is_ast(start, AstKind::Attribute)) start = start.attr(ast_fields::value);
    if (!is_ast(start, AstKind::Name)) return std::nullopt;
    return check_name_exists_in_scope(start.attr(ast_fields::id), ctx);
}

TempList compile_name(nb::handle node, nb::handle param_name_to_temp,
                      const ScopeLookup& scope_lookup, const SourceContext& where,
                      ControlFlowContext* ctx) {
    nb::object name = node.attr(ast_fields::id);
    if (auto temp = parameter_temp(param_name_to_temp, name)) return {*temp};
    if (scope_lookup) {
        if (auto temp = scope_lookup(name)) {
            return {*temp};
        }
    }
    // A name that the function assigns is its own throughout, never the
    // module's: plain Python finds no value where no assignment reached.
    const std::string text = text_of(name);
    if (ctx != nullptr && ctx->current() != nullptr && !function_binds_name(*ctx, text)) {
        if (auto temps = try_compile_constant(text, ctx->temp_types, *ctx)) return *temps;
    }
    refuse_undefined_name(node, text, where, ctx);
}

}  // namespace tarnivex::interpreter

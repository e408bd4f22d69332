// Bare names.
#include "interpreter/expressions/names.hpp"

#include <format>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/constants_resolver.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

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

// The note on a name that the function's module binds to something a
// function cannot read: what the name is there, and what to write instead.
// Nothing when the module does not bind the name.
// `assigned_through`: the name is the object of an attribute assignment,
// which no module-level value can be, whatever the value is.
std::optional<std::string> module_name_note(nb::handle name, const ControlFlowContext& ctx,
                                            bool assigned_through) {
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
                "place of the class: {}",
                text, text_of(nb::iter(object).attr("__next__")().attr("name")), members);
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
            "reads the module's Int, Float and Bool constants and enum members, and changes an "
            "object that it is given as a parameter.",
            text, what);
    }
    return std::format(
        "'{}' is {} at module level. A function reads from its module only Int, Float and Bool "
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

// The note on a read of `name` that `statement` (an if statement or a loop
// before the read) assigns only in a body of its own scope. Where a path
// through the statement may leave the name unassigned, plain Python raises
// UnboundLocalError at the read, and the note says so: a value given before
// the statement would be read there instead.
std::string scoped_name_note(nb::handle statement, std::string_view name) {
    const std::string flag = std::format(
        " To fail there too, keep a flag beside it, '{0}_set = False', set it to True where "
        "'{0}' is assigned, and write 'assert {0}_set, \"{0} has no value\"' before the read.",
        name);
    if (is_ast(statement, AstKind::If)) {
        std::string note = std::format(
            "'{0}' is first assigned in a branch of 'if {1}:', and a name first assigned in a "
            "branch lives only in that branch. Assign '{0}' a value before the 'if' statement: "
            "the assignments in its branches then change that variable, which stays known after "
            "the statement.",
            name, code_of(statement.attr(ast_fields::test)));
        if (!assigned_on_every_path(nb::make_tuple(statement), name)) {
            note += std::format(
                " Where the branch that runs does not assign '{}', plain Python raises "
                "UnboundLocalError at this read, and the function then reads the value given "
                "before the statement instead.{}",
                name, flag);
        }
        return note;
    }
    const std::string header =
        is_ast(statement, AstKind::While)
            ? std::format("while {}:", code_of(statement.attr(ast_fields::test)))
            : std::format("for {} in {}:", code_of(statement.attr(ast_fields::target)),
                          code_of(statement.attr(ast_fields::iter)));
    return std::format(
        "'{0}' is first assigned in the body of '{1}', and a name first assigned in a loop's "
        "body lives only in that body. Assign '{0}' a value before the loop: the assignments in "
        "its body then change that variable, which stays known after the loop. Where no round "
        "of the loop assigns '{0}' (it runs no round, or none reaches the assignment), plain "
        "Python raises UnboundLocalError at this read, and the function then reads the value "
        "given before the loop instead.{2}",
        name, header, flag);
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
            raise_value_error_with_note(message, scoped_name_note(*statement, name));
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
        if (std::optional<std::string> note = module_name_note(host_text(name), *ctx, assigned_through)) {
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

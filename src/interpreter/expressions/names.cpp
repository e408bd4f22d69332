// Bare names.
#include "interpreter/expressions/names.hpp"

#include <format>
#include <map>
#include <string>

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
std::optional<std::string> module_name_note(nb::handle name, const ControlFlowContext& ctx) {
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
        // The members as iterating the class gives them: in the order of
        // their definition, aliases left out.
        std::string first;
        std::string members;
        for (nb::handle member : nb::iter(object)) {
            std::string named = std::format("{}.{}", text, text_of(member.attr("name")));
            if (first.empty()) first = named;
            members += (members.empty() ? "" : ", ") + named;
        }
        if (!members.empty()) {
            advice = std::format(
                ": name a member ({}), or, to go through its members, write their list in place "
                "of the class: [{}]",
                first, members);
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
    return std::format(
        "'{}' is {} at module level. A function reads from its module only Int, Float and Bool "
        "constants and enum members{}.",
        text, what, advice);
}

}  // namespace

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
    const bool reads_module = ctx != nullptr && ctx->current() != nullptr;
    if (reads_module) {
        if (auto temps = try_compile_constant(text_of(name), ctx->temp_types, *ctx)) return *temps;
    }
    std::string message = format_uninitialized_error(where.func_name, where.source_lines, node,
                                                     text_of(name), where.filename);
    if (reads_module) {
        if (std::optional<std::string> note = module_name_note(name, *ctx)) {
            raise_value_error_with_note(message, *note);
        }
    }
    raise_value_error(message);
}

}  // namespace tarnivex::interpreter

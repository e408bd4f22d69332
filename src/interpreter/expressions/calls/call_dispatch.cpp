// The call dispatcher (part of `calls`): what a call's callee is, tried in a
// fixed order, and the compiler the whole call is handed to. It compiles no
// argument and emits nothing itself.
#include "interpreter/expressions/calls.hpp"

#include <algorithm>
#include <cctype>
#include <format>
#include <optional>
#include <string>
#include <utility>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_compilers.hpp"
#include "interpreter/expressions/call_dist_builtins.hpp"
#include "interpreter/expressions/call_enum_constructors.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/names.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/symbol_resolver.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool holds_class_by_type(const ControlFlowContext& ctx, nb::handle cls) {
    return truth_of(ctx.dataclass_registry.attr(members::has_class_by_type)(cls));
}

// The note on a call of `name` when it is registered only as the variants of
// a union-typed parameter: a method of the class that a dotted name's path
// denotes (static or class, or one called through its class), else a
// function.
std::optional<std::string> union_note(nb::handle node, std::string_view name, bool dotted,
                                      const ControlFlowContext& ctx) {
    UnionCallee callee = UnionCallee::function;
    if (dotted) {
        const std::size_t split = name.rfind('.');
        const std::string method_name(name.substr(split + 1));
        nb::object owner = try_resolve_name_to_object(name.substr(0, split), ctx);
        if (PyType_Check(owner.ptr())) {
            callee = is_static_or_class_method(owner, method_name.c_str())
                         ? UnionCallee::static_method
                         : UnionCallee::method_through_class;
        }
    }
    return union_overload_note(name, callee, node, ctx);
}

// Text that names a host object by its module and qualified name.
std::string module_qualified_name(nb::handle object) {
    std::string module = text_attr(object, "__module__");
    return std::format("{}.{}", module.empty() ? "<unknown>" : module,
                       text_attr(object, "__qualname__"));
}

// Refuses a call through a class path (`Truck.score(t)`, `fleet.Truck.make()`)
// whose class is not the program's class of that name: the program knows its
// classes, and their methods, by name alone, so it cannot use both.
void refuse_other_class_of_name(nb::handle node, std::string_view name,
                                const BuiltinCompilerArgs& args) {
    const ControlFlowContext& ctx = args.ctx;
    nb::object owner = try_resolve_name_to_object(name.substr(0, name.rfind('.')), ctx);
    if (!PyType_Check(owner.ptr()) || holds_class_by_type(ctx, owner)) return;
    nb::object class_name = owner.attr("__name__");
    nb::handle registry = ctx.dataclass_registry;
    if (!find_entry(registry.attr(members::_class_name_to_index), class_name)) return;
    nb::object registered = registry.attr(members::_resolve_name_to_type)(class_name);
    if (registered.is_none() || registered.is(owner)) return;
    raise_located_error(
        args.where, node,
        std::format("Cannot call '{}': '{}' here is the class '{}', while the program already "
                    "uses the class '{}' of that name. A program knows its classes by name, so "
                    "it cannot use both: rename one of them.",
                    name, text_of(class_name), module_qualified_name(owner),
                    module_qualified_name(registered)));
}

// The name under which the function registry holds the callee `name`: the
// name as written; else, for a dotted name through the path of a dataclass
// (`kinds.Truck.minutes`, or `T.minutes` for an alias of the class), the name
// under which the symbol resolver registers the class's methods, the class's
// canonical name (its `__name__`) and the method's (`Truck.minutes`), as a
// call on an object of the class names it. Nothing when neither is
// registered.
std::optional<std::string> registered_callee(const std::string& name, bool dotted,
                                             const ControlFlowContext& ctx) {
    const FunctionRegistry& registry = ctx.functions();
    if (registry.has_function(name)) return name;
    if (!dotted) return std::nullopt;
    const std::size_t split = name.rfind('.');
    nb::object owner = try_resolve_name_to_object(std::string_view(name).substr(0, split), ctx);
    if (!is_dataclass_class(owner)) return std::nullopt;
    std::string method = text_attr(owner, "__name__");
    method.append(name, split);
    if (!registry.has_function(method)) return std::nullopt;
    return method;
}

// Refuses a call of `name`, registered as `callee`, where the name denotes
// another function than the one the function registry holds (a function of
// the same name in another module, or a library function): compiled code
// would call the registered one. The program driver words the refusal of a
// second function, naming both definitions; it is located here. Where the
// driver finds the name as the registered function all the same (a module
// bound under the name of one of the program's classes, whose function is
// named like the class's method), the refusal names both functions here.
void refuse_other_function_of_name(nb::handle node, const std::string& name,
                                   const std::string& callee, const BuiltinCompilerArgs& args) {
    ControlFlowContext& ctx = args.ctx;
    const FunctionRegistry& registry = ctx.functions();
    std::optional<std::int64_t> index = registry.get_function_index(callee);
    if (!index) return;
    nb::object registered = registry.at(FunctionRegistry::Column::function_object, *index);
    nb::object denoted = try_resolve_name_to_object(name, ctx);
    if (!is_function(denoted) || denoted.equal(registered)) return;
    refuse_library_callee(node, name, denoted, args.where, args.ctx);
    try {
        ctx.resolve_symbol(host_text(name));
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ValueError)) throw;
        raise_value_error_from(
            format_error_with_context(args.where, node, text_of(nb::str(error.value()))),
            error.value());
    }
    raise_located_error(
        args.where, node,
        std::format("Function '{}' here is '{}', but the program already holds '{}' under that "
                    "name. Please rename one of the functions or avoid using them in the same "
                    "program.",
                    name, module_qualified_name(denoted), module_qualified_name(registered)));
}

// Refuses a method called on an object that the function's module holds
// (`PLANT.step(x)` where the module binds `PLANT = Plant(1)`), at the call:
// a function reads from its module only constants, so compiled code has no
// such object to call the method on. Modules, classes, functions, enum
// members and numbers are left to the routes that read through them.
void refuse_module_object_call(nb::handle node, const std::string& name,
                               const BuiltinCompilerArgs& args) {
    const ControlFlowContext& ctx = args.ctx;
    const std::string path = name.substr(0, name.rfind('.'));
    nb::object owner = try_resolve_name_to_object(path, ctx);
    if (owner.is_none() || PyModule_Check(owner.ptr()) || PyType_Check(owner.ptr()) ||
        PyLong_Check(owner.ptr()) || PyFloat_Check(owner.ptr()) || PyUnicode_Check(owner.ptr()) ||
        is_function(owner) || nb::isinstance(owner, typing_objects().enum_base)) {
        return;
    }
    // Only a method bound to the object: a namespace may hold classes and
    // functions too.
    nb::object callee = try_resolve_name_to_object(name, ctx);
    if (!(PyMethod_Check(callee.ptr()) || PyCFunction_Check(callee.ptr())) ||
        !nb::getattr(callee, "__self__", nb::none()).is(owner)) {
        return;
    }
    nb::handle cls = reinterpret_cast<PyObject*>(Py_TYPE(owner.ptr()));
    const bool is_object = is_dataclass_class(cls);
    const std::string class_name = text_attr(cls, "__name__");
    const std::string what = is_object ? std::format("an object of class '{}'", class_name)
                             : PyList_Check(owner.ptr()) ? std::string("a list")
                             : nb::isinstance(owner, typing_objects().numpy_ndarray)
                                 ? std::string("an array")
                                 : std::format("a value of type '{}'", class_name);
    const std::string message = std::format(
        "Cannot call '{}': '{}' is {} at module level, and a function reads from its module only "
        "int, float and bool constants and enum members, so compiled code has no such object to "
        "call it on.",
        name, path, what);

    // The parameter that takes the object, named after it.
    std::string parameter = path.substr(path.rfind('.') + 1);
    std::ranges::transform(parameter, parameter.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    FreshNames names(ctx.function_tree, node);
    if (parameter != path && names.is_used(parameter)) parameter = names.take({parameter});
    std::string advice = std::format("Pass the object to the function as a parameter instead");
    if (is_object && try_resolve_name_to_object(class_name, ctx).is(cls)) {
        advice += std::format(", declared '{}: {}'", parameter, class_name);
    }
    if (parameter != path) {
        advice += std::format(", and read '{}' in place of '{}'", parameter, path);
    }
    raise_located_error(args.where, node, message, advice + ".");
}

// A method called through its class (`Plant.step(p, x)`) is the class's
// method, as on an object: the class of the dotted name's path is
// registered first, with its methods, where nothing before the call has
// registered it, so that the resolver does not take the method for a
// function.
void register_class_of_path(const std::string& name, ControlFlowContext& ctx) {
    const std::string path = name.substr(0, name.rfind('.'));
    nb::object owner = try_resolve_name_to_object(path, ctx);
    if (is_dataclass_class(owner) && !holds_class_by_type(ctx, owner)) {
        ctx.resolve_symbol(host_text(path));
    }
}

// The world class whose method `callee` (class name, ".", method name),
// held by the class `owner`, is: a call through the class is the world call
// that a call on its object is. Nothing for any other callee; a world class
// has no static or class method (refused at its `def`).
std::optional<std::string> world_class_of_method(nb::handle owner, const std::string& callee,
                                                 const ControlFlowContext& ctx) {
    if (!is_dataclass_class(owner) || !holds_class_by_type(ctx, owner)) return std::nullopt;
    nb::object class_name = ctx.dataclass_registry.attr(members::get_canonical_name)(owner);
    if (!truth_of(ctx.dataclass_registry.attr(members::is_world_class)(class_name))) {
        return std::nullopt;
    }
    const std::string method = callee.substr(callee.rfind('.') + 1);
    if (is_static_or_class_method(owner, method.c_str())) return std::nullopt;
    return text_of(class_name);
}

// The call of the registered `callee`: where it is a method of the world
// class `owner` (the class that the callee was read through), the world
// call that `recv.m(...)` is, its first argument the receiver; else a call
// of the function.
TempList compile_registered_call(nb::handle node, const std::string& callee, nb::handle owner,
                                 bool world_call_allowed, const BuiltinCompilerArgs& args) {
    if (std::optional<std::string> world_class = world_class_of_method(owner, callee, args.ctx)) {
        return compile_method_call_through_class(node, callee, *world_class, world_call_allowed,
                                                 args.compile_expr, args.ctx);
    }
    return compile_function_call(node, callee, args.compile_expr, args.ctx);
}

}  // namespace

TempList compile_call(nb::handle node, const BuiltinCompilerArgs& args) {
    ControlFlowContext& ctx = args.ctx;
    nb::object callee = node.attr(ast_fields::func);
    std::string name;
    std::optional<std::string> base_name;
    if (is_ast(callee, AstKind::Attribute)) {
        std::optional<QualifiedName> qualified = extract_qualified_name(callee);
        if (!qualified || check_name_exists_in_scope(host_text(qualified->base_name), ctx)) {
            return compile_method_call(node, args.compile_expr, ctx);
        }
        name = std::move(qualified->qualified_name);
        base_name = std::move(qualified->base_name);
    } else if (is_ast(callee, AstKind::Name)) {
        name = text_of(callee.attr(ast_fields::id));
    } else {
        raise_located_error(
            args.where, node,
            "Only simple function calls and method calls supported (e.g., int(x) or "
            "obj.method())");
    }
    // The program driver always supplies the name-resolution callback.
    if (ctx.resolve_symbol.is_none()) {
        PyErr_SetNone(PyExc_AssertionError);
        throw nb::python_error();
    }
    // Not a method call on a value: the permission the statement may have
    // granted belongs to the outermost call only, so a world call among this
    // call's arguments finds none. A world method called through its class
    // takes it.
    const bool world_call_allowed = std::exchange(ctx.world_call_allowed, false);

    if (base_name) {
        refuse_other_class_of_name(node, name, args);
        refuse_module_object_call(node, name, args);
    }
    nb::str name_object = host_text(name);
    if (!ctx.functions().has_function(name) &&
        !truth_of(ctx.dataclass_registry.attr(members::has_class)(name_object))) {
        if (std::optional<TempList> builtin = try_compile_builtin_call(node, name, args)) {
            return *builtin;
        }
        if (base_name) {
            refuse_dist_method_through_class(node, name, args);
            register_class_of_path(name, ctx);
        }
        if (nb::object denoted = try_resolve_name_to_object(name, ctx); is_function(denoted)) {
            refuse_library_callee(node, name, denoted, args.where, args.ctx);
            if (std::optional<MethodOfClass> method =
                    method_read_into_name(node, name, denoted, args)) {
                return compile_registered_call(node, method->callee, method->owner,
                                               world_call_allowed, args);
            }
        }
        ctx.resolve_symbol(name_object);
    }
    if (std::optional<std::string> callee = registered_callee(name, base_name.has_value(), ctx)) {
        refuse_other_function_of_name(node, name, *callee, args);
        nb::object owner = base_name
                               ? try_resolve_name_to_object(name.substr(0, name.rfind('.')), ctx)
                               : nb::none();
        return compile_registered_call(node, *callee, owner, world_call_allowed, args);
    }
    nb::object target = try_resolve_name_to_object(name, ctx);
    if (is_dataclass_class(target)) {
        if (!holds_class_by_type(ctx, target)) ctx.resolve_symbol(name_object);
        if (holds_class_by_type(ctx, target)) {
            return compile_constructor_call(node, target, args.compile_expr, ctx);
        }
    }
    if (is_enum_class(target)) return compile_enum_constructor_call(node, target, name, args);
    std::string message =
        base_name ? std::format(
                        "Cannot resolve '{}'. Not found as:\n  - Function or dataclass "
                        "constructor\n  - Method call (base '{}' not found as local variable "
                        "or parameter)",
                        name, *base_name)
                  : std::format("Unknown function '{}'", name);
    if (std::optional<std::string> note = union_note(node, name, base_name.has_value(), ctx)) {
        raise_located_error(args.where, node, message, *note);
    }
    if (std::optional<std::string> note = library_object_note(node, name, base_name, target, ctx)) {
        raise_located_error(args.where, node, message, *note);
    }
    raise_located_error(args.where, node, message);
}

}  // namespace tarnivex::interpreter

// Methods read from their class into another name (part of `calls`): a module
// that binds `STEP = Plant.step` holds the class's method itself, and
// `STEP(w, x)` runs what `Plant.step(w, x)` runs. The function is told for a
// method by where it was defined: the class that its qualified name leads
// to from its module holds it there, unwrapped, and its first parameter, the
// receiver, has no annotation. Such a call is the class-qualified call, with
// every rule that call passes (a world class's method is a world call); where
// the class is no dataclass (an enum's methods are not compiled), or its
// module does not hold it under that name, the call is refused, since
// registered as a function the method would have no type for its receiver.
#include "interpreter/expressions/calls.hpp"

#include <format>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/call_compilers.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/symbol_resolver.hpp"

namespace tarnivex::interpreter {

namespace {

// Where a function with a receiver was defined: the class path and the name
// of its qualified name, and the class that holds it there (None where the
// path leads to no class that holds the function itself).
struct MethodDefinition {
    std::string class_path;
    std::string method_name;
    nb::object owner;
};

// The names of the positional parameters of `function`'s own code, or
// nothing when it has none.
std::optional<nb::list> positional_parameters(nb::handle function) {
    std::optional<nb::object> code = optional_attr(function, "__code__");
    if (!code) return std::nullopt;
    const std::size_t count = nb::cast<std::size_t>(code->attr("co_argcount"));
    if (count == 0) return std::nullopt;
    nb::list names;
    nb::object varnames = code->attr("co_varnames");
    for (std::size_t i = 0; i < count; ++i) names.append(varnames[i]);
    return names;
}

// Whether the first positional parameter of `function` is written without an
// annotation, read from the annotations' text (nothing of them is evaluated).
bool receiver_unannotated(nb::handle function, nb::handle parameters) {
    static const nb::handle get_annotations =
        process_lifetime_attr("annotationlib", "get_annotations");
    static const nb::handle as_text =
        nb::object(process_lifetime_attr("annotationlib", "Format").attr("STRING")).release();
    nb::object annotations = get_annotations(function, nb::arg("format") = as_text);
    return !find_entry(annotations, parameters[0]);
}

// The definition of `function` when its class body defines it as a method
// with a receiver; nothing for a function of a module or of a function's
// body, a static or class method, and a function whose first parameter is
// annotated, which registers as the function it is.
std::optional<MethodDefinition> method_definition(nb::handle function) {
    if (!PyFunction_Check(function.ptr())) return std::nullopt;
    const std::string qualified = text_attr(function, "__qualname__");
    const std::size_t split = qualified.rfind('.');
    if (split == std::string::npos) return std::nullopt;
    MethodDefinition found{qualified.substr(0, split), qualified.substr(split + 1), nb::none()};
    if (found.class_path.ends_with("<locals>")) return std::nullopt;
    std::optional<nb::list> parameters = positional_parameters(function);
    if (!parameters || !receiver_unannotated(function, *parameters)) return std::nullopt;

    std::optional<nb::object> holder = defining_module(function);
    for (std::size_t start = 0; holder && start <= found.class_path.size();) {
        std::size_t end = found.class_path.find('.', start);
        if (end == std::string::npos) end = found.class_path.size();
        holder =
            find_entry(holder->attr("__dict__"),
                       host_text(std::string_view(found.class_path).substr(start, end - start)));
        if (holder && !PyType_Check(holder->ptr())) holder.reset();
        start = end + 1;
    }
    if (!holder) return found;
    std::optional<nb::object> held =
        find_entry(holder->attr("__dict__"), host_text(found.method_name));
    if (held && held->is(function)) {
        found.owner = std::move(*holder);
    } else if (is_static_or_class_method(*holder, found.method_name.c_str())) {
        return std::nullopt;
    }
    return found;
}

// Whether the dotted `name` reads its method through a dataclass, which the
// dispatcher's route through a class path compiles.
bool read_through_dataclass(std::string_view name, const ControlFlowContext& ctx) {
    const std::size_t split = name.rfind('.');
    return split != std::string_view::npos &&
           is_dataclass_class(try_resolve_name_to_object(name.substr(0, split), ctx));
}

[[noreturn]] void refuse_method_without_class(nb::handle node, std::string_view name,
                                              nb::handle function,
                                              const MethodDefinition& definition,
                                              const BuiltinCompilerArgs& args) {
    const nb::list parameters = *positional_parameters(function);
    const std::string receiver = text_of(parameters[0]);
    const std::string module = text_attr(function, "__module__");
    if (is_enum_class(definition.owner)) {
        raise_located_error(
            args.where, node,
            std::format("Cannot call '{}': it is the method '{}' of the enum '{}' of module '{}', "
                        "and methods of an enum are not compiled.",
                        name, definition.method_name, definition.class_path, module),
            std::format("Write '{}' as a function of the module that takes the member as its "
                        "first parameter, and call it with the call's arguments.",
                        definition.method_name));
    }
    if (!definition.owner.is_none()) {
        raise_located_error(
            args.where, node,
            std::format("Cannot call '{0}': it is the method '{1}' of the class '{2}' of module "
                        "'{3}', which is no dataclass, so its parameter '{4}' has no type: "
                        "Velquin compiles the methods of dataclasses only.",
                        name, definition.method_name, definition.class_path, module, receiver),
            std::format("Make '{}' a @dataclass.", definition.class_path));
    }
    std::optional<std::string> on_object =
        method_call_on_first_argument(node, definition.method_name, parameters, args.ctx);
    raise_located_error(
        args.where, node,
        std::format("Cannot call '{0}': it is the method '{1}' defined in the class '{2}' of "
                    "module '{3}', which that module does not hold under that name, so the call "
                    "cannot be compiled as a call of the class's method, and its parameter '{4}' "
                    "has no type.",
                    name, definition.method_name, definition.class_path, module, receiver),
        on_object ? std::format("Call the method on its object instead: {}.", *on_object)
                  : std::format("Call the method on its object instead: '{}' of the call's first "
                                "argument, with the others.",
                                definition.method_name));
}

}  // namespace

std::optional<MethodOfClass> method_read_into_name(nb::handle node, std::string_view name,
                                                   nb::handle denoted,
                                                   const BuiltinCompilerArgs& args) {
    ControlFlowContext& ctx = args.ctx;
    std::optional<MethodDefinition> definition = method_definition(denoted);
    if (!definition || read_through_dataclass(name, ctx)) return std::nullopt;
    if (definition->owner.is_none() || !is_dataclass_class(definition->owner)) {
        refuse_method_without_class(node, name, denoted, *definition, args);
    }

    // The class is registered as a class that a call names would be, its
    // refusal (another class of its name) located at the call.
    nb::handle registry = ctx.dataclass_registry;
    if (!truth_of(registry.attr(members::has_class_by_type)(definition->owner))) {
        nb::list roots;
        roots.append(definition->owner);
        try {
            registry.attr(members::add_dataclasses)(roots);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_ValueError)) throw;
            raise_value_error_from(
                format_error_with_context(args.where, node, text_of(nb::str(error.value()))),
                error.value());
        }
    }
    const std::string callee =
        std::format("{}.{}", text_of(registry.attr(members::get_canonical_name)(definition->owner)),
                    definition->method_name);
    resolve_method_on_demand(callee, ctx);
    if (!ctx.functions().has_function(callee)) {
        const std::string message =
            std::format("Cannot call '{}', the method '{}' read into another name", name, callee);
        if (std::optional<std::string> note =
                union_overload_note(callee, UnionCallee::method_through_class, node, ctx)) {
            raise_located_error(args.where, node, message, *note);
        }
        raise_located_error(args.where, node, message);
    }
    return MethodOfClass{definition->owner, callee};
}

}  // namespace tarnivex::interpreter

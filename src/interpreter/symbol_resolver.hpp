// On-demand resolution of the names that a function body uses but the
// registries do not know yet: dataclass methods, functions and dataclasses of
// the module of a reference function, handed to the program driver's
// callbacks (functions, methods) or registered (dataclasses).
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The object that the plain or dotted `symbol_name` denotes in
// `module_globals` (a name-to-object mapping): the first part looked up
// there, each further part followed as an attribute. None when a part is
// missing or an object on the way is None; the host's built-in names are not
// consulted.
nb::object resolve_qualified_name(std::string_view symbol_name, nb::handle module_globals);

// A host function or a method bound to one: callable, with a `__code__`.
bool is_function(nb::handle object);

// Whether the attribute `method_name` of the class `cls` is a static method
// or a class method (as the class's namespace holds it): read through the
// class or through an instance, it is then a function that takes no receiver,
// and the driver registers it as one.
bool is_static_or_class_method(nb::handle cls, const char* method_name);

// One per program, bound to its registries and to the program driver's two
// callbacks. It finds a name in the module of a reference function and hands
// it over for registration: a method of a registered dataclass, or a static
// or class method of any dataclass, to the method callback (canonical class
// name, class, method name, function), a function to
// the function callback (function, `qualified_name=` the name as asked), a
// dataclass to the dataclass registry's `add_dataclasses`. Not found is
// false, never an error; it keeps nothing between calls.
class SymbolResolver {
public:
    SymbolResolver(nb::object function_registry, nb::object dataclass_registry,
                   nb::object parse_signature_callback, nb::object parse_method_signature_callback);

    // A method, else a function, else a dataclass; true for the first found.
    bool resolve_symbol(std::string_view symbol_name, nb::handle reference_func);
    bool try_resolve_method(std::string_view symbol_name, nb::handle reference_func);
    bool try_resolve_function(std::string_view symbol_name, nb::handle reference_func);
    bool try_resolve_dataclass(std::string_view symbol_name, nb::handle reference_func);
    // The function `func_name` denotes in the reference function's module, or None.
    nb::object find_function_by_name(std::string_view func_name, nb::handle reference_func);
    // The class that `class_name` denotes for method resolution: a class bound
    // in the reference function's module, else a class the registry knows by
    // that canonical or qualified name; None otherwise.
    nb::object method_owner(std::string_view class_name, nb::handle reference_func);

    // The documented fields, host objects shared with Python.
    nb::object function_registry;
    nb::object dataclass_registry;
    nb::object parse_signature_callback;
    nb::object parse_method_signature_callback;  // None: dotted names are never methods
    nb::object enum_registry;

    // Cyclic garbage collection: the callbacks reach the program that holds
    // the resolver.
    int traverse(visitproc visit, void* arg) const;
    void clear();
};

}  // namespace tarnivex::interpreter

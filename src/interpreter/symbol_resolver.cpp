// Name lookup in module namespaces and the symbol resolver.
#include "interpreter/symbol_resolver.hpp"

#include <string>

#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

// Finds what a plain or dotted name denotes and hands methods, functions and dataclasses over for
// registration. Each resolver step starts from the namespace of the reference function's module,
// walks the name there with resolve_qualified_name, and checks the kind of object found before it
// calls a callback or the dataclass registry. Method lookup can also ask the registry for the
// class. Within the guarded lookups, KeyError and AttributeError count as not found, and other
// host errors pass through to the caller.
nb::object resolve_qualified_name(std::string_view symbol_name, nb::handle module_globals) {
    size_t end = symbol_name.find('.');
    // Without a dot, `end` is npos and the first part is the whole name.
    std::string_view first = symbol_name.substr(0, end);
    std::optional<nb::object> current =
        find_entry(module_globals, nb::str(first.data(), first.size()));
    if (!current) return nb::none();
    // For "pkg.Cls.run" the dots are at 3 and 7: the first round reads "Cls" from 4, the second
    // reads "run" from 8 with `end` at npos, where substr stops at the end of the text. A None on
    // the way ends the walk and is returned.
    while (end != std::string_view::npos && !current->is_none()) {
        size_t start = end + 1;
        end = symbol_name.find('.', start);
        // The attribute read needs a terminated string, which a view into the middle of the name
        // is not.
        std::string part(symbol_name.substr(start, end - start));
        current = optional_attr(*current, part.c_str());
        if (!current) return nb::none();
    }
    return std::move(*current);
}

// A built-in such as `len` is callable but has no `__code__`, so it is not a function here.
bool is_function(nb::handle object) {
    return PyCallable_Check(object.ptr()) == 1 && has_attr(object, "__code__");
}

bool is_static_or_class_method(nb::handle cls, const char* method_name) {
    // Needs the attribute as the class stores it: an ordinary read would unwrap the static or
    // class method and leave nothing to test. A missing attribute gives false.
    std::optional<ClassAttribute> attribute = find_class_attribute(cls, method_name);
    return attribute && (PyObject_TypeCheck(attribute->value.ptr(), &PyStaticMethod_Type) ||
                         PyObject_TypeCheck(attribute->value.ptr(), &PyClassMethod_Type));
}

namespace {

// A lookup whose KeyError or AttributeError means "not found".
bool is_lookup_failure(nb::python_error& error) {
    return error.matches(PyExc_KeyError) || error.matches(PyExc_AttributeError);
}

// The object `symbol_name` denotes in the module of `reference_func`, or None
// (no module, a module that is not loaded, or a name that does not resolve).
nb::object resolve_in_module_of(std::string_view symbol_name, nb::handle reference_func) {
    std::optional<nb::object> module_globals = defining_module_namespace(reference_func);
    if (!module_globals) return nb::none();
    return resolve_qualified_name(symbol_name, *module_globals);
}

}  // namespace

// The parameters share the fields' names and have been moved from by the time enum_registry is
// set, so it reads through `this->`. That works because enum_registry is declared after
// dataclass_registry and so is initialized later.
SymbolResolver::SymbolResolver(nb::object function_registry, nb::object dataclass_registry,
                               nb::object parse_signature_callback,
                               nb::object parse_method_signature_callback)
    : function_registry(std::move(function_registry)),
      dataclass_registry(std::move(dataclass_registry)),
      parse_signature_callback(std::move(parse_signature_callback)),
      parse_method_signature_callback(std::move(parse_method_signature_callback)),
      enum_registry(this->dataclass_registry.attr(members::_enum_registry)) {}

bool SymbolResolver::resolve_symbol(std::string_view symbol_name, nb::handle reference_func) {
    // The order matters: "Point.norm" may also resolve as a function through the module, but as a
    // method it must reach the method callback with its class. The first success stops the search.
    return try_resolve_method(symbol_name, reference_func) ||
           try_resolve_function(symbol_name, reference_func) ||
           try_resolve_dataclass(symbol_name, reference_func);
}

nb::object SymbolResolver::method_owner(std::string_view class_name, nb::handle reference_func) {
    nb::object owner;
    try {
        owner = resolve_in_module_of(class_name, reference_func);
    } catch (nb::python_error& error) {
        if (!is_lookup_failure(error)) throw;
        owner = nb::none();
    }
    // A module name bound to something other than a class does not hide a class that the registry
    // knows by that name.
    if (owner.is_none() || !is_host_class(owner)) {
        owner = dataclass_registry.attr(members::_resolve_name_to_type)(host_text(class_name));
    }
    // The registry's answer gets the same class test, so callers receive either a class or None.
    return !owner.is_none() && is_host_class(owner) ? owner : nb::none();
}

bool SymbolResolver::try_resolve_method(std::string_view symbol_name, nb::handle reference_func) {
    if (symbol_name.find('.') == std::string_view::npos ||
        parse_method_signature_callback.is_none()) {
        return false;
    }
    // The split points from the last dot to the first: the longest class
    // path is tried first.
    for (size_t split = symbol_name.rfind('.'); split != std::string_view::npos && split > 0;
         split = symbol_name.rfind('.', split - 1)) {
        std::string_view class_name = symbol_name.substr(0, split);
        std::string method_name(symbol_name.substr(split + 1));
        nb::object owner = method_owner(class_name, reference_func);
        // A failed candidate does not end the search: the next shorter class path is tried.
        if (owner.is_none() || !is_dataclass_class(owner)) continue;
        // A static or class method takes no receiver, so it needs no object
        // type of its class: it is the class's method whether or not the
        // program has registered the class yet, under the name the class's
        // registration gives it (its `__name__`).
        nb::object canonical_name;
        if (truth_of(dataclass_registry.attr(members::has_class_by_type)(owner))) {
            canonical_name = dataclass_registry.attr(members::get_canonical_name)(owner);
        } else if (is_static_or_class_method(owner, method_name.c_str())) {
            canonical_name = owner.attr("__name__");
        } else {
            // An instance method needs a registered class, so it is passed over here.
            continue;
        }
        // Read through the class, a static method comes out as its plain function and a class
        // method as a method bound to the class. Both show the `__code__` that is_function asks
        // for.
        std::optional<nb::object> method = optional_attr(owner, method_name.c_str());
        if (!method || !is_function(*method)) continue;
        parse_method_signature_callback(canonical_name, owner, host_text(method_name), *method);
        return true;
    }
    return false;
}

bool SymbolResolver::try_resolve_function(std::string_view symbol_name, nb::handle reference_func) {
    nb::object function = find_function_by_name(symbol_name, reference_func);
    if (function.is_none()) return false;
    // The callback runs outside the guarded lookup, so a KeyError or AttributeError raised while
    // it parses reaches the caller instead of reading as not found.
    parse_signature_callback(function, nb::arg("qualified_name") = host_text(symbol_name));
    return true;
}

nb::object SymbolResolver::find_function_by_name(std::string_view func_name,
                                                 nb::handle reference_func) {
    try {
        nb::object found = resolve_in_module_of(func_name, reference_func);
        // A name bound to something else, such as a class or a constant, also gives None, which
        // lets resolve_symbol go on to the dataclass step.
        return !found.is_none() && is_function(found) ? found : nb::none();
    } catch (nb::python_error& error) {
        if (!is_lookup_failure(error)) throw;
        return nb::none();
    }
}

bool SymbolResolver::try_resolve_dataclass(std::string_view symbol_name,
                                           nb::handle reference_func) {
    try {
        nb::object found = resolve_in_module_of(symbol_name, reference_func);
        // Only the class itself qualifies: a module variable that holds a dataclass instance is
        // refused.
        if (found.is_none() || !is_dataclass_class(found)) return false;
        nb::list roots, qualified_names;
        roots.append(found);
        qualified_names.append(host_text(symbol_name));
        // A known class gains the name as a further qualified name.
        dataclass_registry.attr(members::add_dataclasses)(roots,
                                                   nb::arg("qualified_names") = qualified_names);
        return true;
    } catch (nb::python_error& error) {
        if (!is_lookup_failure(error)) throw;
        return false;
    }
}

// Shows the collector each host reference held here. Py_VISIT uses the parameters `visit` and
// `arg` by name and returns at once when the visitor gives a nonzero result. A new host field
// belongs in this list and in the one in clear.
int SymbolResolver::traverse(visitproc visit, void* arg) const {
    for (const nb::object* field :
         {&function_registry, &dataclass_registry, &parse_signature_callback,
          &parse_method_signature_callback, &enum_registry}) {
        Py_VISIT(field->ptr());
    }
    return 0;
}

// Dropping the references breaks the cycles. The fields become None rather than null, so they
// remain valid host objects, and with the method callback None try_resolve_method simply returns
// false.
void SymbolResolver::clear() {
    for (nb::object* field : {&function_registry, &dataclass_registry, &parse_signature_callback,
                              &parse_method_signature_callback, &enum_registry}) {
        *field = nb::none();
    }
}

}  // namespace tarnivex::interpreter

// Lookups in host objects that may find nothing: attributes read the way the
// host's `getattr(obj, name, default)` and `hasattr` read them (only an
// AttributeError counts as missing; every other error propagates), a class
// attribute as the class's namespaces hold it, and the namespace of the
// module that defined a function.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// The attribute `name` of `object`, or nothing when it has none; `name` is a
// C string or a host str (an interned `AttributeName`).
std::optional<nb::object> optional_attr(nb::handle object, const char* name);
std::optional<nb::object> optional_attr(nb::handle object, nb::handle name);
// The host's hasattr(object, name).
bool has_attr(nb::handle object, const char* name);
// The attribute's text when it is a host str, "" when missing or not a str
// (as `getattr(obj, "__name__", "")` compared against a text).
std::string text_attr(nb::handle object, const char* name);

// A class attribute as a class's own namespace holds it, unbound: the class
// that defines it and the object it holds there.
struct ClassAttribute {
    nb::object owner;
    nb::object value;
};
// `name` in the namespace of the first class of the method resolution order
// of the class `cls` that defines it, as `inspect.getattr_static` finds it on
// a class (no descriptor runs, the metaclass is not asked); nothing when no
// class there defines it, or `cls` is no class.
std::optional<ClassAttribute> find_class_attribute(nb::handle cls, const char* name);

// The subclasses of the class `cls` (its direct ones, in the order they were
// made), read by `type.__subclasses__` itself, past any metaclass of the
// user's.
nb::list subclasses_of(nb::handle cls);

// The module that defined `object` (a function, class or type alias), as the
// host's module table holds it under the object's `__module__`: nothing when
// it has no `__module__`, it is None or the table lacks it.
std::optional<nb::object> defining_module(nb::handle object);
// The global namespace (the module's own dict, not a copy) of the module that
// defined `func`: nothing when `defining_module` finds none or the entry has
// no `__dict__`. Such a failed lookup counts as not found.
std::optional<nb::object> defining_module_namespace(nb::handle func);

// `module.name`, imported and looked up now. The reference is never released,
// so that no destructor runs after the host is gone: keep it in a
// function-local static and look it up once.
nb::handle process_lifetime_attr(const char* module, const char* name);

}  // namespace tarnivex::interpreter

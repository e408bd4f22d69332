// Attribute and module lookups that report "not found" instead of raising.
#include "interpreter/support/host_lookup.hpp"

namespace tarnivex::interpreter {

// Reads attributes, class namespaces and the module table through the host's C API, keeping three
// outcomes apart: a negative result is a pending error and is thrown, zero means absent, and one
// means found. The optional_attr overloads are the base for text_attr and the module lookups,
// which go from an object to its `__module__`, then to the module table, then to the module's
// `__dict__`. Values found arrive as new references, so nb::steal takes them without another
// increment.
std::optional<nb::object> optional_attr(nb::handle object, const char* name) {
    PyObject* value = nullptr;
    int found = PyObject_GetOptionalAttrString(object.ptr(), name, &value);
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return nb::steal(value);
}

std::optional<nb::object> optional_attr(nb::handle object, nb::handle name) {
    PyObject* value = nullptr;
    int found = PyObject_GetOptionalAttr(object.ptr(), name.ptr(), &value);
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return nb::steal(value);
}

bool has_attr(nb::handle object, const char* name) {
    int found = PyObject_HasAttrStringWithError(object.ptr(), name);
    if (found < 0) throw nb::python_error();
    return found == 1;
}

std::string text_attr(nb::handle object, const char* name) {
    std::optional<nb::object> value = optional_attr(object, name);
    // Instances of str subclasses pass this check too.
    if (!value || !PyUnicode_Check(value->ptr())) return "";
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value->ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    // Copies the bytes while value still owns them; the explicit size keeps embedded null
    // characters.
    return std::string(data, static_cast<size_t>(size));
}

std::optional<ClassAttribute> find_class_attribute(nb::handle cls, const char* name) {
    if (!PyType_Check(cls.ptr())) return std::nullopt;
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_mro;
    if (mro == nullptr) return std::nullopt;
    nb::str key(name);
    // The walk follows resolution order, so when a class and its base both define the name, the
    // class's own entry wins. Borrowing the tuple holds a reference to it during the walk.
    for (nb::handle base : nb::borrow<nb::tuple>(mro)) {
        if (!PyType_Check(base.ptr())) continue;
        // The namespace is fetched through PyType_GetDict because tp_dict may be null for the
        // host's static built-in types.
        nb::object own = nb::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base.ptr())));
        PyObject* value = nullptr;
        int found = PyDict_GetItemRef(own.ptr(), key.ptr(), &value);
        if (found < 0) throw nb::python_error();
        if (found == 1) return ClassAttribute{nb::borrow(base), nb::steal(value)};
    }
    return std::nullopt;
}

std::optional<nb::object> defining_module(nb::handle object) {
    std::optional<nb::object> module_name = optional_attr(object, "__module__");
    if (!module_name || module_name->is_none()) return std::nullopt;
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    PyObject* module = nullptr;
    // Only looks in the table and imports nothing, so a module that has been removed from it
    // counts as not found.
    int found = PyDict_GetItemRef(modules, module_name->ptr(), &module);
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return nb::steal(module);
}

std::optional<nb::object> defining_module_namespace(nb::handle func) {
    std::optional<nb::object> module = defining_module(func);
    if (!module) return std::nullopt;
    return optional_attr(*module, "__dict__");
}

nb::handle process_lifetime_attr(const char* module, const char* name) {
    return nb::object(nb::module_::import_(module).attr(name)).release();
}

nb::list subclasses_of(nb::handle cls) {
    // The unbound method is fetched once, on the first call. The dict lookup returns a borrowed
    // reference, hence the increment before dict is released.
    static PyObject* const method = [] {
        nb::object dict = nb::steal(PyType_GetDict(&PyType_Type));
        PyObject* found = PyDict_GetItemString(dict.ptr(), "__subclasses__");
        Py_XINCREF(found);  // kept for the life of the process
        return found;
    }();
    // Called unbound, the method takes cls as its self argument; a value that is no class makes
    // the host raise a TypeError, thrown below.
    nb::object found = nb::steal(PyObject_CallOneArg(method, cls.ptr()));
    if (!found.is_valid()) throw nb::python_error();
    return nb::borrow<nb::list>(found);
}

}  // namespace tarnivex::interpreter

// The walk of a function's definition for the world classes that it may
// reach (world_call_reach.hpp).
#include "interpreter/expressions/world_boundary/world_call_reach.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "interpreter/ast_extraction/function_source.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

// The modules whose functions and classes hold no world class and call no
// code of the user's but what they are handed: the host's built-ins, its
// typing and dataclass machinery, math, statistics, NumPy and the modelling
// package.
bool is_library_module(std::string_view name) {
    for (std::string_view library : {"builtins", "math", "statistics", "typing", "dataclasses",
                                     "enum", "numpy", "tarnivex.modelling"}) {
        if (name == library || (name.starts_with(library) && name.size() > library.size() &&
                                name[library.size()] == '.')) {
            return true;
        }
    }
    return false;
}

// The name of the module that defined `object`, read without running a
// descriptor of the user's; "" where it has none.
std::string module_name_of(nb::handle object) {
    if (PyFunction_Check(object.ptr())) return text_attr(object, "__module__");
    auto class_module = [](nb::handle cls) {
        // A class that no class statement made (`float`, NumPy's scalar
        // types) is the host's or a library's.
        if (!PyType_HasFeature(reinterpret_cast<PyTypeObject*>(cls.ptr()), Py_TPFLAGS_HEAPTYPE)) {
            return std::string("builtins");
        }
        std::optional<ClassAttribute> found = find_class_attribute(cls, "__module__");
        return found && PyUnicode_Check(found->value.ptr()) ? text_of(found->value) : std::string();
    };
    if (PyType_Check(object.ptr())) return class_module(object);
    // An instance (a ufunc, a built-in function): its own module's name
    // where it keeps one as a str, else its type's.
    std::optional<nb::object> own = optional_attr(object, "__module__");
    if (own && PyUnicode_Check(own->ptr())) return text_of(*own);
    return class_module(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(object.ptr()))));
}

// The subclasses of `cls`, read by `type.__subclasses__` itself, past any
// metaclass of the user's.
nb::list subclasses_of(nb::handle cls) {
    static PyObject* const method = [] {
        nb::object dict = nb::steal(PyType_GetDict(&PyType_Type));
        PyObject* found = PyDict_GetItemString(dict.ptr(), "__subclasses__");
        Py_XINCREF(found);  // kept for the life of the process
        return found;
    }();
    nb::object found = nb::steal(PyObject_CallOneArg(method, cls.ptr()));
    if (!found.is_valid()) throw nb::python_error();
    return nb::borrow<nb::list>(found);
}

class Reach {
public:
    // Whether the object that code names may lead to a world call.
    bool of_object(nb::handle object) {
        PyObject* raw = object.ptr();
        if (object.is_none() || PyBool_Check(raw) || PyLong_Check(raw) || PyFloat_Check(raw) ||
            PyUnicode_Check(raw) || PyBytes_Check(raw) || PyModule_Check(raw)) {
            return false;
        }
        if (PyTuple_Check(raw)) {
            for (nb::handle each : nb::borrow<nb::tuple>(object)) {
                if (of_object(each)) return true;
            }
            return false;
        }
        if (nb::isinstance(object, typing_objects().enum_base) || is_enum_class(object)) {
            return false;
        }
        if (PyType_Check(raw)) {
            std::optional<ClassAttribute> world = find_class_attribute(object, "__tarniv_world__");
            if (world && truth_of(world->value)) return true;
        }
        if (is_library_module(module_name_of(object))) return false;
        if (PyFunction_Check(raw)) return of_definition(object);
        if (PyType_Check(raw)) {
            if (of_definition(object)) return true;
            // A value that the class types may be of a subclass, whose
            // methods its calls may reach.
            for (nb::handle subclass : subclasses_of(object)) {
                if (of_object(subclass)) return true;
            }
            return false;
        }
        return true;
    }

private:
    // Whether the definition of the class or function `object`, or one
    // that it names, names a world class. A definition met again answers
    // "no" there: the first visit answers for it.
    bool of_definition(nb::handle object) {
        if (!seen_.insert(object.ptr()).second) return false;
        held_.push_back(nb::borrow(object));
        std::optional<nb::object> globals = defining_module_namespace(object);
        if (!globals || !PyDict_Check(globals->ptr())) return true;
        nb::object tree;
        try {
            FunctionSource source = read_function_source(object);
            static const nb::handle parse = process_lifetime_attr("ast", "parse");
            tree = source.tree.is_valid() ? source.tree : parse(source.text);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) throw;
            return true;
        }
        return names_world(tree, *globals);
    }

    // Whether a name that `tree` reads, looked up in `globals` and then the
    // host's built-ins, may lead to a world call; a name found in neither
    // is a variable of the code. A dotted name through modules is followed
    // to what it names; a text (an annotation written as a string) is read
    // as the expression it holds.
    bool names_world(nb::handle tree, nb::handle globals) {
        static const nb::handle parse = process_lifetime_attr("ast", "parse");
        static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
        bool found = false;
        for_each_node(tree, [&](nb::handle node) {
            if (found) return;
            if (is_ast(node, AstKind::Constant)) {
                nb::object value = node.attr(ast_fields::value);
                if (!PyUnicode_Check(value.ptr())) return;
                nb::object annotation;
                try {
                    annotation = parse(value, nb::arg("mode") = "eval");
                } catch (nb::python_error& error) {
                    if (!error.matches(PyExc_Exception)) throw;
                    return;
                }
                found = names_world(annotation, globals);
                return;
            }
            if (is_ast(node, AstKind::Attribute)) {
                std::optional<nb::object> named = through_modules(node, globals);
                if (named) found = of_object(*named);
                return;
            }
            if (!is_ast(node, AstKind::Name)) return;
            nb::object id = node.attr(ast_fields::id);
            PyObject* value = PyDict_GetItemWithError(globals.ptr(), id.ptr());
            if (value == nullptr && !PyErr_Occurred()) {
                value = PyDict_GetItemWithError(builtins.ptr(), id.ptr());
            }
            if (value == nullptr) {
                if (PyErr_Occurred()) throw nb::python_error();
                return;
            }
            found = of_object(nb::borrow(value));
        });
        return found;
    }

    // What the dotted name `node` names where each part before the last is
    // a module, read from the modules' namespaces; nothing where it is no
    // such name.
    static std::optional<nb::object> through_modules(nb::handle node, nb::handle globals) {
        nb::object base = node.attr(ast_fields::value);
        std::optional<nb::object> holder;
        if (is_ast(base, AstKind::Name)) {
            PyObject* value =
                PyDict_GetItemWithError(globals.ptr(), base.attr(ast_fields::id).ptr());
            if (value == nullptr) {
                if (PyErr_Occurred()) throw nb::python_error();
                return std::nullopt;
            }
            holder = nb::borrow(value);
        } else if (is_ast(base, AstKind::Attribute)) {
            holder = through_modules(base, globals);
        }
        if (!holder || !PyModule_Check(holder->ptr())) return std::nullopt;
        PyObject* namespace_ = PyModule_GetDict(holder->ptr());
        PyObject* value = PyDict_GetItemWithError(namespace_, node.attr(ast_fields::attr).ptr());
        if (value == nullptr) {
            if (PyErr_Occurred()) throw nb::python_error();
            return std::nullopt;
        }
        return nb::borrow(value);
    }

    std::unordered_set<PyObject*> seen_;
    std::vector<nb::object> held_;
};

}  // namespace

bool may_make_world_call(nb::handle function) { return Reach().of_object(function); }

}  // namespace tarnivex::interpreter

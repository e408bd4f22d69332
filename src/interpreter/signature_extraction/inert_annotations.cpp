// An annotation's value found without running anything that a user wrote,
// for the check of a note's code (support/note_check.hpp): names looked up
// in namespaces, a module's attributes in its dict, a class's nested class
// as its namespaces hold it, subscripts of the host's own generic types and
// of typing's forms, `|` of such types, constants, and the modelling
// package's markers made of constants (`Rank(2)`). A subscript or `|` runs
// only code of the host, typing and NumPy when every part is a type whose
// metaclass is theirs, a typing form, a marker or a constant, each known by
// identity (a class's `__module__` is whatever its body says); anything else
// (another call, a user's generic class or metaclass, a type alias whose
// value is evaluated lazily) gives nothing.
#include "interpreter/signature_extraction.hpp"

#include <string>
#include <string_view>

#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// Deeper annotations than this are no one's: the walk gives up.
constexpr int kDepthLimit = 64;

// Whether the module whose namespace is `module_dict` holds the class
// `type` under the class's name: the class is that module's own object,
// whatever `__module__` or name its namespace claims.
bool module_holds(nb::handle module_dict, PyTypeObject* type) {
    nb::object name = nb::steal(PyType_GetName(type));
    if (!name.is_valid()) throw nb::python_error();
    PyObject* held = nullptr;
    if (PyDict_GetItemRef(module_dict.ptr(), name.ptr(), &held) < 0) throw nb::python_error();
    Py_XDECREF(held);
    return held == reinterpret_cast<PyObject*>(type);
}

// Whether a metaclass is the host's, typing's, the abstract classes' or
// enums' own (a class of NumPy has one of the host's): the methods of its
// classes are none of the user's. Known by identity, never by the module a
// class names.
bool is_trusted_class(PyTypeObject* type) {
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return true;
    static const nb::handle abc = process_lifetime_attr("abc", "__dict__");
    static const nb::handle enums = process_lifetime_attr("enum", "__dict__");
    static const nb::handle typing = process_lifetime_attr("typing", "__dict__");
    return module_holds(abc, type) || module_holds(enums, type) || module_holds(typing, type);
}

// Whether a class is one of the modelling package's annotation markers
// (`Rank`, `Const`, `InterpreterImpl`), whose objects the package's own code
// makes.
bool is_marker_class(PyTypeObject* type) {
    static const char* const kModule = "tarnivex.modelling.annotations";
    static const nb::handle rank = process_lifetime_attr(kModule, "Rank");
    static const nb::handle constant = process_lifetime_attr(kModule, "Const");
    static const nb::handle impl = process_lifetime_attr(kModule, "InterpreterImpl");
    PyObject* object = reinterpret_cast<PyObject*>(type);
    return object == rank.ptr() || object == constant.ptr() || object == impl.ptr();
}

bool is_type_alias(nb::handle value) {
    static const nb::handle alias_type = process_lifetime_attr("typing", "TypeAliasType");
    return Py_TYPE(value.ptr()) == reinterpret_cast<PyTypeObject*>(alias_type.ptr());
}

// A typing form (`Optional`, a `list[int]` of typing, `Annotated[...]`, a
// type variable) other than a type alias: an object of a class that typing
// holds.
bool is_typing_object(nb::handle value) {
    static const nb::handle typing = process_lifetime_attr("typing", "__dict__");
    return module_holds(typing, Py_TYPE(value.ptr())) && !is_type_alias(value);
}

// Whether handing `value` to typing's or the host's code runs nothing of the
// user's: a class whose metaclass is trusted, a tuple of inert values, an
// object of one of the host's own types (a constant, a generic alias, a
// union of types), a typing form.
bool is_inert(nb::handle value) {
    PyObject* object = value.ptr();
    if (PyType_Check(object)) return is_trusted_class(Py_TYPE(object));
    if (PyTuple_CheckExact(object)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) {
            if (!is_inert(PyTuple_GET_ITEM(object, i))) return false;
        }
        return true;
    }
    return !(Py_TYPE(object)->tp_flags & Py_TPFLAGS_HEAPTYPE) || is_typing_object(value) ||
           is_marker_class(Py_TYPE(object));
}

// Whether subscripting `base` runs only the host's, typing's or NumPy's code.
bool is_trusted_generic(nb::handle base) {
    if (PyType_Check(base.ptr())) {
        return !(reinterpret_cast<PyTypeObject*>(base.ptr())->tp_flags & Py_TPFLAGS_HEAPTYPE);
    }
    return Py_IS_TYPE(base.ptr(), &Py_GenericAliasType) || is_typing_object(base);
}

std::optional<nb::object> item_of(nb::handle mapping, nb::handle key) {
    if (!PyDict_Check(mapping.ptr())) return std::nullopt;
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(mapping.ptr(), key.ptr(), &found) < 0) throw nb::python_error();
    if (found == nullptr) return std::nullopt;
    return nb::steal(found);
}

class InertEvaluation {
public:
    InertEvaluation(nb::handle globals, nb::handle locals) : globals_(globals), locals_(locals) {}

    std::optional<nb::object> value_of(nb::handle node, int depth = 0) {
        if (depth > kDepthLimit) return std::nullopt;
        if (is_ast(node, AstKind::Name)) return named(node.attr(ast_fields::id));
        if (is_ast(node, AstKind::Constant)) return constant(node.attr(ast_fields::value), depth);
        if (is_ast(node, AstKind::Attribute)) {
            std::optional<nb::object> base = value_of(node.attr(ast_fields::value), depth + 1);
            if (!base) return std::nullopt;
            return attribute(*base, node.attr(ast_fields::attr));
        }
        if (is_ast(node, AstKind::Subscript)) {
            std::optional<nb::object> base = value_of(node.attr(ast_fields::value), depth + 1);
            std::optional<nb::object> index = value_of(node.attr(ast_fields::slice), depth + 1);
            if (!base || !index || !is_trusted_generic(*base) || !is_inert(*index)) {
                return std::nullopt;
            }
            return nb::steal(check(PyObject_GetItem(base->ptr(), index->ptr())));
        }
        if (is_ast(node, AstKind::Tuple)) {
            nb::list elements(node.attr(ast_fields::elts));
            nb::object values = nb::steal(check(PyTuple_New(PyList_GET_SIZE(elements.ptr()))));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(elements.ptr()); ++i) {
                std::optional<nb::object> element =
                    value_of(PyList_GET_ITEM(elements.ptr(), i), depth + 1);
                if (!element) return std::nullopt;
                PyTuple_SET_ITEM(values.ptr(), i, element->release().ptr());
            }
            return values;
        }
        if (is_ast(node, AstKind::Call)) return marker(node, depth);
        if (is_ast(node, AstKind::BinOp) && is_ast(node.attr(ast_fields::op), AstKind::BitOr)) {
            std::optional<nb::object> left = value_of(node.attr(ast_fields::left), depth + 1);
            std::optional<nb::object> right = value_of(node.attr(ast_fields::right), depth + 1);
            if (!left || !right || !is_inert(*left) || !is_inert(*right)) return std::nullopt;
            return nb::steal(check(PyNumber_Or(left->ptr(), right->ptr())));
        }
        return std::nullopt;
    }

private:
    static PyObject* check(PyObject* result) {
        if (result == nullptr) throw nb::python_error();
        return result;
    }

    // A marker of the modelling package made of constants (`Rank(2)`).
    std::optional<nb::object> marker(nb::handle call, int depth) {
        std::optional<nb::object> made = value_of(call.attr(ast_fields::func), depth + 1);
        if (!made || !PyType_Check(made->ptr()) ||
            !is_marker_class(reinterpret_cast<PyTypeObject*>(made->ptr())) ||
            nb::len(nb::object(call.attr(ast_fields::keywords))) != 0) {
            return std::nullopt;
        }
        nb::list arguments(call.attr(ast_fields::args));
        nb::object values = nb::steal(check(PyTuple_New(PyList_GET_SIZE(arguments.ptr()))));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arguments.ptr()); ++i) {
            nb::handle argument = PyList_GET_ITEM(arguments.ptr(), i);
            if (!is_ast(argument, AstKind::Constant)) return std::nullopt;
            nb::object value = argument.attr(ast_fields::value);
            if (PyUnicode_Check(value.ptr()) || !is_inert(value)) return std::nullopt;
            PyTuple_SET_ITEM(values.ptr(), i, value.release().ptr());
        }
        return nb::steal(check(PyObject_Call(made->ptr(), values.ptr(), nullptr)));
    }

    std::optional<nb::object> named(nb::handle name) {
        if (!locals_.is_none()) {
            if (std::optional<nb::object> found = item_of(locals_, name)) return found;
        }
        if (std::optional<nb::object> found = item_of(globals_, name)) return found;
        static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
        return item_of(builtins, name);
    }

    // A string holds an annotation written ahead of its names' definitions.
    std::optional<nb::object> constant(nb::handle value, int depth) {
        if (!PyUnicode_CheckExact(value.ptr())) {
            if (is_inert(value)) return nb::borrow(value);
            return std::nullopt;
        }
        static const nb::handle parse = process_lifetime_attr("ast", "parse");
        nb::object tree;
        try {
            tree = parse(value, nb::arg("mode") = "eval");
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_SyntaxError) && !error.matches(PyExc_ValueError)) throw;
            return std::nullopt;
        }
        return value_of(tree.attr(ast_fields::body), depth + 1);
    }

    static std::optional<nb::object> attribute(nb::handle base, nb::handle name) {
        // A module's attribute as its dict holds it (a module's `__getattr__`
        // is the user's code); a class's nested class as its namespaces hold it.
        if (PyModule_CheckExact(base.ptr())) return item_of(PyModule_GetDict(base.ptr()), name);
        if (PyType_Check(base.ptr()) && is_trusted_class(Py_TYPE(base.ptr()))) {
            std::optional<ClassAttribute> found = find_class_attribute(base, text_of(name).c_str());
            if (found && PyType_Check(found->value.ptr())) return found->value;
        }
        return std::nullopt;
    }

    nb::handle globals_;
    nb::handle locals_;
};

}  // namespace

std::optional<nb::object> inert_annotation_value(nb::handle annotation_node, nb::handle globals,
                                                 nb::handle locals) {
    return InertEvaluation(globals, locals).value_of(annotation_node);
}

}  // namespace tarnivex::interpreter

// Lookup of the host syntax tree's node classes.
#include "interpreter/support/ast_nodes.hpp"

#include <nanobind/stl/string.h>

#include <array>
#include <cstddef>
#include <unordered_set>

#include "interpreter/support/host_lookup.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::array kClassNames = {
#define TARNIVEX_AST_NAME(name) #name,
    TARNIVEX_AST_NODE_KINDS(TARNIVEX_AST_NAME)
#undef TARNIVEX_AST_NAME
};

// Strong references, deliberately never released: the classes must outlive
// every compilation and the table must not run a destructor at exit.
const std::array<PyObject*, kClassNames.size()>& classes() {
    static const std::array<PyObject*, kClassNames.size()> table = [] {
        std::array<PyObject*, kClassNames.size()> loaded{};
        nb::module_ ast = nb::module_::import_("ast");
        for (size_t i = 0; i < kClassNames.size(); ++i) {
            loaded[i] = nb::object(ast.attr(kClassNames[i])).release().ptr();
        }
        return loaded;
    }();
    return table;
}

// The types whose instances cannot claim another class through `__class__`:
// every node class of the host's `ast` module and the built-in types of the
// other values that node fields hold. For them `isinstance(x, ast.<kind>)` is
// the subtype test of `type(x)`, which the host's isinstance reaches only
// after reading `x.__class__` on every miss. Kept for the life of the process
// with the classes they came from.
const std::unordered_set<PyTypeObject*>& plain_types() {
    static const std::unordered_set<PyTypeObject*> table = [] {
        std::unordered_set<PyTypeObject*> plain = {&PyUnicode_Type, &PyLong_Type, &PyFloat_Type,
                                                   &PyBool_Type,    &PyList_Type, &PyTuple_Type,
                                                   Py_TYPE(Py_None)};
        nb::module_ ast = nb::module_::import_("ast");
        nb::handle base = classes()[static_cast<size_t>(AstKind::AST)];
        for (nb::handle value : nb::borrow<nb::dict>(ast.attr("__dict__")).values()) {
            if (PyType_Check(value.ptr()) &&
                PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(value.ptr()),
                                 reinterpret_cast<PyTypeObject*>(base.ptr()))) {
                plain.insert(reinterpret_cast<PyTypeObject*>(value.inc_ref().ptr()));
            }
        }
        return plain;
    }();
    return table;
}

}  // namespace

nb::handle ast_class(AstKind kind) { return classes()[static_cast<size_t>(kind)]; }

bool is_ast(nb::handle node, AstKind kind) {
    PyObject* cls = classes()[static_cast<size_t>(kind)];
    PyTypeObject* type = Py_TYPE(node.ptr());
    if (type == reinterpret_cast<PyTypeObject*>(cls)) return true;
    // The node classes are plain classes of `type`, so isinstance asks no
    // `__instancecheck__` of them.
    if (plain_types().contains(type)) {
        return PyType_IsSubtype(type, reinterpret_cast<PyTypeObject*>(cls)) != 0;
    }
    int answer = PyObject_IsInstance(node.ptr(), cls);
    if (answer < 0) throw nb::python_error();
    return answer == 1;
}

void for_each_child_node(nb::handle node, const std::function<void(nb::handle)>& visit) {
    static PyObject* const fields_name = PyUnicode_InternFromString("_fields");
    nb::object fields = nb::steal(PyObject_GetAttr(node.ptr(), fields_name));
    if (!fields.is_valid()) throw nb::python_error();
    for (nb::handle name : fields) {
        PyObject* raw = nullptr;
        // A field the node lacks is skipped, as the host's iter_fields does.
        if (PyObject_GetOptionalAttr(node.ptr(), name.ptr(), &raw) < 0) throw nb::python_error();
        if (raw == nullptr) continue;
        nb::object value = nb::steal(raw);
        if (is_ast(value, AstKind::AST)) {
            visit(value);
        } else if (PyList_Check(value.ptr())) {
            // The host reads the list through its iterator: it may change
            // under a visit.
            for (nb::handle item : value) {
                if (is_ast(item, AstKind::AST)) visit(item);
            }
        }
    }
}

std::vector<nb::object> walk_nodes(nb::handle node) {
    std::vector<nb::object> nodes{nb::borrow(node)};
    for (std::size_t next = 0; next < nodes.size(); ++next) {
        nb::object current = nodes[next];
        for_each_child_node(current, [&](nb::handle child) { nodes.push_back(nb::borrow(child)); });
    }
    return nodes;
}

bool reads_without_effects(nb::handle node) {
    nb::object start = nb::borrow(node);
    while (is_ast(start, AstKind::Attribute)) start = start.attr(ast_fields::value);
    if (is_ast(start, AstKind::Name) || is_ast(node, AstKind::Constant)) return true;
    return is_ast(node, AstKind::UnaryOp) && is_ast(node.attr(ast_fields::op), AstKind::USub) &&
           is_ast(node.attr(ast_fields::operand), AstKind::Constant);
}

std::optional<nb::object> parent_node(nb::handle root, nb::handle node) {
    std::optional<nb::object> parent;
    for_each_node(root, [&](nb::handle candidate) {
        if (parent) return;
        for_each_child_node(candidate, [&](nb::handle child) {
            if (!parent && child.is(node)) parent = nb::borrow(candidate);
        });
    });
    return parent;
}

std::optional<std::pair<nb::list, Py_ssize_t>> statement_list_of(nb::handle root,
                                                                 nb::handle statement) {
    std::optional<nb::object> holder = parent_node(root, statement);
    if (!holder) return std::nullopt;
    for (const char* field : {"body", "orelse", "finalbody"}) {
        std::optional<nb::object> listed = optional_attr(*holder, field);
        if (!listed || !PyList_Check(listed->ptr())) continue;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listed->ptr()); ++i) {
            if (PyList_GET_ITEM(listed->ptr(), i) == statement.ptr()) {
                return std::pair{nb::borrow<nb::list>(*listed), i};
            }
        }
    }
    return std::nullopt;
}

void for_each_node(nb::handle node, const std::function<void(nb::handle)>& visit) {
    // A stack of its own, in the visiting order (each node before its
    // children, the children in order): a syntax tree can be deeper than the
    // native stack.
    std::vector<nb::object> pending{nb::borrow(node)};
    std::vector<nb::object> children;
    while (!pending.empty()) {
        nb::object current = std::move(pending.back());
        pending.pop_back();
        visit(current);
        children.clear();
        for_each_child_node(current,
                            [&](nb::handle child) { children.push_back(nb::borrow(child)); });
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            pending.push_back(std::move(*child));
        }
    }
}

std::string type_name_of(nb::handle value) {
    nb::object name = nb::steal(PyType_GetName(Py_TYPE(value.ptr())));
    if (!name.is_valid()) throw nb::python_error();
    return nb::cast<std::string>(name);
}

nb::object located_constant(nb::handle value, nb::handle node) {
    static nb::handle copy_location = process_lifetime_attr("ast", "copy_location");
    nb::object constant = ast_class(AstKind::Constant)(nb::arg("value") = value);
    copy_location(constant, node);
    return constant;
}

}  // namespace tarnivex::interpreter

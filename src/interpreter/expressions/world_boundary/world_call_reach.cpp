// The walk of a function's definition for the world classes that it may
// reach, and of a loop's body for the first part that may make a world call
// (world_call_reach.hpp).
#include "interpreter/expressions/world_boundary/world_call_reach.hpp"

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "interpreter/ast_extraction/function_source.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expression_compiler/known_types.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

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

// The parsed source of the function or class `object`: its definition, the
// one statement of the module that the parse gives; nothing where the source
// cannot be read or parsed.
std::optional<nb::object> definition_tree(nb::handle object) {
    try {
        FunctionSource source = read_function_source(object);
        static const nb::handle parse = process_lifetime_attr("ast", "parse");
        nb::object tree = source.tree.is_valid() ? source.tree : parse(source.text);
        nb::list body(tree.attr(ast_fields::body));
        if (nb::len(body) != 1) return std::nullopt;
        return nb::object(body[0]);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

bool is_world_class_object(nb::handle cls) {
    std::optional<ClassAttribute> world = find_class_attribute(cls, "__tarniv_world__");
    return world && truth_of(world->value);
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
        if (PyType_Check(raw) && is_world_class_object(object)) return true;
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

    // Whether a call of the method `name` on an object of the class `cls`
    // may lead to a world call: the method that `cls` resolves the name to,
    // and each override of it in a subclass, whose objects the value may
    // be (`through_class`: the call names its class, `C.m(c)`, and runs
    // `cls`'s own, overrides left aside).
    bool of_method(nb::handle cls, std::string_view name, bool through_class = false) {
        if (is_world_class_object(cls)) return true;
        if (of_own_method(cls, name)) return true;
        if (through_class) return false;
        for (nb::handle subclass : subclasses_of(cls)) {
            if (of_method(subclass, name)) return true;
        }
        return false;
    }

private:
    // Where a read of the object's fields goes on in a method's definition:
    // the field read (`self.g.n`) whose object each read is (`self.g`), and
    // the callees of its calls.
    struct Links {
        std::unordered_map<PyObject*, nb::object> outer;
        std::unordered_set<PyObject*> callees;
        // The call that each argument (a keyword's value too) is handed to.
        std::unordered_map<PyObject*, nb::object> argument_of;
        // The namespace of the definition's module, by which its calls
        // name their callees (not valid where it is not known).
        nb::object globals;
    };

    // The links of the reads and calls of the definition `definition`, of
    // the module whose namespace is `globals`.
    static Links links_of(nb::handle definition, nb::handle globals) {
        Links links;
        if (globals.is_valid() && PyDict_Check(globals.ptr())) links.globals = nb::borrow(globals);
        for_each_node(definition, [&](nb::handle node) {
            if (is_ast(node, AstKind::Call)) {
                links.callees.insert(node.attr(ast_fields::func).ptr());
                for (nb::handle argument : node.attr(ast_fields::args)) {
                    links.argument_of.try_emplace(argument.ptr(), nb::borrow(node));
                }
                for (nb::handle keyword : node.attr(ast_fields::keywords)) {
                    links.argument_of.try_emplace(keyword.attr(ast_fields::value).ptr(),
                                                  nb::borrow(node));
                }
            }
            if (is_ast(node, AstKind::Attribute)) {
                links.outer.try_emplace(node.attr(ast_fields::value).ptr(), nb::borrow(node));
            }
        });
        return links;
    }

    // Whether the method `name` as `cls` resolves it may lead to a world
    // call: its definition and what it names, and what it reaches through
    // its object (`self`): the methods it calls on it and the fields it
    // reads of it, each judged by what it runs (`of_field_read`). A method
    // that is no plain function (a property, a static method), or a use of
    // the object other than a field read or a method call on it, answers for
    // the whole class. A method met again answers "no" there, as a
    // definition does.
    bool of_own_method(nb::handle cls, std::string_view name) {
        if (!methods_seen_.emplace(cls.ptr(), std::string(name)).second) return false;
        held_.push_back(nb::borrow(cls));
        const std::string key(name);
        std::optional<ClassAttribute> found = find_class_attribute(cls, key.c_str());
        if (!found) return of_field(cls, name);
        if (!PyFunction_Check(found->value.ptr())) return of_object(cls);
        if (of_object(found->value)) return true;
        std::optional<nb::object> definition = definition_tree(found->value);
        if (!definition || !is_ast(*definition, AstKind::FunctionDef)) return of_object(cls);
        nb::object arguments = definition->attr(ast_fields::args);
        std::optional<std::string> self;
        for (nb::handle kind :
             {arguments.attr(ast_fields::posonlyargs), arguments.attr(ast_fields::args)}) {
            if (!self && nb::len(kind) > 0) self = text_of(kind[0].attr(ast_fields::arg));
        }
        if (!self) return of_object(cls);
        std::optional<nb::object> globals = defining_module_namespace(found->value);
        auto is_self = [&](nb::handle node) {
            return is_ast(node, AstKind::Name) && text_of(node.attr(ast_fields::id)) == *self;
        };
        std::size_t uses = 0;
        for_each_node(*definition, [&](nb::handle node) {
            if (is_self(node)) ++uses;
        });
        const Links links = links_of(*definition, globals ? nb::handle(*globals) : nb::handle());
        // The reads of the object, each a field read or a method.
        std::vector<nb::object> reads;
        for_each_node(*definition, [&](nb::handle node) {
            if (is_ast(node, AstKind::Attribute) && is_self(node.attr(ast_fields::value))) {
                reads.push_back(nb::borrow(node));
            }
        });
        // A use of the object that is no field read or method call may hand
        // it on, to code that runs any of its methods.
        if (uses != reads.size()) return of_object(cls);
        for (const nb::object& read : reads) {
            if (of_attribute_read(cls, read, links)) return true;
        }
        return false;
    }

    // Whether `read`, the read of an attribute of an object of the class
    // `cls` in a method's definition (`links`), may lead to a world call: a
    // method, called or read as a value that may be called, by what it runs
    // (`of_method`); a descriptor of the class's (a property) by the whole
    // class; a field by what the method does with the value it holds
    // (`of_field_read`).
    bool of_attribute_read(nb::handle cls, nb::handle read, const Links& links) {
        const std::string attribute = text_of(read.attr(ast_fields::attr));
        std::optional<ClassAttribute> member = find_class_attribute(cls, attribute.c_str());
        if (links.callees.contains(read.ptr()) ||
            (member && PyFunction_Check(member->value.ptr()))) {
            return of_method(cls, attribute);
        }
        if (member && Py_TYPE(member->value.ptr())->tp_descr_get != nullptr) return of_object(cls);
        return of_field_read(cls, attribute, read, links);
    }

    // Whether the read `read` of the field `name` of an object of the class
    // `cls`, and what the method then does with the value, may lead to a
    // world call. Where the field declares one class and the value is only
    // the object of a further read (`self.g.n`, `self.g.bump()`), that read
    // is judged as what it runs, on the declared class: a world object's
    // field read is no world call, its method's call is. Where the value is
    // an argument handed to a function of the user's whose parameter
    // declares that class or a base (`gn(self.g, v)`), the function is
    // judged by what it runs on it, as a parameter's reads are. Any other
    // use answers by the field's declared type (`of_field`).
    bool of_field_read(nb::handle cls, std::string_view name, nb::handle read, const Links& links) {
        std::optional<nb::object> held = declared_class(cls, name);
        if (!held) return of_field(cls, name);
        auto further = links.outer.find(read.ptr());
        if (further != links.outer.end()) return of_attribute_read(*held, further->second, links);
        if (links.globals.is_valid()) {
            nb::object callee = taker_of(read, *held, links, links.globals);
            if (callee.is_valid()) return of_object(callee);
        }
        return of_field(cls, name);
    }

    // The function of the user's to which a call hands `argument` (`links`:
    // the definition's, of the module whose namespace is `globals`), where
    // the parameter that takes it declares the class `cls` or a base of it;
    // nothing (an invalid object) elsewhere.
    static nb::object taker_of(nb::handle argument, nb::handle cls, const Links& links,
                               nb::handle globals) {
        auto call = links.argument_of.find(argument.ptr());
        if (call == links.argument_of.end()) return nb::object();
        nb::object callee = named_in(call->second.attr(ast_fields::func), globals);
        std::optional<nb::object> taken =
            callee.is_valid() ? parameter_class(callee, call->second, argument) : std::nullopt;
        if (!taken || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                        reinterpret_cast<PyTypeObject*>(taken->ptr()))) {
            return nb::object();
        }
        return callee;
    }

    // The annotation that the first class of the method resolution order
    // of `cls` that annotates the field `name` gives it, with the namespace
    // of that class's module; nothing where none does, or where a class of
    // the order has no definition to read before one is found.
    struct FieldAnnotation {
        nb::object annotation;
        nb::object globals;
    };
    static std::optional<FieldAnnotation> field_annotation(nb::handle cls, std::string_view name) {
        nb::handle order(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_mro);
        for (nb::handle each : order) {
            if (is_library_module(module_name_of(each))) continue;
            std::optional<nb::object> globals = defining_module_namespace(each);
            std::optional<nb::object> definition = definition_tree(each);
            if (!globals || !PyDict_Check(globals->ptr()) || !definition ||
                !is_ast(*definition, AstKind::ClassDef)) {
                return std::nullopt;
            }
            for (nb::handle statement : definition->attr(ast_fields::body)) {
                if (!is_ast(statement, AstKind::AnnAssign)) continue;
                nb::object target = statement.attr(ast_fields::target);
                if (is_ast(target, AstKind::Name) && text_of(target.attr(ast_fields::id)) == name) {
                    return FieldAnnotation{statement.attr(ast_fields::annotation), *globals};
                }
            }
        }
        return std::nullopt;
    }

    // Whether the field `name` of the class `cls` may hold what leads to a
    // world call, by the type that the first class of its method resolution
    // order that annotates it declares; the whole class answers where none
    // is found.
    bool of_field(nb::handle cls, std::string_view name) {
        std::optional<FieldAnnotation> found = field_annotation(cls, name);
        return found ? names_world(found->annotation, found->globals) : of_object(cls);
    }

    // The class of the user's that the field `name` of the class `cls` is
    // declared to hold where its annotation names one class alone (`g:
    // Gauge`, `g: "Gauge"`, `g: shop.Gauge`); nothing for any other type.
    static std::optional<nb::object> declared_class(nb::handle cls, std::string_view name) {
        std::optional<FieldAnnotation> found = field_annotation(cls, name);
        if (!found) return std::nullopt;
        return class_named(found->annotation, found->globals);
    }

    // The class of the user's that the annotation `written`, read in the
    // module whose namespace is `globals`, names alone (`Gauge`, `"Gauge"`,
    // `shop.Gauge`); nothing for any other type.
    static std::optional<nb::object> class_named(nb::handle written, nb::handle globals) {
        nb::object annotation = nb::borrow(written);
        if (is_ast(annotation, AstKind::Constant)) {
            if (!PyUnicode_Check(annotation.attr(ast_fields::value).ptr())) return std::nullopt;
            static const nb::handle parse = process_lifetime_attr("ast", "parse");
            try {
                annotation = parse(annotation.attr(ast_fields::value), nb::arg("mode") = "eval")
                                 .attr(ast_fields::body);
            } catch (nb::python_error& error) {
                if (!error.matches(PyExc_Exception)) throw;
                return std::nullopt;
            }
        }
        std::optional<nb::object> named;
        if (is_ast(annotation, AstKind::Attribute)) {
            named = through_modules(annotation, globals);
        } else if (is_ast(annotation, AstKind::Name)) {
            PyObject* value =
                PyDict_GetItemWithError(globals.ptr(), annotation.attr(ast_fields::id).ptr());
            if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
            if (value != nullptr) named = nb::borrow(value);
        }
        if (!named || !PyType_Check(named->ptr()) || is_library_module(module_name_of(*named))) {
            return std::nullopt;
        }
        return named;
    }

    // Whether the definition of the class or function `object`, or one
    // that it names, names a world class; a function's by what it runs
    // (`of_function_definition`). A definition met again answers "no"
    // there: the first visit answers for it, so a function that calls
    // itself, or a cycle of them, is walked once.
    bool of_definition(nb::handle object) {
        if (!seen_.insert(object.ptr()).second) return false;
        held_.push_back(nb::borrow(object));
        std::optional<nb::object> globals = defining_module_namespace(object);
        if (!globals || !PyDict_Check(globals->ptr())) return true;
        std::optional<nb::object> definition = definition_tree(object);
        if (!definition) return true;
        if (PyFunction_Check(object.ptr()) && is_ast(*definition, AstKind::FunctionDef)) {
            return of_function_definition(*definition, *globals);
        }
        return names_world(*definition, *globals);
    }

    // Whether the function definition `definition`, of the module whose
    // namespace is `globals`, may lead to a world call, judged by what it
    // runs. A parameter that declares one class of the user's, each of
    // whose uses is the object of a read (`g.n`, `g.bump()`) or an argument
    // handed on to a parameter of a function of the user's that declares
    // the class or a base of it (a function that answers for itself where
    // the definition names it), is judged by those reads as what they run on
    // the declared class (`of_attribute_read`), its annotation left out.
    // All else that the definition names answers as names do (`names_world`):
    // a parameter used otherwise by its annotation, for its whole class.
    bool of_function_definition(nb::handle definition, nb::handle globals) {
        nb::object arguments = definition.attr(ast_fields::args);
        const Links links = links_of(definition, globals);
        std::unordered_set<PyObject*> judged;
        for (nb::handle kind :
             {arguments.attr(ast_fields::posonlyargs), arguments.attr(ast_fields::args),
              arguments.attr(ast_fields::kwonlyargs)}) {
            for (nb::handle parameter : kind) {
                nb::object annotation = parameter.attr(ast_fields::annotation);
                if (annotation.is_none()) continue;
                std::optional<nb::object> cls = class_named(annotation, globals);
                if (!cls) continue;
                std::optional<std::vector<nb::object>> reads = reads_of(
                    definition, text_of(parameter.attr(ast_fields::arg)), *cls, links, globals);
                if (!reads) continue;
                for (const nb::object& read : *reads) {
                    if (of_attribute_read(*cls, read, links)) return true;
                }
                judged.insert(parameter.ptr());
            }
        }
        // The definition's parts, the judged parameters left out.
        bool found = false;
        for_each_child_node(definition, [&](nb::handle part) {
            if (found) return;
            if (!part.is(arguments)) {
                found = names_world(part, globals);
                return;
            }
            for_each_child_node(part, [&](nb::handle each) {
                if (!found && !judged.contains(each.ptr())) found = names_world(each, globals);
            });
        });
        return found;
    }

    // The reads (`p.n`) of the parameter `name`, which declares the class
    // `cls`, in the function definition `definition` (`links`); nothing
    // where a use of it is neither such a read nor an argument that a call
    // hands to a parameter of a function of the user's that declares `cls`
    // or a base of it. A read that stores or deletes is no read.
    static std::optional<std::vector<nb::object>> reads_of(nb::handle definition,
                                                           const std::string& name, nb::handle cls,
                                                           const Links& links, nb::handle globals) {
        std::vector<nb::object> reads;
        bool other = false;
        for_each_node(definition, [&](nb::handle node) {
            if (other || !is_ast(node, AstKind::Name) ||
                text_of(node.attr(ast_fields::id)) != name) {
                return;
            }
            auto read = links.outer.find(node.ptr());
            if (read != links.outer.end() &&
                is_ast(read->second.attr(ast_fields::ctx), AstKind::Load)) {
                reads.push_back(read->second);
                return;
            }
            if (taker_of(node, cls, links, globals).is_valid()) return;
            other = true;
        });
        if (other) return std::nullopt;
        return reads;
    }

    // What the name or the dotted name through modules `node` names in the
    // module whose namespace is `globals`; nothing (an invalid object)
    // elsewhere.
    static nb::object named_in(nb::handle node, nb::handle globals) {
        if (is_ast(node, AstKind::Attribute)) {
            std::optional<nb::object> named = through_modules(node, globals);
            return named ? *named : nb::object();
        }
        if (!is_ast(node, AstKind::Name)) return nb::object();
        PyObject* value = PyDict_GetItemWithError(globals.ptr(), node.attr(ast_fields::id).ptr());
        if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
        return value == nullptr ? nb::object() : nb::borrow(value);
    }

public:
    // The class of the user's that the parameter of `function`, a function
    // of the user's, to which the call `call` hands `argument` declares
    // (`class_named`); nothing where `function` is no such function, where
    // an argument before it is unpacked, or where the parameter is no named
    // one or declares no one class.
    static std::optional<nb::object> parameter_class(nb::handle function, nb::handle call,
                                                     nb::handle argument) {
        if (!PyFunction_Check(function.ptr()) || is_library_module(module_name_of(function))) {
            return std::nullopt;
        }
        std::optional<nb::object> globals = defining_module_namespace(function);
        std::optional<nb::object> definition = definition_tree(function);
        if (!globals || !PyDict_Check(globals->ptr()) || !definition ||
            !is_ast(*definition, AstKind::FunctionDef)) {
            return std::nullopt;
        }
        nb::object arguments = definition->attr(ast_fields::args);
        nb::list positional;
        for (nb::handle kind :
             {arguments.attr(ast_fields::posonlyargs), arguments.attr(ast_fields::args)}) {
            for (nb::handle parameter : kind) positional.append(parameter);
        }
        std::optional<nb::object> parameter;
        nb::list given(call.attr(ast_fields::args));
        for (std::size_t at = 0; at < nb::len(given); ++at) {
            nb::handle each = given[at];
            if (is_ast(each, AstKind::Starred)) return std::nullopt;
            if (!each.is(argument)) continue;
            if (at < nb::len(positional)) parameter = nb::borrow(positional[at]);
            break;
        }
        for (nb::handle keyword : call.attr(ast_fields::keywords)) {
            if (!keyword.attr(ast_fields::value).is(argument)) continue;
            nb::object name = keyword.attr(ast_fields::arg);
            if (name.is_none()) return std::nullopt;
            for (nb::handle kind :
                 {arguments.attr(ast_fields::args), arguments.attr(ast_fields::kwonlyargs)}) {
                for (nb::handle each : kind) {
                    if (text_of(each.attr(ast_fields::arg)) == text_of(name)) {
                        parameter = nb::borrow(each);
                    }
                }
            }
        }
        if (!parameter) return std::nullopt;
        nb::object annotation = parameter->attr(ast_fields::annotation);
        if (annotation.is_none()) return std::nullopt;
        return class_named(annotation, *globals);
    }

private:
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
    std::set<std::pair<PyObject*, std::string>> methods_seen_;
    std::vector<nb::object> held_;
};

// The first part of a loop's body that may make a world call
// (`first_world_reach`), judged with the types that the compiler knows
// without compiling, those of the names that the body binds included.
class BodyReach {
public:
    explicit BodyReach(const ControlFlowContext& ctx) : ctx_(ctx) {}

    std::optional<nb::object> first_in(nb::handle statements) {
        std::optional<nb::object> found;
        for (nb::handle statement : statements) {
            for_each_node(statement, [&](nb::handle node) {
                if (found) return;
                bind(node);
                if (!is_ast(node, AstKind::expr)) return;
                if (is_ast(node, AstKind::Call) && !calls_no_world(node)) {
                    found = nb::borrow(node);
                    return;
                }
                std::optional<nb::object> type = type_of(node);
                std::optional<std::string> cls = type ? user_class_of(*type) : std::nullopt;
                if (cls && !runs_no_method(node, is_list(*type)) && methods_may_call_world(*cls)) {
                    // Named by the expression that runs the method (`len(c)`,
                    // `c[k]`, `x in c`), or by the value where a statement
                    // runs it (a truth test).
                    std::optional<nb::object> user = parent_node(ctx_.function_tree, node);
                    found = user && is_ast(*user, AstKind::expr) ? *user : nb::borrow(node);
                }
            });
            if (found) break;
        }
        return found;
    }

private:
    std::optional<nb::object> type_of(nb::handle node) const {
        return known_type_of(node, ctx_, bound_);
    }

    // Records the type of the name that `node` binds, a variable assigned
    // (`d = c`, `d: Counter = c`) or a loop's, where its value's type is
    // known; the walk meets a binding before the code that reads it.
    void bind(nb::handle node) {
        nb::object target;
        std::optional<nb::object> type;
        if (is_ast(node, AstKind::For)) {
            target = node.attr(ast_fields::target);
            if (is_ast(target, AstKind::Name)) {
                type = known_element_type_of(node.attr(ast_fields::iter), ctx_, bound_);
            }
        } else if (is_ast(node, AstKind::Assign) || is_ast(node, AstKind::AnnAssign)) {
            nb::object targets = is_ast(node, AstKind::Assign)
                                     ? node.attr(ast_fields::targets)
                                     : nb::object(nb::make_tuple(node.attr(ast_fields::target)));
            nb::object value = node.attr(ast_fields::value);
            if (nb::len(targets) != 1 || value.is_none()) return;
            target = targets[0];
            if (is_ast(target, AstKind::Name)) type = type_of(value);
        }
        if (!type) return;
        std::string name = text_of(target.attr(ast_fields::id));
        if (!ctx_.lookup_variable(name)) bound_.try_emplace(std::move(name), std::move(*type));
    }

    // The class of the user's whose objects a value of `type` is, or holds
    // as a list's elements.
    static std::optional<std::string> user_class_of(nb::handle type) {
        if (optional_str(type, keys::eo_runtime_type, "") != type_names::Object) {
            return std::nullopt;
        }
        std::string name = optional_str(type, keys::instance_type, "");
        if (!is_user_class_name(name)) return std::nullopt;
        return name;
    }

    bool is_world_class(std::string_view class_name) const {
        return truth_of(
            ctx_.dataclass_registry.attr(members::is_world_class)(host_text(class_name)));
    }

    // Whether a method of the class named `class_name` that compiled code
    // runs on its objects (a special method that an operator or a built-in
    // runs) may make a world call: a world class's does; another's may
    // where its definition, or a subclass's, names a world class.
    bool methods_may_call_world(std::string_view class_name) const {
        if (is_world_class(class_name)) return true;
        std::optional<nb::object> cls =
            ClassFacts(ctx_.dataclass_registry).known_class_object(class_name);
        return !cls || may_make_world_call(*cls);
    }
    // Whether the method `method` that a call on an object of the class
    // named `class_name` runs may make a world call: the method itself and
    // its overrides in the subclasses, not the class's other methods.
    bool method_may_call_world(std::string_view class_name, std::string_view method) const {
        if (is_world_class(class_name)) return true;
        std::optional<nb::object> cls =
            ClassFacts(ctx_.dataclass_registry).known_class_object(class_name);
        return !cls || Reach().of_method(*cls, method);
    }

    // What the callee `node` names where it is a name or a dotted name
    // through modules, read from the function's module; None elsewhere.
    nb::object named_callee(nb::handle node) const {
        if (is_ast(node, AstKind::Name)) {
            return try_resolve_name_to_object(text_of(node.attr(ast_fields::id)), ctx_);
        }
        if (!is_ast(node, AstKind::Attribute)) return nb::none();
        std::optional<QualifiedName> receiver =
            extract_qualified_name(node.attr(ast_fields::value));
        std::optional<QualifiedName> whole = extract_qualified_name(node);
        if (!receiver || !whole ||
            !PyModule_Check(try_resolve_name_to_object(receiver->qualified_name, ctx_).ptr())) {
            return nb::none();
        }
        return try_resolve_name_to_object(whole->qualified_name, ctx_);
    }

    // Whether `call` makes an object of a class of the user's that is no
    // world class, whose constructor only stores its arguments.
    bool constructs_plain_object(nb::handle object, nb::handle call) const {
        if (!PyType_Check(object.ptr())) return false;
        std::optional<nb::object> made = type_of(call);
        return made && is_user_defined_object(*made) &&
               !is_world_class(optional_str(*made, keys::instance_type, ""));
    }

    // Whether the call `call` of `object`, which its callee names, is sure
    // to make no world call: a function or class of the host's or a
    // library's, a constructor that only stores, or a function of the
    // user's that may reach no world class.
    bool named_calls_no_world(nb::handle object, nb::handle call) const {
        if (object.is_none()) return false;
        if (is_library_module(module_name_of(object))) return true;
        if (PyFunction_Check(object.ptr())) return !may_make_world_call(object);
        return constructs_plain_object(object, call);
    }

    // Whether `call`, compiled, is sure to make no world call: what its
    // callee names calls none (`named_calls_no_world`), or it calls a
    // method of a list or an array, or of an object whose class's methods
    // may reach no world class, on the object or through the class.
    bool calls_no_world(nb::handle call) const {
        nb::object callee = call.attr(ast_fields::func);
        if (!is_ast(callee, AstKind::Attribute)) {
            return named_calls_no_world(named_callee(callee), call);
        }
        nb::object receiver = callee.attr(ast_fields::value);
        if (std::optional<nb::object> type = type_of(receiver)) {
            if (is_list(*type) ||
                optional_str(*type, keys::instance_type, "") == type_names::NDArray) {
                return true;
            }
            std::optional<std::string> cls = user_class_of(*type);
            return cls && !method_may_call_world(*cls, text_of(callee.attr(ast_fields::attr)));
        }
        nb::object holder = named_receiver(receiver);
        if (PyModule_Check(holder.ptr())) return named_calls_no_world(named_callee(callee), call);
        // A method called through its class runs the class's own.
        return PyType_Check(holder.ptr()) &&
               !Reach().of_method(holder, text_of(callee.attr(ast_fields::attr)),
                                  /*through_class=*/true);
    }

    // What the receiver `node` of a method's call names where it is a name
    // or a dotted name (a module, a class), read from the function's
    // module; None elsewhere.
    nb::object named_receiver(nb::handle node) const {
        std::optional<QualifiedName> name = extract_qualified_name(node);
        return name ? try_resolve_name_to_object(name->qualified_name, ctx_) : nb::none();
    }

    // Whether the value at `node`, an object of a class of the user's (or,
    // where `list`, a list of them), runs none of its methods where it
    // stands (nor its elements'): a variable assigned it, the object of a
    // field read or of a method call (which is judged as a call), the
    // argument of a constructor that only stores it, the object of a method
    // called through its class (`C.m(c)`, judged as a call), a list walked
    // by a loop, read at an index or measured by `len`.
    bool runs_no_method(nb::handle node, bool list) const {
        if (is_ast(node, AstKind::Name) && is_ast(node.attr(ast_fields::ctx), AstKind::Store)) {
            return true;
        }
        std::optional<nb::object> parent = parent_node(ctx_.function_tree, node);
        if (!parent) return false;
        if (is_ast(*parent, AstKind::Attribute)) return parent->attr(ast_fields::value).is(node);
        if ((is_ast(*parent, AstKind::Assign) || is_ast(*parent, AstKind::AnnAssign)) &&
            parent->attr(ast_fields::value).is(node)) {
            return true;
        }
        if (list && is_ast(*parent, AstKind::For)) return parent->attr(ast_fields::iter).is(node);
        if (list && is_ast(*parent, AstKind::Subscript)) {
            return parent->attr(ast_fields::value).is(node);
        }
        nb::object call = *parent;
        if (is_ast(call, AstKind::keyword)) {
            std::optional<nb::object> holder = parent_node(ctx_.function_tree, call);
            if (!holder) return false;
            call = *holder;
        }
        if (!is_ast(call, AstKind::Call) || call.attr(ast_fields::func).is(node)) return false;
        nb::object callee = call.attr(ast_fields::func);
        nb::list arguments(call.attr(ast_fields::args));
        if (!list && is_ast(callee, AstKind::Attribute) && nb::len(arguments) > 0 &&
            arguments[0].is(node) &&
            PyType_Check(named_receiver(callee.attr(ast_fields::value)).ptr())) {
            return true;
        }
        static const nb::handle length = process_lifetime_attr("builtins", "len");
        nb::object object = named_callee(call.attr(ast_fields::func));
        // A function of the user's that makes no world call, handed the
        // object as a parameter that declares a class, answers for what it
        // runs on it.
        if (!list && Reach::parameter_class(object, call, node) && !may_make_world_call(object)) {
            return true;
        }
        return (list && object.is(length)) || constructs_plain_object(object, call);
    }

    const ControlFlowContext& ctx_;
    BoundTypes bound_;
};

}  // namespace

bool may_make_world_call(nb::handle function) { return Reach().of_object(function); }

std::optional<nb::object> first_world_reach(nb::handle statements, const ControlFlowContext& ctx) {
    return BodyReach(ctx).first_in(statements);
}

}  // namespace tarnivex::interpreter

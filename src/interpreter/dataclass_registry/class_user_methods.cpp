// The special methods of a dataclass's objects: `__eq__`, `__hash__`,
// `__len__`, `__getitem__` and `__setitem__`, found as the host's attribute
// lookup finds them (the class's own or inherited, `find_special_method`).
// Compiled code calls them with fixed signatures, so each is gated when its
// class is registered: the exact parameter shape, resolvable annotations and
// the required types. The methods that compiled code would not run as the
// host does are refused: a `__ne__`, which `!=` does not call, an `__eq__` of
// None, with which the host refuses to compare the objects, and, at their
// definition, a `__post_init__`, which the compiled constructor skips, and a
// static or class method of a world class.
#include "interpreter/dataclass_registry.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/dataclass_discovery.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

// The container methods and their gates.
using MethodGate = void (DataclassRegistry::*)(nb::handle cls, nb::handle canonical_name,
                                               nb::handle method) const;
constexpr std::pair<const char*, MethodGate> kContainerMethods[] = {
    {"__len__", &DataclassRegistry::validate_user_len},
    {"__getitem__", &DataclassRegistry::validate_user_getitem},
    {"__setitem__", &DataclassRegistry::validate_user_setitem},
};

std::string class_name_of(nb::handle cls) { return text_of(nb::getattr(cls, "__name__")); }

// The class of the method resolution order of `cls` whose namespace holds
// `method` under its name: the class whose module and names its annotations
// are written in. `cls` when that is not where the lookup finds it.
nb::object holder_of(nb::handle cls, nb::handle method) {
    const std::string name = text_attr(method, "__name__");
    std::optional<ClassAttribute> found =
        name.empty() ? std::nullopt : find_class_attribute(cls, name.c_str());
    if (!found || !found->value.is(method)) return nb::borrow(cls);
    return found->owner;
}

// Where a gated method comes from, after its name in a refusal: nothing for
// the class's own, " (inherited from 'Base')" for a base's.
std::string origin_of(nb::handle cls, nb::handle owner) {
    if (owner.is(cls)) return "";
    return std::format(" (inherited from '{}')", class_name_of(owner));
}

struct Parameter {
    nb::object name;
    bool has_default;
    bool is_variadic;
};

// Refusals of one method's gate, worded with the method's requirement.
class Gate {
public:
    Gate(nb::handle canonical_name, std::string method, std::string origin, std::string requirement)
        : class_name_(text_of(canonical_name)),
          method_(std::move(method)),
          origin_(std::move(origin)),
          requirement_(std::move(requirement)) {}

    [[noreturn]] void refuse(std::string_view reason) const {
        raise_value_error(
            std::format("Dataclass '{}': invalid {} signature{} \u2014 {}. Required: {}",
                        class_name_, method_, origin_, reason, requirement_));
    }

    // The parameters of the host's inspect.signature, in order.
    std::vector<Parameter> parameters(nb::handle function) const {
        nb::object signature;
        try {
            static const nb::handle inspect_signature =
                process_lifetime_attr("inspect", "signature");
            signature = inspect_signature(function);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
            refuse("cannot inspect the signature");
        }
        static const nb::handle parameter_class = process_lifetime_attr("inspect", "Parameter");
        nb::object empty = parameter_class.attr("empty");
        nb::object var_positional = parameter_class.attr("VAR_POSITIONAL");
        nb::object var_keyword = parameter_class.attr("VAR_KEYWORD");
        std::vector<Parameter> found;
        for (nb::handle parameter : nb::iter(signature.attr("parameters").attr("values")())) {
            nb::object kind = parameter.attr("kind");
            found.push_back({parameter.attr("name"), !parameter.attr("default").is(empty),
                             kind.equal(var_positional) || kind.equal(var_keyword)});
        }
        return found;
    }

    void expect_count(const std::vector<Parameter>& parameters, std::size_t count,
                      std::string_view shape) const {
        if (parameters.size() == count) return;
        refuse(std::format("expected exactly ({}), got {} parameter(s)", shape, parameters.size()));
    }

    // Any error of the hint resolution is refused with its text.
    nb::dict hints(const std::function<nb::dict()>& resolve) const {
        try {
            return resolve();
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) throw;
            refuse(std::format("cannot resolve annotations ({})", text_of(error.value())));
        }
    }

private:
    std::string class_name_;
    std::string method_;
    std::string origin_;
    std::string requirement_;
};

std::optional<nb::object> hint(const nb::dict& hints, nb::handle name) {
    return find_entry(hints, name);
}

bool hint_is(const nb::dict& hints, nb::handle name, nb::handle expected) {
    std::optional<nb::object> found = hint(hints, name);
    return found && found->is(expected);
}

// The local names of a method's annotations: the registered classes, the
// class being gated (not registered yet), then the bindings.
nb::dict method_localns(nb::handle cls, const nb::list& classes, const nb::dict& bindings) {
    nb::dict localns;
    for (nb::handle registered : classes) localns[nb::getattr(registered, "__name__")] = registered;
    localns[nb::getattr(cls, "__name__")] = cls;
    if (PyDict_Update(localns.ptr(), bindings.ptr()) < 0) throw nb::python_error();
    return localns;
}

nb::handle none_type() { return reinterpret_cast<PyObject*>(Py_TYPE(Py_None)); }
nb::handle int_type() { return reinterpret_cast<PyObject*>(&PyLong_Type); }
nb::handle bool_type() { return reinterpret_cast<PyObject*>(&PyBool_Type); }

// The shape of `__hash__` and `__len__`: `self` alone, returning int.
void check_self_returning_int(const Gate& gate, const DataclassRegistry& registry, nb::handle cls,
                              nb::handle method) {
    gate.expect_count(gate.parameters(method), 1, "self");
    nb::dict hints =
        gate.hints([&] { return registry.method_hints(holder_of(cls, method), method); });
    if (!hint_is(hints, nb::str("return"), int_type())) {
        gate.refuse("return type must be annotated as 'int'");
    }
}

// Raises `message`, with `note`, located at the definition of `function` (a
// plain function), which the heading names `name`; bare where its source
// cannot be read.
[[noreturn]] void refuse_at_definition(nb::handle function, std::string name,
                                       std::string_view message, std::string_view note) {
    std::optional<DefinitionLocation> location = definition_location(function);
    if (!location) raise_value_error_with_note(message, note);
    raise_located_error(SourceContext{std::move(name), location->source_lines, location->filename},
                        location->node, message, note);
}

// The function that a class namespace's entry stands for: itself, or the one
// a static or class method wraps; nothing when that is no plain function
// (code of the host, not the user's).
std::optional<nb::object> user_function_of(nb::handle entry) {
    nb::object function = nb::borrow(entry);
    if (PyObject_TypeCheck(entry.ptr(), &PyStaticMethod_Type) ||
        PyObject_TypeCheck(entry.ptr(), &PyClassMethod_Type)) {
        function = entry.attr("__func__");
    }
    if (!PyFunction_Check(function.ptr())) return std::nullopt;
    return function;
}

// The dataclass's generated `__init__` calls a `__post_init__` that the class
// or a base defines; the compiled constructor only stores its arguments. The
// modelling package's distribution class normalises its own fields there,
// which the engine's distributions need not.
void refuse_post_init(nb::handle cls, std::string_view class_name) {
    std::optional<ClassAttribute> post_init = find_class_attribute(cls, "__post_init__");
    if (!post_init || post_init->owner.is(discrete_dist_class())) return;
    std::optional<nb::object> function = user_function_of(post_init->value);
    if (!function) return;
    std::string defines = post_init->owner.is(cls)
                              ? std::string("defines")
                              : std::format("inherits from '{}'", class_name_of(post_init->owner));
    refuse_at_definition(
        *function, std::format("{}.__post_init__", class_name),
        std::format("Class '{}' {} __post_init__, which the compiled constructor does not run: "
                    "compiled code makes the object from the constructor's arguments alone.",
                    class_name, defines),
        std::format("Remove __post_init__ and make '{0}' objects through a function that "
                    "constructs the object and then sets its derived fields (for a Final field, "
                    "or in a const class, one that computes them first and passes them to the "
                    "constructor), and call that function where '{0}(...)' is written now.",
                    class_name));
}

// The class methods the host makes of these names by itself; compiled code
// never calls them.
constexpr std::array<std::string_view, 3> kImplicitReceiverlessMethods = {
    "__new__", "__init_subclass__", "__class_getitem__"};

// Whether the function is the program's own: one of a library module (the
// `__subclasshook__` that `typing.Protocol` gives every subclass) is never
// compiled, so it is no method of the program's.
bool is_program_function(nb::handle function) {
    std::optional<nb::object> module = defining_module(function);
    return !module || module_origin(*module) == ModuleOrigin::program;
}

// Compiled code runs the methods of a world class inside the world of the
// object they are called on; a static or class method has no object, and no
// rule of the language gives it a world. The first one of the program's
// that the class (or a base) holds and no class before it in the method
// resolution order hides is refused.
void refuse_receiverless_world_methods(nb::handle cls, std::string_view class_name) {
    if (!PyType_Check(cls.ptr())) return;
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_mro;
    if (mro == nullptr) return;
    for (nb::handle base : nb::borrow<nb::tuple>(mro)) {
        if (!PyType_Check(base.ptr())) continue;
        nb::object own = nb::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(base.ptr())));
        for (auto [key, entry] : nb::borrow<nb::dict>(own)) {
            const bool is_static = PyObject_TypeCheck(entry.ptr(), &PyStaticMethod_Type);
            if ((!is_static && !PyObject_TypeCheck(entry.ptr(), &PyClassMethod_Type)) ||
                !PyUnicode_Check(key.ptr())) {
                continue;
            }
            const std::string name = text_of(key);
            if (std::ranges::find(kImplicitReceiverlessMethods, name) !=
                kImplicitReceiverlessMethods.end()) {
                continue;
            }
            std::optional<ClassAttribute> found = find_class_attribute(cls, name.c_str());
            std::optional<nb::object> function = user_function_of(entry);
            if (!found || !found->owner.is(base) || !function || !is_program_function(*function)) {
                continue;
            }
            const std::string_view kind = is_static ? "static method" : "class method";
            std::string inherited =
                base.is(cls) ? "" : std::format(" (inherited from '{}')", class_name_of(base));
            refuse_at_definition(
                *function, std::format("{}.{}", class_name, name),
                std::format("'{}' is a {}{} of the @separate_world_class '{}': compiled code "
                            "runs a world class's methods inside the world of the object they "
                            "are called on, and a {} has no object.",
                            name, kind, inherited, class_name, kind),
                std::format("Define '{}' as a function outside the class{}, and call it by its "
                            "name.",
                            name, is_static ? "" : ", without its class parameter"));
        }
    }
}

}  // namespace

std::optional<ClassAttribute> find_special_method(nb::handle cls, const char* name) {
    std::optional<ClassAttribute> found = find_class_attribute(cls, name);
    if (!found) return std::nullopt;
    const unsigned long flags =
        PyType_GetFlags(reinterpret_cast<PyTypeObject*>(found->owner.ptr()));
    if ((flags & Py_TPFLAGS_HEAPTYPE) == 0) return std::nullopt;
    return found;
}

std::optional<ClassAttribute> user_special_method(nb::handle cls, const char* name) {
    std::optional<ClassAttribute> found = find_special_method(cls, name);
    if (!found || found->value.is_none() || is_dataclass_generated(found->value)) {
        return std::nullopt;
    }
    return found;
}

std::string holds_method(nb::handle cls, nb::handle owner, std::string_view method) {
    if (owner.is(cls)) return std::format("defines {}", method);
    return std::format("inherits {} from '{}'", method, class_name_of(owner));
}

bool is_dataclass_generated(nb::handle method) {
    nb::object code = nb::getattr(method, "__code__", nb::none());
    return !code.is_none() && text_of(code.attr("co_filename")) == "<string>";
}

std::optional<nb::set> fields_compared_by_inherited_eq(nb::handle cls) {
    std::optional<ClassAttribute> eq = find_special_method(cls, "__eq__");
    if (!eq || eq->owner.is(cls) || !is_dataclass_generated(eq->value) ||
        !has_attr(eq->owner, "__dataclass_fields__")) {
        return std::nullopt;
    }
    nb::set names;
    for (nb::handle field : typing_objects().dataclass_fields(eq->owner)) {
        if (truth_of(field.attr("compare"))) names.add(field.attr("name"));
    }
    return names;
}

bool defines_user_comparison(nb::handle cls) {
    for (const char* name : {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__"}) {
        std::optional<ClassAttribute> found = user_special_method(cls, name);
        if (found && PyFunction_Check(found->value.ptr())) return true;
    }
    return false;
}

void DataclassRegistry::refuse_methods_without_compiled_form(nb::handle cls,
                                                             std::string_view class_name,
                                                             bool world) const {
    refuse_post_init(cls, class_name);
    if (world) refuse_receiverless_world_methods(cls, class_name);
}

std::optional<nb::object> user_defined_eq(nb::handle cls) {
    std::optional<ClassAttribute> method = user_special_method(cls, "__eq__");
    if (!method) return std::nullopt;
    return method->value;
}

std::optional<nb::object> user_defined_hash(nb::handle cls) {
    // The host stores None as `__hash__` of a class that defines `__eq__`
    // alone, and so does `dataclasses` for a class whose `__eq__` it
    // generates; a frozen dataclass's generated `__hash__` comes from
    // "<string>".
    std::optional<ClassAttribute> method = user_special_method(cls, "__hash__");
    if (!method || !PyCallable_Check(method->value.ptr())) return std::nullopt;
    return method->value;
}

nb::dict DataclassRegistry::method_hints(nb::handle cls, nb::handle method) const {
    nb::dict globalns = module_namespace_of(cls);
    return nb::borrow<nb::dict>(typing_objects().get_type_hints(
        method, nb::arg("globalns") = globalns,
        nb::arg("localns") = method_localns(cls, classes_, type_bindings_)));
}

void DataclassRegistry::validate_user_eq(nb::handle cls, nb::handle canonical_name,
                                         nb::handle user_eq) const {
    // An inherited `__eq__` compares objects of the class that inherits it,
    // and its annotations are those of the class that defines it: its
    // `other` names that class, and compiled code gives it the receiver's
    // class (signature extraction).
    nb::object owner = holder_of(cls, user_eq);
    std::string name = owner.is(cls) ? text_of(canonical_name) : class_name_of(owner);
    Gate gate(canonical_name, "__eq__", origin_of(cls, owner),
              std::format("def __eq__(self, other: {}) -> bool (non-nullable 'other'; '!=' "
                          "compiles to the negation automatically).",
                          name));
    std::vector<Parameter> parameters = gate.parameters(user_eq);
    gate.expect_count(parameters, 2, "self, other");
    for (const Parameter& parameter : parameters) {
        if (parameter.is_variadic) gate.refuse("*args/**kwargs are not supported");
    }
    if (parameters[1].has_default) gate.refuse("'other' must not have a default");
    // Only the resolution itself is guarded: a class whose module is not
    // loaded fails with its own error.
    nb::dict globalns = module_namespace_of(owner);
    nb::dict localns = method_localns(owner, classes_, type_bindings_);
    nb::dict hints = gate.hints([&] {
        return nb::borrow<nb::dict>(typing_objects().get_type_hints(
            user_eq, nb::arg("globalns") = globalns, nb::arg("localns") = localns));
    });
    std::optional<nb::object> other = hint(hints, parameters[1].name);
    if (!other) gate.refuse("'other' must be annotated");
    if (!other->is(owner)) {
        gate.refuse(std::format("'other' must be annotated as '{}' (non-nullable), got {}", name,
                                repr_of(*other)));
    }
    if (!hint_is(hints, nb::str("return"), bool_type())) {
        gate.refuse("return type must be annotated as 'bool'");
    }
}

void DataclassRegistry::validate_user_hash(nb::handle cls, nb::handle canonical_name,
                                           nb::handle user_hash) const {
    Gate gate(canonical_name, "__hash__", origin_of(cls, holder_of(cls, user_hash)),
              "def __hash__(self) -> int (consistent with __eq__: equal objects must return "
              "equal hashes).");
    check_self_returning_int(gate, *this, cls, user_hash);
}

void DataclassRegistry::validate_user_len(nb::handle cls, nb::handle canonical_name,
                                          nb::handle user_len) const {
    Gate gate(canonical_name, "__len__", origin_of(cls, holder_of(cls, user_len)),
              "def __len__(self) -> int.");
    check_self_returning_int(gate, *this, cls, user_len);
}

void DataclassRegistry::validate_user_getitem(nb::handle cls, nb::handle canonical_name,
                                              nb::handle user_getitem) const {
    nb::object owner = holder_of(cls, user_getitem);
    Gate gate(canonical_name, "__getitem__", origin_of(cls, owner),
              "def __getitem__(self, i: int) -> T (single int index; slices/tuples are not "
              "supported).");
    std::vector<Parameter> parameters = gate.parameters(user_getitem);
    gate.expect_count(parameters, 2, "self, i");
    if (parameters[1].has_default) gate.refuse("the index parameter must not have a default");
    nb::dict hints = gate.hints([&] { return method_hints(owner, user_getitem); });
    if (!hint_is(hints, parameters[1].name, int_type())) {
        gate.refuse("the index parameter must be annotated as 'int'");
    }
    std::optional<nb::object> returned = hint(hints, nb::str("return"));
    if (!returned || returned->is_none() || returned->is(none_type())) {
        gate.refuse("the return type must be annotated (and not None)");
    }
}

void DataclassRegistry::validate_user_setitem(nb::handle cls, nb::handle canonical_name,
                                              nb::handle user_setitem) const {
    nb::object owner = holder_of(cls, user_setitem);
    Gate gate(canonical_name, "__setitem__", origin_of(cls, owner),
              "def __setitem__(self, i: int, value: T) -> None (single int index; slices/tuples "
              "are not supported).");
    std::vector<Parameter> parameters = gate.parameters(user_setitem);
    gate.expect_count(parameters, 3, "self, i, value");
    if (parameters[1].has_default || parameters[2].has_default) {
        gate.refuse("parameters must not have defaults");
    }
    nb::dict hints = gate.hints([&] { return method_hints(owner, user_setitem); });
    if (!hint_is(hints, parameters[1].name, int_type())) {
        gate.refuse("the index parameter must be annotated as 'int'");
    }
    if (!hint(hints, parameters[2].name)) gate.refuse("the value parameter must be annotated");
    std::optional<nb::object> returned = hint(hints, nb::str("return"));
    if (returned && !returned->is_none() && !returned->is(none_type())) {
        gate.refuse("the return type must be None (or unannotated)");
    }
}

void DataclassRegistry::record_user_methods(nb::handle cls, nb::handle canonical_name) {
    std::string name = text_of(canonical_name);
    // `dataclasses` generates no `__ne__`, so any value is the user's.
    if (std::optional<ClassAttribute> ne = find_special_method(cls, "__ne__")) {
        raise_value_error(std::format(
            "Dataclass '{}' {}, which is not supported: '!=' always compiles to the negation of "
            "__eq__ (Python's default delegation). Remove __ne__ and define __eq__ only.",
            name, holds_method(cls, ne->owner, "__ne__")));
    }
    // An `__eq__` of None makes the host refuse to compare the objects at
    // all; compiled code has no such refusal and would compare their fields.
    if (std::optional<ClassAttribute> eq = find_special_method(cls, "__eq__");
        eq && eq->value.is_none()) {
        raise_value_error(std::format(
            "Dataclass '{}' {}, which is not supported: plain Python raises TypeError where "
            "'==' or '!=' compares its objects, while compiled code would compare their fields. "
            "Remove it: with @dataclass its objects compare by their fields, with "
            "@dataclass(eq=False) by identity.",
            name, holds_method(cls, eq->owner, "__eq__ = None")));
    }
    std::optional<nb::object> user_eq = user_defined_eq(cls);
    if (user_eq) validate_user_eq(cls, canonical_name, *user_eq);
    class_has_user_eq_[canonical_name] = nb::bool_(user_eq.has_value());

    std::optional<nb::object> user_hash = user_defined_hash(cls);
    if (user_hash) {
        if (!user_eq) {
            raise_value_error(std::format(
                "Dataclass '{}' {} without __eq__: classes with generated equality get a "
                "generated deep_hash, so a user __hash__ would be ignored. Define __eq__ and "
                "__hash__ together, or remove __hash__.",
                name, holds_method(cls, holder_of(cls, *user_hash), "__hash__")));
        }
        validate_user_hash(cls, canonical_name, *user_hash);
    }
    class_has_user_hash_[canonical_name] = nb::bool_(user_hash.has_value());

    nb::set dunders;
    for (const auto& [method, validate] : kContainerMethods) {
        std::optional<ClassAttribute> defined = user_special_method(cls, method);
        if (!defined) continue;
        (this->*validate)(cls, canonical_name, defined->value);
        dunders.add(method);
    }
    class_user_dunders_[canonical_name] = dunders;
}

bool DataclassRegistry::has_user_eq(nb::handle class_name) const {
    std::optional<nb::object> found = find_entry(class_has_user_eq_, class_name);
    return found && truth_of(*found);
}

bool DataclassRegistry::has_user_hash(nb::handle class_name) const {
    std::optional<nb::object> found = find_entry(class_has_user_hash_, class_name);
    return found && truth_of(*found);
}

bool DataclassRegistry::has_user_dunder(nb::handle class_name, nb::handle dunder) const {
    std::optional<nb::object> found = find_entry(class_user_dunders_, class_name);
    if (!found) return false;
    int contained = PySequence_Contains(found->ptr(), dunder.ptr());
    if (contained < 0) throw nb::python_error();
    return contained == 1;
}

}  // namespace tarnivex::interpreter

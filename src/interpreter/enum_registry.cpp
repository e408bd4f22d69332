// Validation and registration of user enums.
#include "interpreter/enum_registry.hpp"

#include <format>
#include <optional>
#include <string>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// enum.Enum, looked up once and kept for the life of the process.
nb::handle enum_base() {
    // release() gives the reference to a plain static pointer, so no destructor runs at process
    // exit, when the interpreter may already be gone.
    static PyObject* base = nb::object(nb::module_::import_("enum").attr("Enum")).release().ptr();
    return base;
}

std::string name_of(nb::handle enum_class) { return text_of(nb::getattr(enum_class, "__name__")); }

std::string module_of(nb::handle enum_class) {
    // The empty handle as default turns a missing attribute into an invalid object instead of an
    // AttributeError.
    nb::object module = nb::getattr(enum_class, "__module__", nb::handle());
    return module.is_valid() ? text_of(module) : "<unknown>";
}

bool is_enum_class(nb::handle enum_class) {
    // PyObject_IsSubclass raises TypeError for an argument that is not a class, so other objects
    // are answered first. A negative result means a Python error is pending, which python_error
    // takes over.
    if (!PyType_Check(enum_class.ptr())) return false;
    int subclass = PyObject_IsSubclass(enum_class.ptr(), enum_base().ptr());
    if (subclass < 0) throw nb::python_error();
    return subclass == 1;
}

bool derives_directly_from_enum(nb::handle bases) {
    // The comparison is by identity with a single base: a class with a mixin before Enum has two
    // bases and fails, and so does one derived from an Enum subclass.
    return PyTuple_Check(bases.ptr()) && PyTuple_GET_SIZE(bases.ptr()) == 1 &&
           PyTuple_GET_ITEM(bases.ptr(), 0) == enum_base().ptr();
}

// The note on an enum derived from IntEnum alone: the same members in an
// Enum, whose members are no ints, so that a member used as its number
// reads its value.
std::optional<std::string> int_enum_note(nb::handle enum_class, nb::handle bases) {
    static const nb::handle int_enum = process_lifetime_attr("enum", "IntEnum");
    if (!PyTuple_Check(bases.ptr()) || PyTuple_GET_SIZE(bases.ptr()) != 1 ||
        PyTuple_GET_ITEM(bases.ptr(), 0) != int_enum.ptr()) {
        return std::nullopt;
    }
    const std::string name = name_of(enum_class);
    std::string note = std::format(
        "Derive it from Enum instead: 'class {}(Enum):' (Enum from enum). Unlike an IntEnum's, "
        "an Enum's members are no ints",
        name);
    nb::list members(nb::getattr(enum_class, "__members__").attr("values")());
    // Without members there is no name to build the example from, so the note ends after its first
    // sentence.
    if (nb::len(members) == 0) return note + ".";
    // For a class Color whose first member is RED = 1, the note suggests 'Color.RED.value' and
    // says that 'Color.RED == 1' is False.
    nb::handle first = members[0];
    const std::string member = std::format("{}.{}", name, text_of(first.attr("name")));
    return note + std::format(
                      ": where a member stands for its number, write its value, as '{0}.value' "
                      "('{0} == {1}' is False, and '{0} + 1' an error).",
                      member, repr_of(first.attr("value")));
}

// "a, b, c" from the host text of each item.
std::string joined(nb::handle items) {
    std::string text;
    for (nb::handle item : nb::iter(items)) {
        if (!text.empty()) text += ", ";
        text += text_of(item);
    }
    return text;
}

// The value of the member `member_name` as the class statement of
// `enum_class` writes it (`NAME = value`), on one line; nothing where its
// source cannot be read or assigns it otherwise.
std::optional<std::string> member_value_code(nb::handle enum_class, nb::handle member_name) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    try {
        nb::object source = class_source(enum_class);
        nb::list body = nb::borrow<nb::list>(parse(source).attr(ast_fields::body));
        // The source has to parse to exactly one class statement; anything else gives no text.
        if (nb::len(body) != 1 || !is_ast(body[0], AstKind::ClassDef)) return std::nullopt;
        for (nb::handle statement : nb::iter(body[0].attr(ast_fields::body))) {
            if (!is_ast(statement, AstKind::Assign)) continue;
            nb::list targets(statement.attr(ast_fields::targets));
            // Chained assignments such as A = B = 1 have two targets, and A, B = 1, 2 has a tuple
            // as its target, so neither matches a single name and the search goes on.
            if (nb::len(targets) != 1 || !is_ast(targets[0], AstKind::Name) ||
                !targets[0].attr(ast_fields::id).equal(member_name)) {
                continue;
            }
            return written_on_one_line(source, statement.attr(ast_fields::value));
        }
    } catch (nb::python_error& error) {
        // A class whose source the host cannot give shows nothing.
        if (!error.matches(PyExc_Exception)) throw;
    }
    return std::nullopt;
}

void check_values_are_integers(nb::handle enum_class, const std::string& name,
                               nb::handle members) {
    // The values of __members__ include aliases. PyLong_Check also accepts subclasses of int, so a
    // bool passes and compares as 0 or 1 in the later checks.
    for (nb::handle member : nb::iter(members.attr("values")())) {
        nb::object value = member.attr("value");
        if (!PyLong_Check(value.ptr())) {
            const std::string shown = text_of(value);
            const std::string message = std::format("{}.{} has non-integer value: {}", name,
                                                    text_of(member.attr("name")), shown);
            if (std::optional<std::string> note = shown_by_address_note(
                    shown, "value", member_value_code(enum_class, member.attr("name")))) {
                raise_value_error_with_note(message, *note);
            }
            raise_value_error(message);
        }
    }
}

// Works on __members__ because iterating the class would hide the very duplicates sought. With A =
// 1 and B = 1, Python makes B an alias of A, both entries carry the value 1, and the message reads
// "1 (used by A, B)".
void check_values_are_unique(const std::string& name, nb::handle members) {
    // value -> names defining it, both in definition order (an alias under its
    // own name).
    nb::dict names_by_value;
    for (nb::handle entry : nb::iter(members.attr("items")())) {
        nb::handle member_name = PyTuple_GET_ITEM(entry.ptr(), 0);
        nb::object value = nb::handle(PyTuple_GET_ITEM(entry.ptr(), 1)).attr("value");
        nb::list fresh;
        PyObject* names = nullptr;
        // Stores the fresh list when the value is new, otherwise leaves the existing one. Either
        // way names receives a strong reference to the list in the dict, which the steal below
        // releases after the append.
        if (PyDict_SetDefaultRef(names_by_value.ptr(), value.ptr(), fresh.ptr(), &names) < 0)
            throw nb::python_error();
        nb::steal<nb::list>(names).append(member_name);
    }
    std::string duplicates;
    for (auto [value, names] : names_by_value) {
        if (nb::len(names) < 2) continue;
        if (!duplicates.empty()) duplicates += ", ";
        duplicates += std::format("{} (used by {})", text_of(value), joined(names));
    }
    if (!duplicates.empty()) {
        raise_value_error(std::format(
            "{} has duplicate values: {}. Each enum member must have a unique integer value.", name,
            duplicates));
    }
}

void check_values_are_consecutive(const std::string& name, nb::handle enum_class) {
    // Iterating the class yields the canonical members only.
    nb::list values;
    for (nb::handle member : nb::iter(enum_class)) values.append(member.attr("value"));
    // Sorting makes the order of definition irrelevant: A = 2, B = 1 passes.
    values.sort();
    nb::list expected;
    // The expected list has as many entries as there are values, so 1, 2, 4 is compared with 1, 2,
    // 3 and fails, as does 0, 1, 2. The comparison is Python's own, so very large integers cannot
    // overflow.
    for (size_t position = 1; position <= nb::len(values); ++position)
        expected.append(nb::int_(position));
    if (values.equal(expected)) return;
    raise_value_error(std::format(
        "{} has non-consecutive values: [{}]. Enum values must be consecutive integers "
        "starting from 1 (i.e., [{}]). Consider using enum.auto() to automatically assign "
        "consecutive values.",
        name, joined(values), joined(expected)));
}

// Counts by iteration, which skips aliases. For an enum that passed validate_enum there are none,
// so the count also equals the highest member value.
std::int64_t canonical_member_count(nb::handle enum_class) {
    std::int64_t count = 0;
    for (nb::handle member : nb::iter(enum_class)) {
        (void)member;
        ++count;
    }
    return count;
}

}  // namespace

void validate_enum(nb::handle enum_class) {
    std::string name = name_of(enum_class);
    // A class statement cannot produce such a name, but a class created by a call, as with Enum's
    // functional form, can carry it.
    if (name.find('!') != std::string::npos) {
        raise_value_error(
            std::format("Enum '{}' has '!' in its name, which is reserved for special types (e.g., "
                        "QV!NoneType, QV!Generator). Please rename the enum to avoid conflicts.",
                        name));
    }
    if (name.find('.') != std::string::npos) {
        raise_value_error(std::format(
            "Enum '{}' has '.' in its name. Dots are reserved for qualified names (e.g., "
            "'module.EnumName'). Please rename the enum to use a name without dots.",
            name));
    }
    if (!is_enum_class(enum_class)) raise_value_error(std::format("{} is not an enum", name));
    nb::object bases = nb::getattr(enum_class, "__bases__");
    if (!derives_directly_from_enum(bases)) {
        std::string message =
            std::format("{} must derive directly from enum.Enum, not {}", name, text_of(bases));
        if (std::optional<std::string> note = int_enum_note(enum_class, bases)) {
            raise_value_error_with_note(message, *note);
        }
        raise_value_error(message);
    }
    nb::object members = nb::getattr(enum_class, "__members__");
    if (nb::len(members) == 0) {
        raise_value_error(
            std::format("{} has no members. Enums must have at least one member.", name));
    }
    // The order matters. The integer check comes first because the next two use the values as dict
    // keys and sort them. The uniqueness check must precede the last one, which sees no aliases: A
    // = 1, B = 1, C = 2 would pass there as 1, 2.
    check_values_are_integers(enum_class, name, members);
    check_values_are_unique(name, members);
    check_values_are_consecutive(name, enum_class);
}

// The keys view is live, so later registrations and removals show in it without further work. It
// is taken from the name map, which therefore has to be initialized before it.
EnumRegistry::EnumRegistry() : registered_enums_(enum_to_qualified_name_.attr("keys")()) {}

void EnumRegistry::register_enum(nb::handle enum_class, nb::handle qualified_name) {
    // Registering the same class again does nothing, and the qualified name passed the second time
    // is ignored.
    if (is_registered(enum_class)) return;
    try {
        validate_enum(enum_class);
    } catch (nb::python_error& error) {
        // The enum's own error is the definition's: the class or function
        // that met the enum adds its place after this one.
        if (error.matches(PyExc_ValueError) && is_enum_class(enum_class)) {
            add_note(error.value(),
                     std::format("In enum {}: error raised while registering this enum",
                                 class_definition_place(enum_class)));
        }
        throw;
    }

    std::string name = name_of(enum_class);
    // Compares the classes' own __name__, not the stored qualified names, so two enums called
    // Color from different modules clash even when registered under different qualified names.
    for (auto [registered, stored_name] : enum_to_qualified_name_) {
        (void)stored_name;
        if (name_of(registered) != name) continue;
        raise_value_error(std::format(
            "Velquin does not support using multiple enums with the same name. Enum '{}' is "
            "defined in both '{}' and '{}'. Please rename one of the enums or avoid using them "
            "in the same set of functions.",
            name, module_of(registered), module_of(enum_class)));
    }

    nb::object stored_name =
        qualified_name.is_none() ? nb::getattr(enum_class, "__name__") : nb::borrow(qualified_name);
    // The count is taken before either map is written, so an error while iterating the enum leaves
    // the registry as it was.
    nb::int_ member_count(canonical_member_count(enum_class));
    enum_to_qualified_name_[enum_class] = stored_name;
    enum_to_member_count_[enum_class] = member_count;
}

// A mark is just the number of entries. It works as a position because dicts keep insertion order
// and roll_back removes entries from the end only.
std::size_t EnumRegistry::mark() const { return nb::len(enum_to_qualified_name_); }

void EnumRegistry::roll_back(std::size_t mark) {
    // The classes to drop are gathered first, since a dict must not change size while it is
    // iterated. With five enums and a mark of 2, those at positions 2, 3 and 4 go; a mark at or
    // above the size removes nothing.
    nb::list later;
    std::size_t position = 0;
    for (auto [enum_class, name] : enum_to_qualified_name_) {
        if (position++ >= mark) later.append(enum_class);
    }
    for (nb::handle enum_class : later) {
        // Both maps hold the same keys, so each class is deleted from both; a key absent from
        // either raises KeyError.
        if (PyDict_DelItem(enum_to_qualified_name_.ptr(), enum_class.ptr()) < 0 ||
            PyDict_DelItem(enum_to_member_count_.ptr(), enum_class.ptr()) < 0) {
            throw nb::python_error();
        }
    }
}

bool EnumRegistry::is_registered(nb::handle enum_class) const {
    return enum_to_qualified_name_.contains(enum_class);
}

std::optional<nb::object> EnumRegistry::get_qualified_name(nb::handle enum_class) const {
    PyObject* stored = nullptr;
    // Returns 1 with a new reference in stored, 0 when the key is absent, or -1 with an error set.
    // The steal below takes that reference over, and an unregistered enum gives nullopt rather
    // than an error.
    int found = PyDict_GetItemRef(enum_to_qualified_name_.ptr(), enum_class.ptr(), &stored);
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return nb::steal(stored);
}

std::optional<std::int64_t> EnumRegistry::get_member_count(nb::handle enum_class) const {
    PyObject* stored = nullptr;
    int found = PyDict_GetItemRef(enum_to_member_count_.ptr(), enum_class.ptr(), &stored);
    if (found < 0) throw nb::python_error();
    if (found == 0) return std::nullopt;
    return integer_of(nb::steal(stored));
}

int EnumRegistry::traverse(visitproc visit, void* arg) const {
    // Reports the held objects to Python's cycle collector, so that cycles running through a
    // registered class can be found. Py_VISIT relies on the parameter names visit and arg, and
    // returns early when the visitor gives a nonzero result.
    Py_VISIT(enum_to_qualified_name_.ptr());
    Py_VISIT(enum_to_member_count_.ptr());
    Py_VISIT(registered_enums_.ptr());
    return 0;
}

void EnumRegistry::clear() {
    enum_to_qualified_name_ = nb::dict();
    enum_to_member_count_ = nb::dict();
    // The view has to be taken again from the new dict, as the old one would keep the former dict
    // and its classes alive. Afterwards the registry is empty but still usable.
    registered_enums_ = enum_to_qualified_name_.attr("keys")();
}

}  // namespace tarnivex::interpreter

// Extraction, classification and coercion of default values.
#include "interpreter/default_validator.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <unordered_set>
#include <utility>
#include <vector>

#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::array<std::pair<DefaultKind, std::string_view>, 7> kKindTexts{{
    {DefaultKind::none, "none"},
    {DefaultKind::bool_literal, "bool"},
    {DefaultKind::int_literal, "int"},
    {DefaultKind::float_literal, "float"},
    {DefaultKind::empty_list, "empty_list"},
    {DefaultKind::enum_member, "enum"},
    {DefaultKind::unknown, "unknown"},
}};

bool is_bool(nb::handle value) { return PyBool_Check(value.ptr()); }
bool is_int(nb::handle value) { return PyLong_Check(value.ptr()) && !is_bool(value); }
bool is_float(nb::handle value) { return PyFloat_Check(value.ptr()); }

nb::object negated(nb::handle value) {
    nb::object result = nb::steal(PyNumber_Negative(value.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

nb::object as_int(nb::handle value) {
    nb::object result = nb::steal(PyNumber_Long(value.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

nb::object as_float(nb::handle value) {
    nb::object result = nb::steal(PyNumber_Float(value.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

std::string unparsed(nb::handle node) {
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    return text_of(unparse(node));
}

ExtractedConstant fresh_empty_list() { return {nb::list(), DefaultKind::empty_list}; }

std::optional<ExtractedConstant> literal_constant(nb::handle value) {
    if (value.is_none()) return ExtractedConstant{nb::none(), DefaultKind::none};
    if (is_bool(value)) return ExtractedConstant{nb::borrow(value), DefaultKind::bool_literal};
    if (is_int(value)) return ExtractedConstant{nb::borrow(value), DefaultKind::int_literal};
    if (is_float(value)) return ExtractedConstant{nb::borrow(value), DefaultKind::float_literal};
    return std::nullopt;
}

// `-constant`: a bool operand becomes the negated int (minus True is -1).
std::optional<ExtractedConstant> negated_constant(nb::handle operand) {
    if (!is_ast(operand, AstKind::Constant)) return std::nullopt;
    nb::object value = operand.attr(ast_fields::value);
    if (is_bool(value)) return ExtractedConstant{negated(as_int(value)), DefaultKind::int_literal};
    if (is_int(value)) return ExtractedConstant{negated(value), DefaultKind::int_literal};
    if (is_float(value)) return ExtractedConstant{negated(value), DefaultKind::float_literal};
    return std::nullopt;
}

bool is_bare_list_call(nb::handle call) {
    nb::object callee = call.attr(ast_fields::func);
    return is_ast(callee, AstKind::Name) && text_of(callee.attr(ast_fields::id)) == "list" &&
           nb::len(nb::object(call.attr(ast_fields::args))) == 0 &&
           nb::len(nb::object(call.attr(ast_fields::keywords))) == 0;
}

// What to write instead of a parameter default that is no literal, where a
// literal of the parameter's type can stand for any value (an Int, Float or
// Bool): the value itself. A field default is evaluated, so it may name a
// module constant. An enum parameter takes no default: the calls pass it.
std::optional<std::string> literal_default_note(nb::handle default_ast, nb::handle expected_type,
                                                std::string_view written) {
    if (required_int(expected_type, keys::list_level) != 0) return std::nullopt;
    std::string runtime_type = required_str(expected_type, keys::eo_runtime_type);
    if (runtime_type == "Enum") {
        return std::format(
            "A parameter's default may be a number or bool literal (None for an object that may "
            "be None), but no enum member; a dataclass field's default may be one. Leave out the "
            "default and pass '{}' in the calls that left it out.",
            written);
    }
    if (runtime_type != "Int" && runtime_type != "Float" && runtime_type != "Bool") {
        return std::nullopt;
    }
    std::string note = std::format(
        "A parameter's default must be a literal: write the value of '{}' itself.", written);
    if (is_ast(default_ast, AstKind::Name) || is_ast(default_ast, AstKind::Attribute)) {
        note += " A dataclass field's default may name a module constant.";
    }
    return note;
}

[[noreturn]] void refuse(std::string_view context_name, std::string_view rule) {
    raise_value_error(std::format("{}: {}", context_name, rule));
}

// The enum rules of a field default that is an enum member; enum classes are
// compared by name only.
DefaultValue validate_enum_field_default(nb::handle member, std::string_view expected_enum,
                                         std::string_view context_name, std::string_view shown) {
    if (expected_enum.empty()) {
        refuse(context_name,
               std::format("Enum type requires instance_type (enum class name), got {}", shown));
    }
    if (!nb::isinstance(member, typing_objects().enum_base)) {
        refuse(context_name, std::format("Enum default must be an enum member, got {}", shown));
    }
    std::string member_class = text_of(nb::handle(Py_TYPE(member.ptr())).attr("__name__"));
    if (member_class != expected_enum) {
        refuse(context_name, std::format("Enum default must be a member of {}, got {} (from {})",
                                         expected_enum, shown, member_class));
    }
    nb::object value = member.attr("value");
    if (!PyLong_Check(value.ptr())) {
        refuse(context_name,
               std::format("Enum member {} has non-integer value: {}", shown, text_of(value)));
    }
    return {true, value};
}

// The coercion core. `shown` gives the text that messages show for the
// default; it is called only on the way to a refusal.
template <typename ShowDefault>
DefaultValue coerce_default(nb::handle value, DefaultKind source,
                            std::string_view target_runtime_type, std::int64_t list_level,
                            bool eo_can_be_none, std::string_view context_name,
                            const ShowDefault& shown) {
    if (list_level == 0) {
        if (target_runtime_type == "Bool") {
            if (source == DefaultKind::bool_literal) return {true, nb::borrow(value)};
            refuse(context_name,
                   std::format("Bool type requires True or False literal, got {}", shown()));
        }
        if (target_runtime_type == "Int") {
            if (source == DefaultKind::bool_literal || source == DefaultKind::int_literal) {
                return {true, as_int(value)};
            }
            refuse(context_name,
                   std::format("Int type requires int or bool literal, got {}", shown()));
        }
        if (target_runtime_type == "Float") {
            if (source == DefaultKind::bool_literal || source == DefaultKind::int_literal ||
                source == DefaultKind::float_literal) {
                return {true, as_float(value)};
            }
            refuse(context_name,
                   std::format("Float type requires numeric or bool literal, got {}", shown()));
        }
        if (target_runtime_type == "Object") {
            // Noneability first: a non-optional object refuses even None.
            if (!eo_can_be_none) {
                refuse(context_name,
                       "Non-optional Object type cannot have a default. Either make the field "
                       "optional (T | None) or remove the default.");
            }
            if (source == DefaultKind::none) return {true, nb::none()};
            refuse(context_name,
                   std::format("Object type only supports None default, got {}", shown()));
        }
        if (target_runtime_type == "Enum") {
            if (source == DefaultKind::enum_member) return {true, nb::borrow(value)};
            refuse(context_name,
                   std::format("Enum type requires an enum member literal of the same enum "
                               "class, got {}",
                               shown()));
        }
    } else if (list_level == 1) {
        if (source == DefaultKind::empty_list) return {true, nb::list()};
        refuse(context_name,
               std::format("List type only supports empty list [] default, got {}", shown()));
    }
    refuse(context_name, std::format("Unsupported type (runtime_type={}, list_level={})",
                                     target_runtime_type, list_level));
}

// The code of what `factory` gives as a field's default: the call of a
// named function or class, or the body of a lambda without parameters as the
// source of its definition writes it; nothing where neither can be had.
std::optional<std::string> factory_value_code(nb::handle factory) {
    const std::string name = text_attr(factory, "__name__");
    if (name.empty()) return std::nullopt;
    if (name != "<lambda>") return name + "()";
    static const nb::handle getsource = process_lifetime_attr("inspect", "getsource");
    static const nb::handle dedent = process_lifetime_attr("textwrap", "dedent");
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    std::vector<std::string> bodies;
    try {
        for_each_node(parse(dedent(getsource(factory))), [&](nb::handle node) {
            if (!is_ast(node, AstKind::Lambda)) return;
            nb::object arguments = node.attr(ast_fields::args);
            if (nb::len(nb::list(arguments.attr(ast_fields::args))) == 0 &&
                arguments.attr(ast_fields::vararg).is_none() &&
                arguments.attr(ast_fields::kwarg).is_none()) {
                bodies.push_back(unparsed(node.attr(ast_fields::body)));
            }
        });
    } catch (nb::python_error& error) {
        // A lambda whose source the host cannot give, or whose lines are no
        // module on their own.
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
    if (bodies.size() != 1) return std::nullopt;
    return bodies.front();
}

// What the name or dotted name `node` denotes in `globals` (then among the
// host's built-ins), followed only through modules and enum classes, whose
// attributes run no code of the user's; nothing where it finds none.
std::optional<nb::object> named_object(nb::handle node, nb::handle globals) {
    static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
    if (is_ast(node, AstKind::Name)) {
        nb::object id = node.attr(ast_fields::id);
        if (std::optional<nb::object> found = find_entry(globals, id)) return found;
        return find_entry(builtins, id);
    }
    if (!is_ast(node, AstKind::Attribute)) return std::nullopt;
    std::optional<nb::object> holder = named_object(node.attr(ast_fields::value), globals);
    if (!holder) return std::nullopt;
    const std::string attribute = text_of(node.attr(ast_fields::attr));
    if (PyModule_Check(holder->ptr())) {
        return find_entry(nb::handle(PyModule_GetDict(holder->ptr())), host_text(attribute));
    }
    if (!is_enum_class(*holder)) return std::nullopt;
    std::optional<ClassAttribute> member = find_class_attribute(*holder, attribute.c_str());
    if (!member) return std::nullopt;
    return member->value;
}

// Whether `callee` is a function or class that compiled code calls: a
// built-in, or one of the program's own.
bool compiled_callee(nb::handle callee) {
    if (detect_builtin(callee)) return true;
    if (!PyFunction_Check(callee.ptr()) && !PyType_Check(callee.ptr())) return false;
    std::optional<nb::object> module = defining_module(callee);
    return module && module_origin(*module) == ModuleOrigin::program;
}

// The first part of the expression `node`, read in `globals` (the namespace
// of the factory's module), that compiled code does not compile as a call's
// argument; nothing where it compiles all of it: numbers, bools and None,
// list displays, arithmetic and signs of such, the module's number and bool
// constants and enum members, and calls of the built-ins and of the
// program's own functions and classes. A module's list or object is no
// constant that compiled code reads.
std::optional<nb::object> part_not_compiled(nb::handle node, nb::handle globals) {
    auto first_of = [&](nb::handle nodes) -> std::optional<nb::object> {
        for (nb::handle each : nodes) {
            if (std::optional<nb::object> part = part_not_compiled(each, globals)) return part;
        }
        return std::nullopt;
    };
    if (is_ast(node, AstKind::Constant)) {
        nb::object value = node.attr(ast_fields::value);
        if (value.is_none() || literal_constant(value)) return std::nullopt;
        return nb::borrow(node);
    }
    if (is_ast(node, AstKind::List)) return first_of(node.attr(ast_fields::elts));
    // Compiled code reads no list or array of the module at an index; the
    // part to name is what it reads.
    if (is_ast(node, AstKind::Subscript)) {
        return part_not_compiled(node.attr(ast_fields::value), globals).value_or(nb::borrow(node));
    }
    if (is_ast(node, AstKind::UnaryOp)) {
        nb::object op = node.attr(ast_fields::op);
        if (!is_ast(op, AstKind::USub) && !is_ast(op, AstKind::UAdd) && !is_ast(op, AstKind::Not)) {
            return nb::borrow(node);
        }
        return part_not_compiled(node.attr(ast_fields::operand), globals);
    }
    if (is_ast(node, AstKind::BinOp)) {
        nb::object op = node.attr(ast_fields::op);
        for (AstKind arithmetic : {AstKind::Add, AstKind::Sub, AstKind::Mult, AstKind::Div,
                                   AstKind::FloorDiv, AstKind::Mod, AstKind::Pow}) {
            if (is_ast(op, arithmetic)) {
                return first_of(
                    nb::make_tuple(node.attr(ast_fields::left), node.attr(ast_fields::right)));
            }
        }
        return nb::borrow(node);
    }
    if (is_ast(node, AstKind::Name) || is_ast(node, AstKind::Attribute)) {
        std::optional<nb::object> value = named_object(node, globals);
        if (value &&
            (literal_constant(*value) || nb::isinstance(*value, typing_objects().enum_base))) {
            return std::nullopt;
        }
        return nb::borrow(node);
    }
    if (is_ast(node, AstKind::Call)) {
        std::optional<nb::object> callee = named_object(node.attr(ast_fields::func), globals);
        if (!callee || !compiled_callee(*callee)) return node.attr(ast_fields::func);
        for (nb::handle argument : node.attr(ast_fields::args)) {
            if (is_ast(argument, AstKind::Starred)) return nb::borrow(argument);
        }
        if (std::optional<nb::object> part = first_of(node.attr(ast_fields::args))) return part;
        for (nb::handle keyword : node.attr(ast_fields::keywords)) {
            if (keyword.attr(ast_fields::arg).is_none()) return nb::borrow(keyword);
            nb::object value = keyword.attr(ast_fields::value);
            if (std::optional<nb::object> part = part_not_compiled(value, globals)) return part;
        }
        return std::nullopt;
    }
    return nb::borrow(node);
}

// The note's sentence on a factory's value that compiled code does not
// compile where a call stands, naming the part that fails.
std::string not_compiled_words(std::string_view value, nb::handle part, nb::handle globals) {
    const std::string written = unparsed(part);
    if ((is_ast(part, AstKind::Name) || is_ast(part, AstKind::Attribute)) &&
        named_object(part, globals)) {
        return std::format(
            " The factory's '{}' does not compile where a call stands: compiled code reads no "
            "'{}' from the module, only its numbers, bools and enum members; write the values "
            "that it gives.",
            value, written);
    }
    return std::format(
        " The factory's '{}' does not compile where a call stands{}; write the "
        "values that it gives.",
        value, written == value ? "" : std::format(" ('{}')", written));
}

// Where `field` stands among the class's fields: whether a field before it
// that a call may pass by position has a default, so that it may go without
// one only as a keyword-only field, and the names of the fields after it
// that a call may pass by position. Nothing where the fields are not known.
struct FieldPlace {
    bool earlier_default = false;
    std::vector<std::string> later_positional;
};
std::optional<FieldPlace> place_of(nb::handle field, nb::handle fields) {
    if (fields.is_none()) return std::nullopt;
    nb::handle missing = typing_objects().dataclass_missing;
    auto keyword_only = [](nb::handle each) {
        return nb::getattr(each, "kw_only", nb::none()).is(Py_True);
    };
    FieldPlace place;
    bool after = false;
    for (nb::handle each : fields) {
        if (each.is(field)) {
            after = true;
            continue;
        }
        if (keyword_only(each)) continue;
        if (after) {
            place.later_positional.push_back(text_of(each.attr("name")));
        } else if (!each.attr("default").is(missing) ||
                   !nb::getattr(each, "default_factory", missing).is(missing)) {
            place.earlier_default = true;
        }
    }
    if (!after) return std::nullopt;
    return place;
}

// A class whose constructor takes a field: its name, and its fields in their
// order (dataclasses.Field objects; None where not known).
struct TakingClass {
    std::string name;
    nb::object fields;
};

// The classes whose constructors take `field`, so that each call of theirs
// that leaves it out breaks once it goes without a default: the class of
// its declaration (the most basic of `cls`'s method resolution order whose
// fields hold it) and each subclass of that class whose fields hold it
// still, in the order of a walk from the class through its subclasses.
// Only the class `cls` itself (named `class_name`, its fields `fields`)
// where `cls` is not given.
std::vector<TakingClass> classes_taking(nb::handle field, nb::handle cls,
                                        std::string_view class_name, nb::handle fields) {
    std::vector<TakingClass> taking;
    if (cls.is_none() || !PyType_Check(cls.ptr())) {
        taking.push_back({std::string(class_name), nb::borrow(fields)});
        return taking;
    }
    static const nb::handle dataclass_fields = process_lifetime_attr("dataclasses", "fields");
    const nb::object name = field.attr("name");
    // The class's fields where they hold `field` itself; nothing elsewhere.
    auto fields_holding = [&](nb::handle each) -> std::optional<nb::object> {
        std::optional<ClassAttribute> declared = find_class_attribute(each, "__dataclass_fields__");
        if (!declared || !PyDict_Check(declared->value.ptr())) return std::nullopt;
        std::optional<nb::object> held = find_entry(declared->value, name);
        if (!held || !held->is(field)) return std::nullopt;
        try {
            return dataclass_fields(each);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) throw;
            return std::nullopt;
        }
    };
    nb::handle order(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_mro);
    nb::object declaring = nb::borrow(cls);
    for (nb::handle each : order) {
        if (fields_holding(each)) declaring = nb::borrow(each);
    }
    std::unordered_set<PyObject*> seen;
    std::vector<nb::object> pending{declaring};
    while (!pending.empty()) {
        nb::object each = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(each.ptr()).second) continue;
        if (std::optional<nb::object> held = fields_holding(each)) {
            taking.push_back(
                {each.is(cls) ? std::string(class_name) : text_of(nb::getattr(each, "__name__")),
                 *held});
        }
        nb::list subclasses = subclasses_of(each);
        for (std::size_t at = nb::len(subclasses); at-- > 0;) {
            pending.push_back(nb::borrow(subclasses[at]));
        }
    }
    if (taking.empty()) taking.push_back({std::string(class_name), nb::borrow(fields)});
    return taking;
}

// Where `field` stands among the fields of each class that takes it: a
// field before it with a default in any of them, and the fields after it
// that a call of any of them may pass by position, each once. Nothing where
// the fields of one are not known.
std::optional<FieldPlace> place_among(nb::handle field, const std::vector<TakingClass>& classes) {
    FieldPlace place;
    for (const TakingClass& each : classes) {
        std::optional<FieldPlace> own = place_of(field, each.fields);
        if (!own) return std::nullopt;
        place.earlier_default = place.earlier_default || own->earlier_default;
        for (std::string& later : own->later_positional) {
            if (std::ranges::find(place.later_positional, later) == place.later_positional.end()) {
                place.later_positional.push_back(std::move(later));
            }
        }
    }
    return place;
}

// The note on a default_factory that compiled code does not run: the value
// passed where an object is made without the field, which is what the
// factory gives each such object. The field goes without a default where it
// stands, so that the calls that pass it, by position or by name, stay as
// they are; where a field before it has a default, it goes keyword-only,
// and a call that passes it by position passes it by name instead.
std::string factory_default_note(nb::handle field, nb::handle factory, std::string_view class_name,
                                 nb::handle expected_type, const FieldClassFacts& facts) {
    const std::string field_name = text_of(field.attr("name"));
    std::optional<std::string> value = factory_value_code(factory);
    // A world class's list crosses as a clone, whatever its values are.
    const bool cloned = value && facts.argument_code &&
                        facts.argument_code(*value).value_or("").starts_with("clone(");
    std::string reason;
    if (value) {
        static const nb::handle parse = process_lifetime_attr("ast", "parse");
        std::optional<nb::object> globals =
            PyFunction_Check(factory.ptr()) ? std::optional<nb::object>(factory.attr("__globals__"))
                                            : defining_module_namespace(factory);
        std::optional<nb::object> part;
        try {
            nb::object tree = parse(host_text(*value), nb::arg("mode") = "eval");
            part = globals ? part_not_compiled(tree.attr(ast_fields::body), *globals)
                           : std::optional<nb::object>(tree);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_Exception)) throw;
            part = nb::none();
        }
        if (part) {
            if (globals && !part->is_none()) reason = not_compiled_words(*value, *part, *globals);
            value = std::nullopt;
        }
    }
    if (value && facts.argument_code) value = facts.argument_code(*value);
    // "Scalar" in the refusal stands for any field that is no list; a field
    // that holds no number is told what it is.
    std::string lead;
    const std::string runtime = optional_str(expected_type, keys::eo_runtime_type, "");
    if (optional_int(expected_type, keys::list_level, 0) == 0 && runtime != type_names::Int &&
        runtime != type_names::Float && runtime != type_names::Bool) {
        lead = std::format("'Scalar' means here any field that is not a list: '{}' is {}. ",
                           field_name,
                           type_in_words(expected_type, numpy_name_in_module_of(facts.cls)));
    }
    const bool keyword_only = nb::getattr(field, "kw_only", nb::none()).is(Py_True);
    const std::vector<TakingClass> classes =
        classes_taking(field, facts.cls, class_name, facts.fields);
    std::optional<FieldPlace> place = place_among(field, classes);
    std::vector<std::string> calls;
    for (const TakingClass& each : classes) calls.push_back(std::format("{}(...)", each.name));
    std::string declared = "without a default (take 'default_factory=...' out of its 'field(...)')";
    std::string positional;
    if (keyword_only) {
        declared =
            "without a default (take 'default_factory=...' out of its 'field(...)'; it "
            "stays keyword-only)";
    } else if (!place || place->earlier_default) {
        declared = std::format(
            "keyword-only without a default{} (take 'default_factory=...' out of its "
            "'field(...)' and write 'kw_only=True' there)",
            place ? ", since a field before it has one" : "");
        positional = std::format(
            " A call that passes '{}' by position passes it by name instead{}.", field_name,
            !place                            ? ", and any field after it too"
            : place->later_positional.empty() ? ""
                                              : std::format(", and the fields after it ({}) too",
                                                            quoted_list(place->later_positional)));
    }
    return lead +
           std::format(
               "Compiled code runs no default_factory but 'list' (an empty list): declare '{0}' "
               "{1}, and pass '{0}={2}' in each call of {3} that leaves it out, {4} what "
               "the factory gives{5}.{6}{7}",
               field_name, declared, value.value_or(cloned ? "clone(...)" : "..."),
               quoted_list(calls), value ? "which gives each object" : "with",
               cloned ? std::format(" (clone from tarnivex.modelling: {} crosses into a world "
                                    "only as a clone)",
                                    type_in_words(expected_type,
                                                  numpy_name_in_module_of(facts.cls)))
                      : "",
               reason, positional);
}

std::optional<std::string> written_default(const WrittenFieldDefault& written, bool factory) {
    return written ? written(factory) : std::nullopt;
}

// The note on a default that a list field cannot take: the host's
// dataclasses refuse a list as a field's default, so the empty list that
// compiled code takes is written with a factory.
constexpr std::string_view kListFieldDefaultNote =
    "A list field's default is written 'field(default_factory=list)' (field from dataclasses), "
    "which gives each object a new empty list; Python's dataclasses refuse '= []'.";

}  // namespace

std::string_view kind_text(DefaultKind kind) {
    for (auto [each, text] : kKindTexts) {
        if (each == kind) return text;
    }
    return "unknown";
}

DefaultKind kind_from_text(std::string_view text) {
    for (auto [kind, each] : kKindTexts) {
        if (each == text) return kind;
    }
    return DefaultKind::unknown;
}

std::optional<ExtractedConstant> extract_constant_from_ast(nb::handle node) {
    if (is_ast(node, AstKind::Constant)) return literal_constant(node.attr(ast_fields::value));
    if (is_ast(node, AstKind::UnaryOp)) {
        if (!is_ast(node.attr(ast_fields::op), AstKind::USub)) return std::nullopt;
        return negated_constant(node.attr(ast_fields::operand));
    }
    if (is_ast(node, AstKind::List)) {
        if (nb::len(nb::object(node.attr(ast_fields::elts))) != 0) return std::nullopt;
        return fresh_empty_list();
    }
    if (is_ast(node, AstKind::Call) && is_bare_list_call(node)) return fresh_empty_list();
    return std::nullopt;
}

ClassifiedValue extract_constant_from_value(nb::handle value) {
    if (value.is_none()) return {DefaultKind::none, "None"};
    if (is_bool(value)) return {DefaultKind::bool_literal, repr_of(value)};
    // Before int: an int-valued enum member is an enum.
    if (nb::isinstance(value, typing_objects().enum_base))
        return {DefaultKind::enum_member, repr_of(value)};
    if (is_int(value)) return {DefaultKind::int_literal, repr_of(value)};
    if (is_float(value)) return {DefaultKind::float_literal, repr_of(value)};
    if (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 0) {
        return {DefaultKind::empty_list, "[]"};
    }
    return {DefaultKind::unknown, std::format("{}: {}", type_name_of(value), repr_of(value))};
}

DefaultValue validate_and_coerce_default(nb::handle value, DefaultKind source,
                                         std::string_view target_runtime_type,
                                         std::int64_t list_level, bool eo_can_be_none,
                                         std::string_view context_name,
                                         std::string_view error_repr) {
    return coerce_default(value, source, target_runtime_type, list_level, eo_can_be_none,
                          context_name, [&] { return std::string(error_repr); });
}

DefaultValue validate_default_from_ast(nb::handle default_ast, nb::handle expected_type,
                                       std::string_view context_name) {
    if (default_ast.is_none()) return {};
    std::int64_t list_level = required_int(expected_type, keys::list_level);
    if (list_level == 1) {
        refuse(context_name,
               "List parameters cannot have defaults (mutable default arguments are shared "
               "across calls). Use dataclass fields with default_factory=list instead.");
    }
    std::optional<ExtractedConstant> constant = extract_constant_from_ast(default_ast);
    if (!constant) {
        std::string written = unparsed(default_ast);
        std::string message = std::format("{}: Default must be a compile-time constant, got {}",
                                          context_name, written);
        if (std::optional<std::string> note =
                literal_default_note(default_ast, expected_type, written)) {
            raise_value_error_with_note(message, *note);
        }
        raise_value_error(message);
    }
    // The default's source text is printed only for a refusal.
    return coerce_default(constant->value, constant->kind,
                          required_str(expected_type, keys::eo_runtime_type), list_level,
                          truth_of(required(expected_type, keys::eo_can_be_none)), context_name,
                          [&] { return unparsed(default_ast); });
}

DefaultValue validate_dataclass_field_default(nb::handle field, nb::handle expected_type,
                                              std::string_view class_name,
                                              const FieldClassFacts& facts) {
    nb::handle missing = typing_objects().dataclass_missing;
    nb::object default_value = field.attr("default");
    nb::object factory = nb::getattr(field, "default_factory", missing);
    bool has_default = !default_value.is(missing);
    bool has_factory = !factory.is(missing);
    if (!has_default && !has_factory) return {};

    std::string context = std::format("{}.{}", class_name, text_of(field.attr("name")));
    std::string runtime_type = required_str(expected_type, keys::eo_runtime_type);
    std::int64_t list_level = required_int(expected_type, keys::list_level);

    if (has_factory) {
        if (list_level == 0 || factory.ptr() != reinterpret_cast<PyObject*>(&PyList_Type)) {
            if (list_level == 0) {
                raise_value_error_with_note(
                    std::format("{}: Scalar fields cannot use default_factory", context),
                    factory_default_note(field, factory, class_name, expected_type, facts));
            }
            const std::string shown = repr_of(factory);
            std::optional<std::string> named =
                shown_by_address_note(shown, "factory", written_default(facts.written, true));
            raise_value_error_with_note(
                std::format("{}: List field only supports default_factory=list, got {}", context,
                            shown),
                (named ? *named + " " : "") +
                    factory_default_note(field, factory, class_name, expected_type, facts));
        }
        return validate_and_coerce_default(nb::list(), DefaultKind::empty_list, runtime_type,
                                           list_level,
                                           truth_of(required(expected_type, keys::eo_can_be_none)),
                                           context, "default_factory=list");
    }

    ClassifiedValue classified = extract_constant_from_value(default_value);
    try {
        if (classified.kind == DefaultKind::unknown) {
            raise_value_error_with_note(
                std::format("{}: Default must be a literal constant, got {}", context,
                            classified.shown),
                shown_by_address_note(classified.shown, "default", written_default(facts.written, false))
                    .value_or(""));
        }
        if (runtime_type == "Enum" && classified.kind == DefaultKind::enum_member) {
            return validate_enum_field_default(default_value,
                                               optional_str(expected_type, keys::instance_type, ""),
                                               context, classified.shown);
        }
        return validate_and_coerce_default(default_value, classified.kind, runtime_type, list_level,
                                           truth_of(required(expected_type, keys::eo_can_be_none)),
                                           context, classified.shown);
    } catch (nb::python_error& error) {
        if (list_level == 1 && error.matches(PyExc_ValueError)) {
            add_note(error.value(), kListFieldDefaultNote);
        }
        throw;
    }
}

}  // namespace tarnivex::interpreter

// What to write instead of a refused annotation. A note is given only where
// it holds for every program that gets it: the alias note for an actual
// `typing.TypeAliasType`, the import note only where the module's text binds
// the name by no import outside `if TYPE_CHECKING:` blocks.
#include "interpreter/signature_extraction/annotation_notes.hpp"

#include <cctype>
#include <format>
#include <vector>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

std::string unparsed(nb::handle node) {
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    return text_of(unparse(node));
}

// The syntax tree of a module's file, read by the front end's reader; nothing
// when the module has no text to read or the text does not parse.
std::optional<nb::object> module_tree(nb::handle module) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    try {
        return parse(module_source(module));
    } catch (nb::python_error& error) {
        // A failed read or parse means there is no tree to base a note on, and the note is dropped
        // or made more general. KeyboardInterrupt and SystemExit do not derive from `Exception`,
        // so they pass on and still stop the program.
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

// "Parameter 'x' of function 'f' uses 'T', but".
std::string subject_uses(const AnnotationSubject& subject, std::string_view written) {
    return std::format("{} uses '{}', but", subject.text, written);
}

std::string only_objects_may_be_none(const AnnotationSubject& subject, std::string_view written) {
    // Without a subject there is no "uses '...', but" lead to continue, so the sentence stands
    // alone and begins with a capital.
    if (subject.text.empty()) return "Only a dataclass object may be None.";
    return std::format("{} only a dataclass object may be None.", subject_uses(subject, written));
}

bool is_type_alias(nb::handle object) {
    static const nb::handle alias_type = process_lifetime_attr("typing", "TypeAliasType");
    int found = PyObject_IsInstance(object.ptr(), alias_type.ptr());
    // `PyObject_IsInstance` returns -1 with an error set when the test itself raises, which must
    // not be read as a yes or no.
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// The text of the value of the one `type` statement of `name` without type
// parameters in the module's text; nothing when there is none, or several.
std::optional<std::string> alias_value_text(nb::handle module, nb::handle name) {
    std::optional<nb::object> tree = module_tree(module);
    if (!tree) return std::nullopt;
    std::vector<std::string> values;
    for_each_node(*tree, [&](nb::handle node) {
        if (!is_ast(node, AstKind::TypeAlias)) return;
        nb::object target = node.attr(ast_fields::name);
        if (!is_ast(target, AstKind::Name) || !target.attr(ast_fields::id).equal(name)) return;
        // A generic `type` statement has no plain assignment that could replace it. The empty
        // string still counts it as a statement of this name, so it spoils the result both alone
        // and next to a plain one.
        if (nb::len(nb::object(node.attr(ast_fields::type_params))) != 0) {
            values.emplace_back();
            return;
        }
        values.push_back(unparsed(node.attr(ast_fields::value)));
    });
    // With two statements for one name the text does not tell which one ran, so no value is
    // quoted. For a single `type Pair = tuple[int, int]` the result is "tuple[int, int]".
    if (values.size() != 1 || values.front().empty()) return std::nullopt;
    return values.front();
}

// Matches the bare name and an attribute of anything, as in `typing.TYPE_CHECKING`. Compound tests
// such as `not TYPE_CHECKING` are not recognised, so imports below them keep the flag of the
// enclosing block.
bool is_type_checking_test(nb::handle test) {
    if (is_ast(test, AstKind::Name)) return text_of(test.attr(ast_fields::id)) == "TYPE_CHECKING";
    if (is_ast(test, AstKind::Attribute)) {
        return text_of(test.attr(ast_fields::attr)) == "TYPE_CHECKING";
    }
    return false;
}

// The name that one `import` alias binds in the importing module.
nb::object bound_name(nb::handle alias, bool from_import) {
    nb::object asname = alias.attr(ast_fields::asname);
    if (!asname.is_none()) return asname;
    nb::object name = alias.attr(ast_fields::name);
    if (from_import) return name;
    // Without `as`, `import a.b` binds the top package `a`, so the text before the first dot is
    // the name. `from m import b` and `import a.b as c` have returned `b` and `c` above.
    return nb::borrow(nb::str(name).attr("partition")(".")[0]);
}

}  // namespace

std::string optional_value_note(const AnnotationSubject& subject, std::string_view written,
                                std::string_view base, bool scalar) {
    std::string advice;
    // A returned value has no place beside it for a flag, so the flag becomes part of the returned
    // tuple: a scalar `float` gives '-> tuple[bool, float]'. The other kinds are told to declare a
    // separate flag. A base that is not scalar is described in words, since `base` is then not
    // quoted as code.
    if (subject.kind == AnnotationSubject::Kind::return_type) {
        advice = std::format(
            "Return a 'bool' flag that says whether there is a value together with the value "
            "({}).",
            scalar ? std::format("'-> tuple[bool, {}]'", base)
                   : std::string("a 'tuple[bool, ...]' return type"));
    } else {
        advice = std::format(
            "Declare {} without Optional and keep a 'bool' flag beside it that says whether it "
            "holds a value.",
            scalar ? std::format("'{}'", base) : std::format("the {} type", base));
    }
    return std::format("{} {}", only_objects_may_be_none(subject, written), advice);
}

std::string optional_enum_note(const AnnotationSubject& subject, std::string_view enum_name) {
    return std::format(
        "{} Give '{}' a member that stands for none (such as 'NONE') and use it where None was "
        "meant.",
        only_objects_may_be_none(subject, std::format("Optional[{}]", enum_name)), enum_name);
}

std::string text_type_note(const AnnotationSubject& subject) {
    std::string lead = subject.text.empty()
                           ? std::string("Strings ('str') are not a Velquin type.")
                           : std::format("{} strings are not a Velquin type.",
                                         subject_uses(subject, "str"));
    return lead + " Name the values with the members of an enum, or number them with an int.";
}

std::optional<std::string> type_alias_note(nb::handle annotation) {
    nb::object alias = nb::borrow(annotation);
    if (!is_type_alias(alias)) {
        // A generic alias with arguments, such as `Pair[int]`, is not itself a `TypeAliasType`;
        // its origin is. `alias` then differs from `annotation`, which the test for type
        // parameters below relies on.
        alias = typing_origin(annotation);
        if (!is_type_alias(alias)) return std::nullopt;
    }
    nb::object name = alias.attr("__name__");
    std::string lead = std::format(
        "'{}' is a typing.TypeAliasType (what a 'type' statement makes), and the compiler does "
        "not read its value.",
        text_of(name));
    // A parametrised use, or an alias that has type parameters, cannot be replaced by one plain
    // `name = value` line, so the advice is to write out the type in the annotation.
    if (!alias.is(annotation) || nb::len(nb::object(alias.attr("__type_params__"))) != 0) {
        return std::format("{} Write the type that '{}' stands for in the annotation instead.",
                           lead, repr_of(annotation));
    }
    std::optional<nb::object> module = defining_module(alias);
    std::optional<std::string> value =
        module ? alias_value_text(*module, name) : std::optional<std::string>();
    // The value's text is missing when the module is not found, its source cannot be read or
    // parsed, or the statement is absent, repeated or generic. The advice then leaves the
    // right-hand side open.
    if (!value) {
        return std::format("{} Bind the type to the name with a plain assignment instead "
                           "('{} = ...').",
                           lead, text_of(name));
    }
    // For `type Vec = list[float]` this says "Write 'Vec = list[float]' instead."
    return std::format("{} Write '{} = {}' instead.", lead, text_of(name), *value);
}

namespace {

// What the name or module attribute `node` denotes in `globals`, read
// without running anything; nothing for any other node.
std::optional<nb::object> denoted(nb::handle node, nb::handle globals) {
    if (is_ast(node, AstKind::Name)) {
        return find_entry(globals, node.attr(ast_fields::id));
    }
    if (!is_ast(node, AstKind::Attribute)) return std::nullopt;
    // Dotted names resolve from the left: for `pkg.tags.TAG` the recursion finds `pkg`, then
    // `tags` in it, and this call finds `TAG`. A step that is missing or not a module ends the
    // search with nothing.
    std::optional<nb::object> owner = denoted(node.attr(ast_fields::value), globals);
    if (!owner || !PyModule_Check(owner->ptr())) return std::nullopt;
    // The module's dictionary is read instead of asking for the attribute, because an attribute
    // request could run a `__getattr__` that the module defines.
    return find_entry(owner->attr("__dict__"), node.attr(ast_fields::attr));
}

}  // namespace

std::optional<std::string> code_naming(nb::handle annotation, nb::handle globals,
                                       nb::handle object) {
    if (annotation.is_none() || globals.is_none()) return std::nullopt;
    std::optional<std::string> named;
    for_each_node(annotation, [&](nb::handle node) {
        // The walk has no early exit, so once a node has matched, the remaining visits do nothing
        // and the first match is kept.
        if (named) return;
        // The match is by identity, not equality: an equal but different object is not what the
        // annotation names, and `==` could run a user's `__eq__`.
        if (std::optional<nb::object> value = denoted(node, globals);
            value && value->is(object)) {
            named = code_of(node);
        }
    });
    return named;
}

std::string annotation_code(nb::handle type) {
    // The host prints a class as `<class 'int'>`, which is not code a user can write, so these
    // kinds give their name. `list[int]` is not a class object and its repr is already usable
    // code.
    if (PyType_Check(type.ptr()) || PyFunction_Check(type.ptr()) || PyCFunction_Check(type.ptr()) ||
        PyModule_Check(type.ptr())) {
        return text_attr(type, "__name__");
    }
    return repr_of(type);
}

namespace {

// `code` inside `depth` lists: "list[list[int]]" for "int" at depth 2.
std::string in_lists(std::string code, std::int64_t depth) {
    for (std::int64_t i = 0; i < depth; ++i) code = std::format("list[{}]", code);
    return code;
}

}  // namespace

std::optional<std::string> unsupported_type_note(const AnnotationSubject& subject, nb::handle base,
                                                 std::string_view printed, std::int64_t depth) {
    using Kind = AnnotationSubject::Kind;
    // An object that the host prints by its address is quoted as the code
    // writes it.
    std::string written(printed);
    if (written.find(" at 0x") != std::string::npos && subject.written) {
        if (std::optional<std::string> code = subject.written(base)) written = *code;
    }
    // The refusal speaks of a parameter; the lead says what the type declares.
    std::string lead;
    std::string_view hand;  // how the values reach, leave or stay with the function
    std::string declared = subject.text;
    // The subject begins with a capital because it usually opens a sentence; the leads for returns
    // and fields place it in the middle, as in "stands in the return type of function 'f'".
    if (!declared.empty()) declared[0] = static_cast<char>(std::tolower(declared[0]));
    switch (subject.kind) {
        case Kind::parameter:
            lead = std::format("{} uses '{}'", subject.text, written);
            hand = "Pass";
            break;
        case Kind::return_type:
            lead = std::format("'{}' stands in {}, not in a parameter's type", written, declared);
            hand = "Return";
            break;
        case Kind::field:
            lead = std::format("'{}' stands in the type of {}, not in a parameter's", written,
                               declared);
            hand = "Keep";
            break;
        case Kind::variable:
        case Kind::unnamed:
            // Variables and unnamed subjects get no note, so the code below deals with parameters,
            // returns and fields, and `lead` and `hand` are set.
            return std::nullopt;
    }
    nb::object origin = typing_origin(base);
    nb::tuple args = typing_args(base);
    const std::string object_of =
        depth > 0 ? "a list of objects of a dataclass" : "an object of a dataclass";
    // For a parameter of type `dict[str, float]` at depth 0 the advice names 'list[float]'; inside
    // one list it names 'list[list[float]]'. A bare `dict` has no origin and falls through to the
    // last message.
    if (origin.is(reinterpret_cast<PyObject*>(&PyDict_Type))) {
        const std::string values =
            args.size() == 2
                ? std::format(" '{}'",
                              in_lists(std::format("list[{}]", annotation_code(args[1])), depth))
                : std::string();
        return std::format(
            "{}: a dictionary is no Velquin type. {} the values in a {}{} indexed by an int (for "
            "the keys 0 to n - 1; 'int(m.value) - 1' for the members 'm' of an enum numbered from "
            "1), or in {} with a field for each key.",
            lead, hand, subject.kind == Kind::field ? "field" : "list", values, object_of);
    }
    if (origin.is(reinterpret_cast<PyObject*>(&PyTuple_Type)) ||
        base.is(reinterpret_cast<PyObject*>(&PyTuple_Type))) {
        std::vector<std::string> parts;
        bool any_length = false;
        for (nb::handle part : args) {
            // The ellipsis of `tuple[int, ...]` is a marker for any length, not a part. Leaving it
            // out gives one part, "int", and the flag that together select the list advice.
            if (part.is(Py_Ellipsis)) {
                any_length = true;
                continue;
            }
            // Each part is wrapped in the lists that surround the tuple, since splitting the tuple
            // leaves one list per part: `list[tuple[int, float]]` gives "list[int]" and
            // "list[float]".
            parts.push_back(in_lists(annotation_code(part), depth));
        }
        if (any_length && parts.size() == 1) {
            return std::format(
                "{}: a tuple is no Velquin type here, and one of any length holds values of one "
                "type, as a list does: write '{}'.",
                lead, in_lists(std::format("list[{}]", annotation_code(args[0])), depth));
        }
        const std::string listed =
            parts.empty() ? std::string() : std::format(" ({})", quoted_list(parts));
        // The defaults are worded for a parameter; the branches below replace them for fields and
        // returns. At a depth above 0 the holder stays "a list's element" for all three kinds.
        std::string holder = depth > 0 ? "a list's element" : "a value";
        std::string own = std::format("as parameters of their own{}", listed);
        if (subject.kind == Kind::field) {
            if (depth == 0) holder = "a field";
            own = std::format("in fields of their own{}", listed);
        } else if (subject.kind == Kind::return_type) {
            if (depth == 0) {
                // Only a part of a returned tuple reaches here at the outer level.
                holder = "a part of the returned tuple";
                own = std::format("among the values the function returns{}", listed);
            } else {
                // For a return type `list[tuple[int, float]]` the parts join to '->
                // tuple[list[int], list[float]]': parallel lists in place of one list of tuples.
                std::string joined;
                for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
                own = std::format("in lists of their own ('-> tuple[{}]')", joined);
            }
        }
        return std::format(
            "{}: a tuple is no type {} can have. {} the parts {}, or {}{} with a "
            "field for each part.",
            lead, holder, hand, own, subject.kind == Kind::field ? "in " : "", object_of);
    }
    // Whatever is neither a dictionary nor a tuple with a form of its own ends here, so the advice
    // lists the accepted types instead of a rewrite.
    return std::format(
        "{}: it names no Velquin type. A value is declared with int, float, bool, a list of "
        "them ('list[int]'), an array, an enum or a dataclass.",
        lead);
}

std::optional<std::string> type_checking_import_note(nb::handle owner, nb::handle error) {
    if (!PyErr_GivenExceptionMatches(error.ptr(), PyExc_NameError)) return std::nullopt;
    // The host stores the undefined name on the NameError, but an error raised by hand may carry
    // None or no name; without a string there is nothing to look for in the module.
    std::optional<nb::object> name = optional_attr(error, "name");
    if (!name || !PyUnicode_Check(name->ptr())) return std::nullopt;
    std::optional<nb::object> module = defining_module(owner);
    if (!module) return std::nullopt;
    std::optional<nb::object> tree = module_tree(*module);
    if (!tree) return std::nullopt;

    // The module's statements outside definitions, each with whether an
    // `if TYPE_CHECKING:` body holds it; a list of its own, not the native stack.
    std::optional<nb::object> checking_import;
    bool imported_at_run_time = false;
    std::vector<std::pair<nb::object, bool>> pending{{*tree, false}};
    while (!pending.empty()) {
        // The entry is moved into a local pair before `pop_back` destroys its slot, so `node`
        // keeps its reference while its children are pushed.
        auto [node, type_checking] = std::move(pending.back());
        pending.pop_back();
        // Imports inside a function or class bind names there, not in the module, so they neither
        // cause nor cure the missing name.
        if (is_ast(node, AstKind::FunctionDef) || is_ast(node, AstKind::AsyncFunctionDef) ||
            is_ast(node, AstKind::ClassDef)) {
            continue;
        }
        const bool from_import = is_ast(node, AstKind::ImportFrom);
        if (from_import || is_ast(node, AstKind::Import)) {
            for (nb::handle alias : node.attr(ast_fields::names)) {
                if (!bound_name(alias, from_import).equal(*name)) continue;
                // An import outside the guarded blocks, even inside a `try` or another `if`, may
                // bind the name at run time. The claim that the name does not exist would then be
                // unproven, so one such import suppresses the note.
                if (!type_checking) imported_at_run_time = true;
                if (type_checking && !checking_import) checking_import = node;
            }
            continue;
        }
        std::vector<std::pair<nb::object, bool>> children;
        if (is_ast(node, AstKind::If) && is_type_checking_test(node.attr(ast_fields::test))) {
            for (nb::handle child : node.attr(ast_fields::body)) {
                children.emplace_back(nb::borrow(child), true);
            }
            for (nb::handle child : node.attr(ast_fields::orelse)) {
                // The `else` branch runs when the program runs, so it keeps the flag of the
                // enclosing block instead of gaining true. An `elif` arrives here as a nested `If`
                // and is tested in its turn.
                children.emplace_back(nb::borrow(child), type_checking);
            }
        } else {
            for_each_child_node(node, [&](nb::handle child) {
                children.emplace_back(nb::borrow(child), type_checking);
            });
        }
        // The stack hands out its last entry first, so children are pushed in reverse to be
        // visited in source order. This makes `checking_import` the first guarded import in the
        // text, the one the note quotes.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            pending.push_back(std::move(*it));
        }
    }
    if (!checking_import || imported_at_run_time) return std::nullopt;
    std::string lead = std::format(
        "'{}' is imported only under 'if TYPE_CHECKING:' ('{}'), so it does not exist when the "
        "program runs.",
        text_of(*name), unparsed(*checking_import));
    // Such an import usually breaks an import cycle, which a `from` import at
    // run time would close again; its module imported whole does not.
    if (std::optional<std::string> advice = module_import_advice(*checking_import, *name)) {
        return std::format("{} Import its module at run time instead: write {}, which works in an "
                           "import cycle too.",
                           lead, *advice);
    }
    return std::format("{} Import it at run time: move the import out of the 'if TYPE_CHECKING:' "
                       "block, to the top of the module.",
                       lead);
}

}  // namespace tarnivex::interpreter

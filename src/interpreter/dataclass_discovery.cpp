// Discovery of the dataclasses that root classes reach, and of those that a
// function's signature uses.
#include "interpreter/dataclass_discovery.hpp"

#include <algorithm>
#include <deque>
#include <format>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/signature_extraction.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kClassLocationMarker = "In dataclass";

bool is_list_origin(nb::handle origin) {
    return origin.ptr() == reinterpret_cast<PyObject*>(&PyList_Type);
}

nb::object name_of(nb::handle cls) { return nb::getattr(cls, "__name__"); }

bool contains(const nb::dict& set_like, nb::handle key) {
    int found = PyDict_Contains(set_like.ptr(), key.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// The class a field annotation leads discovery to: through an outermost
// Final, an optional and any number of list levels (each element possibly
// optional); anything else is left as it is.
nb::object followed_type(nb::object tp) {
    if (typing_origin(tp).is(typing_objects().final_form)) tp = nb::borrow(typing_args(tp)[0]);
    tp = unwrap_optional(tp).first;
    while (is_list_origin(typing_origin(tp))) {
        nb::tuple args = typing_args(tp);
        if (args.size() == 0) return nb::none();
        tp = unwrap_optional(args[0]).first;
    }
    return tp;
}

bool notes_class_location(nb::handle error) {
    for (nb::handle note : notes_of(error)) {
        if (text_of(note).starts_with(kClassLocationMarker)) return true;
    }
    return false;
}

}  // namespace

void note_class_location(nb::handle error, nb::handle cls) {
    if (notes_class_location(error)) return;
    add_note(error, std::format("{} {}: error raised while registering this class",
                                kClassLocationMarker, class_definition_place(cls)));
}

namespace {

// Where a field is declared: the class of `cls`'s method resolution order
// whose body declares it nearest to `cls`, the line in its file and the line's text.
struct FieldDeclaration {
    nb::object owner;
    std::int64_t line;
    std::string text;
    // The `name: annotation = value` statement, and the source of the class
    // statement it stands in.
    nb::object statement;
    nb::object source;
};

// The declaration `name: annotation` of the field in the class statement of
// one of the classes `cls` derives from, itself first; nothing when the host
// cannot give their source.
std::optional<FieldDeclaration> find_field_declaration(nb::handle cls, nb::handle field_name) {
    static nb::handle parse = process_lifetime_attr("ast", "parse");
    for (nb::handle owner : nb::iter(nb::getattr(cls, "__mro__"))) {
        try {
            nb::object source = class_source(owner);
            nb::list lines = source_lines_of(source);
            nb::list body = nb::borrow<nb::list>(parse(source).attr(ast_fields::body));
            if (nb::len(body) != 1 || !is_ast(body[0], AstKind::ClassDef)) continue;
            for (nb::handle statement : nb::iter(body[0].attr(ast_fields::body))) {
                if (!is_ast(statement, AstKind::AnnAssign)) continue;
                nb::object target = statement.attr(ast_fields::target);
                if (!is_ast(target, AstKind::Name) ||
                    !target.attr(ast_fields::id).equal(field_name)) {
                    continue;
                }
                // The source begins on the class's first line, decorators included.
                std::int64_t offset = integer_of(statement.attr(ast_fields::lineno)) - 1;
                std::optional<std::int64_t> first = class_first_line(owner);
                if (!first) return std::nullopt;
                return FieldDeclaration{nb::borrow(owner), *first + offset,
                                        text_of(lines[offset].attr("rstrip")()),
                                        nb::borrow(statement), source};
            }
        } catch (nb::python_error& error) {
            // A class without source (a built-in base, a class made at run
            // time) declares nothing that can be shown.
            if (!error.matches(PyExc_Exception)) throw;
        }
    }
    return std::nullopt;
}

}  // namespace

void note_field_location(nb::handle error, nb::handle cls, nb::handle field_name) {
    if (notes_class_location(error)) return;
    std::string field = text_of(field_name);
    std::optional<FieldDeclaration> declared = find_field_declaration(cls, field_name);
    if (!declared) {
        add_note(error, std::format("{} {}: error raised while registering field '{}'",
                                    kClassLocationMarker, class_definition_place(cls), field));
        return;
    }
    std::string of_class;
    if (!declared->owner.is(cls)) {
        of_class = std::format(" of dataclass '{}'", text_of(name_of(cls)));
    }
    std::string note =
        std::format("{} {}: error raised while registering field '{}'{}", kClassLocationMarker,
                    class_definition_place(declared->owner, declared->line), field, of_class);
    if (!declared->text.empty()) {
        note += std::format("\n  Line {}: {}", declared->line, declared->text);
    }
    add_note(error, note);
}

std::string field_declaration_place(nb::handle cls, nb::handle field_name) {
    std::optional<FieldDeclaration> declared = find_field_declaration(cls, field_name);
    if (!declared) return std::format("dataclass {}", class_definition_place(cls));
    std::string place =
        std::format("dataclass {}", class_definition_place(declared->owner, declared->line));
    if (!declared->text.empty()) {
        place += std::format("\n  Line {}: {}", declared->line, declared->text);
    }
    return place;
}

std::optional<std::string> field_annotation_naming(nb::handle cls, nb::handle field_name,
                                                   nb::handle object) {
    std::optional<FieldDeclaration> declared = find_field_declaration(cls, field_name);
    if (!declared) return std::nullopt;
    return code_naming(declared->statement.attr(ast_fields::annotation),
                       module_namespace_of(declared->owner), object);
}

std::optional<std::string> field_declaration_code(nb::handle cls, nb::handle field_name,
                                                  FieldPart part) {
    std::optional<FieldDeclaration> declared = find_field_declaration(cls, field_name);
    if (!declared) return std::nullopt;
    nb::object value = declared->statement.attr(ast_fields::value);
    if (value.is_none()) return std::nullopt;
    if (part == FieldPart::factory) {
        // The keyword of the `field(...)` call that names the factory.
        if (!is_ast(value, AstKind::Call)) return std::nullopt;
        nb::object named = nb::none();
        for (nb::handle keyword : value.attr(ast_fields::keywords)) {
            nb::object name = keyword.attr(ast_fields::arg);
            if (!name.is_none() && text_of(name) == "default_factory") {
                named = keyword.attr(ast_fields::value);
            }
        }
        if (named.is_none()) return std::nullopt;
        value = named;
    }
    return written_on_one_line(declared->source, value);
}

namespace {

nb::dict class_hints(nb::handle cls, nb::handle pool) {
    nb::dict globalns = module_namespace_of(cls);
    // The names the annotations see besides the module's, in a mapping of
    // their own: what evaluating them binds goes into its first map.
    static const nb::handle chain_map = process_lifetime_attr("collections", "ChainMap");
    nb::object localns = chain_map(nb::dict(), pool);
    try {
        try {
            return nb::borrow<nb::dict>(typing_objects().get_type_hints(
                cls, nb::arg("globalns") = globalns, nb::arg("localns") = localns));
        } catch (nb::python_error& error) {
            if (error.matches(PyExc_NameError)) {
                std::optional<std::string> note = type_checking_import_note(cls, error.value());
                try {
                    raise_type_error_from(
                        std::format(
                            "Unable to resolve a forward reference while inspecting {}: {}. If "
                            "referenced classes are defined inside a function, pass them as "
                            "roots or define them at module scope.",
                            text_of(name_of(cls)), text_of(error.value())),
                        error.value());
                } catch (nb::python_error& raised) {
                    if (note) add_note(raised.value(), *note);
                    throw;
                }
            }
            // Whatever else evaluating the annotations raises (a field
            // typed with an attribute the module lacks) is the user's error.
            if (error.matches(PyExc_Exception) && !error.matches(PyExc_ValueError) &&
                !error.matches(PyExc_TypeError) && !error.matches(PyExc_NotImplementedError)) {
                raise_type_error_from(
                    std::format("Unable to evaluate the field annotations of {}: {}: {}",
                                text_of(name_of(cls)), type_name_of(error.value()),
                                text_of(error.value())),
                    error.value());
            }
            throw;
        }
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError) ||
            error.matches(PyExc_NotImplementedError)) {
            note_class_location(error.value(), cls);
        }
        throw;
    }
}

// The note on a protocol class declared as a parameter's type (`parameter`,
// None for the return type) of `func`: compiled code takes one dataclass for
// it, which InterpreterImpl names; named here when exactly one dataclass of
// the function's module conforms.
std::string protocol_type_note(nb::handle protocol, nb::handle parameter, nb::handle func) {
    nb::object conforms = nb::module_::import_("tarnivex.modelling.conformance").attr("conforms");
    std::vector<nb::object> conforming;
    if (std::optional<nb::object> globals = defining_module_namespace(func)) {
        for (nb::handle value : nb::iter(globals->attr("values")())) {
            if (!is_dataclass_class(value) || is_protocol_class(value)) continue;
            if (std::ranges::any_of(conforming, [&](const nb::object& c) { return c.is(value); })) {
                continue;
            }
            if (truth_of(conforms(value, protocol))) conforming.push_back(nb::borrow(value));
        }
    }
    const std::string name = text_of(name_of(protocol));
    const std::string impl = conforming.size() == 1 ? text_of(name_of(conforming.front())) : "C";
    const std::string annotation = std::format("Annotated[{}, InterpreterImpl({})]", name, impl);
    return std::format(
        "'{}' is a Protocol, and compiled code takes one dataclass in its place: name it with "
        "InterpreterImpl, as in '{}'{} (Annotated from typing, InterpreterImpl from "
        "tarnivex.modelling).",
        name,
        parameter.is_none() ? std::format("-> {}", annotation)
                            : std::format("{}: {}", text_of(parameter), annotation),
        conforming.size() == 1 ? "" : ", C the dataclass that is passed");
}

// The note on a bare `numpy.ndarray` in the signature of `func`: an array's
// type names its rank and element type, which compiled code needs; NumPy
// named as the function's module binds it.
std::string array_type_note(nb::handle func) {
    const NumpyName numpy = numpy_name_in_module_of(func);
    return std::format(
        "An array's type names its number of dimensions and its element type: write "
        "'Array1D[{0}.float64]' in place of 'ndarray' for an array of one dimension (Array1D from "
        "tarnivex.modelling, {0} the numpy module{1}), Array2D or Array3D for two or three, and "
        "{0}.int64, {0}.float32 or {0}.bool_ in place of {0}.float64 for elements of another type.",
        numpy.name,
        numpy.import.empty() ? ""
                             : std::format(", with '{}' at the top of the module", numpy.import));
}

// The signature walker of one `collect_dataclasses_from_function` call.
class SignatureCollector {
public:
    SignatureCollector(std::string func_name, nb::handle func)
        : func_name_(std::move(func_name)), func_(func) {}

    // `parameter` is the name of the parameter that `py_type` annotates, None
    // for the return annotation.
    void collect(nb::handle py_type, nb::handle parameter) {
        nb::object base = unwrap_optional(py_type).first;
        if (nb::hasattr(base, "__metadata__")) {
            for (nb::handle item : nb::iter(base.attr("__metadata__"))) {
                if (type_name_of(item) == "InterpreterImpl") {
                    collect(item.attr("impl"), parameter);
                    return;
                }
            }
            collect(typing_args(base)[0], parameter);
            return;
        }
        nb::object origin = typing_origin(base);
        if (is_union_origin(origin)) {
            for (nb::handle member : typing_args(base)) collect(member, parameter);
            return;
        }
        for (PyTypeObject* primitive :
             {&PyLong_Type, &PyFloat_Type, &PyBool_Type, &PyUnicode_Type, Py_TYPE(Py_None)}) {
            if (base.ptr() == reinterpret_cast<PyObject*>(primitive)) return;
        }
        if (is_list_origin(origin)) {
            nb::tuple args = typing_args(base);
            if (args.size() != 0) collect(args[0], parameter);
            return;
        }
        if (origin.ptr() == reinterpret_cast<PyObject*>(&PyTuple_Type)) {
            for (nb::handle member : typing_args(base)) collect(member, parameter);
            return;
        }
        if (!is_host_class(base)) return;
        if (is_numpy_generator(base) || is_qvnative_generator(base)) return;
        if (is_enum_class(base)) return;
        if (is_dataclass_class(base)) {
            found.append(base);
            return;
        }
        std::string location = parameter.is_none()
                                   ? std::string("return type")
                                   : std::format("parameter '{}'", text_of(parameter));
        const std::string message =
            std::format("Function '{}' {} uses type '{}' which is not a dataclass or supported "
                        "primitive type. All custom types must be dataclasses.",
                        func_name_, location, text_of(name_of(base)));
        if (is_protocol_class(base)) {
            raise_value_error_with_note(message, protocol_type_note(base, parameter, func_));
        }
        if (base.is(typing_objects().numpy_ndarray)) {
            raise_value_error_with_note(message, array_type_note(func_));
        }
        raise_value_error(message);
    }

    nb::list found;

private:
    std::string func_name_;
    nb::handle func_;
};

}  // namespace

nb::dict module_namespace_of(nb::handle cls) {
    std::optional<nb::object> globals = defining_module_namespace(cls);
    if (!globals) {
        raise_value_error(std::format(
            "Dataclass '{}' is defined in module '{}', which is not loaded (it is missing from "
            "sys.modules), so its annotations cannot be resolved. Import the module before "
            "compiling code that uses the class.",
            text_of(name_of(cls)), text_of(nb::getattr(cls, "__module__", nb::none()))));
    }
    return nb::borrow<nb::dict>(*globals);
}

namespace {

// The dataclasses reachable from `roots` that `known` does not hold, each
// once, sorted by `__name__` (ties in the order met). `names` maps the names
// that string annotations resolve against besides their module's, the known
// classes' first; the classes met are added to `local` where no name of
// theirs is taken.
nb::list discover_unknown(nb::handle roots, const std::function<bool(nb::handle)>& known,
                          nb::handle names, nb::dict& local) {
    nb::dict queued_roots, seen;
    for (nb::handle root : nb::iter(roots)) queued_roots[root] = nb::none();
    std::deque<nb::object> queue;
    for (nb::handle root : queued_roots.keys()) queue.push_back(nb::borrow(root));

    auto taken = [&](nb::handle name) {
        return PySequence_Contains(names.ptr(), name.ptr()) == 1;
    };
    while (!queue.empty()) {
        nb::object cls = std::move(queue.front());
        queue.pop_front();
        if (contains(seen, cls) || known(cls)) continue;
        if (!is_dataclass_class(cls))
            raise_type_error(std::format("{} is not a dataclass", repr_of(cls)));
        seen[cls] = nb::none();
        nb::dict hints = class_hints(cls, names);
        for (nb::handle annotation : hints.values()) {
            nb::object tp = followed_type(nb::borrow(annotation));
            if (!is_dataclass_class(tp) || contains(seen, tp) || known(tp)) continue;
            nb::object name = name_of(tp);
            if (!taken(name)) local[name] = tp;
            queue.push_back(tp);
        }
    }

    // A stable sort by name keeps equal names in the order they were seen.
    std::vector<std::pair<std::string, nb::object>> ordered;
    for (nb::handle cls : seen.keys()) ordered.emplace_back(text_of(name_of(cls)), nb::borrow(cls));
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nb::list result;
    for (auto& [name, cls] : ordered) result.append(cls);
    return result;
}

// The names of the roots and the bindings, the bindings taking precedence.
nb::dict root_names(nb::handle roots, nb::handle type_bindings) {
    nb::dict local;
    for (nb::handle root : nb::iter(roots)) {
        if (nb::hasattr(root, "__name__")) local[name_of(root)] = root;
    }
    if (!type_bindings.is_none() && PyDict_Update(local.ptr(), type_bindings.ptr()) < 0) {
        throw nb::python_error();
    }
    return local;
}

}  // namespace

nb::list discover_dataclasses(nb::handle roots, nb::handle existing, nb::handle type_bindings) {
    nb::list root_list;
    for (nb::handle root : nb::iter(roots)) root_list.append(root);
    nb::dict local = root_names(root_list, type_bindings);
    nb::dict known, existing_names;
    nb::list result;
    if (!existing.is_none()) {
        for (nb::handle cls : nb::iter(existing)) {
            known[cls] = nb::none();
            existing_names[name_of(cls)] = cls;
            result.append(cls);
        }
    }
    static const nb::handle chain_map = process_lifetime_attr("collections", "ChainMap");
    nb::object names = chain_map(existing_names, local);
    nb::list found = discover_unknown(
        root_list, [&](nb::handle cls) { return contains(known, cls); }, names, local);
    // The existing classes and the new ones, together in name order.
    for (nb::handle cls : found) result.append(cls);
    std::vector<std::pair<std::string, nb::object>> ordered;
    for (nb::handle cls : result) ordered.emplace_back(text_of(name_of(cls)), nb::borrow(cls));
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nb::list sorted;
    for (auto& [name, cls] : ordered) sorted.append(cls);
    return sorted;
}

nb::list discover_new_dataclasses(nb::handle roots, const std::function<bool(nb::handle)>& known,
                                  nb::handle known_names, nb::handle type_bindings) {
    nb::list root_list;
    for (nb::handle root : nb::iter(roots)) root_list.append(root);
    nb::dict local = root_names(root_list, type_bindings);
    static const nb::handle chain_map = process_lifetime_attr("collections", "ChainMap");
    nb::object names = chain_map(known_names, local);
    return discover_unknown(root_list, known, names, local);
}

nb::list collect_dataclasses_from_function(nb::handle func_obj, nb::handle func_name,
                                           nb::handle type_bindings, nb::handle type_hints) {
    std::string name =
        text_of(func_name.is_none() ? nb::getattr(func_obj, "__name__") : nb::borrow(func_name));
    nb::dict hints = type_hints.is_none() ? function_type_hints(func_obj, name, type_bindings)
                                          : nb::borrow<nb::dict>(type_hints);

    SignatureCollector collector(name, func_obj);
    nb::object returned;
    for (auto [parameter, annotation] : hints) {
        if (text_of(parameter) == "return") {
            returned = nb::borrow(annotation);
            continue;
        }
        collector.collect(annotation, parameter);
    }
    if (returned.is_valid()) collector.collect(returned, nb::none());
    return collector.found;
}

bool is_enum_type(nb::handle py_type) { return is_enum_class(py_type); }

}  // namespace tarnivex::interpreter

// The signature record of a function or method: one type per parameter (the
// receiver's given type first for a method), one per returned value, and one
// validated default per parameter.
#include "interpreter/signature_extraction.hpp"

#include <algorithm>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interpreter/ast_extraction.hpp"
#include "interpreter/default_validator.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"

namespace tarnivex::interpreter {

namespace {

// Where a refusal of a parameter is located: the function's own source lines
// and file, read again on this error path only; nothing when they cannot be
// read.
SourceContext refusal_location(nb::handle func, std::string_view func_name) {
    // The location starts with the function's name alone, so a source that cannot be read still
    // leaves a usable, if vaguer, place for the message.
    SourceContext where{std::string(func_name), nb::none(), std::nullopt};
    try {
        ExtractedFunction source = extract_own_definition(func);
        where.source_lines = source.source_lines;
        where.filename = source.filename;
    } catch (nb::python_error& error) {
        // What is not an Exception, such as KeyboardInterrupt, is passed on; a failure to read the
        // source is dropped, so that it does not replace the refusal being built.
        if (!error.matches(PyExc_Exception)) throw;
    }
    return where;
}

// The `ast.arg` node that declares `name` among `field` of the definition's
// arguments (a single node or a list), or None.
nb::object parameter_node(nb::handle ast_node, const char* field, nb::handle name) {
    // The node is looked up by field because the definition keeps its kinds apart: vararg and
    // kwarg hold one node or None, while args, posonlyargs and kwonlyargs hold lists. A single
    // node is returned without comparing its name, since there can be just one of its kind.
    if (ast_node.is_none()) return nb::none();
    nb::object declared = ast_node.attr(ast_fields::args).attr(field);
    if (declared.is_none()) return nb::none();
    if (!PyList_Check(declared.ptr())) return declared;
    for (nb::handle node : declared) {
        if (node.attr(ast_fields::arg).equal(name)) return nb::borrow(node);
    }
    return nb::none();
}

// Parameters collect what a call cannot bind by position and the defaults
// table aligns to the positional parameters only, so the three collecting
// kinds are refused, each located at its declaration.
void refuse_unsupported_parameter_kinds(nb::handle func, std::string_view func_name,
                                        nb::handle parameters, nb::handle ast_node) {
    // These references are released on purpose and kept for the life of the process: a static
    // owning object would drop its reference at exit, when the interpreter may be gone. The kinds
    // are enum members, so comparing them by identity is enough.
    static const nb::handle parameter_class = process_lifetime_attr("inspect", "Parameter");
    static const nb::handle var_positional =
        nb::object(parameter_class.attr("VAR_POSITIONAL")).release();
    static const nb::handle keyword_only =
        nb::object(parameter_class.attr("KEYWORD_ONLY")).release();
    static const nb::handle var_keyword = nb::object(parameter_class.attr("VAR_KEYWORD")).release();
    // Parameters are taken in signature order, so the first one of a collecting kind is the one
    // reported. The source is read again only once such a parameter is found.
    for (nb::handle parameter : parameters) {
        nb::object kind = parameter.attr("kind");
        nb::object name = parameter.attr("name");
        std::string message;
        nb::object node;
        if (kind.is(var_positional)) {
            message = std::format(
                "*args/**kwargs are not supported: parameter '*{}' of function '{}' collects "
                "extra positional arguments. Declare each parameter by name.",
                text_of(name), func_name);
            node = parameter_node(ast_node, "vararg", name);
        } else if (kind.is(var_keyword)) {
            message = std::format(
                "*args/**kwargs are not supported: parameter '**{}' of function '{}' collects "
                "extra keyword arguments. Declare each parameter by name.",
                text_of(name), func_name);
            node = parameter_node(ast_node, "kwarg", name);
        } else if (kind.is(keyword_only)) {
            message = std::format(
                "Keyword-only parameters are not supported: parameter '{}' of function '{}' "
                "follows '*'. Declare it as an ordinary parameter, before any '*'.",
                text_of(name), func_name);
            node = parameter_node(ast_node, "kwonlyargs", name);
        } else {
            continue;
        }
        raise_located_error(refusal_location(func, func_name), node, message);
    }
}

// Each parameter's default expression node, by position (None for none): the
// definition's positional defaults belong to its last parameters.
std::vector<nb::object> positional_defaults(nb::handle ast_node, size_t parameter_count) {
    // Without a definition the table stays empty, shorter than the parameter list, so the caller
    // has to check its index before reading it.
    std::vector<nb::object> table;
    if (ast_node.is_none()) return table;
    nb::list defaults =
        nb::borrow<nb::list>(ast_node.attr(ast_fields::args).attr(ast_fields::defaults));
    // Defaults are aligned to the right. For f(a, b, c=1, d=2) there are 4 parameters and 2
    // defaults, so 2 entries are absent and the table is None, None, 1, 2. The comparison keeps
    // the unsigned subtraction from wrapping when there are more defaults than parameters.
    size_t absent = parameter_count > defaults.size() ? parameter_count - defaults.size() : 0;
    table.assign(absent, nb::none());
    for (nb::handle node : defaults) table.push_back(nb::borrow(node));
    return table;
}

// The default of a parameter whose calls bind another default than its
// definition writes (the function's `__defaults__` were set after it): that
// default, where it is a constant that the parameter's type takes, as plain
// Python binds it; refused at the parameter otherwise.
DefaultValue validate_bound_default(nb::handle bound, nb::handle written_node,
                                    nb::handle input_type, std::string_view context_name,
                                    nb::handle func, std::string_view func_name,
                                    nb::handle parameter_name, nb::handle ast_node) {
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    ClassifiedValue classified = extract_constant_from_value(bound);
    // Only None, bool, int and float constants go on to the type check, and only for a parameter
    // whose type is not a list. Strings, containers and objects fall through to the refusal below.
    bool scalar = classified.kind == DefaultKind::none ||
                  classified.kind == DefaultKind::bool_literal ||
                  classified.kind == DefaultKind::int_literal ||
                  classified.kind == DefaultKind::float_literal;
    if (scalar && required_int(input_type, keys::list_level) == 0) {
        try {
            return validate_and_coerce_default(bound, classified.kind,
                                               required_str(input_type, keys::eo_runtime_type), 0,
                                               truth_of(required(input_type, keys::eo_can_be_none)),
                                               context_name, classified.shown);
        } catch (nb::python_error& error) {
            // A ValueError here means that the parameter's type does not take the constant. It is
            // swallowed so that the refusal below, which names both defaults and the place, is
            // raised instead; every other error passes on.
            if (!error.matches(PyExc_ValueError)) throw;
        }
    }
    std::string written = written_node.is_none() ? "none" : text_of(unparse(written_node));
    std::string message = std::format(
        "Parameter '{}' of function '{}' defaults to {} when called, not to the default its "
        "definition writes ({}): its __defaults__ were set after its definition, and Velquin "
        "compiles only a default that is a constant the parameter's type takes. Write the "
        "default in the definition and leave __defaults__ as the definition makes them.",
        text_of(parameter_name), func_name, repr_of(bound), written);
    // The parameter may stand before a '/' in the definition, so both lists are searched. If
    // neither has it, the message points at the whole definition.
    nb::object node = parameter_node(ast_node, "args", parameter_name);
    if (node.is_none()) node = parameter_node(ast_node, "posonlyargs", parameter_name);
    raise_located_error(refusal_location(func, func_name), node.is_none() ? ast_node : node,
                        message);
}

bool returns_a_value(nb::handle return_statement) {
    // A bare return has no value node, while 'return None' has a Constant node that holds None.
    // Both count as returning nothing, so neither calls for a return annotation.
    nb::object value = return_statement.attr(ast_fields::value);
    if (value.is_none()) return false;
    return !(is_ast(value, AstKind::Constant) && value.attr(ast_fields::value).is_none());
}

nb::list output_types(nb::handle func, nb::handle hints, nb::handle ast_node,
                      std::string_view func_name,
                      nb::handle enum_registry, nb::handle dataclass_registry) {
    nb::list outputs;
    // An empty list means that the function returns nothing. It results from '-> None', and also
    // from a missing annotation when there is no definition to look at or its first return
    // statement carries no value.
    std::optional<nb::object> annotation = find_entry(hints, host_text("return"));
    if (!annotation) {
        if (ast_node.is_none()) return outputs;
        nb::object first_return = find_first_return_statement(ast_node);
        if (!first_return.is_none() && returns_a_value(first_return)) {
            raise_value_error(std::format(
                "Function '{}' returns a value but lacks return type annotation. Please add a "
                "return type annotation (e.g., -> int, -> Person, -> tuple[int, float]).",
                func_name));
        }
        return outputs;
    }
    nb::handle none_type = typing_objects().none_type;
    if (annotation->is(none_type)) return outputs;
    // The lambda captures by reference, so the subject must not outlive this call. It finds how
    // the definition spells the return annotation, and gives nothing where there is no definition.
    const AnnotationSubject subject{
        std::format("The return type of function '{}'", func_name),
        AnnotationSubject::Kind::return_type, [&](nb::handle object) -> std::optional<std::string> {
            if (ast_node.is_none()) return std::nullopt;
            return code_naming(ast_node.attr(ast_fields::returns),
                               defining_module_namespace(func).value_or(nb::none()), object);
        }};
    // A tuple annotation stands for several returned values, not for one tuple: tuple[int, float]
    // gives two outputs. None elements are left out, so tuple[int, None] gives one. Unlike
    // parameters, returned values are inferred with unions disallowed.
    if (typing_origin(*annotation).is(reinterpret_cast<PyObject*>(&PyTuple_Type))) {
        nb::tuple elements = typing_args(*annotation);
        if (elements.size() == 0)
            raise_value_error("tuple[...] return type requires type arguments");
        for (nb::handle element : elements) {
            // The host leaves a None written inside `tuple[...]` as None itself.
            if (element.is(none_type) || element.is_none()) continue;
            outputs.append(infer_parameter_type(element, enum_registry, dataclass_registry,
                                                /*top_level=*/true, /*allow_union=*/false,
                                                subject));
        }
        return outputs;
    }
    outputs.append(infer_parameter_type(*annotation, enum_registry, dataclass_registry,
                                        /*top_level=*/true, /*allow_union=*/false, subject));
    return outputs;
}

// The comparison methods that compiled code calls for an operator between
// two objects of one class.
constexpr std::string_view kComparisonMethods[] = {"__eq__", "__lt__", "__le__", "__gt__",
                                                   "__ge__"};

// A comparison method that the receiver's class inherits compares objects of
// that class, as plain Python hands it the two objects that the operator
// compares. Its second parameter, annotated with the class that defines the
// method, then takes the receiver's type; nothing for every other parameter
// annotation.
std::optional<nb::object> inherited_comparison_operand(nb::handle func, std::string_view name,
                                                       nb::handle annotation,
                                                       nb::handle receiver_type,
                                                       nb::handle dataclass_registry) {
    // The cheap tests come first and settle nearly all parameters: the method must be one of the
    // comparisons, the annotation must be a class itself rather than a typing construct, and the
    // receiver's type must be a dict that can be copied.
    if (std::ranges::find(kComparisonMethods, name) == std::ranges::end(kComparisonMethods) ||
        !PyType_Check(annotation.ptr()) || !PyDict_Check(receiver_type.ptr())) {
        return std::nullopt;
    }
    std::optional<nb::object> resolve =
        optional_attr(dataclass_registry, members::_resolve_name_to_type);
    if (!resolve) return std::nullopt;
    nb::object receiver_class =
        (*resolve)(host_text(optional_str(receiver_type, keys::instance_type, "")));
    // If the receiver's class cannot be resolved, or is the annotated class already, ordinary
    // inference of the annotation applies and nothing has to be replaced.
    if (receiver_class.is_none() || receiver_class.is(annotation)) return std::nullopt;
    std::optional<ClassAttribute> found =
        find_class_attribute(receiver_class, std::string(name).c_str());
    // Say Base defines __lt__(self, other: Base) and Derived inherits it. For a Derived receiver
    // the lookup must find this same function, owned by Base, and then 'other' is typed as
    // Derived. If Derived overrides the method, the lookup finds another function and the
    // annotation stands.
    if (!found || !found->value.is(func) || !found->owner.is(annotation)) return std::nullopt;
    // The copy gives the operand a record of its own, so that setting a key on one of the two
    // inputs does not change the other.
    return nb::steal(PyDict_Copy(receiver_type.ptr()));
}

}  // namespace

// Values are compared by exact type and then by repr, not by ==. So 1, 1.0 and True stay
// different, 0.0 differs from -0.0, and one nan matches another. The repr of a user's class may
// run user code, which is why signature_without_running admits plain values only.
bool is_same_default_value(nb::handle first, nb::handle second) {
    if (first.is(second)) return true;
    if (Py_TYPE(first.ptr()) != Py_TYPE(second.ptr())) return false;
    try {
        return repr_of(first) == repr_of(second);
    } catch (nb::python_error& error) {
        // A value whose repr fails cannot be shown to be the other.
        if (!error.matches(PyExc_Exception)) throw;
        return false;
    }
}

nb::object find_first_return_statement(nb::handle ast_node) {
    nb::object first = nb::none();
    // The walk is not stopped at a match, so the test for None is what keeps a later return from
    // replacing the first one.
    for_each_node(ast_node, [&](nb::handle node) {
        if (first.is_none() && is_ast(node, AstKind::Return)) first = nb::borrow(node);
    });
    return first;
}

nb::dict function_type_hints(nb::handle func, std::string_view func_name,
                             nb::handle type_bindings) {
    // String annotations are evaluated in the module that defines the function. The type bindings
    // go in as the local names, which are looked up before the module's, so a binding wins over a
    // module name of the same spelling.
    nb::object globalns = defining_module_namespace(func).value_or(nb::dict());
    // Empty bindings are passed as None, for which the host uses the global names as the local
    // ones too.
    nb::handle localns =
        !type_bindings.is_none() && truth_of(type_bindings) ? type_bindings : nb::none();
    try {
        return nb::borrow<nb::dict>(typing_objects().get_type_hints(
            func, nb::arg("globalns") = globalns, nb::arg("localns") = localns,
            nb::arg("include_extras") = true));
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        std::string message = std::format("Cannot resolve type hints for function '{}': {}",
                                          func_name, text_of(error.value()));
        // The note is worked out while the original error is still at hand. The new ValueError is
        // then caught on its way out just to have the note attached, and is thrown on unchanged
        // otherwise.
        std::optional<std::string> note = type_checking_import_note(func, error.value());
        try {
            raise_value_error_from(message, error.value());
        } catch (nb::python_error& raised) {
            if (note) add_note(raised.value(), *note);
            throw;
        }
    }
}

namespace {

// The signature of `func` whose parameters (`inspect.Parameter`s) and type
// hints are read already.
ExtractedSignature signature_of_parameters(nb::handle func, nb::handle dataclass_registry,
                                           nb::handle ast_node, bool is_method,
                                           nb::handle calling_object_type, nb::handle hints,
                                           nb::list parameters);

// An annotation's value as the host's type hints give it: None written as
// an annotation is NoneType there.
nb::object as_hint(nb::handle value) {
    return nb::borrow(value.is_none() ? typing_objects().none_type : value);
}

}  // namespace

ExtractedSignature extract_signature_and_parameter_names(nb::handle func,
                                                         nb::handle dataclass_registry,
                                                         nb::handle ast_node, bool is_method,
                                                         nb::handle calling_object_type,
                                                         nb::handle type_hints) {
    // A caller that has the hints already passes them in, which spares a second evaluation of the
    // annotations; None asks for them to be evaluated here.
    nb::object hints = nb::borrow(type_hints);
    if (hints.is_none()) {
        hints = function_type_hints(
            func, text_of(func.attr("__name__")),
            optional_attr(dataclass_registry, members::_type_bindings).value_or(nb::none()));
    }
    // The parameters of the function's own code, which calls bind, never
    // those of a function it names as wrapped.
    static const nb::handle signature_of = process_lifetime_attr("inspect", "signature");
    nb::list parameters = nb::list(
        signature_of(func, nb::arg("follow_wrapped") = false).attr("parameters").attr("values")());
    return signature_of_parameters(func, dataclass_registry, ast_node, is_method,
                                   calling_object_type, hints, std::move(parameters));
}

// This builds the hints and the parameter list that the host would give, but from the definition
// and the code object, and then joins the ordinary route in signature_of_parameters. Nothing is
// returned when an annotation has no inert value or a default is not plain. Refusals of the
// signature itself are still raised as errors.
std::optional<ExtractedSignature> signature_without_running(nb::handle func,
                                                            nb::handle dataclass_registry,
                                                            nb::handle ast_node,
                                                            nb::handle calling_object_type) {
    // The annotations, evaluated inertly in the function's module, its
    // registry's type bindings in front, as the host's hints would be.
    nb::object globals = defining_module_namespace(func).value_or(nb::dict());
    nb::object locals =
        optional_attr(dataclass_registry, members::_type_bindings).value_or(nb::none());
    nb::dict hints;
    nb::object arguments = ast_node.attr(ast_fields::args);
    // The annotations of *args and **kwargs are not gathered: signature_of_parameters refuses
    // those kinds before it looks up any hint.
    for (const AttributeName* field :
         {&ast_fields::posonlyargs, &ast_fields::args, &ast_fields::kwonlyargs}) {
        for (nb::handle argument : arguments.attr(*field)) {
            nb::object annotation = argument.attr(ast_fields::annotation);
            if (annotation.is_none()) continue;
            std::optional<nb::object> value = inert_annotation_value(annotation, globals, locals);
            // One annotation that cannot be evaluated inertly ends the whole attempt, since a
            // missing hint would otherwise be reported as a parameter without a type.
            if (!value) return std::nullopt;
            hints[argument.attr(ast_fields::arg)] = as_hint(*value);
        }
    }
    nb::object returns = ast_node.attr(ast_fields::returns);
    if (!returns.is_none()) {
        std::optional<nb::object> value = inert_annotation_value(returns, globals, locals);
        if (!value) return std::nullopt;
        hints["return"] = as_hint(*value);
    }

    // The parameters as the host's signature lists them, read from the code:
    // a bound method's first one is its object's.
    static const nb::handle parameter_class = process_lifetime_attr("inspect", "Parameter");
    const bool bound = PyMethod_Check(func.ptr()) != 0;
    nb::object function = bound ? func.attr("__func__") : nb::borrow(func);
    nb::object code = function.attr("__code__");
    // The code object counts positional-only parameters within co_argcount, but not keyword-only
    // ones. Its names come in the order positional, keyword-only, *args, **kwargs, and then the
    // other locals, and the indices below rely on that.
    const std::int64_t positional = integer_of(code.attr("co_argcount"));
    const std::int64_t positional_only = integer_of(code.attr("co_posonlyargcount"));
    const std::int64_t keyword_only = integer_of(code.attr("co_kwonlyargcount"));
    const std::int64_t flags = integer_of(code.attr("co_flags"));
    nb::tuple names = code.attr("co_varnames");
    nb::object defaults = function.attr("__defaults__");
    nb::object keyword_defaults = function.attr("__kwdefaults__");
    const std::int64_t default_count = defaults.is_none() ? 0 : nb::len(defaults);
    // A default is compared with the written one by its repr: one of the
    // user's classes would run its own.
    auto plain = [](nb::handle value) {
        PyObject* object = value.ptr();
        return object == Py_None || PyLong_CheckExact(object) || PyFloat_CheckExact(object) ||
               PyBool_Check(object) || PyUnicode_CheckExact(object);
    };
    nb::list parameters;
    auto add = [&](std::int64_t index, const char* kind, std::optional<nb::object> value) {
        // Giving up here comes before any Parameter is made, so a default of a user's class never
        // reaches the comparison by repr.
        if (value && !plain(*value)) return false;
        nb::object kind_value = parameter_class.attr(kind);
        parameters.append(
            value ? parameter_class(names[index], kind_value, nb::arg("default") = *value)
                  : parameter_class(names[index], kind_value));
        return true;
    };
    std::int64_t next = 0;
    for (; next < positional; ++next) {
        std::optional<nb::object> value;
        // Defaults belong to the last positional parameters. With 3 positional parameters and 1
        // default the bound is 2, so indices 0 and 1 get none and index 2 gets defaults[0].
        if (next >= positional - default_count) {
            value = nb::borrow(defaults[next - (positional - default_count)]);
        }
        if (!add(next, next < positional_only ? "POSITIONAL_ONLY" : "POSITIONAL_OR_KEYWORD",
                 value)) {
            return std::nullopt;
        }
    }
    if (flags & CO_VARARGS) {
        // The host's signature lists *args before the keyword-only parameters, while the code
        // names it after them. For f(a, *rest, k) the names are a, k, rest, so rest is read at 1 +
        // 1 = 2 but added second. The order decides which parameter a refusal names.
        if (!add(positional + keyword_only, "VAR_POSITIONAL", std::nullopt)) return std::nullopt;
    }
    for (; next < positional + keyword_only; ++next) {
        std::optional<nb::object> value;
        // Keyword-only defaults are kept by name, not by position, so a parameter that is absent
        // from the dict simply has none.
        if (!keyword_defaults.is_none()) value = find_entry(keyword_defaults, names[next]);
        if (!add(next, "KEYWORD_ONLY", value)) return std::nullopt;
    }
    if (flags & CO_VARKEYWORDS) {
        // The name of **kwargs follows that of *args when there is one. For f(a, *rest, k, **more)
        // it is at 1 + 1 + 1 = 3, and without *rest at 2.
        const std::int64_t at = positional + keyword_only + ((flags & CO_VARARGS) ? 1 : 0);
        if (!add(at, "VAR_KEYWORD", std::nullopt)) return std::nullopt;
    }
    // The object already fills a bound method's first parameter, so the list for m(self, a) keeps
    // a alone. This has to come last, because the indices above count from the function's own
    // first parameter.
    if (bound && nb::len(parameters) > 0) parameters.attr("pop")(0);
    // Being a method is derived from whether a receiver type is given, so the two mismatch checks
    // in signature_of_parameters cannot fire on this route.
    return signature_of_parameters(func, dataclass_registry, ast_node,
                                   !calling_object_type.is_none(), calling_object_type, hints,
                                   std::move(parameters));
}

namespace {

// Both ways of reading a function end here. The inputs, the names and the validated defaults each
// get one entry per parameter in the same order, so one index serves all three. Errors come in a
// fixed order: unsupported kinds, then the parameters from left to right, each with its type
// before its default, and the return type last.
ExtractedSignature signature_of_parameters(nb::handle func, nb::handle dataclass_registry,
                                           nb::handle ast_node, bool is_method,
                                           nb::handle calling_object_type, nb::handle hints,
                                           nb::list parameters) {
    nb::object enum_registry = dataclass_registry.attr(members::_enum_registry);
    std::string func_name = text_of(func.attr("__name__"));
    // The flag and the receiver's type must agree. The loop below uses the type as the first input
    // without testing it again, and for a plain function it would be ignored silently.
    if (is_method && calling_object_type.is_none()) {
        raise_value_error(std::format(
            "calling_object_type must be provided when is_method=True for function '{}'",
            func_name));
    }
    if (!is_method && !calling_object_type.is_none()) {
        raise_value_error(std::format(
            "calling_object_type should only be provided when is_method=True for function '{}'",
            func_name));
    }

    // The host marks a parameter without a default with this sentinel, compared by identity. None
    // cannot serve for that, as it is a default that a function may really have.
    static const nb::handle parameter_empty =
        nb::object(process_lifetime_attr("inspect", "Parameter").attr("empty")).release();
    refuse_unsupported_parameter_kinds(func, func_name, parameters, ast_node);
    // The refusal above has to come first, because the table aligns to the right over all
    // parameters. For f(a=1, *, k) it would count 2 parameters and 1 default, and give the 1 to k.
    std::vector<nb::object> default_nodes = positional_defaults(ast_node, parameters.size());

    nb::list inputs, validated_defaults, parameter_names;
    for (size_t i = 0; i < parameters.size(); ++i) {
        nb::object parameter_name = parameters[i].attr("name");
        parameter_names.append(parameter_name);
        std::string name = text_of(parameter_name);
        // Past the end of the table, as when there is no definition, the node is None, the same as
        // for a parameter that is written without a default.
        nb::handle default_node = i < default_nodes.size() ? default_nodes[i] : nb::handle(Py_None);
        std::optional<nb::object> annotation = find_entry(hints, host_text(name));
        nb::object input_type;
        bool is_receiver = is_method && i == 0;
        if (is_receiver) {
            if (annotation) {
                raise_value_error(std::format(
                    "First parameter '{}' in method '{}' should not have a type annotation. The "
                    "type is inferred from the calling object.",
                    name, func_name));
            }
            input_type = nb::borrow(calling_object_type);
        } else {
            if (!annotation) {
                raise_value_error(std::format("Parameter '{}' in function '{}' lacks type hint",
                                              name, func_name));
            }
            std::optional<nb::object> compared;
            // Index 1 is the other operand of a comparison method. inherited_comparison_operand
            // gives nothing for other methods and annotations, and the annotation is then inferred
            // as usual.
            if (is_method && i == 1) {
                compared = inherited_comparison_operand(func, func_name, *annotation,
                                                        calling_object_type, dataclass_registry);
            }
            input_type =
                compared ? *compared
                         : infer_parameter_type(
                               *annotation, enum_registry, dataclass_registry, /*top_level=*/true,
                               /*allow_union=*/true,
                               {std::format("Parameter '{}' of function '{}'", name, func_name),
                                AnnotationSubject::Kind::parameter,
                                [&](nb::handle object) -> std::optional<std::string> {
                                    // The parameter's annotation is looked up to show how the
                                    // source spells the type. With no definition both searches
                                    // give None, and so no spelling is offered.
                                    nb::object node =
                                        parameter_node(ast_node, "args", parameter_name);
                                    if (node.is_none()) {
                                        node = parameter_node(ast_node, "posonlyargs",
                                                              parameter_name);
                                    }
                                    if (node.is_none()) return std::nullopt;
                                    return code_naming(
                                        node.attr(ast_fields::annotation),
                                        defining_module_namespace(func).value_or(nb::none()),
                                        object);
                                }});
        }
        inputs.append(input_type);
        // The parameter's name for messages is written only when it has a
        // default to validate. The default is the one that calls bind
        // (`__defaults__`), which is the definition's own unless it was set
        // after the definition.
        nb::object bound = parameters[i].attr("default");
        const bool has_bound = !bound.is(parameter_empty);
        std::optional<ExtractedConstant> written;
        // This stays empty for an expression that is not a constant. Such a default goes to
        // validate_default_from_ast below, whatever value the function has bound.
        if (!default_node.is_none()) written = extract_constant_from_ast(default_node);
        DefaultValue validated;
        // For f(x=1) left alone, 1 is written and bound, and the written node is validated. With
        // __defaults__ set to (2,) the values differ, and the bound 2 is validated instead, as it
        // is when the definition writes no default. With __defaults__ removed nothing is bound,
        // neither branch runs, and x is left without a default.
        if (!default_node.is_none() &&
            (!written || (has_bound && is_same_default_value(written->value, bound)))) {
            validated = validate_default_from_ast(
                default_node, input_type,
                std::format("parameter '{}' in {} '{}'", name, is_receiver ? "method" : "function",
                            func_name));
        } else if (has_bound && !ast_node.is_none()) {
            validated =
                validate_bound_default(bound, default_node, input_type,
                                       std::format("parameter '{}' in {} '{}'", name,
                                                   is_receiver ? "method" : "function", func_name),
                                       func, func_name, parameter_name, ast_node);
        }
        // An entry is added even when there is no default, in its initial state, so that the list
        // stays aligned with the inputs.
        validated_defaults.append(nb::cast(std::move(validated)));
    }

    nb::dict signature;
    set(signature, keys::inputs, inputs);
    set(signature, keys::outputs,
        output_types(func, hints, ast_node, func_name, enum_registry, dataclass_registry));
    set(signature, keys::validated_defaults, validated_defaults);
    return {std::move(signature), std::move(parameter_names)};
}

}  // namespace

nb::dict extract_function_signature(nb::handle func, nb::handle dataclass_registry,
                                    nb::handle ast_node, bool is_method,
                                    nb::handle calling_object_type, nb::handle type_hints) {
    // The work is the same as for the full extraction, with all its checks and errors; the
    // parameter names are just dropped.
    return extract_signature_and_parameter_names(func, dataclass_registry, ast_node, is_method,
                                                 calling_object_type, type_hints)
        .signature;
}

}  // namespace tarnivex::interpreter

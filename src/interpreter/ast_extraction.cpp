// Source text and syntax trees of live functions.
#include "interpreter/ast_extraction.hpp"

#include <format>

#include "interpreter/ast_extraction/function_source.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

using namespace nb::literals;

namespace {

constexpr std::string_view kCacheInstructions =
    "). To support exec'd functions, populate linecache before calling exec:\n"
    "  import linecache\n"
    "  linecache.cache[filename] = (len(source), None, source.splitlines(True), filename)\n"
    "  exec(compile(source, filename, 'exec'), namespace)";

[[noreturn]] void raise_not_in_source_file(std::string_view func_name) {
    raise_value_error(std::format(
        "Cannot extract source code for function '{}'. Functions must be defined in source "
        "files, not dynamically.",
        func_name));
}

// Whether `text` is empty or a single line once surrounding white space is
// stripped: a definition written on one line, or none at all.
bool is_single_line(nb::handle text) {
    return !truth_of(text) || text_of(text.attr("strip")()).find('\n') == std::string::npos;
}

// The refusal of a text that `is_single_line`; a `def` written on one line
// is told how to write it instead (a lambda or no text at all is not).
[[noreturn]] void raise_single_line_definition(nb::handle text, std::string_view func_name) {
    try {
        raise_not_in_source_file(func_name);
    } catch (nb::python_error& error) {
        std::string line = text_of(text.attr("strip")());
        if (line.starts_with("def ") || line.starts_with("async def ") || line.starts_with('@')) {
            add_note(error.value(),
                     "A definition written on one line cannot be compiled: write the "
                     "function's body on lines of its own below the 'def' line.");
        }
        throw;
    }
}

bool names_executed_text(std::string_view filename) { return filename.starts_with("<"); }

// inspect.getfile(func), or nothing when the host cannot name a file.
std::optional<std::string> host_filename(nb::handle func) {
    static const nb::handle getfile = process_lifetime_attr("inspect", "getfile");
    PyObject* function = func.ptr();
    if (PyMethod_Check(function)) function = PyMethod_GET_FUNCTION(function);
    if (PyFunction_Check(function)) {
        // What inspect.getfile reads for a function or a method of one.
        return text_of(reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function))->co_filename);
    }
    try {
        return text_of(getfile(func));
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_TypeError) || error.matches(PyExc_OSError)) return std::nullopt;
        throw;
    }
}

// The host's `module.name` as bound now: the cache's cut reads the host's
// functions as the source reader does, so a replaced one serves here too.
nb::object bound_now(const char* module, const char* name) {
    return nb::module_::import_(module).attr(name);
}

// The qualified name shows a function defined inside another function.
bool is_nested_function(nb::handle func, std::string_view func_name) {
    std::optional<nb::object> qualname = optional_attr(func, "__qualname__");
    std::string text = qualname ? text_of(*qualname) : std::string(func_name);
    return text.find("<locals>") != std::string::npos;
}

std::int64_t leading_whitespace(nb::handle line) {
    return static_cast<std::int64_t>(nb::len(line)) -
           static_cast<std::int64_t>(nb::len(line.attr("lstrip")()));
}

// The index of the last line of the function header that begins at
// `lines[start]`: its decorators and its `def` up to the colon that ends it,
// however many lines they span. A header the tokenizer cannot read ends at
// its first line.
size_t header_last_line(nb::handle lines, size_t start) {
    nb::object generate_tokens = bound_now("tokenize", "generate_tokens");
    static const std::int64_t name_token = integer_of(process_lifetime_attr("tokenize", "NAME"));
    static const std::int64_t operator_token = integer_of(process_lifetime_attr("tokenize", "OP"));
    nb::object rest =
        nb::steal(PySequence_GetSlice(lines.ptr(), static_cast<Py_ssize_t>(start), PY_SSIZE_T_MAX));
    if (!rest.is_valid()) throw nb::python_error();
    try {
        bool in_def = false;
        int depth = 0;
        for (nb::handle token : generate_tokens(nb::iter(rest).attr("__next__"))) {
            std::int64_t type = integer_of(token.attr("type"));
            std::string text = text_of(token.attr("string"));
            if (type == name_token && text == "def") {
                in_def = true;
            } else if (type == operator_token) {
                if (text == "(" || text == "[" || text == "{") ++depth;
                if (text == ")" || text == "]" || text == "}") --depth;
                if (in_def && depth == 0 && text == ":") {
                    std::int64_t row = integer_of(nb::borrow<nb::tuple>(token.attr("end"))[0]);
                    return start + static_cast<size_t>(row - 1);
                }
            }
        }
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
    }
    return start;
}

// The function's own text from the host's source-line cache: from its first
// line up to the next non-blank line, after its header, that is indented no
// deeper than that first line. None when the cache holds no such text.
nb::object text_from_line_cache(nb::handle func_obj, std::string_view filename) {
    nb::object getlines = bound_now("linecache", "getlines");
    nb::list lines = nb::borrow<nb::list>(getlines(nb::str(filename.data(), filename.size())));
    if (lines.size() == 0) return nb::none();
    std::int64_t first_line = integer_of(func_obj.attr("__code__").attr("co_firstlineno")) - 1;
    if (first_line < 0 || first_line >= static_cast<std::int64_t>(lines.size())) {
        return nb::none();
    }
    size_t start = static_cast<size_t>(first_line);
    std::int64_t indent = leading_whitespace(lines[start]);
    size_t end = lines.size();
    for (size_t i = header_last_line(lines, start) + 1; i < lines.size(); ++i) {
        nb::handle line = lines[i];
        if (!truth_of(line.attr("strip")())) continue;
        if (leading_whitespace(line) <= indent) {
            end = i;
            break;
        }
    }
    nb::object own_lines = nb::steal(
        PyList_GetSlice(lines.ptr(), static_cast<Py_ssize_t>(start), static_cast<Py_ssize_t>(end)));
    if (!own_lines.is_valid()) throw nb::python_error();
    return bound_now("textwrap", "dedent")(nb::str("").attr("join")(own_lines));
}

}  // namespace

nb::handle builtin_function_names() {
    // Deliberately never released: built once, read for the process's life.
    static const nb::handle names = [] {
        nb::set table;
        for (const char* name :
             {"False",        "None",        "True",     "abs",   "all",        "any",
              "bool",         "classmethod", "delattr",  "dict",  "enumerate",  "filter",
              "float",        "getattr",     "hasattr",  "int",   "isinstance", "len",
              "list",         "map",         "max",      "min",   "object",     "print",
              "property",     "range",       "reversed", "set",   "setattr",    "sorted",
              "staticmethod", "str",         "sum",      "super", "tuple",      "type",
              "zip"}) {
            table.add(nb::str(name));
        }
        return nb::frozenset(table).release();
    }();
    return names;
}

namespace {

// The definition that extract_function_ast_from_source returns, in the tree
// of the text.
nb::object function_definition_in(nb::handle tree, std::string_view func_name, bool is_nested) {
    if (is_nested) {
        nb::object found = find_nested_function(tree, func_name);
        if (found.is_none()) {
            raise_value_error(std::format("Cannot find nested function '{}' in source", func_name));
        }
        return found;
    }
    nb::list body = nb::borrow<nb::list>(tree.attr(ast_fields::body));
    if (body.size() != 1) {
        raise_value_error(
            std::format("Expected single function definition, got {} statements", body.size()));
    }
    nb::object statement = body[0];
    if (!is_ast(statement, AstKind::FunctionDef)) {
        raise_value_error("Expected FunctionDef node, got " + type_name_of(statement));
    }
    return statement;
}

// The definition in the text that `source` read, parsed on the way or now.
nb::object function_definition(const FunctionSource& source, std::string_view func_name,
                               bool is_nested) {
    if (source.tree.is_valid()) return function_definition_in(source.tree, func_name, is_nested);
    return extract_function_ast_from_source(source.text, func_name, is_nested);
}

}  // namespace

nb::object extract_function_ast_from_source(nb::handle source, std::string_view func_name,
                                            bool is_nested) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    nb::object tree;
    try {
        tree = parse(source);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_SyntaxError)) throw;
        raise_value_error("Invalid function syntax: " + text_of(nb::str(error.value())));
    }
    return function_definition_in(tree, func_name, is_nested);
}

nb::object find_nested_function(nb::handle tree, std::string_view func_name) {
    nb::object found = nb::none();
    for_each_node(tree, [&](nb::handle node) {
        if (is_ast(node, AstKind::FunctionDef) && text_of(node.attr("name")) == func_name) {
            found = nb::borrow(node);
        }
    });
    return found;
}

FunctionCalls find_function_calls(nb::handle ast_node) {
    FunctionCalls calls;
    nb::handle builtins = builtin_function_names();
    for_each_node(ast_node, [&](nb::handle node) {
        if (!is_ast(node, AstKind::Call)) return;
        nb::object callee = node.attr(ast_fields::func);
        if (!is_ast(callee, AstKind::Name)) return;
        nb::object name = callee.attr(ast_fields::id);
        int known = PySet_Contains(builtins.ptr(), name.ptr());
        if (known < 0) throw nb::python_error();
        (known == 1 ? calls.builtin_calls : calls.user_calls).add(name);
    });
    return calls;
}

namespace {

// The function of a method, else the object itself.
nb::handle function_of(nb::handle object) {
    PyObject* function = object.ptr();
    return PyMethod_Check(function) ? PyMethod_GET_FUNCTION(function) : function;
}

// The source extraction of `extract_function_source_and_ast`, of the
// definition that `which` names. For a function's own code, the definition
// is found by the code's own names, whatever its `__name__` and
// `__qualname__` say.
ExtractedFunction extract_source_and_ast(nb::handle func_obj, DefinitionOf which) {
    std::string func_name = text_of(func_obj.attr("__name__"));
    bool is_nested = is_nested_function(func_obj, func_name);
    nb::handle function = function_of(func_obj);
    if (which == DefinitionOf::own_code && PyFunction_Check(function.ptr())) {
        auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function.ptr()));
        func_name = text_of(code->co_name);
        is_nested = text_of(code->co_qualname).find("<locals>") != std::string::npos;
    }

    FunctionSource source;
    try {
        source = read_function_source(func_obj, which);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_OSError) && !error.matches(PyExc_TypeError)) throw;
    }
    if (source.text.is_valid()) {
        // A text parsed on the way spans more than one line.
        if (!source.tree.is_valid() && is_single_line(source.text)) {
            raise_single_line_definition(source.text, func_name);
        }
    } else {
        std::optional<std::string> filename = host_filename(func_obj);
        if (!filename || !names_executed_text(*filename)) raise_not_in_source_file(func_name);
        source.text = text_from_line_cache(func_obj, *filename);
        if (source.text.is_none() || !truth_of(source.text)) {
            raise_value_error(
                std::format("Cannot extract source code for function '{}'. Function appears to be "
                            "dynamically created (filename: {}{}",
                            func_name, *filename, kCacheInstructions));
        }
    }

    ExtractedFunction result;
    result.func_ast = function_definition(source, func_name, is_nested);
    result.source_lines = source.source_lines.is_valid() ? nb::borrow<nb::list>(source.source_lines)
                                                         : source_lines_of(source.text);
    result.filename = host_filename(func_obj);
    if (result.filename && names_executed_text(*result.filename)) result.filename.reset();
    return result;
}

// The first statement of a definition's text, or where the text begins when
// it holds none the host can parse.
nb::object first_statement(const FunctionSource& source) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    static const nb::handle namespace_type = process_lifetime_attr("types", "SimpleNamespace");
    nb::object tree = source.tree;
    if (!tree.is_valid()) {
        try {
            tree = parse(source.text);
        } catch (nb::python_error& error) {
            if (!error.matches(PyExc_SyntaxError) && !error.matches(PyExc_ValueError)) throw;
        }
    }
    if (tree.is_valid()) {
        nb::list body = nb::borrow<nb::list>(tree.attr(ast_fields::body));
        if (body.size() > 0) return body[0];
    }
    return namespace_type("lineno"_a = 1);
}

DefinitionLocation location_of(const FunctionSource& source, std::optional<std::string> filename) {
    if (filename && names_executed_text(*filename)) filename.reset();
    nb::list lines = source.source_lines.is_valid() ? nb::borrow<nb::list>(source.source_lines)
                                                    : source_lines_of(source.text);
    return DefinitionLocation{std::move(lines), first_statement(source), std::move(filename)};
}

}  // namespace

ExtractedFunction extract_function_source_and_ast(nb::handle func_obj) {
    return extract_source_and_ast(func_obj, DefinitionOf::wrapped_function);
}

ExtractedFunction extract_own_definition(nb::handle func_obj) {
    return extract_source_and_ast(func_obj, DefinitionOf::own_code);
}

std::optional<DefinitionLocation> definition_location(nb::handle object) {
    FunctionSource source;
    try {
        source = read_function_source(object, DefinitionOf::own_code);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
    }
    std::optional<std::string> filename = host_filename(object);
    if (!source.text.is_valid()) {
        // Executed text that inspect cannot read, cut from the cache as the
        // source extraction cuts it.
        if (!filename || !names_executed_text(*filename) ||
            !PyFunction_Check(function_of(object).ptr())) {
            return std::nullopt;
        }
        source.text = text_from_line_cache(function_of(object), *filename);
        if (source.text.is_none() || !truth_of(source.text)) return std::nullopt;
    }
    return location_of(source, std::move(filename));
}

std::optional<DefinitionLocation> statement_location(nb::handle module, std::int64_t first_line) {
    FunctionSource source;
    try {
        source = read_statement_source(read_module_lines(module), first_line);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
    std::optional<nb::object> file = optional_attr(module, "__file__");
    std::optional<std::string> filename;
    if (file && PyUnicode_Check(file->ptr())) filename = text_of(*file);
    return location_of(source, std::move(filename));
}

nb::object class_source(nb::handle cls) { return read_function_source(cls).text; }

nb::object module_source(nb::handle module) {
    nb::object text = nb::steal(PyUnicode_Join(nb::str("").ptr(), read_module_lines(module).ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

ExtractedMethod extract_method_from_dataclass(nb::handle dataclass_type,
                                              std::string_view method_name) {
    std::string class_name = text_of(dataclass_type.attr("__name__"));
    std::optional<nb::object> method =
        optional_attr(dataclass_type, std::string(method_name).c_str());
    if (!method) {
        raise_value_error(
            std::format("Method '{}' not found on dataclass '{}'", method_name, class_name));
    }
    nb::object method_obj = std::move(*method);
    if (PyCallable_Check(method_obj.ptr()) != 1) {
        raise_value_error(std::format("Attribute '{}' on dataclass '{}' is not callable",
                                      method_name, class_name));
    }
    if (!has_attr(method_obj, "__code__")) {
        raise_value_error(
            std::format("Method '{}' on dataclass '{}' does not have __code__ attribute",
                        method_name, class_name));
    }
    return {method_obj, extract_function_source_and_ast(method_obj)};
}

nb::object extract_function_ast(nb::handle func) {
    std::string func_name = text_of(func.attr("__name__"));
    bool is_nested = is_nested_function(func, func_name);
    FunctionSource source;
    try {
        source = read_function_source(func);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_OSError)) throw;
        raise_not_in_source_file(func_name);
    }
    if (!source.tree.is_valid() && is_single_line(source.text)) {
        raise_single_line_definition(source.text, func_name);
    }
    return function_definition(source, func_name, is_nested);
}

}  // namespace tarnivex::interpreter

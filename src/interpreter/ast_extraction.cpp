// Source text and syntax trees of live functions.
#include "interpreter/ast_extraction.hpp"

#include <format>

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

// The token types that inspect's block finder tells apart.
struct TokenTypes {
    std::int64_t newline, indent, dedent, comment, nl;
};

const TokenTypes& token_types() {
    static const TokenTypes types = [] {
        nb::module_ token = nb::module_::import_("token");
        auto type_of = [&](const char* name) { return integer_of(token.attr(name)); };
        return TokenTypes{type_of("NEWLINE"), type_of("INDENT"), type_of("DEDENT"),
                          type_of("COMMENT"), type_of("NL")};
    }();
    return types;
}

// inspect's BlockFinder, fed one token at a time: where the block that begins
// at the first line ends. `eat` returns false at the end of the block (the
// host's EndOfBlock).
class BlockFinder {
public:
    bool eat(std::int64_t type, std::string_view token, std::int64_t start_row,
             std::int64_t start_column, std::int64_t end_column) {
        const TokenTypes& types = token_types();
        if (!started_ && !in_decorator_) {
            pass_line_ = true;
            if (type == types.indent || type == types.comment || type == types.nl ||
                token == "async") {
                return true;
            }
            if (token == "@") {
                in_decorator_ = true;
                return true;
            }
            // A "def" or "class" runs to the end of its block; anything else
            // (a lambda) to the end of its logical line.
            single_line_ = token != "def" && token != "class";
            started_ = true;
            return true;
        }
        if (type == types.newline) {
            pass_line_ = false;
            last_ = start_row;
            // A decorator without arguments ends at its line.
            in_decorator_ = false;
            return !single_line_;
        }
        if (pass_line_) return true;
        if (type == types.indent) {
            if (!body_column_ && started_) body_column_ = end_column;
            ++indent_;
            pass_line_ = true;
            return true;
        }
        if (type == types.dedent) return --indent_ > 0;
        if (type == types.comment) {
            // Comments indented at least as deep as the body belong to it.
            if (body_column_ && start_column >= *body_column_) last_ = start_row;
            return true;
        }
        // Any other token at the block's own indentation ends it.
        return indent_ != 0 || type == types.nl;
    }

    // The number of lines of the block.
    std::int64_t last() const { return last_; }

private:
    std::int64_t indent_ = 0;
    bool single_line_ = false;
    bool started_ = false;
    bool pass_line_ = false;
    bool in_decorator_ = false;
    std::int64_t last_ = 1;
    std::optional<std::int64_t> body_column_;
};

std::string_view token_text(nb::handle text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    if (data == nullptr) throw nb::python_error();
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::int64_t tuple_int(nb::handle pair, Py_ssize_t index) {
    return integer_of(PyTuple_GET_ITEM(pair.ptr(), index));
}

// The lines of the block at the top of `lines`, as inspect.getblock finds
// them, or nothing when the host tokenizer fails with anything but an
// indentation error (inspect's own error handling then decides).
std::optional<std::int64_t> block_length(nb::handle lines) {
    static const nb::handle tokenizer = process_lifetime_attr("_tokenize", "TokenizerIter");
    BlockFinder finder;
    try {
        nb::object tokens = tokenizer(nb::iter(lines).attr("__next__"), "extra_tokens"_a = true);
        for (nb::handle token : tokens) {
            if (!PyTuple_Check(token.ptr()) || PyTuple_GET_SIZE(token.ptr()) < 4) {
                return std::nullopt;
            }
            nb::handle start = PyTuple_GET_ITEM(token.ptr(), 2);
            nb::handle end = PyTuple_GET_ITEM(token.ptr(), 3);
            if (!finder.eat(integer_of(PyTuple_GET_ITEM(token.ptr(), 0)),
                            token_text(PyTuple_GET_ITEM(token.ptr(), 1)), tuple_int(start, 0),
                            tuple_int(start, 1), tuple_int(end, 1))) {
                break;
            }
        }
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        if (!error.matches(PyExc_IndentationError)) return std::nullopt;
    }
    return finder.last();
}

// The functions of the host's `inspect` module that source reading calls,
// read at each call as inspect.getsource reads them, so that a replaced
// `inspect.findsource` serves here too.
Key unwrap_name{"unwrap"}, findsource_name{"findsource"}, getsource_name{"getsource"};

nb::object inspect_function(const Key& name) {
    static const nb::handle inspect = nb::module_::import_("inspect").release();
    return nb::getattr(inspect, name.handle());
}

// inspect.getsource(object). The host's own `unwrap` and `findsource` find
// the lines; the end of the block is found here with inspect's rules over
// the host tokenizer's tokens, since inspect makes a named tuple and a
// method call of every token, which was most of the time of reading a
// function's source. A module, frame or traceback, and a tokenizer error,
// are left to inspect.getsource itself.
nb::object source_text(nb::handle object) {
    static const nb::handle module_type = process_lifetime_attr("types", "ModuleType");
    static const nb::handle frame_type = process_lifetime_attr("types", "FrameType");
    static const nb::handle traceback_type = process_lifetime_attr("types", "TracebackType");

    nb::object target = inspect_function(unwrap_name)(object);
    for (nb::handle special : {module_type, frame_type, traceback_type}) {
        if (nb::isinstance(target, special)) return inspect_function(getsource_name)(object);
    }
    nb::object found = inspect_function(findsource_name)(target);
    nb::object lines = found[0];
    Py_ssize_t first = static_cast<Py_ssize_t>(integer_of(found[1]));
    nb::object rest = nb::steal(PySequence_GetSlice(lines.ptr(), first, PY_SSIZE_T_MAX));
    if (!rest.is_valid()) throw nb::python_error();
    std::optional<std::int64_t> length = block_length(rest);
    if (!length) return inspect_function(getsource_name)(object);
    nb::object block =
        nb::steal(PySequence_GetSlice(rest.ptr(), 0, static_cast<Py_ssize_t>(*length)));
    if (!block.is_valid()) throw nb::python_error();
    nb::object text = nb::steal(PyUnicode_Join(nb::str("").ptr(), block.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

nb::object dedent(nb::handle text) {
    static const nb::handle dedent_text = process_lifetime_attr("textwrap", "dedent");
    return dedent_text(text);
}

// Whether `text` is empty or a single line once surrounding white space is
// stripped: a definition written on one line, or none at all.
bool is_single_line(nb::handle text) {
    return !truth_of(text) || text_of(text.attr("strip")()).find('\n') == std::string::npos;
}

bool names_executed_text(std::string_view filename) { return filename.starts_with("<"); }

// inspect.getfile(func), or nothing when the host cannot name a file.
std::optional<std::string> host_filename(nb::handle func) {
    static const nb::handle getfile = process_lifetime_attr("inspect", "getfile");
    try {
        return text_of(getfile(func));
    } catch (nb::python_error& error) {
        if (error.matches(PyExc_TypeError) || error.matches(PyExc_OSError)) return std::nullopt;
        throw;
    }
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
    static const nb::handle generate_tokens = process_lifetime_attr("tokenize", "generate_tokens");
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
    static const nb::handle getlines = process_lifetime_attr("linecache", "getlines");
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
    return dedent(nb::str("").attr("join")(own_lines));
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

ExtractedFunction extract_function_source_and_ast(nb::handle func_obj) {
    std::string func_name = text_of(func_obj.attr("__name__"));

    nb::object text;
    try {
        text = dedent(source_text(func_obj));
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_OSError) && !error.matches(PyExc_TypeError)) throw;
    }
    if (text.is_valid()) {
        if (is_single_line(text)) raise_not_in_source_file(func_name);
    } else {
        std::optional<std::string> filename = host_filename(func_obj);
        if (!filename || !names_executed_text(*filename)) raise_not_in_source_file(func_name);
        text = text_from_line_cache(func_obj, *filename);
        if (text.is_none() || !truth_of(text)) {
            raise_value_error(
                std::format("Cannot extract source code for function '{}'. Function appears to be "
                            "dynamically created (filename: {}{}",
                            func_name, *filename, kCacheInstructions));
        }
    }

    ExtractedFunction result;
    result.func_ast =
        extract_function_ast_from_source(text, func_name, is_nested_function(func_obj, func_name));
    result.source_lines = nb::borrow<nb::list>(text.attr("splitlines")());
    result.filename = host_filename(func_obj);
    if (result.filename && names_executed_text(*result.filename)) result.filename.reset();
    return result;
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
    nb::object text;
    try {
        text = dedent(source_text(func));
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_OSError)) throw;
        raise_not_in_source_file(func_name);
    }
    if (is_single_line(text)) raise_not_in_source_file(func_name);
    return extract_function_ast_from_source(text, func_name, is_nested);
}

}  // namespace tarnivex::interpreter

// Compile error text and the shared message builders.
#include "interpreter/error_helpers.hpp"

#include <format>
#include <vector>

#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The node's line number, when the source is known and the node has one.
std::optional<std::int64_t> line_number_of(nb::handle source_lines, nb::handle node) {
    // None and an empty source both mean "source unknown": the node's own line number is then
    // ignored, so the heading names the function alone.
    if (source_lines.is_none() || !truth_of(source_lines)) return std::nullopt;
    nb::object lineno = nb::steal(PyObject_GetAttrString(node.ptr(), "lineno"));
    // A null result leaves the host's exception pending. It is cleared here because a node without
    // the attribute is an ordinary case, and later host calls must not run with an error set.
    if (!lineno.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (lineno.is_none()) return std::nullopt;
    return integer_of(lineno);
}

// Source line `index` without trailing white space (the host's `str.rstrip`).
std::string stripped_line(nb::handle source_lines, Py_ssize_t index) {
    // The call returns a new reference, so it is stolen rather than borrowed; an index that the
    // sequence refuses surfaces as the host's own exception.
    nb::object line = nb::steal(PySequence_GetItem(source_lines.ptr(), index));
    if (!line.is_valid()) throw nb::python_error();
    return text_of(line.attr("rstrip")());
}

// A line that is blank after stripping is left out, while the others keep their real numbers, so
// the quoted numbers may have gaps.
void quote_line(std::string& text, std::int64_t number, const std::string& line) {
    if (!line.empty()) text += std::format("\n  Line {}: {}", number, line);
}

}  // namespace

namespace {

std::string located_text(std::string_view func_name, nb::handle source_lines, nb::handle node,
                         std::string_view message, const std::optional<std::string>& filename) {
    std::optional<std::int64_t> line = line_number_of(source_lines, node);
    // Without a line there is nothing to quote, and the file name is dropped as well.
    if (!line) return std::format("In function '{}': {}", func_name, message);

    std::string text =
        filename && !filename->empty()
            ? std::format("In function '{}' ({}), line {}: {}", func_name, *filename, *line,
                          message)
            : std::format("In function '{}', line {}: {}", func_name, *line, message);

    Py_ssize_t count = PySequence_Size(source_lines.ptr());
    if (count < 0) throw nb::python_error();
    std::int64_t index = *line - 1;
    if (index < 0 || index >= count) return text;

    if (index > 0) quote_line(text, 1, stripped_line(source_lines, 0));
    quote_line(text, *line, stripped_line(source_lines, index));
    if (index + 1 < count) quote_line(text, *line + 1, stripped_line(source_lines, index + 1));
    return text;
}

}  // namespace

// The watch must receive exactly the text that is returned, because node_of later finds the error
// by comparing that text with the exception's. Formatting alone counts as a report, whether or not
// the caller then raises.
std::string format_error_with_context(std::string_view func_name, nb::handle source_lines,
                                      nb::handle node, std::string_view message,
                                      const std::optional<std::string>& filename) {
    std::string text = located_text(func_name, source_lines, node, message, filename);
    LocatedErrorWatch::report_located_node(node, text);
    return text;
}

namespace {

// Head of this thread's stack of live watches, linked through outer_; null when no watch is alive,
// in which case reports are dropped.
thread_local LocatedErrorWatch* innermost_watch = nullptr;

}  // namespace

// The stack holds the watch's address, so the object must stay where it was built; the header
// deletes copying for that reason.
LocatedErrorWatch::LocatedErrorWatch() : outer_(innermost_watch) { innermost_watch = this; }

// The outer watch is put back unconditionally, so watches must end in the reverse order of their
// making and on the thread that made them.
LocatedErrorWatch::~LocatedErrorWatch() { innermost_watch = outer_; }

// Compares the host's str() of the exception with the last text reported. Each report replaces the
// one before, so an error whose text has since been superseded gives nothing.
std::optional<nb::object> LocatedErrorWatch::node_of(const nb::python_error& error) const {
    if (!last_.is_valid()) return std::nullopt;
    nb::object text = nb::steal(PyObject_Str(error.value().ptr()));
    // An exception that cannot be turned into text cannot be matched; the failure is cleared so
    // that it does not mask the error being examined.
    if (!text.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (text_of(text) != last_text_) return std::nullopt;
    return last_;
}

// Takes its own reference, so the node stays alive until the next located error uses it up. Outer
// watches are not told.
void LocatedErrorWatch::report_refused_node(nb::handle node) {
    if (innermost_watch != nullptr) innermost_watch->refused_ = nb::borrow(node);
}

void LocatedErrorWatch::report_located_node(nb::handle node, std::string_view text) {
    LocatedErrorWatch* watch = innermost_watch;
    if (watch == nullptr) return;
    // A refused node reported earlier wins over the enclosing node that the message is located at.
    watch->last_ = watch->refused_.is_valid() ? std::move(watch->refused_) : nb::borrow(node);
    watch->last_text_ = text;
    // A refused node serves one report; if it stayed, a later unrelated error would be attributed
    // to it.
    watch->refused_ = nb::object();
}

nb::list source_lines_of(nb::handle text) {
    // The pair must be replaced before the lone "\r": the other way round, "a\r\nb" would become
    // "a\n\nb" and every later line number would be one too high.
    nb::object joined = text.attr("replace")("\r\n", "\n").attr("replace")("\r", "\n");
    nb::list lines = nb::borrow<nb::list>(joined.attr("split")("\n"));
    // A text that ends with a line end, or is empty, has no line after it.
    const Py_ssize_t count = PyList_GET_SIZE(lines.ptr());
    // Splitting at a separator gives at least one item, so count - 1 is a valid index even for an
    // empty text. "a\nb\n" splits into "a", "b" and "", and the last is removed; an empty text
    // ends as an empty list. A null replacement deletes the slice.
    if (PyUnicode_GetLength(PyList_GET_ITEM(lines.ptr(), count - 1)) == 0 &&
        PyList_SetSlice(lines.ptr(), count - 1, count, nullptr) < 0) {
        throw nb::python_error();
    }
    return lines;
}

// Strips each line of the segment and joins them with a space: "f(a," followed by an indented "b)"
// reads "f(a, b)".
std::string written_on_one_line(nb::handle source, nb::handle node) {
    static const nb::handle segment = process_lifetime_attr("ast", "get_source_segment");
    nb::object text = segment(source, node);
    // The host returns None when the node lacks position information, and the code is then printed
    // from the tree.
    if (text.is_none()) return code_of(node);
    std::string written;
    for (nb::handle line : source_lines_of(text)) {
        written += (written.empty() ? "" : " ") + text_of(line.attr("strip")());
    }
    return written;
}

// For a value shown as "<object object at 0x7f10>", with `what` "default" and code "object()", the
// note reads: The default that the message shows by its address is 'object()'.
std::optional<std::string> shown_by_address_note(std::string_view shown, std::string_view what,
                                                 const std::optional<std::string>& code) {
    if (!code || shown.find(" at 0x") == std::string_view::npos) return std::nullopt;
    return std::format("The {} that the message shows by its address is '{}'.", what, *code);
}

std::optional<std::int64_t> class_first_line(nb::handle cls) {
    // The cast below is valid for type objects alone, so anything else is turned away first.
    if (!PyType_Check(cls.ptr())) return std::nullopt;
    // Read from the class's own namespace: one it inherits is its base's.
    nb::object own = nb::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls.ptr())));
    PyObject* first = PyMapping_GetItemString(own.ptr(), "__firstlineno__");
    // Hosts before Python 3.13 do not record this entry, nor do classes made without a class
    // statement; the lookup error is expected and cleared.
    if (first == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    nb::object line = nb::steal(first);
    // The entry sits in an ordinary class namespace, where it can be rebound to something that is
    // not an integer.
    if (!PyLong_Check(line.ptr())) return std::nullopt;
    return integer_of(line);
}

std::string class_definition_place(nb::handle cls, std::optional<std::int64_t> line) {
    std::string text = std::format("'{}'", text_of(nb::getattr(cls, "__name__")));
    nb::object module_name = nb::getattr(cls, "__module__", nb::none());
    // Looks among the modules already imported, so nothing is imported just to word a message. The
    // result is a borrowed reference, and null means either absent or a failed lookup.
    if (PyObject* module = module_name.is_none() ? nullptr
                                                 : PyDict_GetItemWithError(PyImport_GetModuleDict(),
                                                                           module_name.ptr())) {
        nb::object file = nb::getattr(nb::handle(module), "__file__", nb::none());
        // Built-in modules have no file, and the attribute may be None; the place then goes
        // without one.
        if (PyUnicode_Check(file.ptr())) text += std::format(" ({})", text_of(file));
    }
    // A failed module lookup may have left an exception set. It has to go before class_first_line
    // makes further host calls.
    if (PyErr_Occurred()) PyErr_Clear();
    if (!line) line = class_first_line(cls);
    if (line) text += std::format(", line {}", *line);
    return text;
}

// The text is formatted before anything is thrown, so a live watch already knows the node when the
// exception reaches its owner.
void raise_located_error(const SourceContext& where, nb::handle node, std::string_view message) {
    raise_value_error(format_error_with_context(where, node, message));
}

void raise_located_error(const SourceContext& where, nb::handle node, std::string_view message,
                         std::string_view note) {
    raise_value_error_with_note(format_error_with_context(where, node, message), note);
}

void raise_internal_error(const SourceContext& where, nb::handle node, std::string_view detail) {
    raise_located_error(where, node, internal_error_message(detail));
}

void raise_error_located_if_known(std::string_view message, nb::handle node,
                                  const std::optional<std::string>& func_name,
                                  nb::handle source_lines,
                                  const std::optional<std::string>& filename,
                                  std::string_view note) {
    std::string text(message);
    // The null test comes first because truth_of needs a real object. If the node or function name
    // is missing, the bare message is raised and no watch hears of it.
    if (node.is_valid() && truth_of(node) && func_name) {
        // line_number_of tests for None, not for a null handle, so null is converted before it
        // gets there.
        nb::handle lines = source_lines.is_valid() ? source_lines : nb::handle(Py_None);
        text = format_error_with_context(*func_name, lines, node, message, filename);
    }
    raise_value_error_with_note(text, note);
}

// Safe to call repeatedly as an exception passes through enclosing statements: the first location
// found stays, whether it heads the message or stands in a note.
void attach_location_note(nb::handle exception, std::string_view func_name, nb::handle source_lines,
                          nb::handle node, const std::optional<std::string>& filename) {
    if (message_starts_with(exception, kLocationMarker)) return;
    for (nb::handle note : notes_of(exception)) {
        if (text_of(note).starts_with(kLocationMarker)) return;
    }
    // Formatting the note also reports to the innermost watch, replacing the node and text it
    // held.
    add_note(exception, format_error_with_context(func_name, source_lines, node,
                                                  kStatementNoteMessage, filename));
}

// Picks the wording by `var_name`: none or empty gives the general form, "argument_rate" speaks of
// argument 'rate', and other names are worded as an assignment to a variable.
std::string format_type_mismatch_error(std::string_view func_name, nb::handle source_lines,
                                       nb::handle node, std::optional<std::string_view> var_name,
                                       std::string_view expected_type, std::string_view actual_type,
                                       const std::optional<std::string>& filename) {
    constexpr std::string_view argument_prefix = "argument_";
    std::string message;
    if (!var_name || var_name->empty()) {
        message = std::format("Type mismatch: expected {}, got {}", expected_type, actual_type);
    } else if (var_name->starts_with(argument_prefix)) {
        message = std::format("Type mismatch for argument '{}': expected {}, got {}",
                              var_name->substr(argument_prefix.size()), expected_type, actual_type);
    } else {
        message = std::format("Type mismatch: cannot assign {} to variable '{}' (expected {})",
                              actual_type, *var_name, expected_type);
    }
    return format_error_with_context(func_name, source_lines, node, message, filename);
}

std::string format_field_type_error(std::string_view func_name, nb::handle source_lines,
                                    nb::handle node, std::string_view field_name,
                                    std::string_view expected_type, std::string_view actual_type,
                                    const std::optional<std::string>& filename) {
    return format_error_with_context(func_name, source_lines, node,
                                     std::format("Cannot assign {} to field '{}' (expected {})",
                                                 actual_type, field_name, expected_type),
                                     filename);
}

std::string format_uninitialized_error(std::string_view func_name, nb::handle source_lines,
                                       nb::handle node, std::string_view var_name,
                                       const std::optional<std::string>& filename) {
    return format_error_with_context(
        func_name, source_lines, node,
        std::format("Variable '{}' is used before being defined. Variable must be defined "
                    "before use.",
                    var_name),
        filename);
}

std::string format_parameter_redeclaration_error(std::string_view func_name,
                                                 nb::handle source_lines, nb::handle node,
                                                 std::string_view param_name,
                                                 const std::optional<std::string>& filename) {
    return format_error_with_context(
        func_name, source_lines, node,
        std::format("Cannot redeclare function parameter '{0}' with a type annotation. "
                    "Parameter '{0}' is already declared in the function signature. If you "
                    "want to reassign the parameter, use: {0} = value (without the type "
                    "annotation).",
                    param_name),
        filename);
}

// Works from the statement's tree alone and imports nothing. A null `name` asks for all bound
// names.
std::optional<std::string> module_import_advice(nb::handle import_node, nb::handle name) {
    if (!is_ast(import_node, AstKind::ImportFrom)) return std::nullopt;
    nb::object module_object = import_node.attr(ast_fields::module);
    // This is the `from . import x` form, which has no module name to go through.
    if (module_object.is_none()) return std::nullopt;
    const std::string module = text_of(module_object);
    // A level below zero is no statement the parser makes.
    const std::int64_t level = integer_of(import_node.attr(ast_fields::level));
    if (level < 0) return std::nullopt;
    const std::string dots(static_cast<std::size_t>(level), '.');
    // The statement that binds the module, and the name it is read through.
    std::string statement;
    std::string reached_as;
    if (dots.empty()) {
        statement = std::format("import {}", module);
        reached_as = module;
    } else {
        // A relative module can't follow a plain `import`, so its last part is imported from the
        // rest: `from ..pkg.stores import Store` gives "from ..pkg import stores", and `from
        // .stores import Store` gives "from . import stores". Uses then read 'stores.Store'.
        const std::size_t split = module.rfind('.');
        reached_as = split == std::string::npos ? module : module.substr(split + 1);
        statement = std::format("from {}{} import {}", dots,
                                split == std::string::npos ? "" : module.substr(0, split),
                                reached_as);
    }
    std::vector<std::string> uses;
    for (nb::handle alias : import_node.attr(ast_fields::names)) {
        // A star does not say which names it binds, so no list of uses could be given, even for
        // one requested name.
        if (text_of(alias.attr(ast_fields::name)) == "*") return std::nullopt;
        nb::object asname = alias.attr(ast_fields::asname);
        // The name in the user's code is the one after `as`, while the module knows the original:
        // `from stores import Store as S` yields 'stores.Store' where 'S' is used. The filter
        // therefore compares the bound name.
        nb::object bound = asname.is_none() ? alias.attr(ast_fields::name) : asname;
        if (name.is_valid() && !bound.equal(name)) continue;
        uses.push_back(std::format("'{}.{}' where '{}' is used", reached_as,
                                   text_of(alias.attr(ast_fields::name)), text_of(bound)));
    }
    // Reached when `name` is not among the names that the statement binds.
    if (uses.empty()) return std::nullopt;
    return std::format("'{}' at the top of the module, and {}", statement, word_list(uses));
}

// Zero received values is tested first, so it gets the statement-only wording whatever was
// expected. Expecting 1 and getting 2 gives the "single value" form; expecting 2 and getting 3
// gives the general one.
std::string make_value_count_error(std::string_view context_name, std::int64_t expected_count,
                                   std::int64_t received_count) {
    if (received_count == 0) {
        return std::format(
            "Cannot use statement-only expression in {}. Expressions like list.append() and "
            "list.sort() don't return a value and can only be used as statements in Velquin "
            "compiled code.",
            context_name);
    }
    if (expected_count == 1) {
        return std::format("{} requires single value, but got {} value(s)", context_name,
                           received_count);
    }
    return std::format("{} requires {} value(s), but got {} value(s)", context_name, expected_count,
                       received_count);
}

std::string format_field_type(nb::handle field_info) { return format_type_info(field_info); }

}  // namespace tarnivex::interpreter

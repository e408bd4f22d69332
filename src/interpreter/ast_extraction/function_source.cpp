// Reads the text of a live definition: what the host's `inspect.getsource`
// followed by `textwrap.dedent` gives, character for character. It is the
// one reader of definitions: the source extraction, the location of a
// refused definition, a module's own `def` statements and a class's fields
// are all read here.
//
// inspect rereads the file's lines through several layers of Python
// (`findsource`) and finds the end of the definition with its block finder
// over the tokens of the rest of the file; with the dedent, that took nearly
// as long as parsing the text. The usual case is read natively:
// - the lines come straight from the source-line cache where inspect's own
//   path leads there plainly: a function that wraps none (or whose own code
//   is asked for), whose file the cache holds, while inspect's and
//   linecache's finders of the lines are the host's own (otherwise inspect's
//   `unwrap` and `findsource` find them);
// - the definition ends on the last line that its code object's instructions
//   cover, followed by the comment lines that the block finder takes, before
//   the next line of code at the definition's indentation or less: the lines
//   that inspect's tokenizer reads, which must all be plain (a lone surrogate
//   in one makes the tokenizer fail);
// - that text is dedented and parsed, and the tree must confirm the cut (see
//   `source_by_code_positions`); the tree is the parse the caller needs.
// Anything else is read as before: the host tokenizer's tokens through the
// block finder's rules, and where those fail inspect's own cut. Where
// anything that inspect's cut or textwrap's dedent uses has been replaced
// (`kReaderNames`), the whole text is what the replaced functions give.
#include "interpreter/ast_extraction/function_source.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <format>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

using namespace nb::literals;

namespace {

// ---- Host text ----------------------------------------------------------------------------

// Calls `visit` with the code units of a host str, typed by the str's kind.
template <typename Visit>
decltype(auto) visit_code_units(PyObject* text, Visit&& visit) {
    const size_t size = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return visit(std::span<const Py_UCS1>(PyUnicode_1BYTE_DATA(text), size));
        case PyUnicode_2BYTE_KIND:
            return visit(std::span<const Py_UCS2>(PyUnicode_2BYTE_DATA(text), size));
        default:
            return visit(std::span<const Py_UCS4>(PyUnicode_4BYTE_DATA(text), size));
    }
}

bool is_indent_character(Py_UCS4 character) { return character == ' ' || character == '\t'; }

nb::object substring(PyObject* text, Py_ssize_t begin, Py_ssize_t end) {
    nb::object piece = nb::steal(PyUnicode_Substring(text, begin, end));
    if (!piece.is_valid()) throw nb::python_error();
    return piece;
}

nb::object joined_lines(nb::handle lines, bool final_line_end) {
    static const nb::handle line_end = nb::str("\n").release();
    nb::object text = nb::steal(PyUnicode_Join(line_end.ptr(), lines.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    if (final_line_end) {
        text = nb::steal(PyUnicode_Concat(text.ptr(), line_end.ptr()));
        if (!text.is_valid()) throw nb::python_error();
    }
    return text;
}

nb::handle empty_text() {
    static const nb::handle empty = nb::str("").release();
    return empty;
}

// ---- The source-line cache, read as inspect.findsource reads it ---------------------------

// What a replacement of one of inspect's readers takes off the native reading:
// the direct read of the source-line cache (a finder of the file or its
// lines: inspect's own `findsource` then finds them, calling it), or the
// native cut and dedent as well (the whole text then comes from
// `textwrap.dedent(inspect.getsource(...))` as bound now).
enum class ReaderRole { finds_lines, cuts_text };

struct ReaderName {
    const char* owner;  // a module, or "module.Class" for a method of a class
    const char* name;
    ReaderRole role;
};

// Every name that inspect's reading of a definition looks up while it runs,
// besides the host's built-ins: `getsource`, `getsourcelines`, `findsource`,
// `getsourcefile`, `getfile`, `getmodule` (for an object with a `__module__`),
// `getblock` with its block finder and tokenizer, linecache's `checkcache`
// and `getlines`, and textwrap's `dedent`. The native reading does their work
// itself, so it runs only while each is the host's own.
constexpr std::array kReaderNames = {
    // The cut of the block and its dedent.
    ReaderName{"inspect", "getsource", ReaderRole::cuts_text},
    ReaderName{"inspect", "getsourcelines", ReaderRole::cuts_text},
    ReaderName{"inspect", "getblock", ReaderRole::cuts_text},
    ReaderName{"inspect", "BlockFinder", ReaderRole::cuts_text},
    ReaderName{"inspect.BlockFinder", "__init__", ReaderRole::cuts_text},
    ReaderName{"inspect.BlockFinder", "tokeneater", ReaderRole::cuts_text},
    ReaderName{"inspect", "EndOfBlock", ReaderRole::cuts_text},
    ReaderName{"inspect", "tokenize", ReaderRole::cuts_text},
    ReaderName{"tokenize", "generate_tokens", ReaderRole::cuts_text},
    ReaderName{"tokenize", "_generate_tokens_from_c_tokenizer", ReaderRole::cuts_text},
    ReaderName{"tokenize", "_tokenize", ReaderRole::cuts_text},
    ReaderName{"textwrap", "dedent", ReaderRole::cuts_text},
    // The kind of object, which decides what getsourcelines, findsource and
    // getfile read.
    ReaderName{"inspect", "ismodule", ReaderRole::cuts_text},
    ReaderName{"inspect", "isclass", ReaderRole::cuts_text},
    ReaderName{"inspect", "ismethod", ReaderRole::cuts_text},
    ReaderName{"inspect", "isfunction", ReaderRole::cuts_text},
    ReaderName{"inspect", "istraceback", ReaderRole::cuts_text},
    ReaderName{"inspect", "isframe", ReaderRole::cuts_text},
    ReaderName{"inspect", "iscode", ReaderRole::cuts_text},
    // The file and its lines.
    ReaderName{"inspect", "unwrap", ReaderRole::finds_lines},
    ReaderName{"inspect", "findsource", ReaderRole::finds_lines},
    ReaderName{"inspect", "getsourcefile", ReaderRole::finds_lines},
    ReaderName{"inspect", "getfile", ReaderRole::finds_lines},
    ReaderName{"inspect", "getmodule", ReaderRole::finds_lines},
    ReaderName{"inspect", "linecache", ReaderRole::finds_lines},
    ReaderName{"linecache", "checkcache", ReaderRole::finds_lines},
    ReaderName{"linecache", "getlines", ReaderRole::finds_lines},
};

// The readers of `kReaderNames` as the host defines them. When one has been
// replaced (a test double, a tool that serves source from elsewhere, doctest's
// `getlines`), the host's own reading runs instead and calls it. What is
// bound when they are first read counts as the host's own only when it is
// the host's definition of that name: a function of that name from the
// owner's module file, a class of that name from that module, or the module
// of that name; so a replacement made before the first reading is honoured
// too. The originals are held for the process's life, so that no other
// object can take one's identity.
struct HostReaders {
    struct Binding {
        PyObject* namespace_dict;
        PyObject* name;
        PyObject* original;  // null when the owner lacked the name
        bool own;            // `original` is the host's own
    };
    std::vector<Binding> line_readers;  // ReaderRole::finds_lines
    std::vector<Binding> text_readers;  // ReaderRole::cuts_text
    PyObject* linecache_namespace = nullptr;
    PyObject* machinery = nullptr;  // importlib.machinery, for getsourcefile's suffixes

    static bool unchanged(std::span<const Binding> bindings) {
        for (const Binding& binding : bindings) {
            PyObject* bound = PyDict_GetItemWithError(binding.namespace_dict, binding.name);
            if (!binding.own || bound != binding.original) {
                PyErr_Clear();
                return false;
            }
        }
        return true;
    }
};

// Whether `bound`, read as `name` from the namespace of `module` (or of a
// class of it), is the host's own: a function of that name defined in the
// module's file, a class of that name defined in the module, or the module
// of that name.
bool is_host_own(PyObject* module, PyObject* name, PyObject* bound) {
    if (PyModule_Check(bound)) {
        nb::object own = nb::steal(PyImport_GetModule(name));
        if (!own.is_valid()) PyErr_Clear();
        return own.is_valid() && own.ptr() == bound;
    }
    if (PyType_Check(bound)) {
        nb::object module_name = nb::steal(PyObject_GetAttrString(bound, "__module__"));
        nb::object qualified_name = nb::steal(PyObject_GetAttrString(bound, "__qualname__"));
        nb::object owner_name = nb::steal(PyModule_GetNameObject(module));
        bool own = module_name.is_valid() && qualified_name.is_valid() && owner_name.is_valid() &&
                   PyObject_RichCompareBool(module_name.ptr(), owner_name.ptr(), Py_EQ) == 1 &&
                   PyObject_RichCompareBool(qualified_name.ptr(), name, Py_EQ) == 1;
        if (PyErr_Occurred()) PyErr_Clear();
        return own;
    }
    if (!PyFunction_Check(bound)) return false;
    auto* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(bound));
    nb::object file = nb::steal(PyModule_GetFilenameObject(module));
    if (!file.is_valid()) {
        PyErr_Clear();
        return false;
    }
    int same_name = PyUnicode_Compare(code->co_name, name);
    int same_file = PyObject_RichCompareBool(code->co_filename, file.ptr(), Py_EQ);
    if (PyErr_Occurred()) PyErr_Clear();
    return same_name == 0 && same_file == 1;
}

const HostReaders& host_readers() {
    static const HostReaders readers = [] {
        HostReaders made;
        PyObject* linecache = nb::module_::import_("linecache").release().ptr();
        made.linecache_namespace = PyModule_GetDict(linecache);
        made.machinery = nb::module_::import_("importlib.machinery").release().ptr();
        for (const ReaderName& reader : kReaderNames) {
            std::string_view owner = reader.owner;
            size_t dot = owner.find('.');
            PyObject* module =
                nb::module_::import_(std::string(owner.substr(0, dot)).c_str()).release().ptr();
            PyObject* namespace_dict = PyModule_GetDict(module);
            if (dot != std::string_view::npos) {
                // A method: looked up in the class's own namespace, the class
                // being the one the module held when first read.
                std::string class_name(owner.substr(dot + 1));
                PyObject* cls = PyDict_GetItemString(namespace_dict, class_name.c_str());
                if (cls == nullptr || !PyType_Check(cls)) {
                    raise_internal_error("the host lacks " + std::string(owner));
                }
                namespace_dict = PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls));
            }
            PyObject* name = PyUnicode_InternFromString(reader.name);
            if (name == nullptr) throw nb::python_error();
            PyObject* original = PyDict_GetItemWithError(namespace_dict, name);
            if (original == nullptr && PyErr_Occurred()) throw nb::python_error();
            HostReaders::Binding binding{
                namespace_dict, name, Py_XNewRef(original),
                original != nullptr && is_host_own(module, name, original)};
            (reader.role == ReaderRole::finds_lines ? made.line_readers : made.text_readers)
                .push_back(binding);
        }
        return made;
    }();
    return readers;
}

Key wrapped_name{"__wrapped__"}, module_name{"__module__"}, cache_name{"cache"},
    checkcache_name{"checkcache"}, bytecode_suffixes_name{"BYTECODE_SUFFIXES"},
    extension_suffixes_name{"EXTENSION_SUFFIXES"};

// inspect.findsource's result: the lines of the file and the index of the
// definition's first line, with the code object of a function (not valid for
// anything else).
struct FoundLines {
    nb::object lines;
    Py_ssize_t first = 0;
    nb::object code;
};

// Whether `filename` ends with one of the suffixes that inspect.getsourcefile
// reads from importlib.machinery: nothing when they cannot be read plainly.
std::optional<bool> has_machinery_suffix(PyObject* filename, const Key& suffixes_name) {
    nb::object suffixes =
        nb::steal(PyObject_GetAttr(host_readers().machinery, suffixes_name.handle().ptr()));
    if (!suffixes.is_valid() || !PyList_CheckExact(suffixes.ptr())) {
        PyErr_Clear();
        return std::nullopt;
    }
    for (nb::handle suffix : nb::borrow<nb::list>(suffixes)) {
        if (!PyUnicode_Check(suffix.ptr())) return std::nullopt;
        Py_ssize_t matches = PyUnicode_Tailmatch(filename, suffix.ptr(), 0, PY_SSIZE_T_MAX, 1);
        if (matches < 0) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (matches == 1) return true;
    }
    return false;
}

// Whether `object` carries `__wrapped__` (or reading it fails), so that
// inspect.unwrap would read another object in its place.
bool wraps_another(nb::handle object) {
    PyObject* wrapped = nullptr;
    int wraps = PyObject_GetOptionalAttr(object.ptr(), wrapped_name.handle().ptr(), &wrapped);
    Py_XDECREF(wrapped);
    if (wraps < 0) PyErr_Clear();
    return wraps != 0;
}

// What inspect.findsource(object) gives, for a function (or a method of one)
// whose file is in the source-line cache with its lines, while inspect's
// readers are the host's own: the same steps without the layers of Python.
// With `unwrapped`, for one that wraps none, as inspect.unwrap would leave
// it; without, for its own code. Nothing in every other case, which inspect
// then reads.
std::optional<FoundLines> lines_from_cache(nb::handle object, bool unwrapped) {
    PyObject* function = object.ptr();
    if (PyMethod_Check(function)) function = PyMethod_GET_FUNCTION(function);
    if (!PyFunction_Check(function)) return std::nullopt;
    const HostReaders& readers = host_readers();
    if (!HostReaders::unchanged(readers.line_readers)) return std::nullopt;

    // inspect.unwrap: a function that wraps another is read as that one.
    if (unwrapped && wraps_another(object)) return std::nullopt;

    // inspect.getsourcefile: the code's file name, when no suffix makes it
    // another file or none, and the cache holds it.
    nb::object code = nb::borrow(PyFunction_GET_CODE(function));
    auto* code_object = reinterpret_cast<PyCodeObject*>(code.ptr());
    PyObject* filename = code_object->co_filename;
    if (!PyUnicode_CheckExact(filename) || PyUnicode_GET_LENGTH(filename) == 0) {
        return std::nullopt;
    }
    for (const Key* suffixes : {&bytecode_suffixes_name, &extension_suffixes_name}) {
        std::optional<bool> matches = has_machinery_suffix(filename, *suffixes);
        if (!matches || *matches) return std::nullopt;
    }
    static const nb::handle framework_suffix = nb::str(".fwork").release();
    if (PyUnicode_Tailmatch(filename, framework_suffix.ptr(), 0, PY_SSIZE_T_MAX, 1) != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    auto cache = [&]() -> PyObject* {
        PyObject* table =
            PyDict_GetItemWithError(readers.linecache_namespace, cache_name.handle().ptr());
        if (table == nullptr || !PyDict_CheckExact(table)) {
            PyErr_Clear();
            return nullptr;
        }
        return table;
    };
    PyObject* table = cache();
    if (table == nullptr || PyDict_Contains(table, filename) != 1) {
        PyErr_Clear();
        return std::nullopt;
    }

    // linecache.checkcache(file): drops the entry when the file has changed.
    nb::handle checkcache =
        PyDict_GetItemWithError(readers.linecache_namespace, checkcache_name.handle().ptr());
    if (!checkcache.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    checkcache(nb::handle(filename));

    // inspect.getmodule(object, file): reading its module's namespace must
    // not fail.
    nb::object module_name_value =
        nb::steal(PyObject_GetAttr(object.ptr(), module_name.handle().ptr()));
    PyObject* modules = PySys_GetObject("modules");
    if (!module_name_value.is_valid() || modules == nullptr || !PyDict_CheckExact(modules)) {
        PyErr_Clear();
        return std::nullopt;
    }
    PyObject* module = PyDict_GetItemWithError(modules, module_name_value.ptr());
    if ((module == nullptr && PyErr_Occurred()) ||
        (module != nullptr && !PyModule_CheckExact(module))) {
        PyErr_Clear();
        return std::nullopt;
    }

    // linecache.getlines(file, ...): the lines of the cache's entry.
    table = cache();
    PyObject* entry = table == nullptr ? nullptr : PyDict_GetItemWithError(table, filename);
    if (entry == nullptr || !PyTuple_CheckExact(entry) || PyTuple_GET_SIZE(entry) != 4) {
        PyErr_Clear();
        return std::nullopt;
    }
    PyObject* lines = PyTuple_GET_ITEM(entry, 2);
    if (!PyList_CheckExact(lines) || PyList_GET_SIZE(lines) == 0) return std::nullopt;
    Py_ssize_t first = static_cast<Py_ssize_t>(code_object->co_firstlineno) - 1;
    if (first < 0 || first >= PyList_GET_SIZE(lines)) return std::nullopt;
    return FoundLines{nb::borrow(lines), first, std::move(code)};
}

// ---- The end of the definition from its code object ---------------------------------------

// The last line that an instruction of `code` covers, from its location table
// (`co_linetable`: entries of a first byte with its high bit set, whose bits 3
// to 6 give the entry's form, then the form's fields; line numbers count from
// `co_firstlineno`). Nothing when the table cannot be read this way.
std::optional<std::int64_t> last_covered_line(PyCodeObject* code) {
    PyObject* table = code->co_linetable;
    if (table == nullptr || !PyBytes_Check(table)) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(table));
    const Py_ssize_t size = PyBytes_GET_SIZE(table);
    Py_ssize_t at = 0;
    // Unsigned: six bits a byte, least significant first, bit 6 set while
    // more follow. Signed: the unsigned value with the sign in its lowest bit.
    auto read_unsigned = [&](std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64; shift += 6) {
            if (at >= size) return false;
            unsigned char byte = bytes[at++];
            value |= static_cast<std::uint64_t>(byte & 63) << shift;
            if ((byte & 64) == 0) return true;
        }
        return false;
    };
    auto read_signed = [&](std::int64_t& value) {
        std::uint64_t raw = 0;
        if (!read_unsigned(raw)) return false;
        value = (raw & 1) != 0 ? -static_cast<std::int64_t>(raw >> 1)
                               : static_cast<std::int64_t>(raw >> 1);
        return true;
    };

    std::int64_t line = code->co_firstlineno;
    std::optional<std::int64_t> last;
    while (at < size) {
        unsigned char head = bytes[at++];
        if ((head & 0x80) == 0) return std::nullopt;
        int form = (head >> 3) & 15;
        std::int64_t end_line = line;
        if (form == 15) continue;  // no location
        if (form == 14) {          // long: line delta, end line delta, two columns
            std::int64_t delta = 0;
            std::uint64_t end_delta = 0, column = 0;
            if (!read_signed(delta) || !read_unsigned(end_delta) || !read_unsigned(column) ||
                !read_unsigned(column)) {
                return std::nullopt;
            }
            line += delta;
            end_line = line + static_cast<std::int64_t>(end_delta);
        } else if (form == 13) {  // no columns: line delta
            std::int64_t delta = 0;
            if (!read_signed(delta)) return std::nullopt;
            line += delta;
            end_line = line;
        } else if (form >= 10) {  // one line: delta in the form, two column bytes
            line += form - 10;
            at += 2;
            end_line = line;
        } else {  // short: same line, one column byte
            at += 1;
        }
        if (at > size) return std::nullopt;
        last = std::max(last.value_or(end_line), end_line);
    }
    return last;
}

// What the cut needs to know of one line of the file. A plain line holds no
// line-breaking or control character but tabs and its final "\n", no lone
// surrogate (which the tokenizer cannot encode), and no white space but
// blanks and tabs before its first other character.
struct LineFacts {
    Py_ssize_t length = 0;  // without the line end
    bool line_end = false;  // ends with "\n"
    bool plain = true;
    Py_ssize_t indent = 0;     // leading blanks and tabs
    Py_ssize_t last_tab = -1;  // the last tab among them
    Py_UCS4 first = 0;         // the character after them
    bool continued = false;    // its last character is a backslash
    bool blank() const { return indent == length; }
};

template <typename Unit>
LineFacts facts_of(std::span<const Unit> units) {
    LineFacts facts;
    const auto size = static_cast<Py_ssize_t>(units.size());
    facts.line_end = size > 0 && units[size - 1] == '\n';
    facts.length = facts.line_end ? size - 1 : size;
    Py_ssize_t at = 0;
    for (; at < facts.length && is_indent_character(units[at]); ++at) {
        if (units[at] == '\t') facts.last_tab = at;
    }
    facts.indent = at;
    if (at == facts.length) return facts;
    facts.first = units[at];
    facts.continued = units[facts.length - 1] == '\\';
    // The characters that the host's str.splitlines() or the tokenizer would
    // take as a line break, or that the tokenizer treats apart (form feeds,
    // null characters) or cannot read at all (lone surrogates), or white
    // space that textwrap.dedent counts and the tokenizer does not.
    bool unusual = Py_UNICODE_ISSPACE(facts.first);
    for (Py_ssize_t i = at; i < facts.length; ++i) {
        Py_UCS4 character = units[i];
        unusual |= (character < 0x20 && character != '\t') || character == 0x85 ||
                   character == 0x2028 || character == 0x2029 || Py_UNICODE_IS_SURROGATE(character);
    }
    facts.plain = !unusual;
    return facts;
}

// The facts of `lines[index]`, when it is a plain host str that ends with a
// line end unless it is the file's last line.
std::optional<LineFacts> plain_line(PyObject* lines, Py_ssize_t index) {
    PyObject* line = PyList_GET_ITEM(lines, index);
    if (!PyUnicode_CheckExact(line)) return std::nullopt;
    LineFacts facts = visit_code_units(line, [](auto units) { return facts_of(units); });
    if (!facts.plain || (!facts.line_end && index + 1 != PyList_GET_SIZE(lines))) {
        return std::nullopt;
    }
    return facts;
}

// The common margin of the indentations of the lines of `cut` (a host list
// of plain lines with those facts), as textwrap.dedent finds it.
struct Dedent {
    Py_ssize_t margin = 0;
    Py_ssize_t reference = -1;  // the first line with more than blanks and tabs
};

Dedent dedent_of(PyObject* cut, std::span<const LineFacts> facts) {
    Dedent dedent;
    for (size_t i = 0; i < facts.size(); ++i) {
        const LineFacts& line = facts[i];
        if (line.blank()) continue;
        PyObject* text = PyList_GET_ITEM(cut, static_cast<Py_ssize_t>(i));
        if (dedent.reference < 0) {
            dedent.reference = static_cast<Py_ssize_t>(i);
            dedent.margin = line.indent;
            continue;
        }
        PyObject* reference = PyList_GET_ITEM(cut, dedent.reference);
        Py_ssize_t common = 0;
        Py_ssize_t limit = std::min(dedent.margin, line.indent);
        while (common < limit &&
               PyUnicode_READ_CHAR(text, common) == PyUnicode_READ_CHAR(reference, common)) {
            ++common;
        }
        dedent.margin = common;
    }
    return dedent;
}

// Whether cutting the margin can change how the tokenizer compares the
// indentations of the lines: it counts a tab to the next multiple of eight
// columns, so cutting a margin that does not end on one shifts the tabs after
// it unevenly.
bool margin_shifts_tabs(PyObject* cut, const Dedent& dedent, std::span<const LineFacts> facts) {
    if (dedent.margin == 0) return false;
    PyObject* reference = PyList_GET_ITEM(cut, dedent.reference);
    Py_ssize_t column = 0;
    for (Py_ssize_t i = 0; i < dedent.margin; ++i) {
        column = PyUnicode_READ_CHAR(reference, i) == '\t' ? (column / 8 + 1) * 8 : column + 1;
    }
    if (column % 8 == 0) return false;
    return std::ranges::any_of(facts, [&](const LineFacts& line) {
        return !line.blank() && line.last_tab >= dedent.margin;
    });
}

// The dedented lines, line ends dropped: textwrap.dedent's text split at its
// line ends, as str.splitlines() splits it (the lines are plain).
nb::list dedented_lines(PyObject* cut, std::span<const LineFacts> facts, Py_ssize_t margin) {
    nb::list pieces = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(facts.size())));
    if (!pieces.is_valid()) throw nb::python_error();
    for (size_t i = 0; i < facts.size(); ++i) {
        const LineFacts& line = facts[i];
        nb::object piece =
            line.blank()
                ? nb::borrow(empty_text())
                : substring(PyList_GET_ITEM(cut, static_cast<Py_ssize_t>(i)), margin, line.length);
        PyList_SET_ITEM(pieces.ptr(), static_cast<Py_ssize_t>(i), piece.release().ptr());
    }
    return pieces;
}

std::int64_t integer_field(nb::handle node, const AttributeName& field) {
    return integer_of(node.attr(field));
}

// The definition's text found from its code object, with its parse, or
// nothing where that cannot be made certain.
//
// The block finder ends a definition at the line end of its last logical line
// (the last NEWLINE token before the body's closing DEDENT), or at a later
// comment line indented at least as deep as the body's first line, among the
// blank and comment lines before the next line of code, which closes the body
// when it is indented no deeper than the definition. The code object tells
// where to look: its instructions cover the definition up to the last line of
// its last statement, as a rule. The lines after that are read here: blank
// lines, comment lines, then a line of code no deeper than the definition (a
// deeper one is a statement without instructions, or part of one: not the
// plain case). The text up to the last comment line deeper than the
// definition is dedented and parsed, and the tree confirms the cut: it holds
// one definition, which ends on the last covered line (so the tokenizer is
// outside any bracket, string or continued line from there on, and the lines
// read as blank or comment lines are those); that line does not continue
// onto the next; and the body's first statement begins a line of its own
// after the header (so the block finder saw the body's indentation there).
// Comment lines that the block finder leaves out are then cut off again. That
// leaves the margin, and so the tree, as they were: the opening line kept
// none of its indentation in the parsed text, so the margin is the whole of
// it, whichever lines follow.
std::optional<FunctionSource> source_by_code_positions(const FoundLines& found) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    if (!found.code.is_valid() || !PyList_CheckExact(found.lines.ptr())) return std::nullopt;
    auto* code = reinterpret_cast<PyCodeObject*>(found.code.ptr());
    PyObject* lines = found.lines.ptr();
    const Py_ssize_t count = PyList_GET_SIZE(lines);
    const Py_ssize_t first = found.first;
    if (first != static_cast<Py_ssize_t>(code->co_firstlineno) - 1 || first < 0) {
        return std::nullopt;
    }
    std::optional<std::int64_t> last_line = last_covered_line(code);
    if (!last_line || *last_line - 1 <= first || *last_line > count) return std::nullopt;
    const auto last = static_cast<Py_ssize_t>(*last_line - 1);

    std::vector<LineFacts> facts;
    facts.reserve(static_cast<size_t>(last - first + 1));
    for (Py_ssize_t i = first; i <= last; ++i) {
        std::optional<LineFacts> line = plain_line(lines, i);
        if (!line) return std::nullopt;
        facts.push_back(*line);
    }
    const LineFacts& opening = facts.front();
    if (opening.blank() || opening.first == '#' || opening.first == '\\') return std::nullopt;
    const Py_ssize_t definition_indent = opening.indent;

    // Comment lines deeper than the definition, up to the line that closes it.
    struct Comment {
        Py_ssize_t index, column;
    };
    std::vector<Comment> comments;
    std::vector<LineFacts> following;
    for (Py_ssize_t i = last + 1; i < count; ++i) {
        std::optional<LineFacts> line = plain_line(lines, i);
        if (!line) return std::nullopt;
        if (!line->blank() && line->first != '#') {
            if (line->indent > definition_indent || line->first == '\\') return std::nullopt;
            break;
        }
        if (!line->blank() && line->indent > definition_indent) {
            comments.push_back({i, line->indent});
        }
        following.push_back(*line);
    }
    const Py_ssize_t widest_end = comments.empty() ? last : comments.back().index;
    facts.insert(facts.end(), following.begin(), following.begin() + (widest_end - last));
    // The parse runs host code, which could change the file's list.
    nb::object cut = nb::steal(PyList_GetSlice(lines, first, widest_end + 1));
    if (!cut.is_valid()) throw nb::python_error();

    Dedent dedent = dedent_of(cut.ptr(), facts);
    if (margin_shifts_tabs(cut.ptr(), dedent, facts)) return std::nullopt;
    nb::list source_lines = dedented_lines(cut.ptr(), facts, dedent.margin);
    nb::object text = joined_lines(source_lines, facts.back().line_end);
    nb::object tree;
    try {
        tree = parse(text);
    } catch (nb::python_error& error) {
        if (!error.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }

    nb::object body = tree.attr(ast_fields::body);
    if (!PyList_CheckExact(body.ptr()) || PyList_GET_SIZE(body.ptr()) != 1) return std::nullopt;
    nb::handle definition = PyList_GET_ITEM(body.ptr(), 0);
    if (!is_ast(definition, AstKind::FunctionDef) &&
        !is_ast(definition, AstKind::AsyncFunctionDef)) {
        return std::nullopt;
    }
    if (integer_field(definition, ast_fields::end_lineno) != last - first + 1 ||
        facts[static_cast<size_t>(last - first)].continued) {
        return std::nullopt;
    }
    nb::object statements = definition.attr(ast_fields::body);
    if (!PyList_CheckExact(statements.ptr()) || PyList_GET_SIZE(statements.ptr()) == 0) {
        return std::nullopt;
    }
    nb::handle opening_statement = PyList_GET_ITEM(statements.ptr(), 0);
    const Py_ssize_t body_line = first + integer_field(opening_statement, ast_fields::lineno) - 1;
    if (body_line <= first || body_line > last) return std::nullopt;
    const Py_ssize_t body_indent = facts[static_cast<size_t>(body_line - first)].indent;
    if (body_indent != integer_field(opening_statement, ast_fields::col_offset) + dedent.margin ||
        std::any_of(facts.begin(), facts.begin() + (body_line - first),
                    [](const LineFacts& line) { return line.continued; })) {
        return std::nullopt;
    }

    Py_ssize_t end = last;
    for (const Comment& comment : comments) {
        if (comment.column >= body_indent) end = comment.index;
    }
    if (end != widest_end) {
        source_lines = nb::steal<nb::list>(PyList_GetSlice(source_lines.ptr(), 0, end - first + 1));
        if (!source_lines.is_valid()) throw nb::python_error();
        text = joined_lines(source_lines, facts[static_cast<size_t>(end - first)].line_end);
    }
    return FunctionSource{std::move(text), std::move(source_lines), std::move(tree)};
}

// ---- The block finder over the host tokenizer's tokens ------------------------------------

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

// The block of `lines` that begins at `first`, as inspect.getblock cuts it
// (not dedented), or nothing when the tokenizer cannot tell.
nb::object block_text(nb::handle lines, Py_ssize_t first) {
    nb::object rest = nb::steal(PySequence_GetSlice(lines.ptr(), first, PY_SSIZE_T_MAX));
    if (!rest.is_valid()) throw nb::python_error();
    std::optional<std::int64_t> length = block_length(rest);
    if (!length) return nb::object();
    nb::object block =
        nb::steal(PySequence_GetSlice(rest.ptr(), 0, static_cast<Py_ssize_t>(*length)));
    if (!block.is_valid()) throw nb::python_error();
    nb::object text = nb::steal(PyUnicode_Join(empty_text().ptr(), block.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

// The functions of the host's `inspect` and `textwrap` modules that the
// general reading calls, read at each call as inspect.getsource reads them,
// so that a replaced one serves here too.
Key unwrap_name{"unwrap"}, findsource_name{"findsource"}, getsource_name{"getsource"},
    getblock_name{"getblock"}, dedent_name{"dedent"};

nb::object inspect_function(const Key& name) {
    static const nb::handle inspect = nb::module_::import_("inspect").release();
    return nb::getattr(inspect, name.handle());
}

nb::object dedent_by_textwrap(nb::handle text) {
    static const nb::handle textwrap = nb::module_::import_("textwrap").release();
    return nb::getattr(textwrap, dedent_name.handle())(text);
}

// The block of `lines` that begins at `first`, as inspect.getblock as bound
// now cuts it (not dedented).
nb::object block_by_inspect(nb::handle lines, Py_ssize_t first) {
    nb::object rest = nb::steal(PySequence_GetSlice(lines.ptr(), first, PY_SSIZE_T_MAX));
    if (!rest.is_valid()) throw nb::python_error();
    nb::object block = inspect_function(getblock_name)(rest);
    nb::object text = nb::steal(PyUnicode_Join(empty_text().ptr(), block.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return text;
}

// The code object of a function or of a method of one; not valid for
// anything else.
nb::object function_code(nb::handle object) {
    PyObject* function = object.ptr();
    if (PyMethod_Check(function)) function = PyMethod_GET_FUNCTION(function);
    return PyFunction_Check(function) ? nb::borrow(PyFunction_GET_CODE(function)) : nb::object();
}

// inspect.findsource(inspect.unwrap(object)) (without `unwrapped`, of the
// object itself), where the source-line cache cannot be read directly,
// through the host's own functions as inspect.getsource calls them. Nothing
// for a module, frame or traceback, whose text inspect.getsource reads
// otherwise.
std::optional<FoundLines> lines_from_inspect(nb::handle object, bool unwrapped) {
    static const nb::handle module_type = process_lifetime_attr("types", "ModuleType");
    static const nb::handle frame_type = process_lifetime_attr("types", "FrameType");
    static const nb::handle traceback_type = process_lifetime_attr("types", "TracebackType");

    nb::object target = unwrapped ? inspect_function(unwrap_name)(object) : nb::borrow(object);
    for (nb::handle special : {module_type, frame_type, traceback_type}) {
        if (nb::isinstance(target, special)) return std::nullopt;
    }
    nb::object found = inspect_function(findsource_name)(target);
    return FoundLines{found[0], static_cast<Py_ssize_t>(integer_of(found[1])),
                      function_code(target)};
}

nb::object host_dedent(nb::handle text) {
    static const nb::handle dedent = process_lifetime_attr("textwrap", "dedent");
    return dedent(text);
}

}  // namespace

FunctionSource read_function_source(nb::handle object, DefinitionOf which) {
    // inspect.getsource reads the definition of the object's own code where
    // it wraps none; where it does, its own code's definition is read by
    // inspect's findsource and getblock without the unwrap.
    const bool unwrapped = which == DefinitionOf::wrapped_function || !wraps_another(object);
    if (!HostReaders::unchanged(host_readers().text_readers)) {
        if (unwrapped) {
            return FunctionSource{dedent_by_textwrap(inspect_function(getsource_name)(object)),
                                  nb::object(), nb::object()};
        }
        nb::object found = inspect_function(findsource_name)(object);
        nb::object text = block_by_inspect(found[0], integer_of(found[1]));
        return FunctionSource{dedent_by_textwrap(text), nb::object(), nb::object()};
    }
    std::optional<FoundLines> found = lines_from_cache(object, unwrapped);
    if (!found) found = lines_from_inspect(object, unwrapped);
    nb::object text;
    if (found) {
        if (std::optional<FunctionSource> source = source_by_code_positions(*found)) {
            return std::move(*source);
        }
        text = block_text(found->lines, found->first);
        // Where the tokenizer fails, inspect's own cut fails as inspect fails.
        if (!text.is_valid() && !unwrapped) text = block_by_inspect(found->lines, found->first);
    }
    if (!text.is_valid()) text = inspect_function(getsource_name)(object);
    return FunctionSource{host_dedent(text), nb::object(), nb::object()};
}

nb::object read_module_lines(nb::handle module) {
    return nb::borrow(inspect_function(findsource_name)(module)[0]);
}

FunctionSource read_statement_source(nb::handle lines, std::int64_t first_line) {
    const auto first = static_cast<Py_ssize_t>(first_line - 1);
    if (first < 0 || first >= PySequence_Size(lines.ptr())) {
        if (PyErr_Occurred()) throw nb::python_error();
        raise_value_error(std::format("line {} is outside the file", first_line));
    }
    if (!HostReaders::unchanged(host_readers().text_readers)) {
        return FunctionSource{dedent_by_textwrap(block_by_inspect(lines, first)), nb::object(),
                              nb::object()};
    }
    nb::object text = block_text(lines, first);
    if (!text.is_valid()) text = block_by_inspect(lines, first);
    return FunctionSource{host_dedent(text), nb::object(), nb::object()};
}

}  // namespace tarnivex::interpreter

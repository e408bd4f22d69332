"""The naming rule between bindings and C++: a binding keeps the host name,
the C++ function it binds drops the host name's leading underscore
(`m.def("_compile_statement", &compile_statement)`), and so does the function
that a lambda adapter or a compiler helper (`def_compiler<f>`) calls. Names
qualified by a namespace or class are compared by their last part. Read from
the binding sources, so a new binding that breaks the rule fails here.

No C++ function, bound or not, begins with an underscore: file-local helpers,
static functions and methods follow the rule as the bound functions do. Read
from every C++ source, so a new helper that breaks the rule fails here."""

import re
from collections import Counter, namedtuple
from pathlib import Path

import pytest


def repository_root():
    for folder in Path(__file__).resolve().parents:
        if (folder / "CMakeLists.txt").is_file():
            return folder
    raise AssertionError(f"no folder above {__file__} holds CMakeLists.txt")


# Host names that deliberately share another host name's C++ function; the
# binding says why.
SHARED = {"_key": "resolve_name", "_reject": "refuse_at"}

# `m.def("host", &f` and `.def("host", &Class::f` of a class, either with
# `nb::overload_cast<...>(&f)`; the pointer must end the argument, which leaves
# out binding-local templates such as `&stored<Column::ast>`.
POINTER = re.compile(
    r'(?P<module>\bm)?\.def\(\s*"(?P<host>\w+)"\s*,\s*'
    r"(?:nb::overload_cast<[^()]*>\(\s*)?&(?P<cpp>[\w:]+)\s*[,)]"
)
COMPILER = re.compile(r'\bdef_(?:named_)?compiler<&?(?P<cpp>[\w:]+)>\(\s*m\s*,\s*"(?P<host>\w+)"')
LAMBDA = re.compile(r'\bm\.def\(\s*"(?P<host>\w+)"\s*,\s*\[')
ANY_BINDING = re.compile(r"\.def\(|\bdef_(?:named_)?compiler<")


def cpp_name(host):
    return host[1:] if host.startswith("_") else host


Binding = namedtuple("Binding", "form line host bound")


def bindings(text):
    """The bindings of a binding source; `bound` is the C++ name, or for a
    lambda adapter the text up to the next binding."""

    def line_of(match):
        return text.count("\n", 0, match.start()) + 1

    for match in POINTER.finditer(text):
        form = "function" if match["module"] else "method"
        yield Binding(form, line_of(match), match["host"], match["cpp"])
    for match in COMPILER.finditer(text):
        yield Binding("compiler", line_of(match), match["host"], match["cpp"])
    for match in LAMBDA.finditer(text):
        following = ANY_BINDING.search(text, match.end())
        body = text[match.end() : following.start() if following else len(text)]
        yield Binding("lambda", line_of(match), match["host"], body)


def breaks_rule(binding):
    wanted = cpp_name(binding.host)
    if binding.form == "lambda":
        return not re.search(rf"(?<!\w){wanted}\s*\(", binding.bound)
    bound = binding.bound.split("::")[-1]
    return bound != wanted and SHARED.get(binding.host) != bound


def describe(binding, where):
    if binding.form == "lambda":
        return f"{where}:{binding.line} {binding.host} -> no call of {cpp_name(binding.host)}"
    return f"{where}:{binding.line} {binding.host} -> {binding.bound}"


def test_the_check_names_each_binding_that_breaks_the_rule():
    text = """
    m.def("_kept", &_kept, nb::arg("x"));
    m.def("_dropped", &dropped);
    m.def("other_name", &different_name, nb::arg("x"));
    m.def("_cast", nb::overload_cast<nb::handle, std::optional<int>>(&_cast), nb::arg("x"));
    m.def("_qualified", &generated_eq::qualified);
    m.def("_adapted", [](nb::handle x) { return _adapted(x); }, nb::arg("x"));
    m.def("_fine", [](nb::handle x) { return nb::make_tuple(fine(x)); });
    def_named_compiler<_compile_call>(m, "_compile_call", "qualified_name");
    def_compiler<compile_len_call>(m, "compile_len_call");
    nb::class_<Registry>(m, "Registry")
        .def("_key", &Registry::resolve_name)
        .def("_lookup", &Registry::find, "name"_a)
        .def("get_ast", &stored<Column::ast>, "func_name"_a);
    """
    found = sorted(bindings(text), key=lambda binding: binding.line)
    assert [describe(b, "x").split(" ", 1)[1] for b in found if breaks_rule(b)] == [
        "_kept -> _kept",
        "other_name -> different_name",
        "_cast -> _cast",
        "_adapted -> no call of adapted",
        "_compile_call -> _compile_call",
        "_lookup -> Registry::find",
    ]
    forms = Counter(binding.form for binding in found)
    assert forms == {"function": 5, "method": 2, "compiler": 2, "lambda": 2}


# The lower bounds keep a pattern that stopped matching from passing vacuously.
@pytest.mark.parametrize(
    "form, at_least",
    [("function", 150), ("method", 80), ("compiler", 20), ("lambda", 60)],
)
def test_every_binding_follows_the_rule(form, at_least):
    found = [
        (binding, source.relative_to(repository_root()))
        for source in sorted((repository_root() / "src" / "bindings").rglob("*.cpp"))
        for binding in bindings(source.read_text())
        if binding.form == form
    ]
    assert len(found) >= at_least
    broken = [describe(binding, where) for binding, where in found if breaks_rule(binding)]
    assert broken == [], "bindings that break the naming rule:\n" + "\n".join(broken)


# What the compiler never reads as a declaration: comments, string and
# character literals (host names in generated source text, such as a helper
# the generated code defines, live there) and preprocessor directives (a macro
# is not a C++ function). A number is matched whole, so that a digit separator
# does not open a character literal.
NOT_CODE = re.compile(
    r"""//[^\n]*
      | /\*.*?\*/
      | \b(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s]{0,16})\(.*?\)(?P=delimiter)"
      | (?:\b(?:u8|[uUL]))?"(?:\\.|[^"\\\n])*"
      | (?:\b(?:u8|[uUL]))?'(?:\\.|[^'\\\n])+'
      | ^[ \t]*\#(?:\\\n|[^\n])*
      | (?P<number>\b\d[\w']*)""",
    re.VERBOSE | re.DOTALL | re.MULTILINE,
)

# A declarator: a (possibly qualified) name and its `(`, after the end of a
# type: a word, a template's closing `>` (not `->`, and a comparison has a
# space before it), a `*` or `&` held to its type, or `decltype(...)`. A call
# has an operator, `(`, `,` or one of these keywords before it instead.
DECLARATOR = re.compile(
    r"(?P<type>\b\w+|(?<![\s-])>|(?<=[\w>])[*&]{1,2}|\bdecltype\([^()]*\))"
    r"\s+(?:\w+::)*(?P<name>\w+)\s*\("
)
NOT_A_TYPE_OR_NAME = set(
    """alignas alignof and and_eq asm bitand bitor case catch co_await co_return co_yield
    compl decltype delete do else for goto if new noexcept not not_eq operator or or_eq
    requires return sizeof static_assert switch throw typeid typename while xor xor_eq""".split()
)


def code_of(text):
    """The text with what is not code blanked out, lines kept in place."""

    def blank(match):
        return match[0] if match["number"] else re.sub(r"[^\n]", " ", match[0])

    return NOT_CODE.sub(blank, text)


def declared_functions(text):
    """(line, name) of each function a C++ source declares or defines. A
    variable initialised with parentheses reads the same, and the rule holds
    for it too."""
    code = code_of(text)
    for match in DECLARATOR.finditer(code):
        if match["type"] in NOT_A_TYPE_OR_NAME or match["name"] in NOT_A_TYPE_OR_NAME:
            continue
        yield code.count("\n", 0, match.start("name")) + 1, match["name"]


def test_the_check_finds_each_declared_function_but_no_call_string_or_macro():
    text = r"""
    namespace {
    std::optional<std::string> _file_local(nb::handle node) {
        if (__builtin_expect(node.is_none(), 0)) return _file_local(node.attr("value"));
        std::string source = "def _qv_generated_helper(a, b):\n    return (a, b)\n";
        auto raw = R"py(def _qv_raw_helper(x): return ")" + x)py";
        char open = '('; int big = 1'000'000;
        auto _lambda = [](int x) { return x; };
        bool less = big > _file_local(node) || other->_member(x);
        m.def("_host_name", &host_name, "x"_a);
        return kept(node);
    }
    static bool _static_helper(int x);
    }  // namespace
    // void _in_comment(int x);
    /* void _in_block(int x); */
    #define _MACRO(x) \
        void _in_macro(x)
    TempList Registry::_qualified(nb::handle n) const;
    struct Registry {
        std::vector<std::vector<int>> _nested();
        const Key& _reference(int x) const;
        int* _pointer(int x);
        nb::object kept(int x) const;
    };
    decltype(auto) _deduced(int x) { return x; }
    auto _trailing(int x) -> int;
    std::int64_t
    _wrapped(int x);
    """
    found = list(declared_functions(text))
    assert [name for _, name in found if name.startswith("_")] == [
        "_file_local",
        "_static_helper",
        "_qualified",
        "_nested",
        "_reference",
        "_pointer",
        "_deduced",
        "_trailing",
        "_wrapped",
    ]
    assert sorted(name for _, name in found if not name.startswith("_")) == ["kept"]
    # Blanking keeps each line where it was, past comments and macros.
    wrapped_line = text.splitlines().index("    _wrapped(int x);") + 1
    assert dict((name, line) for line, name in found)["_wrapped"] == wrapped_line


# The lower bound keeps a pattern that stopped matching from passing vacuously.
def test_no_cpp_function_begins_with_an_underscore():
    found = [
        (source.relative_to(repository_root()), line, name)
        for source in sorted((repository_root() / "src").rglob("*.[ch]pp"))
        for line, name in declared_functions(source.read_text())
    ]
    assert len(found) >= 1500
    broken = [f"{where}:{line} {name}" for where, line, name in found if name.startswith("_")]
    assert broken == [], "C++ functions that begin with an underscore:\n" + "\n".join(broken)

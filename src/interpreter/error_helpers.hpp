// Wording of user-facing compile errors: a heading that names the function,
// file and line, followed by up to three quoted source lines; the location
// note for errors raised without one; and the builders of the common messages.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

// Where a compile error happened: the function, its source lines (a host
// sequence of texts, or None when unknown), its file name, and the function
// object, whose module names what a note's code names (None when unknown).
struct SourceContext {
    std::string func_name;
    nb::object source_lines;
    std::optional<std::string> filename;
    nb::object func_obj = nb::none();
};

inline constexpr std::string_view kLocationMarker = "In function";
inline constexpr std::string_view kStatementNoteMessage =
    "error raised while compiling this statement";

std::string format_error_with_context(std::string_view func_name, nb::handle source_lines,
                                      nb::handle node, std::string_view message,
                                      const std::optional<std::string>& filename);
inline std::string format_error_with_context(const SourceContext& where, nb::handle node,
                                             std::string_view message) {
    return format_error_with_context(where.func_name, where.source_lines, node, message,
                                     where.filename);
}

// The lines of a source text as the host numbers them (the line numbers of
// `ast` and of code objects), line ends dropped: split at "\n", "\r\n" and
// "\r" only, never at the other characters that str.splitlines() takes as
// line ends (a form feed, U+2028, ...). What error texts quote line n from.
nb::list source_lines_of(nb::handle text);

// The code of `node`, a node of the tree parsed from `source`, as the source
// writes it, on one line (a line break and the indentation after it read as
// one space); as the host prints it where the source does not hold it.
std::string written_on_one_line(nb::handle source, nb::handle node);

// A message that shows a value by the host's printing of it ("<function
// <lambda> at 0x7f...>", "Generator(PCG64) at 0x7F..."), which names an
// object by its address, keeps it as the rules fix it; the note names the
// value as the user's code writes it: "The <what> that the message shows by
// its address is '<code>'." Nothing where `shown` names no address or the
// code is not known.
std::optional<std::string> shown_by_address_note(std::string_view shown, std::string_view what,
                                                 const std::optional<std::string>& code);

// While a watch is alive, the node and text of each located error formatted
// on this thread (`format_error_with_context`) are reported to the innermost
// one: how the check of a note's code (error_helpers/note_rewrite.hpp) finds
// where the rewritten function was refused. Watches nest, each for the call
// that made it.
class LocatedErrorWatch {
public:
    LocatedErrorWatch();
    ~LocatedErrorWatch();
    LocatedErrorWatch(const LocatedErrorWatch&) = delete;
    LocatedErrorWatch& operator=(const LocatedErrorWatch&) = delete;

    // The node at which `error` was located: that of the last error located
    // on this thread since this watch began, where `error` carries its text;
    // nothing for an error that no located text of the watch's is (one
    // located and then handled, an error of the compiler's own).
    std::optional<nb::object> node_of(const nb::python_error& error) const;
    // For a refusal located at an enclosing node (the expression handed to
    // the expression dispatcher): the refused node itself, which the next
    // located error reports in place of the node it is located at.
    static void report_refused_node(nb::handle node);
    // Called by `format_error_with_context` with the text it made.
    static void report_located_node(nb::handle node, std::string_view text);

private:
    LocatedErrorWatch* outer_;
    nb::object last_;
    std::string last_text_;
    nb::object refused_;
};

// Raises a host ValueError whose text is the located message. A compiler
// that has a control-flow context refuses through its `refuse_at` instead;
// this is for code that has only a SourceContext.
[[noreturn]] void raise_located_error(const SourceContext& where, nb::handle node,
                                      std::string_view message);
// The same error carrying `note`, which says what to write instead (none
// where it is empty).
[[noreturn]] void raise_located_error(const SourceContext& where, nb::handle node,
                                      std::string_view message, std::string_view note);
// `raise_internal_error` (support/host_errors.hpp) located at `node`: the
// text "Internal error: " + detail behind the location heading.
[[noreturn]] void raise_internal_error(const SourceContext& where, nb::handle node,
                                       std::string_view detail);
// Raises a host ValueError, located when a node (a true value) and a function
// name are given and bare otherwise. A null handle counts as None.
[[noreturn]] void raise_error_located_if_known(std::string_view message, nb::handle node,
                                               const std::optional<std::string>& func_name,
                                               nb::handle source_lines,
                                               const std::optional<std::string>& filename,
                                               std::string_view note = {});

// Where the host says the class `cls` was defined, for the note on an error
// of the class: "'Name' (file), line n", with the file of its module and its
// first line (`line` instead, when given) as far as the host knows them.
std::string class_definition_place(nb::handle cls, std::optional<std::int64_t> line = std::nullopt);
// The first line of the class statement of `cls` (its first decorator's), as
// the host recorded it for the class itself; nothing when it did not.
std::optional<std::int64_t> class_first_line(nb::handle cls);

void attach_location_note(nb::handle exception, std::string_view func_name, nb::handle source_lines,
                          nb::handle node, const std::optional<std::string>& filename);

std::string format_type_mismatch_error(std::string_view func_name, nb::handle source_lines,
                                       nb::handle node, std::optional<std::string_view> var_name,
                                       std::string_view expected_type, std::string_view actual_type,
                                       const std::optional<std::string>& filename);
std::string format_field_type_error(std::string_view func_name, nb::handle source_lines,
                                    nb::handle node, std::string_view field_name,
                                    std::string_view expected_type, std::string_view actual_type,
                                    const std::optional<std::string>& filename);
std::string format_uninitialized_error(std::string_view func_name, nb::handle source_lines,
                                       nb::handle node, std::string_view var_name,
                                       const std::optional<std::string>& filename);
std::string format_parameter_redeclaration_error(std::string_view func_name,
                                                 nb::handle source_lines, nb::handle node,
                                                 std::string_view param_name,
                                                 const std::optional<std::string>& filename);
// How the names that a `from ... import` statement binds are reached
// through their module instead, which works also where the statement would
// close an import cycle: "'import stores' at the top of the module, and
// 'stores.Store' where 'Store' is used" (every name the statement binds, or
// only `name`). Nothing for a plain `import`, which binds modules already,
// and for `from . import x`, whose names may be modules themselves.
std::optional<std::string> module_import_advice(nb::handle import_node,
                                                nb::handle name = nb::handle());
// ---- The pieces of notes (error_helpers/code_advice.cpp); a note's code is a
// rewrite of the function (error_helpers/note_rewrite.hpp) ----
// The expression or statement `node` as the host's `ast.unparse` prints it.
std::string code_of(nb::handle node);
// The expression `code` printed again by the host, with only the
// parentheses its operators need: how a note puts pieces of code together.
std::string tidy_code(std::string_view code);
// The lines of code, each on a line of its own below a note's sentence and
// indented by four spaces (the lines keep their own indentation).
std::string code_block(std::initializer_list<std::string_view> lines);
std::string code_block(const std::vector<std::string>& lines);
// The texts listed: "a", "a and b", "a, b and c".
std::string word_list(const std::vector<std::string>& texts);
// The texts quoted and listed: "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string quoted_list(const std::vector<std::string>& texts);
// The sentence that asks to bind each of `parts` (in the order Python
// evaluates them) that plain Python evaluates once, and a rewrite would
// evaluate again or after a later part, to a variable where the evaluator
// evaluates it (" Since <evaluator> evaluates 'f(x)' once, bind it to a
// variable where <evaluator> evaluates it: ..."); empty when every part
// reads without effects.
std::string bound_first_advice(const std::vector<nb::object>& parts, std::string_view evaluator);
// The same sentence for the parts whose code is `bound`, in their order.
std::string bound_where_evaluated_advice(const std::vector<std::string>& bound,
                                         std::string_view evaluator);

// NumPy as a note's code names it where code of the user's stands: `name`,
// the name that the module binds to it ("np" or "numpy" first, else the
// first such name in the order of the module's namespace, `npy` of `import
// numpy as npy`) and the code does not bind itself; or, where there is
// none, the name that `import`, the statement to add at the top of the
// module, binds (one that neither the module, the host's built-ins nor the
// code binds: "numpy", else "np", "np2", ...), and `import_words`, which
// ask for it (" (with 'import numpy' at the top of the module: ...)"), both
// empty elsewhere. An array's annotation (`array_annotation`) names
// numpy.typing's `NDArray`, or the modelling package's `Array2D` and
// `Array3D`, or typing's `Annotated` and the package's `Rank`: each as the
// module binds it (`NDArray`, `npt.NDArray` of 'import numpy.typing as
// npt'), or by the name that the import to add binds ('from numpy.typing
// import NDArray').
// `attribute` of the module `module` as code of the module that defined
// `owner` (a function or a class) names it: by a name that the module binds
// to it (`ConstList`), through a name that it binds to the module
// (`tm.ConstList`), or by the name that `import` binds, the statement to add
// at the top of the module ('from tarnivex.modelling import ConstList'),
// empty where the module binds it.
struct NamedInModule {
    std::string name;
    std::string import;
};
NamedInModule attribute_named_in_module_of(nb::handle owner, const char* module,
                                           const char* attribute);

struct NumpyName {
    std::string name;
    std::string import;
    std::string import_words;
    using Named = NamedInModule;
    Named ndarray;
    Named annotated;
    Named rank;
    std::array<Named, 3> arrays;  // Array1D, Array2D, Array3D
    // The annotation of an array of `rank` dimensions of `dtype` ("float64"):
    // `NDArray[np.float64]`; for more dimensions the package's alias where
    // the module binds it (`Array2D[np.float64]`), else `Annotated[NDArray[
    // np.float64], Rank(4)]` where it binds those, else the alias that one
    // import binds. The fewest imports that the module lacks.
    std::string array_annotation(std::string_view dtype, std::int64_t rank) const;
    // The imports that `annotation`, a type written with these names,
    // needs, quoted and listed ("'import numpy' and 'from numpy.typing
    // import NDArray'"); empty where the module binds all that it names.
    std::string imports_for(std::string_view annotation) const;
};
class ControlFlowContext;
// In the function that `ctx` compiles, whose own names (its parameters, the
// targets of its assignments and loops) hide the module's.
NumpyName numpy_name(const ControlFlowContext& ctx);
// In a signature or a class of the module that defined `owner` (a function
// or a class); nothing of the module where `owner` is None.
NumpyName numpy_name_in_module_of(nb::handle owner);

// A value of the type record `type_info` as a user speaks of it, with the
// type as an annotation writes it: "a float", "an array
// ('NDArray[np.float64]')", "an object of the class 'Flat'", "a list
// ('list[float]')", "a member of the enum 'Grade'", "None", NumPy named as
// `numpy` says, with the import it needs where none binds it yet. For the
// notes beside messages that name the compiler's own spelling of a type.
std::string type_in_words(nb::handle type_info, const NumpyName& numpy);

// Adds to the compile error `error` the note that says, for each object
// type that its message names the compiler's way ("Object(QV!NDArray[
// float64, rank=1])", "list[Object(Slot)]", "const list[Object(Slot)]", an
// instance type such as 'QV!Generator' quoted alone), what value it stands
// for in the user's words ("an array ('NDArray[np.float64]')", "a list
// ('list[Slot]')", NumPy named as code of the function `func_obj`, whose
// tree `function_tree` binds names of its own, reaches it): the message
// keeps the rendering that the rules fix. A type that a note of the error
// names already, or whose words it gives, is left out; nothing is added
// where none is left.
void note_reserved_type_names(nb::handle error, nb::handle func_obj, nb::handle function_tree);

// Names for the variables that a note's code adds: none that the function
// uses (read, written or declared anywhere in `function_tree`, or in `node`
// alone where the tree is None), outside the subtree `kept_out` whose names
// the rewrite removes, nor one taken before.
class FreshNames {
public:
    FreshNames(nb::handle function_tree, nb::handle node, nb::handle kept_out = nb::handle());
    // The first of `candidates` that is free, else the first with 2, 3, ...
    // appended; taken from then on.
    std::string take(std::initializer_list<std::string_view> candidates);
    // `name`, which the caller found free of the function's other uses (a
    // lambda's parameter, used nowhere else), taken from now on.
    std::string claim(std::string_view name);
    bool is_used(std::string_view name) const;

private:
    std::set<std::string, std::less<>> used_;
};

std::string make_value_count_error(std::string_view context_name, std::int64_t expected_count,
                                   std::int64_t received_count);
// The text of a field's type record, as `format_type_info` names any type.
std::string format_field_type(nb::handle field_info);

// Whether a value of type `actual_type_info` may be used where
// `expected_type_info` is declared (stored, passed or returned). Numeric
// widening, a noneable object of the same class, and the None and empty-list
// literal markers are accepted; otherwise the types must be identical.
bool is_subtype(nb::handle actual_type_info, nb::handle expected_type_info);
// The same of two records read once.
class TypeView;
bool is_subtype(const TypeView& actual_type, const TypeView& expected_type);

}  // namespace tarnivex::interpreter

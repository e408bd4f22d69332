// The code that a note offers in place of a refused construct, as a rewrite
// of the user's function made on a copy of its syntax tree: the
// replacement goes in as a node where the refused expression stood, so
// that it prints with the parentheses its place needs, and the lines it
// needs go where they run exactly when the refused expression ran. Before
// the code is offered, the rewritten function is compiled from its tree
// (`refusal_of_rewritten_function`), running nothing of the user's; where
// no placement keeps when the code runs, or the rewrite does not compile,
// there is no code and the note says in words what to write.
//
// The note builds its lines and its replacement from templates of its own
// text (`statements`, `expression`) in which placeholder names stand for
// nodes: copies of the user's nodes, or the names of the variables it adds
// (`FreshNames`). It never pastes the user's code as text. A rewrite that
// changes the function in several places (a variable's reads as well as its
// value) says each change in a sentence of its own, and one whose lines
// rewrite statements of the user's edits copies of them (`Copy`).
//
// A `CodeParts` borrows its placeholder names: where they are texts made at
// run time, they must outlive the parts and must not move (a vector of them
// reserved first).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interpreter/error_helpers.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// Where a note's code goes, in the words of its sentence.
struct PlacedCode {
    // "use '<replacement>' in place of '<written>'": the replacement as it
    // reads in its place, parentheses included, and the code it replaces as
    // the user wrote it. Both empty where the lines replace whole
    // statements.
    std::string replacement;
    std::string written;
    // For the replacement alone, where the code it replaces stands elsewhere
    // in the function too: the number of its line (as the located message
    // gives it), on which it is the first of that code; else 0.
    std::int64_t written_line = 0;
    // For the replacement alone, where the code it replaces spans several
    // lines: those lines as a lead names them ("lines 2 to 3 ('F' to 'L')"),
    // and the line that takes their place, the replacement with the rest of
    // their code around it; else both empty.
    std::string in_lines;
    std::string lines_code;
    // The sentence that leads the lines, which names the source lines where
    // they go by their numbers as the located message gives them, with
    // their text: "Write these lines in place of lines 3 to 6 ('F' to
    // 'L'):", "... in place of line 4 ('S'):", "Write these lines before
    // line 4 ('S'), and use 'R' in place of 'W' in it:" (or "in line 5
    // ('T')" where the statement's later line holds W); and the lines below
    // it (`code_block`). Both empty where the code is the replacement
    // alone.
    std::string lead;
    std::string block;
    // The other changes of the rewrite (`NoteRewrite::also_replace`), each
    // a replacement and the code it replaces, in the order of the source; a
    // change that stands in several places once.
    struct Change {
        std::string replacement;
        std::string written;
        bool everywhere = false;
    };
    std::vector<Change> changes;

    bool has_lines() const { return !block.empty(); }
    // "use 'R' in place of 'W'", or "... 'W' in line 3" with `written_line`,
    // or "use 'C' in place of lines 2 to 3 ('F' to 'L')" with `in_lines`.
    std::string use_sentence() const;
    // The lead and the lines; for the replacement alone, `use_sentence`
    // capitalised, with a full stop. Then a sentence for each other change:
    // "Use 'R' in place of 'W'.", or "... in place of each 'W'." for code
    // that stands in several places.
    std::string text() const;
};

// The nodes that stand for the placeholder names of a template.
using CodeParts = std::vector<std::pair<std::string_view, nb::object>>;

class NoteRewrite {
public:
    // A rewrite of the function that `ctx` compiles, in place of its
    // expression `node`.
    NoteRewrite(const ControlFlowContext& ctx, nb::handle node);

    // Whether code can be offered: the function's tree is known and holds
    // `node` (an expression, or a `for` statement for `replace_loop_head`),
    // and the compile is no check of another note's code.
    bool possible() const { return possible_; }
    // Names for the variables the code adds (none that the function uses).
    FreshNames& names() { return names_; }
    const ControlFlowContext& context() const { return ctx_; }

    // The code of `node` (the function's) as the user wrote it, on one line
    // (a line break and the indentation after it read as one space), for a
    // note that quotes it in words; as the host prints it where the source
    // is not known.
    std::string written(nb::handle node) const;
    // The first line of `node` (the function's) as a lead names it, by its
    // number as the located message gives it and its text: "line 3 ('if n >
    // 0:')", for words that say where code goes; nothing where the source is
    // not known.
    std::optional<std::string> line_of(nb::handle node) const;

    // The statements of `code`, where each name of `parts` stands for a copy
    // of its node (an assignment's or a loop's target, a copy in the store
    // context).
    static nb::list statements(std::string_view code, const CodeParts& parts = {});
    static nb::object expression(std::string_view code, const CodeParts& parts = {});
    // A name, read.
    static nb::object name(std::string_view id);
    // Whether `part` (the function's), read after lines that assign only
    // names that `names()` gave, gives what it gives before them and calls
    // nothing of the user's: a constant, a name, and numbers of such under
    // `+`, `-`, `*`, a comparison, `not`, `and`/`or` or a conditional. A
    // note that puts a call of the user's before a part that Python
    // evaluates first binds such a part to a variable ahead of the call.
    bool reads_alike_after_lines(nb::handle part) const;
    // The lines that bind `parts` (the function's, in the order Python
    // evaluates them, each read more than once by the note's code) to
    // variables named from `candidates`, so that each is evaluated once, in
    // that order: every part up to the last one that is more than a name, a
    // constant or a field read, but those that read alike after the lines.
    // Each part bound is replaced by its variable in `parts`.
    nb::list bind_in_order(std::vector<nb::object>& parts,
                           std::initializer_list<std::string_view> candidates);
    // The zero of a scalar Int, Float or Bool type (`0`, `0.0`, `False`);
    // nothing for any other type.
    static std::optional<nb::object> zero_of(nb::handle type);
    // A copy of `expression` with each read of the name `id` replaced by a
    // copy of `value` (a lambda's body, applied to a value).
    static nb::object substituted(nb::handle expression, std::string_view id, nb::handle value);
    // Puts `replacement` where `node` stands under `root`; false where it
    // is not there.
    static bool put_in_place_of(nb::handle root, nb::handle node, nb::handle replacement);
    // A copy of the statement or expression `node`, and what became of each
    // node under it (`copied`), for a note that edits the copy.
    class Copy {
    public:
        explicit Copy(nb::handle node);
        const nb::object& root() const { return root_; }
        // The copy of `original`, a node under the copied one.
        nb::object copied(nb::handle original) const;

    private:
        nb::dict memo_;
        nb::object root_;
    };

    // A part of the lines, `copied`, that is the user's own code carried
    // over as it stands but for names the note gives its loop variables (a
    // comprehension's element, iterables and tests in the note's loops): the
    // check counts a refusal inside it, but at a name, as the user's own
    // construct, which the original would refuse too and whose own note the
    // pasted code then gets.
    void carry(nb::handle copied) { carried_.push_back(nb::borrow(copied)); }
    // A rewrite that changes what the code after it compiles to (a
    // variable's declared type) must compile whole: a refusal anywhere,
    // which the original need not have met, fails its check.
    void check_whole() { whole_ = true; }
    // Another change of the same rewrite: `replacement` in place of the
    // expression `node` of the function, outside the node the rewrite is
    // made for (a read of a variable whose value the rewrite changes). Only
    // for a `replace` without lines; each change is checked with the rest
    // and said in a sentence of its own.
    void also_replace(nb::handle node, nb::handle replacement);
    // The rewrite that puts `replacement` in place of the node, with `lines`
    // (statements) run before it: before its statement where it runs once
    // each time the statement runs, the parts of the statement that Python
    // evaluates before it read into variables ahead of the lines where
    // they may read what the lines change or call the user's code (an
    // augmented assignment's target too, written from its variable after
    // them); an `elif` test as `else:` and `if`, a `while` test as `while
    // True:` with a `break` (its `else` body after the loop, under a flag,
    // where it leaves or goes on with the loop around), the later operand
    // of `and`/`or` under an `if` of the earlier ones. Nothing where none
    // of these keeps when the code runs (a conditional's branch, a
    // comprehension, a lambda), or where the rewritten function is refused
    // at its code.
    std::optional<PlacedCode> replace(nb::handle replacement, const nb::list& lines = nb::list());
    // The rewrite that puts `lines` in place of the node where it is a
    // statement, or of the statement whose whole value the node is
    // (`xs.sort(...)` alone on its line, or in a one-line body); nothing for
    // a node in any other place.
    std::optional<PlacedCode> replace_statement(const nb::list& lines);
    // The rewrite that puts `lines` in place of the statement that is the
    // node and of the statements after it in its body (which the lines
    // repeat where they need them).
    std::optional<PlacedCode> replace_statement_and_rest(const nb::list& lines);
    // The rewrite that puts `lines` in place of the statements from the one
    // that is the node to `last`, a later statement of the same body.
    std::optional<PlacedCode> replace_statements_through(nb::handle last, const nb::list& lines);

    // The rewrite of the `for` statement that is the node: its target and
    // iterable replaced, `first_lines` put at the top of its body, and
    // `lines_before` run before it (the loop then reprinted whole). Nothing
    // where the rewritten function does not compile.
    std::optional<PlacedCode> replace_loop_head(nb::handle target, nb::handle iterable,
                                                const nb::list& first_lines,
                                                const nb::list& lines_before = nb::list());

private:
    const ControlFlowContext& ctx_;
    nb::object node_;
    FreshNames names_;
    bool possible_ = false;
    std::vector<std::pair<nb::object, nb::object>> also_;
    std::vector<nb::object> carried_;
    bool whole_ = false;
};

}  // namespace tarnivex::interpreter

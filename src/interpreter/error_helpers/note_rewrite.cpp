// The rewrite of a user's function that a note's code is (note_rewrite.hpp):
// a deep copy of the function's tree, edited where the refused node stood
// and around its statement, printed back for the note and compiled as the
// check of what the note offers.
//
// When code may move before a statement. Python evaluates a statement's
// parts in a fixed order; the lines that compute the replacement run
// before all of it. They keep their meaning where the node runs exactly
// once each time the statement runs (not in a later operand of `and`/`or`,
// a conditional's branch, a later comparison of a chain, a comprehension or
// a lambda, nor in a `while` test, which runs again at each turn, or an
// `elif` test, which runs only when the tests before it fail), and where
// what the statement evaluates before the node is evaluated before the
// lines. The lines may call the user's code, which changes lists and
// fields; an earlier part may read them, call the user's code itself (a
// class's `__eq__` or `__len__` through an operator or `len`) or raise.
// So each earlier part is read into a variable ahead of the lines, in
// Python's order, unless reading it after them gives the same and calls
// nothing (`LinesAhead`: a constant, a name the lines do not assign,
// numbers of such under `+`, `-`, `*` and comparisons); an augmented
// assignment's target is read into a variable ahead of the lines too and
// written from it after them. The other places get a shape that keeps
// when the code runs, or none.
#include "interpreter/error_helpers/note_rewrite.hpp"

#include <algorithm>
#include <cctype>
#include <format>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/instruction_generator.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

nb::handle ast_module_attr(const char* name) {
    // The few `ast` names looked up here, each once.
    static std::unordered_map<std::string, nb::handle> found;
    auto [entry, inserted] = found.try_emplace(name);
    if (inserted) entry->second = process_lifetime_attr("ast", name);
    return entry->second;
}


// A new node of the class, its fields given by keyword.
template <typename... Fields>
nb::object make_node(const char* ast_class, Fields&&... fields) {
    return ast_module_attr(ast_class)(std::forward<Fields>(fields)...);
}

// ---- Where a node stands ------------------------------------------------------------------

// The field of `parent` that holds a node, and its index where the field is
// a list (-1 for a field that holds the node itself).
struct Slot {
    nb::object parent;
    nb::object field;
    Py_ssize_t index = -1;
};

nb::object slot_value(const Slot& slot) {
    nb::object held = slot.parent.attr(slot.field);
    if (slot.index < 0) return held;
    return nb::borrow(PyList_GET_ITEM(held.ptr(), slot.index));
}

void put(const Slot& slot, nb::handle node) {
    if (slot.index < 0) {
        if (PyObject_SetAttr(slot.parent.ptr(), slot.field.ptr(), node.ptr()) != 0) {
            throw nb::python_error();
        }
        return;
    }
    nb::object held = slot.parent.attr(slot.field);
    if (PyList_SetItem(held.ptr(), slot.index, nb::borrow(node).release().ptr()) != 0) {
        throw nb::python_error();
    }
}

// The slot of every node under a root, by the node's address; made anew
// after the tree changes.
class Slots {
public:
    explicit Slots(nb::handle root) {
        static PyObject* const fields_name = PyUnicode_InternFromString("_fields");
        for_each_node(root, [&](nb::handle node) {
            nb::object fields = nb::steal(PyObject_GetAttr(node.ptr(), fields_name));
            if (!fields.is_valid()) throw nb::python_error();
            for (nb::handle field : fields) {
                std::optional<nb::object> value = optional_attr(node, field);
                if (!value) continue;
                if (is_ast(*value, AstKind::AST)) {
                    slots_[value->ptr()] = Slot{nb::borrow(node), nb::borrow(field), -1};
                } else if (PyList_Check(value->ptr())) {
                    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value->ptr()); ++i) {
                        nb::handle item = PyList_GET_ITEM(value->ptr(), i);
                        if (is_ast(item, AstKind::AST)) {
                            slots_[item.ptr()] = Slot{nb::borrow(node), nb::borrow(field), i};
                        }
                    }
                }
            }
        });
    }

    const Slot* of(nb::handle node) const {
        auto found = slots_.find(node.ptr());
        return found == slots_.end() ? nullptr : &found->second;
    }

private:
    std::unordered_map<PyObject*, Slot> slots_;
};

bool field_is(const Slot& slot, const char* name) { return text_of(slot.field) == name; }

// ---- Positions in the user's source -------------------------------------------------------

struct Span {
    std::int64_t first_line, first_column, last_line, last_column;
};

std::optional<Span> span_of(nb::handle node) {
    std::optional<nb::object> first = optional_attr(node, ast_fields::lineno);
    std::optional<nb::object> last = optional_attr(node, ast_fields::end_lineno);
    if (!first || !last || first->is_none() || last->is_none()) return std::nullopt;
    return Span{integer_of(*first), integer_of(node.attr(ast_fields::col_offset)),
                integer_of(*last), integer_of(node.attr("end_col_offset"))};
}

// The function's source lines, as the note quotes them. A node's columns
// count the bytes of its line's UTF-8 text, as a text of this side holds it.
class SourceText {
public:
    explicit SourceText(nb::handle lines) {
        if (lines.is_none()) return;
        for (nb::handle line : lines) lines_.push_back(text_of(line));
    }
    bool known() const { return !lines_.empty(); }
    bool has_line(std::int64_t line) const {
        return line >= 1 && line <= static_cast<std::int64_t>(lines_.size());
    }
    const std::string& line(std::int64_t line) const {
        return lines_[static_cast<std::size_t>(line - 1)];
    }
    // The line without its indentation and trailing blanks.
    std::string stripped(std::int64_t number) const {
        const std::string& text = line(number);
        const std::size_t start = text.find_first_not_of(" \t\f");
        if (start == std::string::npos) return "";
        return text.substr(start, text.find_last_not_of(" \t\f\r") + 1 - start);
    }
    // The text of a span, as the user wrote it.
    std::optional<std::string> segment(const Span& span) const {
        if (!has_line(span.first_line) || !has_line(span.last_line)) return std::nullopt;
        std::string text;
        for (std::int64_t number = span.first_line; number <= span.last_line; ++number) {
            const std::string& whole = line(number);
            const std::size_t from =
                number == span.first_line ? static_cast<std::size_t>(span.first_column) : 0;
            const std::size_t to = number == span.last_line
                                       ? static_cast<std::size_t>(span.last_column)
                                       : whole.size();
            if (from > whole.size() || to > whole.size() || from > to) return std::nullopt;
            if (number != span.first_line) text += '\n';
            text += whole.substr(from, to - from);
        }
        return text;
    }
    // Whether the line holds code before the column, or after it (a comment
    // counts as none).
    bool code_before(std::int64_t number, std::int64_t column) const {
        const std::string& text = line(number);
        const std::string before = text.substr(0, static_cast<std::size_t>(column));
        return before.find_first_not_of(" \t\f") != std::string::npos;
    }
    // The places where `text` stands in the lines as code of its own
    // (`places_on`: not `s[2]` in `items[2]`, nor `b` in `bid`).
    std::size_t occurrences(std::string_view text) const {
        std::size_t count = 0;
        for (const std::string& line : lines_) count += places_on(line, text).size();
        return count;
    }
    // Whether the first place where `text` stands as code of its own on the
    // line lies between the columns `from` and `to`.
    bool first_written_within(std::int64_t number, std::int64_t from, std::int64_t to,
                              std::string_view text) const {
        const std::vector<std::size_t> places = places_on(line(number), text);
        return !places.empty() && static_cast<std::int64_t>(places.front()) >= from &&
               static_cast<std::int64_t>(places.front() + text.size()) <= to;
    }
    bool code_after(std::int64_t number, std::int64_t column) const {
        const std::string& text = line(number);
        if (static_cast<std::size_t>(column) >= text.size()) return false;
        const std::string after = text.substr(static_cast<std::size_t>(column));
        const std::size_t start = after.find_first_not_of(" \t\f\r");
        return start != std::string::npos && after[start] != '#';
    }

private:
    // The columns where `text` stands on `line` as code of its own: not the
    // end of a longer name or a read of an attribute, nor, where it ends in a
    // name, the start of a longer one.
    static std::vector<std::size_t> places_on(const std::string& line, std::string_view text) {
        // A byte of a character past ASCII is part of a name, as the host's
        // `\w` reads it.
        auto in_name = [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return std::isalnum(byte) || c == '_' || byte >= 0x80;
        };
        std::vector<std::size_t> places;
        if (text.empty()) return places;
        for (std::size_t at = line.find(text); at != std::string::npos;
             at = line.find(text, at + 1)) {
            const char before = at == 0 ? ' ' : line[at - 1];
            const std::size_t end = at + text.size();
            if (!(in_name(before) || before == '.') &&
                !(in_name(text.back()) && end < line.size() && in_name(line[end]))) {
                places.push_back(at);
            }
        }
        return places;
    }

    std::vector<std::string> lines_;
};

// ---- Lead sentences ----------------------------------------------------------------------
// Every sentence that says where a note's lines go names the source lines by
// the numbers that the located message gives them ("Line 3:"), with their
// text beside for the eye: a line's text alone may stand twice.

// "line 4 ('k += 1')", or "lines 3 to 6 ('for v in xs:' to 'k += 1')".
std::string named_lines(const SourceText& source, std::int64_t first, std::int64_t last) {
    if (first == last) return std::format("line {} ('{}')", first, source.stripped(first));
    return std::format("lines {} to {} ('{}' to '{}')", first, last, source.stripped(first),
                       source.stripped(last));
}

// The lines in place of the source lines `first` to `last`.
std::string in_place_of_lead(const SourceText& source, std::int64_t first, std::int64_t last) {
    return std::format("Write these lines in place of {}:", named_lines(source, first, last));
}

// The lines before the statement that begins on the line `statement_line`,
// which reads `replacement` in place of `written`, on the line
// `written_line` of the statement.
std::string before_lead(const SourceText& source, std::int64_t statement_line,
                        std::int64_t written_line, std::string_view replacement,
                        std::string_view written) {
    return std::format("Write these lines before {}, and use '{}' in place of '{}' in {}:",
                       named_lines(source, statement_line, statement_line), replacement, written,
                       written_line == statement_line
                           ? std::string("it")
                           : named_lines(source, written_line, written_line));
}

// ---- Templates ---------------------------------------------------------------------------

void strip_positions(nb::handle root) {
    for_each_node(root, [](nb::handle node) {
        for (const char* position : {"lineno", "col_offset", "end_lineno", "end_col_offset"}) {
            if (has_attr(node, position) && PyObject_DelAttrString(node.ptr(), position) != 0) {
                throw nb::python_error();
            }
        }
    });
}

nb::object deep_copy(nb::handle node) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    return deepcopy(node);
}

nb::object deep_copy_with(nb::handle node, nb::dict& memo) {
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    return deepcopy(node, memo);
}

// `node` (a copy) as an assignment's or a loop's target.
void set_store_context(nb::handle node) {
    static const nb::handle store = process_lifetime_attr("ast", "Store");
    if (!has_attr(node, "ctx")) return;
    if (PyObject_SetAttrString(node.ptr(), "ctx", store().ptr()) != 0) throw nb::python_error();
    if (is_ast(node, AstKind::Tuple) || is_ast(node, AstKind::List)) {
        for (nb::handle element : node.attr(ast_fields::elts)) set_store_context(element);
    }
    if (is_ast(node, AstKind::Starred)) set_store_context(node.attr(ast_fields::value));
}

// Replaces, under `root`, each name of `parts` by a copy of its node.
void fill(nb::handle root, const CodeParts& parts) {
    if (parts.empty()) return;
    Slots slots(root);
    std::vector<std::pair<nb::object, nb::object>> found;
    for_each_node(root, [&](nb::handle node) {
        if (!is_ast(node, AstKind::Name)) return;
        const std::string id = text_of(node.attr(ast_fields::id));
        for (const auto& [placeholder, part] : parts) {
            if (placeholder == id) found.emplace_back(nb::borrow(node), part);
        }
    });
    for (const auto& [placeholder, part] : found) {
        const Slot* slot = slots.of(placeholder);
        if (slot == nullptr) continue;
        nb::object copy = deep_copy(part);
        if (is_ast(placeholder.attr("ctx"), AstKind::Store)) set_store_context(copy);
        put(*slot, copy);
    }
}

// ---- What the earlier parts of a statement read ------------------------------------------

// The names that a note's lines assign (a loop's target included).
std::set<std::string, std::less<>> names_assigned_in(const nb::list& lines) {
    std::set<std::string, std::less<>> names;
    for (nb::handle line : lines) {
        for_each_node(line, [&](nb::handle node) {
            if (is_ast(node, AstKind::Name) && is_ast(node.attr("ctx"), AstKind::Store)) {
                names.insert(text_of(node.attr(ast_fields::id)));
            }
        });
    }
    return names;
}

// The lines that go ahead of a statement, as the parts of the statement
// that Python evaluates before them see them: the lines may call the
// user's functions, which change lists, fields and whatever a user's
// method reads, but never rebind a local other than those they assign.
class LinesAhead {
public:
    LinesAhead(const ControlFlowContext& ctx, const nb::list& lines)
        : ctx_(ctx), assigned_(names_assigned_in(lines)) {}

    // A name that holds the same object after the lines.
    bool keeps(nb::handle name) const {
        return is_ast(name, AstKind::Name) &&
               !assigned_.contains(text_of(name.attr(ast_fields::id)));
    }

    // Whether `part`, read after the lines, gives what it gives before them
    // and calls nothing of the user's: a constant, a name the lines keep,
    // and numbers or truth values of such parts under `+`, `-`, `*`, a
    // comparison, `not`, `and`/`or` or a conditional, which compiled code
    // computes without a call. Anything else may read what the lines
    // change (an element, a field, a length) or call the user's code (a
    // function, a class's `__eq__` or `__len__` through an operator or
    // `len`), and is read ahead of them.
    bool reads_the_same_after(nb::handle part) const {
        return is_ast(part, AstKind::Constant) || keeps(part) || is_scalar_of_kept(part);
    }

private:
    bool is_scalar_of_kept(nb::handle part) const {
        if (is_ast(part, AstKind::Constant)) return true;
        if (is_ast(part, AstKind::Name)) {
            if (!keeps(part)) return false;
            std::optional<VariableBinding> bound = ctx_.lookup_variable(part.attr(ast_fields::id));
            return bound && is_scalar_numeric(bound->type_info);
        }
        auto all_scalar = [&](nb::handle parts) {
            for (nb::handle each : parts) {
                if (!is_scalar_of_kept(each)) return false;
            }
            return true;
        };
        if (is_ast(part, AstKind::BinOp)) {
            nb::object op = part.attr(ast_fields::op);
            return (is_ast(op, AstKind::Add) || is_ast(op, AstKind::Sub) ||
                    is_ast(op, AstKind::Mult)) &&
                   is_scalar_of_kept(part.attr(ast_fields::left)) &&
                   is_scalar_of_kept(part.attr(ast_fields::right));
        }
        if (is_ast(part, AstKind::UnaryOp)) {
            nb::object op = part.attr(ast_fields::op);
            return (is_ast(op, AstKind::USub) || is_ast(op, AstKind::UAdd) ||
                    is_ast(op, AstKind::Not)) &&
                   is_scalar_of_kept(part.attr(ast_fields::operand));
        }
        if (is_ast(part, AstKind::Compare)) {
            for (nb::handle op : part.attr(ast_fields::ops)) {
                if (is_ast(op, AstKind::In) || is_ast(op, AstKind::NotIn)) return false;
            }
            return is_scalar_of_kept(part.attr(ast_fields::left)) &&
                   all_scalar(part.attr(ast_fields::comparators));
        }
        if (is_ast(part, AstKind::BoolOp)) return all_scalar(part.attr(ast_fields::values));
        if (is_ast(part, AstKind::IfExp)) {
            return is_scalar_of_kept(part.attr(ast_fields::test)) &&
                   is_scalar_of_kept(part.attr(ast_fields::body)) &&
                   is_scalar_of_kept(part.attr(ast_fields::orelse));
        }
        return false;
    }

    const ControlFlowContext& ctx_;
    std::set<std::string, std::less<>> assigned_;
};

// The children of `holder` that Python evaluates, in the order it evaluates
// them: an assignment's value before its targets, a loop's iterable alone,
// an annotated assignment's value alone (a local's annotation is not
// evaluated), else the fields in their order.
std::vector<nb::object> evaluated_children(nb::handle holder) {
    std::vector<nb::object> children;
    auto add = [&](nb::handle child) {
        if (child.is_valid() && !child.is_none() &&
            (is_ast(child, AstKind::expr) || is_ast(child, AstKind::keyword))) {
            children.push_back(nb::borrow(child));
        }
    };
    if (is_ast(holder, AstKind::Assign)) {
        add(holder.attr(ast_fields::value));
        for (nb::handle target : holder.attr(ast_fields::targets)) add(target);
        return children;
    }
    if (is_ast(holder, AstKind::For)) {
        add(holder.attr(ast_fields::iter));
        return children;
    }
    if (is_ast(holder, AstKind::AnnAssign)) {
        add(holder.attr(ast_fields::value));
        return children;
    }
    for_each_child_node(holder, add);
    return children;
}

// Adds to `moved` what of `unit`, a part of the statement that Python
// evaluates before the refused node, is read into a variable ahead of the
// lines; false where it cannot be (a starred part). A method is read from
// its object (`callee`), which is what is read ahead; a name that a `:=`
// assigns is written, not read.
bool collect_moved_parts(nb::handle unit, bool callee, const LinesAhead& ahead,
                         std::vector<nb::object>& moved) {
    nb::object part = nb::borrow(unit);
    if (is_ast(part, AstKind::keyword)) part = part.attr(ast_fields::value);
    if (callee && is_ast(part, AstKind::Attribute)) {
        return collect_moved_parts(part.attr(ast_fields::value), false, ahead, moved);
    }
    if (has_attr(part, "ctx") && is_ast(part.attr("ctx"), AstKind::Store)) {
        return is_ast(part, AstKind::Name);
    }
    if (ahead.reads_the_same_after(part)) return true;
    if (is_ast(part, AstKind::Starred) || is_ast(part, AstKind::Slice)) return false;
    moved.push_back(part);
    return true;
}

// For `T op= E`, where the lines run for E: Python reads T's object, its
// index and T itself before E. Adds T's object and index to `moved`, and
// says whether T's value is read ahead too (`reads_old`): for any target
// but a name that the lines keep. False where T cannot be read ahead.
bool collect_augmented_target(nb::handle target, const LinesAhead& ahead,
                              std::vector<nb::object>& moved, bool& reads_old) {
    if (is_ast(target, AstKind::Name)) {
        reads_old = !ahead.keeps(target);
        return true;
    }
    reads_old = true;
    if (is_ast(target, AstKind::Attribute)) {
        return collect_moved_parts(target.attr(ast_fields::value), false, ahead, moved);
    }
    if (is_ast(target, AstKind::Subscript)) {
        return collect_moved_parts(target.attr(ast_fields::value), false, ahead, moved) &&
               collect_moved_parts(target.attr(ast_fields::slice), false, ahead, moved);
    }
    return false;
}

// Whether `statements` hold a `break` or `continue` of the loop around
// them: one in no loop of their own but for a loop's `else` body.
bool leaves_the_loop_around(nb::handle statements) {
    for (nb::handle statement : statements) {
        bool found = false;
        std::function<void(nb::handle)> visit = [&](nb::handle node) {
            if (found || is_ast(node, AstKind::expr)) return;
            if (is_ast(node, AstKind::Break) || is_ast(node, AstKind::Continue)) {
                found = true;
            } else if (is_ast(node, AstKind::For) || is_ast(node, AstKind::While)) {
                for (nb::handle each : node.attr(ast_fields::orelse)) visit(each);
            } else if (!is_ast(node, AstKind::FunctionDef) && !is_ast(node, AstKind::ClassDef)) {
                for_each_child_node(node, visit);
            }
        };
        visit(statement);
        if (found) return true;
    }
    return false;
}

// Whether `statement` (under `slots`) is the `if` of an `elif`: alone in the
// `else` of another `if`, at its column.
bool is_elif(nb::handle statement, const Slots& slots) {
    if (!is_ast(statement, AstKind::If)) return false;
    const Slot* slot = slots.of(statement);
    if (slot == nullptr || !is_ast(slot->parent, AstKind::If) || !field_is(*slot, "orelse") ||
        nb::len(nb::object(slot->parent.attr(ast_fields::orelse))) != 1) {
        return false;
    }
    return integer_of(slot->parent.attr(ast_fields::col_offset)) ==
           integer_of(statement.attr(ast_fields::col_offset));
}

std::string on_one_line(const std::string& text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            line += text[i];
            continue;
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
        line += ' ';
    }
    return line;
}

// The code printed for a block: each line below the note's sentence.
std::string block_of(const std::vector<std::string>& texts) {
    std::vector<std::string> lines;
    for (const std::string& text : texts) {
        std::size_t start = 0;
        while (start <= text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return code_block(lines);
}

// How one rewrite is placed: the copy of the function, what the rewrite
// made new in it, and, while `run` places the lines, what it has placed.
// Each shape that keeps when the lines run is a function of its own: the
// replacement alone, the guard of a later operand of `and`/`or`, the earlier
// parts read ahead, `while True:` with the `else` body inside or after it
// under `ended`, the splice of the lines among the statements, the `else:`
// of an `elif`.
class Placement {
public:
    // `carried`: the parts of the lines that carry the user's code over
    // (`NoteRewrite::carry`).
    Placement(const ControlFlowContext& ctx, nb::handle original, FreshNames& names,
              std::vector<nb::object> carried, bool whole = false)
        : ctx_(ctx),
          names_(names),
          source_(ctx.source_lines),
          carried_(std::move(carried)),
          whole_(whole) {
        static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
        tree_ = deepcopy(ctx.function_tree, memo_);
        target_ = copy_of(original);
    }

    std::optional<PlacedCode> run(nb::object replacement, nb::list lines, bool replaces_statement);
    // With `replaces_statement`: the lines replace the statements after it
    // in its body too.
    void replace_the_rest() { with_rest_ = true; }
    // With `replaces_statement`: the lines replace the statements after it
    // in its body up to `last` (a statement of the function) too; the run
    // gives nothing where `last` is no later statement of that body.
    void replace_through(nb::handle last) { through_ = copy_of(last); }
    // The other changes, each the function's node and its replacement.
    void add_changes(const std::vector<std::pair<nb::object, nb::object>>& changes) {
        for (const auto& [node, replacement] : changes) {
            changes_.emplace_back(copy_of(node), replacement);
        }
    }
    std::optional<PlacedCode> run_loop_head(nb::handle target, nb::handle iterable,
                                            const nb::list& first_lines, nb::list lines_before);

private:
    // The statements `first` to `last` of the list `field` of `container`,
    // whose source spans `span`.
    struct Region {
        nb::object container;
        nb::object field;
        Py_ssize_t first;
        Py_ssize_t last;
        Span span;
    };
    // The statement that holds the node, and its child that holds it.
    struct InStatement {
        nb::object statement;
        nb::object child;
    };

    // The replacement alone in place of the node under `slot`.
    std::optional<PlacedCode> replaced_alone(const Slot& slot, nb::handle replacement);
    // Climbs from the node to its statement, through the expressions that
    // run it exactly when they run: the later operand of `and`/`or` under a
    // guard (`guard_later_operand`); nothing from a conditional's branch, a
    // later comparison of a chain, a comprehension or a lambda.
    std::optional<InStatement> climb_to_statement(const Slots& slots);
    // The later operand `slot` of the `and`/`or` `holder` runs only where the
    // earlier ones let it: `test = <earlier>`, then under `if test:` (`if not
    // test:` for `or`) the lines and `test = <operand>`; the operation reads
    // `test` in their place. False where an earlier part cannot be read
    // ahead.
    bool guard_later_operand(const Slots& slots, nb::handle holder, const Slot& slot);
    // Reads what the steps of `path_` evaluate before the node into
    // variables, in Python's order, ahead of the lines (an augmented
    // assignment's target's value into `old_value_`); false where a part
    // cannot be read ahead.
    bool move_earlier_parts(const Slots& slots);
    // Whether the lines keep when they run where the node's statement is
    // `statement`, its child `child` (under `in_statement`) holding the node.
    bool runs_before(nb::handle statement, const Slot& in_statement) const;
    // The `while` `statement`, at `at` of `body`, whose test needs the
    // lines, as `while True:` whose body runs the lines, leaves where the
    // test fails and then runs the loop's body. The index of the last
    // statement put in.
    Py_ssize_t while_true_in_place_of(nb::handle statement, nb::list body, Py_ssize_t at);
    // ... where the loop's `else` body runs inside, before the `break`.
    Py_ssize_t while_true_with_else_inside(nb::handle statement, nb::list body, Py_ssize_t at);
    // ... where that body has a `break` or `continue` of the loop around the
    // `while`: it goes after the new loop, under a flag `ended` set only
    // where the test failed, so that it acts on that loop.
    Py_ssize_t while_true_with_ended(nb::handle statement, nb::list body, Py_ssize_t at);
    // The loop that runs the lines, leaves by `if not <test>:` with
    // `leave_body` and a `break`, then runs the body of `statement`.
    nb::object while_true_running_lines(nb::handle statement, nb::list leave_body);
    // The lines among the statements of `body`: before the one at `at`, in
    // place of it, of it and the rest of the body, or of it through
    // `through_` (`span` then reaches to the last statement replaced); then,
    // for an augmented assignment whose target was read ahead, the target
    // written from its variable. The index of the last statement put in;
    // nothing where `through_` is no later statement of the body.
    std::optional<Py_ssize_t> splice(nb::list body, Py_ssize_t at, Span& span);
    // The code of an `if`'s `orelse` under `else:`, in place of an `elif`.
    static std::string as_else_clause(nb::handle container);
    // Widens the region to whole lines: the statements that share one, or
    // the statement whose one-line body they are. False where it cannot.
    bool widen_to_whole_lines(Region& region, const Slots& slots) const;
    // The note's lines before the statement of `region`, alone on its lines,
    // which reads the replacement in place of the code `written` of the
    // node, spanning `written_span`. Checked by a compile first.
    std::optional<PlacedCode> placed_before(const Region& region, const std::string& written,
                                            const Span& written_span,
                                            const std::string& replacement);
    // The note's lines in place of the source lines of the region, which
    // holds the rewritten statement, widened to whole lines. `as_else`: the
    // statement was an `elif`, and the `orelse` of the region's container
    // now goes under `else:`. Checked by a compile first.
    std::optional<PlacedCode> placed_in_region(Region region, bool as_else);

    // The code of `replacement` as it reads in its place, the slot where it
    // is put, parentheses included where its place needs them and the
    // user's code does not have them around the node it replaces.
    std::string printed_in_place(const Slot& slot, nb::handle replacement,
                                 const std::optional<Span>& written_span) const;
    // The code that the node under `slot` replaces, as the user wrote it.
    std::optional<std::string> written(nb::handle node, const Slot& slot) const;
    // Whether the rewritten function compiles, but for refusals of the
    // user's own code after it.
    bool compiles() const;
    void mark_new(nb::handle subtree) { new_roots_.push_back(nb::borrow(subtree)); }
    void mark_new_shell(nb::handle node) { new_shells_.push_back(nb::borrow(node)); }
    nb::object assignment(std::string_view name, nb::handle value);

    // The copy of a node of the function in `tree_`.
    nb::object copy_of(nb::handle original) const {
        nb::object key = nb::steal(PyLong_FromVoidPtr(original.ptr()));
        std::optional<nb::object> copied = find_entry(memo_, key);
        return copied ? *copied : nb::object(nb::none());
    }
    // Puts the other changes in, each said in `placed`; false where one is
    // not in the function, holds or stands in another or in the node of
    // the rewrite, or its code stands in more places than it changes.
    bool put_changes(PlacedCode& placed);

    const ControlFlowContext& ctx_;
    FreshNames& names_;
    SourceText source_;
    nb::dict memo_;
    nb::object tree_;
    nb::object target_;
    std::vector<nb::object> new_roots_;
    std::vector<nb::object> new_shells_;
    bool with_rest_ = false;
    nb::object through_;
    std::vector<std::pair<nb::object, nb::object>> changes_;
    std::vector<nb::object> carried_;
    bool whole_ = false;

    // What `run` has placed: the replacement, and the node it takes the
    // place of (the node, or an `and`/`or` whose later operands a guard
    // took); the lines; whether they replace the statement; the (holder,
    // child) steps from the replaced node up since the last place where the
    // lines went under a test of their own; the augmented assignment whose
    // target's value is read ahead into `old_value_`; whether anything was
    // read ahead.
    nb::object replacement_;
    nb::object replaced_;
    nb::list lines_;
    bool replaces_statement_ = false;
    std::vector<std::pair<nb::object, nb::object>> path_;
    nb::object augmented_;
    std::string old_value_;
    bool moved_any_ = false;
};

bool Placement::put_changes(PlacedCode& placed) {
    if (changes_.empty()) return true;
    // No change holds the node of the rewrite, its replacement or another
    // change, or stands in one.
    // (Expressions only: the host shares one node among all the loads and
    // stores and each operator.)
    std::set<PyObject*> inside;
    auto expressions_of = [](nb::handle root, const std::function<void(nb::handle)>& visit) {
        for_each_node(root, [&](nb::handle node) {
            if (is_ast(node, AstKind::expr)) visit(node);
        });
    };
    expressions_of(target_, [&](nb::handle node) { inside.insert(node.ptr()); });
    for (const nb::object& root : new_roots_) {
        expressions_of(root, [&](nb::handle node) { inside.insert(node.ptr()); });
    }
    for (const auto& [node, replacement] : changes_) {
        if (node.is_none()) return false;
        bool overlaps = false;
        expressions_of(node, [&](nb::handle each) {
            overlaps = overlaps || !inside.insert(each.ptr()).second;
        });
        if (overlaps) return false;
    }
    // In the order of the source, each text once.
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, PlacedCode::Change>> found;
    for (const auto& [node, replacement] : changes_) {
        Slots slots(tree_);
        const Slot* slot = slots.of(node);
        const std::optional<Span> span = span_of(node);
        if (slot == nullptr || !span) return false;
        std::optional<std::string> text = written(node, *slot);
        if (!text) return false;
        PlacedCode::Change change{printed_in_place(*slot, replacement, span), on_one_line(*text)};
        put(*slot, replacement);
        mark_new(replacement);
        found.push_back({{span->first_line, span->first_column}, std::move(change)});
    }
    std::ranges::sort(found, {}, [](const auto& each) { return each.first; });
    for (auto& [at, change] : found) {
        auto same = std::ranges::find_if(placed.changes, [&](const PlacedCode::Change& other) {
            return other.written == change.written;
        });
        if (same == placed.changes.end()) {
            placed.changes.push_back(change);
        } else if (same->replacement == change.replacement) {
            same->everywhere = true;
        } else {
            return false;
        }
    }
    // A change whose code stands in more places than it changes is not said
    // by its text alone.
    for (const PlacedCode::Change& change : placed.changes) {
        std::size_t count = 0;
        for (const auto& [at, each] : found) count += each.written == change.written ? 1 : 0;
        if (count < source_.occurrences(change.written)) return false;
    }
    return true;
}

nb::object Placement::assignment(std::string_view name, nb::handle value) {
    nb::object target = NoteRewrite::name(name);
    set_store_context(target);
    nb::list targets;
    targets.append(target);
    return make_node("Assign", nb::arg("targets") = targets, nb::arg("value") = value);
}

std::optional<std::string> Placement::written(nb::handle node, const Slot& slot) const {
    std::optional<Span> span = span_of(node);
    if (!span) return std::nullopt;
    std::optional<std::string> text = source_.segment(*span);
    if (!text) return std::nullopt;
    // A generator expression, the one argument of a call, is printed in the
    // call's parentheses, which stay.
    if (is_ast(node, AstKind::GeneratorExp) && is_ast(slot.parent, AstKind::Call) &&
        text->size() >= 2 && text->front() == '(' && text->back() == ')') {
        return text->substr(1, text->size() - 2);
    }
    return text;
}

std::string Placement::printed_in_place(const Slot& slot, nb::handle replacement,
                                        const std::optional<Span>& written_span) const {
    const std::string alone = code_of(replacement);
    nb::object held = slot_value(slot);
    const std::string marker = names_.is_used("replaced_here") ? "replaced_here_" : "replaced_here";
    put(slot, NoteRewrite::name(marker));
    const std::string with_marker = code_of(slot.parent);
    put(slot, replacement);
    const std::string with_replacement = code_of(slot.parent);
    put(slot, held);
    const std::size_t at = with_marker.find(marker);
    const std::size_t after = with_marker.size() - at - marker.size();
    if (at == std::string::npos || with_replacement.size() < at + after) return alone;
    std::string printed = with_replacement.substr(at, with_replacement.size() - at - after);
    // The user's own parentheses around the replaced code serve as well.
    if (printed.size() == alone.size() + 2 && printed.front() == '(' && written_span &&
        written_span->first_line == written_span->last_line &&
        source_.has_line(written_span->first_line)) {
        const std::string& line = source_.line(written_span->first_line);
        const std::size_t open = line.find_last_not_of(
            " \t", static_cast<std::size_t>(written_span->first_column) - 1);
        const std::size_t close =
            line.find_first_not_of(" \t", static_cast<std::size_t>(written_span->last_column));
        if (written_span->first_column > 0 && open != std::string::npos && line[open] == '(' &&
            close != std::string::npos && line[close] == ')') {
            return alone;
        }
    }
    return printed;
}

namespace {

// The names that `node` reads or binds: for a statement, those of its
// expressions (the target and iterable of a `for`, the test of an `if` or a
// `while`, the subject of a `match`), not of its body.
std::set<std::string> names_under(nb::handle node) {
    std::vector<nb::object> parts;
    if (is_ast(node, AstKind::stmt)) {
        for_each_child_node(node, [&](nb::handle child) {
            if (is_ast(child, AstKind::expr)) parts.push_back(nb::borrow(child));
        });
    } else {
        parts.push_back(nb::borrow(node));
    }
    std::set<std::string> names;
    for (const nb::object& part : parts) {
        for_each_node(part, [&](nb::handle each) {
            if (is_ast(each, AstKind::Name)) names.insert(text_of(each.attr(ast_fields::id)));
        });
    }
    return names;
}

bool is_binding(nb::handle name) {
    return is_ast(name, AstKind::Name) && !is_ast(name.attr(ast_fields::ctx), AstKind::Load);
}

// Where a binding of the name `name` (a node under `slots`' tree) lives: the
// statement list that holds its statement (for a loop's target, the list
// that holds the loop), as the statement or definition that owns the list
// and the list's field. Nothing for a comprehension's variable, which lives
// in the comprehension, or a node outside the tree.
struct BindingPlace {
    PyObject* owner;
    std::string field;
    auto operator<=>(const BindingPlace&) const = default;
};

std::optional<BindingPlace> binding_place(nb::handle name, const Slots& slots) {
    nb::handle node = name;
    const Slot* slot = slots.of(node);
    while (slot != nullptr && !is_ast(node, AstKind::stmt)) {
        if (is_ast(slot->parent, AstKind::comprehension)) return std::nullopt;
        node = slot->parent;
        slot = slots.of(node);
    }
    if (slot == nullptr) return std::nullopt;
    return BindingPlace{slot->parent.ptr(), text_of(slot->field)};
}

}  // namespace

bool Placement::compiles() const {
    static const nb::handle fix_missing_locations =
        process_lifetime_attr("ast", "fix_missing_locations");
    fix_missing_locations(tree_);
    std::optional<nb::object> refused = refusal_of_rewritten_function(ctx_, tree_);
    if (!refused) return true;
    if (whole_ || refused->is_none() || refused->is(tree_)) return false;
    // Refused at the code: at a node it made, or one that holds such a node.
    std::set<PyObject*> made;
    for (const nb::object& root : new_roots_) {
        for_each_node(root, [&](nb::handle node) { made.insert(node.ptr()); });
    }
    for (const nb::object& shell : new_shells_) made.insert(shell.ptr());
    // The user's code that the lines carry over is the user's, but for a
    // name, which the code may have failed to bind.
    std::set<PyObject*> carried;
    for (const nb::object& root : carried_) {
        for_each_node(root, [&](nb::handle node) {
            carried.insert(node.ptr());
            made.erase(node.ptr());
        });
    }
    if (carried.contains(refused->ptr()) && is_ast(*refused, AstKind::Name)) return false;
    if (made.contains(refused->ptr())) return false;
    Slots slots(tree_);
    if (slots.of(*refused) == nullptr) return false;
    for (PyObject* node : made) {
        // The host shares one node among all the loads, stores and
        // operators, which stands nowhere of its own.
        const nb::handle each(node);
        if (!is_ast(each, AstKind::expr) && !is_ast(each, AstKind::stmt) &&
            !is_ast(each, AstKind::keyword)) {
            continue;
        }
        for (const Slot* slot = slots.of(node); slot != nullptr; slot = slots.of(slot->parent)) {
            if (slot->parent.is(*refused)) return false;
        }
    }
    // A node of the user's. What the compile reaches before the node
    // compiles as the original did: the statements before its statement are
    // the original's, the parts of its statement that Python evaluates
    // before it are read into the code's variables, and a loop's walk of the
    // names that it writes finds only the names it wrote. So a node of the
    // user's refused is one the original never reached, wherever it stands
    // in the source (an assignment's target, which Python evaluates after
    // its value): a construct of the user's that the original would refuse
    // too, unless it reads a name whose binding the rewrite moved, one that
    // the function bound in code the rewrite took out, and that the code
    // does not bind in the same statement list (a loop variable read after
    // the loop that the code assigns only in the loop's body).
    std::set<std::pair<std::string, BindingPlace>> bound_by_code;
    for (PyObject* node : made) {
        nb::handle each(node);
        if (!is_binding(each)) continue;
        if (std::optional<BindingPlace> place = binding_place(each, slots)) {
            bound_by_code.emplace(text_of(each.attr(ast_fields::id)), *place);
        }
    }
    std::set<std::string> rebound;
    const Slots original(ctx_.function_tree);
    for_each_node(ctx_.function_tree, [&](nb::handle each) {
        if (!is_binding(each)) return;
        nb::object copy = copy_of(each);
        if (!copy.is_none() && slots.of(copy) != nullptr) return;
        std::optional<BindingPlace> place = binding_place(each, original);
        if (!place) return;
        nb::object owner = copy_of(place->owner);
        const std::string name = text_of(each.attr(ast_fields::id));
        if (owner.is_none() ||
            !bound_by_code.contains({name, BindingPlace{owner.ptr(), place->field}})) {
            rebound.insert(name);
        }
    });
    for (const std::string& name : names_under(*refused)) {
        if (rebound.contains(name)) return false;
    }
    return true;
}

std::optional<PlacedCode> Placement::replaced_alone(const Slot& slot, nb::handle replacement) {
    std::optional<std::string> text = written(target_, slot);
    if (!text) return std::nullopt;
    PlacedCode placed;
    // Words that quote code that the user wrote over several lines read it
    // on one, its line breaks and the indentation after them as one space.
    placed.written = on_one_line(*text);
    const std::optional<Span> span = span_of(target_);
    if (span && span->first_line != span->last_line) {
        // That text stands nowhere in the source: the sentence names the
        // lines by their numbers and gives the line that takes their place.
        if (!source_.has_line(span->first_line) || !source_.has_line(span->last_line)) {
            return std::nullopt;
        }
        placed.replacement = printed_in_place(slot, replacement, span);
        const std::string& first = source_.line(span->first_line);
        const std::string& last = source_.line(span->last_line);
        const std::size_t indent = first.find_first_not_of(" \t\f");
        const std::size_t end = last.find_last_not_of(" \t\f\r");
        const auto first_column = static_cast<std::size_t>(span->first_column);
        const auto last_column = static_cast<std::size_t>(span->last_column);
        if (indent == std::string::npos || indent > first_column || first_column > first.size() ||
            last_column > last.size()) {
            return std::nullopt;
        }
        placed.lines_code = first.substr(indent, first_column - indent) + placed.replacement +
                            (end == std::string::npos || end < last_column
                                 ? std::string()
                                 : last.substr(last_column, end + 1 - last_column));
        placed.in_lines = named_lines(source_, span->first_line, span->last_line);
        put(slot, replacement);
        mark_new(replacement);
        if (!put_changes(placed) || !compiles()) return std::nullopt;
        return placed;
    }
    if (source_.occurrences(placed.written) > 1) {
        // The code stands elsewhere too: the sentence names its line, on
        // which it must be the first of that code.
        if (!span || span->first_line != span->last_line || !source_.has_line(span->first_line) ||
            !source_.first_written_within(span->first_line, span->first_column, span->last_column,
                                          placed.written)) {
            return std::nullopt;
        }
        placed.written_line = span->first_line;
    }
    placed.replacement = printed_in_place(slot, replacement, span);
    put(slot, replacement);
    mark_new(replacement);
    if (!put_changes(placed) || !compiles()) return std::nullopt;
    return placed;
}

bool Placement::move_earlier_parts(const Slots& slots) {
    const LinesAhead ahead(ctx_, lines_);
    std::vector<nb::object> moved;
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
        const auto& [holder, child] = *step;
        if (is_ast(holder, AstKind::AugAssign) && child.is(holder.attr(ast_fields::value))) {
            bool reads_old = false;
            if (!collect_augmented_target(holder.attr(ast_fields::target), ahead, moved,
                                          reads_old)) {
                return false;
            }
            if (reads_old) augmented_ = holder;
            continue;
        }
        nb::object callee =
            is_ast(holder, AstKind::Call) ? holder.attr(ast_fields::func) : nb::object();
        for (const nb::object& unit : evaluated_children(holder)) {
            if (unit.is(child)) break;
            if (!collect_moved_parts(unit, callee.is_valid() && unit.is(callee), ahead, moved)) {
                return false;
            }
        }
    }
    nb::list moved_lines;
    for (const nb::object& part : moved) {
        const std::string variable = names_.take({"first", "earlier"});
        put(*slots.of(part), NoteRewrite::name(variable));
        nb::object line = assignment(variable, part);
        mark_new(line);
        moved_lines.append(line);
    }
    if (augmented_.is_valid()) {
        static const nb::handle load = process_lifetime_attr("ast", "Load");
        old_value_ = names_.take({"old", "before"});
        nb::object read = deep_copy(augmented_.attr(ast_fields::target));
        read.attr("ctx") = load();
        nb::object line = assignment(old_value_, read);
        mark_new(line);
        moved_lines.append(line);
    }
    for (nb::handle line : lines_) moved_lines.append(line);
    lines_ = moved_lines;
    moved_any_ = moved_any_ || !moved.empty() || augmented_.is_valid();
    path_.clear();
    return true;
}

bool Placement::guard_later_operand(const Slots& slots, nb::handle holder, const Slot& slot) {
    if (!move_earlier_parts(slots)) return false;
    put(*slots.of(replaced_), replacement_);
    nb::list values(holder.attr(ast_fields::values));
    nb::object op = holder.attr(ast_fields::op);
    nb::object operand = values[slot.index];
    nb::object earlier;
    if (slot.index == 1) {
        earlier = values[0];
    } else {
        earlier = make_node(
            "BoolOp", nb::arg("op") = op,
            nb::arg("values") = nb::steal(PyList_GetSlice(values.ptr(), 0, slot.index)));
    }
    const std::string test = names_.take({"test", "condition"});
    nb::object first = assignment(test, earlier);
    nb::list body = lines_;
    body.append(assignment(test, operand));
    nb::object guard = make_node(
        "If",
        nb::arg("test") = is_ast(op, AstKind::And)
                              ? NoteRewrite::name(test)
                              : NoteRewrite::expression("not TEST",
                                                        {{"TEST", NoteRewrite::name(test)}}),
        nb::arg("body") = body, nb::arg("orelse") = nb::list());
    lines_ = nb::list();
    lines_.append(first);
    lines_.append(guard);
    mark_new(first);
    mark_new(guard);
    const Py_ssize_t count = nb::len(values);
    if (slot.index + 1 == count) {
        replacement_ = NoteRewrite::name(test);
        mark_new(replacement_);
    } else {
        nb::list rest;
        rest.append(NoteRewrite::name(test));
        for (Py_ssize_t i = slot.index + 1; i < count; ++i) rest.append(values[i]);
        replacement_ = make_node("BoolOp", nb::arg("op") = op, nb::arg("values") = rest);
        mark_new_shell(replacement_);
        mark_new(rest[0]);
    }
    replaced_ = nb::borrow(holder);
    return true;
}

std::optional<Placement::InStatement> Placement::climb_to_statement(const Slots& slots) {
    nb::object cursor = target_;
    while (true) {
        const Slot* slot = slots.of(cursor);
        if (slot == nullptr) return std::nullopt;
        nb::object holder = slot->parent;
        path_.emplace_back(holder, cursor);
        if (is_ast(holder, AstKind::stmt)) return InStatement{holder, cursor};
        if (is_ast(holder, AstKind::Lambda) || is_ast(holder, AstKind::ListComp) ||
            is_ast(holder, AstKind::GeneratorExp) || is_ast(holder, AstKind::SetComp) ||
            is_ast(holder, AstKind::DictComp) || is_ast(holder, AstKind::comprehension) ||
            is_ast(holder, AstKind::FunctionDef)) {
            return std::nullopt;
        }
        if (is_ast(holder, AstKind::IfExp) && !field_is(*slot, "test")) return std::nullopt;
        if (is_ast(holder, AstKind::Compare) && field_is(*slot, "comparators") &&
            slot->index >= 1) {
            return std::nullopt;
        }
        if (is_ast(holder, AstKind::BoolOp) && slot->index >= 1) {
            if (replaces_statement_) return std::nullopt;
            path_.pop_back();
            if (!guard_later_operand(slots, holder, *slot)) return std::nullopt;
        }
        cursor = holder;
    }
}

bool Placement::runs_before(nb::handle statement, const Slot& in_statement) const {
    return (is_ast(statement, AstKind::Expr) && field_is(in_statement, "value")) ||
           (is_ast(statement, AstKind::Return) && field_is(in_statement, "value")) ||
           is_ast(statement, AstKind::Assign) ||
           (is_ast(statement, AstKind::AnnAssign) && field_is(in_statement, "value")) ||
           is_ast(statement, AstKind::AugAssign) ||
           (is_ast(statement, AstKind::If) && field_is(in_statement, "test")) ||
           (is_ast(statement, AstKind::While) && field_is(in_statement, "test")) ||
           (is_ast(statement, AstKind::For) && field_is(in_statement, "iter")) ||
           (is_ast(statement, AstKind::Assert) && field_is(in_statement, "test"));
}

nb::object Placement::while_true_running_lines(nb::handle statement, nb::list leave_body) {
    static const nb::handle copy_location = process_lifetime_attr("ast", "copy_location");
    nb::object negated = make_node("UnaryOp", nb::arg("op") = make_node("Not"),
                                   nb::arg("operand") = statement.attr(ast_fields::test));
    leave_body.append(make_node("Break"));
    nb::object leave = make_node("If", nb::arg("test") = negated, nb::arg("body") = leave_body,
                                 nb::arg("orelse") = nb::list());
    nb::list loop_body = lines_;
    loop_body.append(leave);
    for (nb::handle each : statement.attr(ast_fields::body)) loop_body.append(each);
    nb::object loop = make_node("While", nb::arg("test") = NoteRewrite::expression("True"),
                                nb::arg("body") = loop_body, nb::arg("orelse") = nb::list());
    copy_location(loop, statement);
    mark_new_shell(loop);
    mark_new(loop.attr(ast_fields::test));
    mark_new_shell(leave);
    mark_new(leave.attr(ast_fields::test));
    mark_new(leave_body[nb::len(leave_body) - 1]);
    return loop;
}

Py_ssize_t Placement::while_true_with_else_inside(nb::handle statement, nb::list body,
                                                  Py_ssize_t at) {
    nb::object loop =
        while_true_running_lines(statement, nb::list(statement.attr(ast_fields::orelse)));
    if (PyList_SetItem(body.ptr(), at, loop.release().ptr()) != 0) throw nb::python_error();
    return at;
}

Py_ssize_t Placement::while_true_with_ended(nb::handle statement, nb::list body, Py_ssize_t at) {
    const std::string ended = names_.take({"ended", "test_failed"});
    nb::list leave_body;
    leave_body.append(assignment(ended, NoteRewrite::expression("True")));
    mark_new(leave_body[0]);
    nb::object loop = while_true_running_lines(statement, leave_body);
    if (PyList_SetItem(body.ptr(), at, loop.release().ptr()) != 0) throw nb::python_error();
    nb::object start = assignment(ended, NoteRewrite::expression("False"));
    nb::object after = make_node("If", nb::arg("test") = NoteRewrite::name(ended),
                                 nb::arg("body") = nb::list(statement.attr(ast_fields::orelse)),
                                 nb::arg("orelse") = nb::list());
    if (PyList_Insert(body.ptr(), at, start.ptr()) != 0 ||
        PyList_Insert(body.ptr(), at + 2, after.ptr()) != 0) {
        throw nb::python_error();
    }
    mark_new(start);
    mark_new_shell(after);
    mark_new(after.attr(ast_fields::test));
    return at + 2;
}

Py_ssize_t Placement::while_true_in_place_of(nb::handle statement, nb::list body, Py_ssize_t at) {
    if (leaves_the_loop_around(statement.attr(ast_fields::orelse))) {
        return while_true_with_ended(statement, body, at);
    }
    return while_true_with_else_inside(statement, body, at);
}

std::optional<Py_ssize_t> Placement::splice(nb::list body, Py_ssize_t at, Span& span) {
    const Py_ssize_t count = nb::len(lines_);
    // The statements replaced: none, the statement, or it and those after
    // it.
    Py_ssize_t replaced_to = !replaces_statement_ ? at
                             : with_rest_         ? static_cast<Py_ssize_t>(nb::len(body))
                                                  : at + 1;
    if (replaces_statement_ && through_.is_valid()) {
        replaced_to = -1;
        for (Py_ssize_t i = at; i < static_cast<Py_ssize_t>(nb::len(body)); ++i) {
            if (nb::handle(body[i]).is(through_)) replaced_to = i + 1;
        }
        if (replaced_to < 0) return std::nullopt;
    }
    if (replaced_to > at + 1) {
        std::optional<Span> rest_end = span_of(body[replaced_to - 1]);
        if (!rest_end) return std::nullopt;
        span.last_line = rest_end->last_line;
        span.last_column = rest_end->last_column;
    }
    if (PyList_SetSlice(body.ptr(), at, replaced_to, lines_.ptr()) != 0) {
        throw nb::python_error();
    }
    Py_ssize_t last = replaces_statement_ ? at + count - 1 : at + count;
    if (augmented_.is_valid()) {
        // `old op= <value>`, then the target written from `old`.
        nb::object target = augmented_.attr(ast_fields::target);
        nb::object old_target = NoteRewrite::name(old_value_);
        set_store_context(old_target);
        augmented_.attr("target") = old_target;
        nb::list targets;
        targets.append(target);
        nb::object store = make_node("Assign", nb::arg("targets") = targets,
                                     nb::arg("value") = NoteRewrite::name(old_value_));
        if (PyList_Insert(body.ptr(), last + 1, store.ptr()) != 0) throw nb::python_error();
        mark_new(old_target);
        mark_new(store);
        ++last;
    }
    return last;
}

std::optional<PlacedCode> Placement::run(nb::object replacement, nb::list lines,
                                         bool replaces_statement) {
    Slots slots(tree_);
    const Slot* target_slot = slots.of(target_);
    if (target_slot == nullptr) return std::nullopt;
    if (nb::len(lines) == 0 && !replaces_statement) {
        return replaced_alone(*target_slot, replacement);
    }
    if (!changes_.empty()) return std::nullopt;

    replacement_ = std::move(replacement);
    replaced_ = target_;
    lines_ = std::move(lines);
    replaces_statement_ = replaces_statement;
    for (nb::handle line : lines_) mark_new(line);
    if (replacement_.is_valid()) mark_new(replacement_);
    // A statement that the lines replace whole, or the one that holds the
    // node.
    const bool whole_statement = replaces_statement && is_ast(target_, AstKind::stmt);
    InStatement in{target_, target_};
    if (!whole_statement) {
        std::optional<InStatement> found = climb_to_statement(slots);
        if (!found) return std::nullopt;
        in = std::move(*found);
    }
    const nb::object& statement = in.statement;

    // Where in its statement the node stands.
    const Slot* in_statement = slots.of(in.child);
    const bool in_while_test =
        !whole_statement && is_ast(statement, AstKind::While) && field_is(*in_statement, "test");
    const bool in_elif_test =
        !whole_statement && field_is(*in_statement, "test") && is_elif(statement, slots);
    // An `elif` that lines replace, other than by one `if`: they go under
    // `else:`.
    const bool replaced_elif = whole_statement && is_elif(statement, slots) &&
                               !(nb::len(lines_) == 1 && is_ast(lines_[0], AstKind::If));
    if (replaces_statement) {
        if (!whole_statement && (!is_ast(statement, AstKind::Expr) || !in.child.is(target_))) {
            return std::nullopt;
        }
    } else if (!runs_before(statement, *in_statement)) {
        return std::nullopt;
    }
    const Slot replaced_slot = *slots.of(replaced_);
    const std::optional<Span> replaced_span = span_of(replaced_);
    std::optional<std::string> written_text;
    std::string printed_replacement;
    if (!replaces_statement) {
        written_text = written(replaced_, replaced_slot);
        printed_replacement = printed_in_place(replaced_slot, replacement_, replaced_span);
    }
    // What the statement evaluates before the node.
    if (!move_earlier_parts(slots)) return std::nullopt;
    const Slot* statement_slot = slots.of(statement);
    if (statement_slot == nullptr || statement_slot->index < 0) return std::nullopt;
    std::optional<Span> statement_span = span_of(statement);
    if (!statement_span || !source_.known()) return std::nullopt;
    if (!replaces_statement) put(replaced_slot, replacement_);

    // The lines go in.
    Region region{statement_slot->parent, statement_slot->field, statement_slot->index,
                  statement_slot->index, *statement_span};
    nb::list body = nb::borrow<nb::list>(region.container.attr(region.field));
    if (in_while_test) {
        region.last = while_true_in_place_of(statement, body, region.first);
    } else {
        std::optional<Py_ssize_t> last = splice(body, region.first, region.span);
        if (!last) return std::nullopt;
        region.last = *last;
    }

    static const nb::handle fix_missing_locations =
        process_lifetime_attr("ast", "fix_missing_locations");
    fix_missing_locations(tree_);
    // Before a statement alone on its lines, which reads the replacement in
    // place of the node's code, written on one line and the first of that
    // code on it.
    const bool before_alone =
        !replaces_statement && !in_while_test && !in_elif_test && !moved_any_ && written_text &&
        replaced_span && replaced_span->first_line == replaced_span->last_line &&
        source_.has_line(region.span.first_line) && source_.has_line(replaced_span->first_line) &&
        !source_.code_before(region.span.first_line, region.span.first_column) &&
        !source_.code_after(region.span.last_line, region.span.last_column) &&
        source_.first_written_within(replaced_span->first_line, replaced_span->first_column,
                                     replaced_span->last_column, *written_text);
    if (before_alone) {
        return placed_before(region, *written_text, *replaced_span, printed_replacement);
    }
    return placed_in_region(region, in_elif_test || replaced_elif);
}

std::optional<PlacedCode> Placement::placed_before(const Region& region, const std::string& written,
                                                   const Span& written_span,
                                                   const std::string& replacement) {
    if (!compiles()) return std::nullopt;
    std::vector<std::string> texts;
    for (nb::handle line : lines_) texts.push_back(code_of(line));
    PlacedCode placed;
    placed.written = written;
    placed.replacement = replacement;
    placed.lead =
        before_lead(source_, region.span.first_line, written_span.first_line, replacement, written);
    placed.block = block_of(texts);
    return placed;
}

bool Placement::widen_to_whole_lines(Region& region, const Slots& slots) const {
    while (true) {
        Span& span = region.span;
        if (!source_.has_line(span.first_line) || !source_.has_line(span.last_line)) {
            return false;
        }
        const bool before = source_.code_before(span.first_line, span.first_column);
        const bool after = source_.code_after(span.last_line, span.last_column);
        if (!before && !after) return true;
        nb::list siblings = nb::borrow<nb::list>(region.container.attr(region.field));
        if (before && region.first > 0) {
            std::optional<Span> previous = span_of(siblings[region.first - 1]);
            if (previous && previous->last_line == span.first_line) {
                --region.first;
                span.first_line = previous->first_line;
                span.first_column = previous->first_column;
                continue;
            }
        }
        if (after && region.last + 1 < static_cast<Py_ssize_t>(nb::len(siblings))) {
            std::optional<Span> next = span_of(siblings[region.last + 1]);
            if (next && next->first_line == span.last_line) {
                ++region.last;
                span.last_line = next->last_line;
                span.last_column = next->last_column;
                continue;
            }
        }
        // A one-line body: the statement that holds it.
        if (is_ast(region.container, AstKind::FunctionDef)) return false;
        const Slot* owner = slots.of(region.container);
        std::optional<Span> owner_span = span_of(region.container);
        if (owner == nullptr || owner->index < 0 || !owner_span) return false;
        region.first = region.last = owner->index;
        region.container = owner->parent;
        region.field = owner->field;
        region.span = *owner_span;
    }
}

std::string Placement::as_else_clause(nb::handle container) {
    std::string text = "else:";
    for (nb::handle each : container.attr(ast_fields::orelse)) {
        const std::string code = code_of(each);
        std::size_t start = 0;
        while (start <= code.size()) {
            const std::size_t end = code.find('\n', start);
            text += "\n    " + code.substr(start, end == std::string::npos ? end : end - start);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return text;
}

std::optional<PlacedCode> Placement::placed_in_region(Region region, bool as_else) {
    const Slots final_slots(tree_);
    if (!as_else && !widen_to_whole_lines(region, final_slots)) return std::nullopt;
    std::vector<std::string> texts;
    if (as_else) {
        texts.push_back(as_else_clause(region.container));
    } else {
        nb::list siblings = nb::borrow<nb::list>(region.container.attr(region.field));
        for (Py_ssize_t i = region.first; i <= region.last; ++i) {
            nb::object each = siblings[i];
            std::string code = code_of(each);
            if (region.first == region.last && is_elif(each, final_slots)) code = "el" + code;
            texts.push_back(code);
        }
    }
    if (!compiles()) return std::nullopt;
    PlacedCode placed;
    placed.lead = in_place_of_lead(source_, region.span.first_line, region.span.last_line);
    placed.block = block_of(texts);
    return placed;
}

std::optional<PlacedCode> Placement::run_loop_head(nb::handle target, nb::handle iterable,
                                                  const nb::list& first_lines,
                                                  nb::list lines_before) {
    Slots slots(tree_);
    const Slot* slot = slots.of(target_);
    if (slot == nullptr || slot->index < 0 || !is_ast(target_, AstKind::For)) return std::nullopt;
    const std::optional<Span> span = span_of(target_);
    if (!span || !source_.known()) return std::nullopt;
    // The loop stays; its head and first lines are the note's.
    set_store_context(target);
    target_.attr("target") = target;
    target_.attr("iter") = iterable;
    nb::list body = first_lines;
    for (nb::handle each : target_.attr(ast_fields::body)) body.append(each);
    target_.attr("body") = body;
    mark_new_shell(target_);
    mark_new(target);
    mark_new(iterable);
    for (nb::handle line : first_lines) mark_new(line);
    for (nb::handle line : lines_before) mark_new(line);
    nb::object container = slot->parent;
    nb::object field = slot->field;
    const Py_ssize_t at = slot->index;
    nb::list siblings = nb::borrow<nb::list>(container.attr(field));
    if (PyList_SetSlice(siblings.ptr(), at, at, lines_before.ptr()) != 0) throw nb::python_error();
    static const nb::handle fix_missing_locations =
        process_lifetime_attr("ast", "fix_missing_locations");
    fix_missing_locations(tree_);
    return placed_in_region(
        Region{container, field, at, at + static_cast<Py_ssize_t>(nb::len(lines_before)), *span},
        false);
}

}  // namespace

std::string PlacedCode::use_sentence() const {
    if (!in_lines.empty()) return std::format("use '{}' in place of {}", lines_code, in_lines);
    if (written_line > 0) {
        return std::format("use '{}' in place of '{}' in line {}", replacement, written,
                           written_line);
    }
    return std::format("use '{}' in place of '{}'", replacement, written);
}

std::string PlacedCode::text() const {
    std::string text;
    if (has_lines()) {
        text = lead + block;
    } else {
        text = use_sentence() + ".";
        text[0] = 'U';
    }
    for (const Change& change : changes) {
        text += std::format("{}Use '{}' in place of {}'{}'.", has_lines() ? "\n" : " ",
                            change.replacement, change.everywhere ? "each " : "", change.written);
    }
    return text;
}

NoteRewrite::NoteRewrite(const ControlFlowContext& ctx, nb::handle node)
    : ctx_(ctx), node_(nb::borrow(node)), names_(ctx.function_tree, node) {
    possible_ = !ctx.checks_note_code && !ctx.function_tree.is_none() &&
                !ctx.source_lines.is_none() && nb::len(ctx.source_lines) > 0 &&
                parent_node(ctx.function_tree, node).has_value();
}

nb::list NoteRewrite::statements(std::string_view code, const CodeParts& parts) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    nb::object module = parse(host_text(code));
    strip_positions(module);
    fill(module, parts);
    return nb::borrow<nb::list>(module.attr(ast_fields::body));
}

nb::object NoteRewrite::expression(std::string_view code, const CodeParts& parts) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    nb::object tree = parse(host_text(code), nb::arg("mode") = "eval");
    strip_positions(tree);
    fill(tree, parts);
    return tree.attr(ast_fields::body);
}

nb::object NoteRewrite::name(std::string_view id) {
    static const nb::handle load = process_lifetime_attr("ast", "Load");
    return ast_class(AstKind::Name)(nb::arg("id") = host_text(id), nb::arg("ctx") = load());
}

std::optional<nb::object> NoteRewrite::zero_of(nb::handle type) {
    if (optional_int(type, keys::list_level, 0) > 0) return std::nullopt;
    const std::string runtime = optional_str(type, keys::eo_runtime_type, "");
    if (runtime == type_names::Int) return expression("0");
    if (runtime == type_names::Float) return expression("0.0");
    if (runtime == type_names::Bool) return expression("False");
    return std::nullopt;
}

nb::object NoteRewrite::substituted(nb::handle expression, std::string_view id,
                                    nb::handle value) {
    nb::object holder = make_node("Expression", nb::arg("body") = deep_copy(expression));
    fill(holder, {{id, nb::borrow(value)}});
    return holder.attr(ast_fields::body);
}

std::string NoteRewrite::written(nb::handle node) const {
    std::optional<Span> span = span_of(node);
    if (span && !ctx_.source_lines.is_none()) {
        if (std::optional<std::string> text = SourceText(ctx_.source_lines).segment(*span)) {
            return on_one_line(*text);
        }
    }
    return code_of(node);
}

std::optional<std::string> NoteRewrite::line_of(nb::handle node) const {
    std::optional<Span> span = span_of(node);
    if (!span || ctx_.source_lines.is_none()) return std::nullopt;
    const SourceText source(ctx_.source_lines);
    if (!source.has_line(span->first_line)) return std::nullopt;
    return named_lines(source, span->first_line, span->first_line);
}

NoteRewrite::Copy::Copy(nb::handle node) : root_(deep_copy_with(node, memo_)) {}

nb::object NoteRewrite::Copy::copied(nb::handle original) const {
    nb::object key = nb::steal(PyLong_FromVoidPtr(original.ptr()));
    std::optional<nb::object> copy = find_entry(memo_, key);
    if (!copy) raise_internal_error("a note's copy holds no copy of the node it names");
    return *copy;
}

void NoteRewrite::also_replace(nb::handle node, nb::handle replacement) {
    also_.emplace_back(nb::borrow(node), nb::borrow(replacement));
}

bool NoteRewrite::put_in_place_of(nb::handle root, nb::handle node, nb::handle replacement) {
    Slots slots(root);
    const Slot* slot = slots.of(node);
    if (slot == nullptr) return false;
    put(*slot, replacement);
    return true;
}

bool NoteRewrite::reads_alike_after_lines(nb::handle part) const {
    return LinesAhead(ctx_, nb::list()).reads_the_same_after(part);
}

nb::list NoteRewrite::bind_in_order(std::vector<nb::object>& parts,
                                    std::initializer_list<std::string_view> candidates) {
    nb::list lines;
    std::size_t through = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!reads_without_effects(parts[i])) through = i + 1;
    }
    for (std::size_t i = 0; i < through; ++i) {
        if (reads_alike_after_lines(parts[i])) continue;
        const std::string bound = names_.take(candidates);
        lines.append(statements("BOUND = PART", {{"BOUND", name(bound)}, {"PART", parts[i]}})[0]);
        parts[i] = name(bound);
    }
    return lines;
}

std::optional<PlacedCode> NoteRewrite::replace(nb::handle replacement, const nb::list& lines) {
    if (!possible_) return std::nullopt;
    Placement placement(ctx_, node_, names_, carried_, whole_);
    placement.add_changes(also_);
    return placement.run(nb::borrow(replacement), lines, false);
}

std::optional<PlacedCode> NoteRewrite::replace_statements_through(nb::handle last,
                                                                  const nb::list& lines) {
    if (!possible_ || !is_ast(node_, AstKind::stmt)) return std::nullopt;
    Placement placement(ctx_, node_, names_, carried_);
    placement.replace_through(last);
    return placement.run(nb::object(), lines, true);
}

std::optional<PlacedCode> NoteRewrite::replace_loop_head(nb::handle target, nb::handle iterable,
                                                         const nb::list& first_lines,
                                                         const nb::list& lines_before) {
    if (!possible_) return std::nullopt;
    return Placement(ctx_, node_, names_, carried_)
        .run_loop_head(target, iterable, first_lines, lines_before);
}

std::optional<PlacedCode> NoteRewrite::replace_statement_and_rest(const nb::list& lines) {
    if (!possible_ || !is_ast(node_, AstKind::stmt)) return std::nullopt;
    Placement placement(ctx_, node_, names_, carried_);
    placement.replace_the_rest();
    return placement.run(nb::object(), lines, true);
}

std::optional<PlacedCode> NoteRewrite::replace_statement(const nb::list& lines) {
    if (!possible_) return std::nullopt;
    return Placement(ctx_, node_, names_, carried_).run(nb::object(), lines, true);
}

}  // namespace tarnivex::interpreter

// Where a flush goes so that a touch follows it, and the code that puts it
// between a call and a touch of one statement (flush_places.hpp).
#include "interpreter/world_effects/flush_places.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/world_effects/effect_wording.hpp"

namespace tarnivex::interpreter {

namespace {

// Gives 0 where the field is missing, None or not an integer. Lines count from 1, so a missing
// `end_lineno` loses to the first line in the `std::max` of `find_sync_place`.
std::int64_t line_of(nb::handle node, const char* field) {
    std::optional<nb::object> value = optional_attr(node, field);
    return value && PyLong_Check(value->ptr()) ? integer_of(*value) : 0;
}

// Whether the `if` statement `statement` goes on with an `elif`: its `else`
// is one `if` written at its own column.
bool goes_on_with_elif(nb::handle statement) {
    if (!is_ast(statement, AstKind::If)) return false;
    nb::object orelse = statement.attr(ast_fields::orelse);
    // The column tells an `elif` from an `if` nested under `else:`, which the tree stores alike:
    // with the outer `if` at column 4, an `elif` also stands at 4, while a nested `if` is indented
    // further, say at 8.
    return nb::len(orelse) == 1 && is_ast(orelse[0], AstKind::If) &&
           line_of(orelse[0], "col_offset") == line_of(statement, "col_offset");
}

// Looks for `line` in `statements`; `chain` is the `if` whose `elif` these
// statements are, None elsewhere.
bool find_sync_place(nb::handle statements, std::int64_t line, nb::handle chain, SyncPlace& place) {
    if (statements.is_none() || !nb::isinstance<nb::list>(statements)) return false;
    for (nb::handle statement : statements) {
        if (is_ast(statement, AstKind::Match)) {
            const std::int64_t first = line_of(statement, "lineno");
            // The cases' bodies go first, so that a line inside one gets the statement there and
            // not the whole `match`.
            for (nb::handle each : statement.attr(ast_fields::cases)) {
                if (find_sync_place(each.attr(ast_fields::body), line, nb::none(), place)) {
                    return true;
                }
            }
            if (first == line) {
                place.line = first;
                place.statement = nb::borrow(statement);
                return true;
            }
            continue;
        }
        const std::int64_t first = line_of(statement, "lineno");
        const std::int64_t last = std::max(first, line_of(statement, "end_lineno"));
        if (line < first || line > last) continue;
        // Nested statements are asked before this one claims the line, so the innermost one wins;
        // this one takes the line only where none of its bodies does, as for its head.
        nb::object body = nb::getattr(statement, "body", nb::none());
        if (find_sync_place(body, line, nb::none(), place)) return true;
        nb::object orelse = nb::getattr(statement, "orelse", nb::none());
        nb::handle head = goes_on_with_elif(statement) ? (chain.is_none() ? statement : chain)
                                                       : nb::handle(nb::none());
        if (find_sync_place(orelse, line, head, place)) return true;
        if (find_sync_place(nb::getattr(statement, "finalbody", nb::none()), line, nb::none(),
                            place)) {
            return true;
        }
        for (nb::handle handler : nb::getattr(statement, "handlers", nb::list())) {
            if (find_sync_place(handler.attr(ast_fields::body), line, nb::none(), place)) {
                return true;
            }
        }
        const bool in_chain = is_ast(statement, AstKind::If) && !chain.is_none();
        place.statement = nb::borrow(in_chain ? chain : statement);
        place.line = line_of(place.statement, "lineno");
        place.loop_head = is_ast(statement, AstKind::While) || is_ast(statement, AstKind::For);
        return true;
    }
    return false;
}

// The code of `statement` that one run of it evaluates before any body under
// it: the tests of an `if` and its `elif`s, a loop's head, a `match`'s
// subject, a simple statement whole; none of a statement that no compiled
// function holds.
std::vector<nb::object> own_code(nb::handle statement) {
    std::vector<nb::object> parts;
    if (is_ast(statement, AstKind::If)) {
        // Steps from one `elif` to the next, since the tree nests each in the `orelse` of the one
        // before. All the tests count because the place of an `elif` is the chain's first `if`.
        for (nb::object each = nb::borrow(statement);;) {
            parts.push_back(each.attr(ast_fields::test));
            if (!goes_on_with_elif(each)) break;
            each = each.attr(ast_fields::orelse)[0];
        }
    } else if (is_ast(statement, AstKind::While)) {
        parts.push_back(statement.attr(ast_fields::test));
    } else if (is_ast(statement, AstKind::For)) {
        parts.push_back(statement.attr(ast_fields::target));
        parts.push_back(statement.attr(ast_fields::iter));
    } else if (is_ast(statement, AstKind::Match)) {
        parts.push_back(statement.attr(ast_fields::subject));
    } else if (!nb::hasattr(statement, "body")) {
        parts.push_back(nb::borrow(statement));
    }
    return parts;
}

}  // namespace

// The default place, the line itself with no statement, stands where the definition isn't known or
// no statement holds the line; `calls_before_touch` and `flush_before_code` then give nothing.
SyncPlace sync_place(nb::handle definition, std::int64_t line) {
    SyncPlace place{line, false, nb::none()};
    if (definition.is_valid() && !definition.is_none()) {
        find_sync_place(nb::getattr(definition, "body", nb::none()), line, nb::none(), place);
    }
    return place;
}

std::vector<StatementCall> calls_before_touch(const SyncPlace& place,
                                              const std::vector<StatementCall>& calls,
                                              std::int32_t touch) {
    if (place.statement.is_none() || calls.empty()) return {};
    std::unordered_set<PyObject*> own;
    for (const nb::object& part : own_code(place.statement)) {
        // Nodes are matched by identity, not by text, so the calls' nodes have to come from the
        // same tree as `place.statement`. The set holds bare pointers and keeps no node alive
        // itself.
        for_each_node(part, [&](nb::handle node) { own.insert(node.ptr()); });
    }
    std::vector<StatementCall> before;
    std::vector<StatementCall> all;
    for (const StatementCall& call : calls) {
        if (!call.node.is_valid() || !own.contains(call.node.ptr())) continue;
        all.push_back(call);
        if (call.instruction < touch) before.push_back(call);
    }
    // With calls at instructions 4 and 9, a touch at 6 follows only the call at 4. A touch at 2
    // follows neither in one run, but in a loop's head the next round's touch comes after both, so
    // both are returned.
    return before.empty() && place.loop_head ? all : before;
}

std::optional<std::string> flush_between_code(const ControlFlowContext& ctx,
                                              const std::vector<StatementCall>& calls,
                                              bool elsewhere) {
    static const nb::handle sync_worlds =
        process_lifetime_attr("tarnivex.modelling", "sync_worlds");
    // The name has to resolve to this very `sync_worlds` object; otherwise the lines offered would
    // call something else or fail.
    if (calls.empty() || !try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) {
        return std::nullopt;
    }
    // The earlier calls are parts of the statement that Python evaluates
    // before the last one and that call the user's code: the rewrite binds
    // each of them ahead of it, in that order.
    const nb::object& call = calls.back().node;
    NoteRewrite rewrite(ctx, call);
    if (!rewrite.possible()) return std::nullopt;
    const std::string result = rewrite.names().take({"result", "answer"});
    // The fresh name takes the call's place and the new lines go ahead: `x = f(b) + b.count`
    // becomes `result = f(b)`, `sync_worlds()`, `x = result + b.count`.
    std::optional<PlacedCode> placed = rewrite.replace(
        NoteRewrite::name(result),
        NoteRewrite::statements("RESULT = CALL\nsync_worlds()",
                                {{"RESULT", NoteRewrite::name(result)}, {"CALL", call}}));
    if (!placed || !placed->has_lines() || !placed->lead.starts_with("Write ")) {
        return std::nullopt;
    }
    if (!elsewhere) return placed->text();
    return in_function(ctx.source_context().func_name, placed->text());
}

std::optional<std::string> flush_before_code(const ControlFlowContext& ctx,
                                             const SyncPlace& place) {
    static const nb::handle sync_worlds =
        process_lifetime_attr("tarnivex.modelling", "sync_worlds");
    if (place.statement.is_none() || place.loop_head || nb::hasattr(place.statement, "body") ||
        !try_resolve_name_to_object("sync_worlds", ctx).is(sync_worlds)) {
        return std::nullopt;
    }
    NoteRewrite rewrite(ctx, place.statement);
    if (!rewrite.possible()) return std::nullopt;
    // The rewrite replaces the statement, so the list has to hold it again after the flush: `n =
    // box.count` becomes `sync_worlds()` and then `n = box.count`.
    nb::list lines = NoteRewrite::statements("sync_worlds()");
    lines.append(NoteRewrite::Copy(place.statement).root());
    std::optional<PlacedCode> placed = rewrite.replace_statement(lines);
    if (!placed || !placed->has_lines()) return std::nullopt;
    return placed->text();
}

}  // namespace tarnivex::interpreter

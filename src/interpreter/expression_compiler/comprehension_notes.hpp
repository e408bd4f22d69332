// The notes on a list comprehension and a generator expression, which the
// expression dispatcher refuses: the loop that builds the list, and for a
// generator expression that `sum`, `any` or `all` reduces, the loop that
// reduces it; each a rewrite of the function (error_helpers/note_rewrite.hpp).
// Worked out only for the refusal.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <string>

#include "interpreter/expression_compiler/known_types.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;
class NoteRewrite;

// The note on the `ast.ListComp` or `ast.GeneratorExp` `node`; nothing for
// an asynchronous one, or for any other node.
std::optional<std::string> comprehension_note(nb::handle node, const ControlFlowContext& ctx);

// The loops of the clauses of the comprehension or generator expression
// `node`, nested in their order with each `if` clause a test, around the
// statements that `body` makes of the element (a copy of the node's
// element); after each loop inside another, the statements
// `after_inner_loop` (copies). A loop variable that the function uses
// outside the node gets a fresh name in the loops and the element: it is
// the function's own variable there. A clause whose target unpacks where a
// compiled loop does not (`for x, y in zip(xs, ys)`, `for a, b in pairs`)
// loops over the indices of the lists, or over the values as one, and
// binds the names by index in the loop's first lines; `differences` says
// where that differs from the clause, a sentence per line, each after a
// line break (empty where nothing differs). Nothing for an asynchronous
// clause. The element's calls of world classes' methods are delivered
// first (`with_world_calls_delivered`); nothing where they cannot be.
struct ClauseLoops {
    nb::list statements;
    std::string differences;
};
std::optional<ClauseLoops> clause_loops(nb::handle node, NoteRewrite& rewrite,
                                        const std::function<nb::list(nb::handle element)>& body,
                                        const nb::list& after_inner_loop = nb::list());

// `expression` with each call of a method of a world class in it
// (`@separate_world_class`) bound to a fresh variable first, in the order
// Python makes the calls, and the worlds synced (`sync_worlds()`): a world
// call's result is read only once delivered. The lines that bind and sync
// (none where there is no world call), and the expression that reads the
// variables in the calls' place. Nothing where a call runs only on some
// paths or inside another, or the module does not reach `sync_worlds` by
// that name. `bound` holds the types of the names the note's code binds.
struct DeliveredFirst {
    nb::list lines;
    nb::object expression;
};
std::optional<DeliveredFirst> with_world_calls_delivered(nb::handle expression,
                                                         const BoundTypes& bound,
                                                         NoteRewrite& rewrite);

// The type record of the values of the comprehension or generator
// expression `node`, where the compiler knows it without compiling.
std::optional<nb::object> comprehension_value_type(nb::handle node, const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

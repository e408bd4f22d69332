// Where a flush goes in a function so that a touch of world state follows it
// (the words of a refusal say where; effect_wording.cpp), and, where the
// touch and the calls that it must follow are parts of one statement, the
// code that binds the calls' results first, in Python's order, flushes, and
// then runs the statement: a rewrite of that function
// (error_helpers/note_rewrite.hpp), which no flush before the statement can
// stand for, since it would come before the calls too.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

// Where sync_worlds() goes so that a touch on `line` of a function follows
// it: before the first line of the statement that holds the line (`line`;
// the `if` that begins the chain, for an `elif`'s test: no line goes between
// its clauses), and, where the line is the head of a loop (`loop_head`), at
// the end of the loop's body too, which the head's touch follows in each
// later round. `statement` is that statement (None where the function's
// tree is not known).
struct SyncPlace {
    std::int64_t line = 0;
    bool loop_head = false;
    nb::object statement = nb::none();
};
// The place in the function whose `def` is `definition`.
SyncPlace sync_place(nb::handle definition, std::int64_t line);

// A call that a function's compiled code makes: the index of its
// instruction among the function's prepared instructions, its node (the
// call itself, wherever it stands in its statement), the function it calls
// as the analysis names it ("touch", "Bin.keep"), and its own line.
struct StatementCall {
    std::int32_t instruction = -1;
    nb::object node;
    std::string through;
    std::int64_t line = 0;
};

// Of `calls` (calls of a function that may leave pending a world call that
// holds what its instruction `touch` touches, in the order of its
// instructions), those that the touch must follow within the statement of
// `place`: those that the statement makes in its own code (the tests of an
// `if` chain, a loop's head, a simple statement whole; not a body under it)
// before the touch, or, for the head of a loop that makes none before it,
// all that it makes there, which the touch in a later round follows. The
// flush goes after the last of them; empty where the statement makes none
// that the touch follows, and a flush before it is enough.
std::vector<StatementCall> calls_before_touch(const SyncPlace& place,
                                              const std::vector<StatementCall>& calls,
                                              std::int32_t touch);

// The code that puts the flush between `calls` (`calls_before_touch`) and
// the touch later in the same statement that must follow them: the last
// call's result bound to a fresh variable by a statement of its own, after
// the earlier parts of the statement that call or read anything, the other
// calls among them, each bound in Python's order; `sync_worlds()`; and the
// variables in the calls' places, placed as the rewrites place lines
// (before the statement; a `while` test as `while True:`; a later operand
// of `and`/`or` under a test of its own). Its lead names the function where
// the refusal stands in another (`elsewhere`): "In 'f', write these lines
// before line 3 (...)". Nothing where no placement fits (a call in a branch
// of a conditional expression) or the rewritten function does not compile.
std::optional<std::string> flush_between_code(const ControlFlowContext& ctx,
                                              const std::vector<StatementCall>& calls,
                                              bool elsewhere);

// The code that puts the flush before the simple statement of `place`
// (`sync_worlds()`, then the statement as it stands), where a flush there
// is all a touch in it needs: the statement makes no call that the touch
// must follow. Nothing for a loop's head or a compound statement, where the
// module binds no sync_worlds(), or where the rewritten function does not
// compile.
std::optional<std::string> flush_before_code(const ControlFlowContext& ctx,
                                             const SyncPlace& place);

}  // namespace tarnivex::interpreter

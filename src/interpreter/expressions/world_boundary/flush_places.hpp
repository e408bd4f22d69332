// Where a flush goes in a function so that a touch of world state follows it
// (the words of a refusal say where; effect_wording.cpp), and, where the
// touch and the world call that it must follow are parts of one statement,
// the code that binds the call's result first, flushes, and then runs the
// statement: a rewrite of that function (error_helpers/note_rewrite.hpp),
// which no flush before the statement can stand for, since it would come
// before the call too.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The call on line `call_line` of the function that the statement of
// `place` makes before its touch in the same run of it: a call of the
// function `through` (as the analysis names it: "touch", "Bin.keep") in the
// statement's own code (the tests of an `if` chain, a loop's head, a simple
// statement whole), not in a body under it. Nothing where it makes none
// there, or more than one that the line and the name do not tell apart.
std::optional<nb::object> call_in_statement(const SyncPlace& place, std::int64_t call_line,
                                            std::string_view through);

// The code that puts the flush between `call`, a call of the function of
// `ctx` that a touch later in the same statement must follow, and that
// touch: the call's result bound to a fresh variable by a statement of its
// own, `sync_worlds()`, and the variable in the call's place, placed as the
// rewrites place lines (before the statement, keeping Python's order of
// evaluation; a `while` test as `while True:`; a later operand of
// `and`/`or` under a test of its own), its lead naming the function:
// "In 'f', write these lines before line 3 (...)". Nothing where no
// placement fits or the rewritten function does not compile.
std::optional<std::string> flush_between_code(const ControlFlowContext& ctx, nb::handle call);

}  // namespace tarnivex::interpreter

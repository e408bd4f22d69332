// What the compile knows, where it stands, of the values that the function's
// variables hold: facts true on every path that reaches that point. Programs
// compile on the strength of them (an `implements()` decided for an optional
// variable, a method call on it without a None test), so each fact holds only
// on the paths that learned it. (What world calls hold is checked on the
// compiled blocks instead: world_effects.hpp.)
//
// The one mechanism: the state is copied where paths split, each path's
// compile changes its own copy, and the copies are joined where the paths
// meet. The splits and meetings are those of the structured statements
// (`if`/`elif`/`else`, loops and their `else`, `break`, `continue`,
// `return`; statements/nesting.hpp) and those inside expressions: every
// operand of `and`/`or` after the first runs on a part of the paths only,
// each arm of `a if c else b` on its own, and a condition leaves by a true
// and a false exit that know different things (`condition_exits`). A write of
// a variable's temporary ends what was known of it, in one place
// (`PathFacts::note_write`, called for every temporary an instruction
// defines).
#pragma once

#include <nanobind/nanobind.h>

#include "interpreter/support/persistent_set.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

class PathFacts {
public:
    // ---- Optional objects. A variable or parameter whose declared type
    // admits None but that holds an object on every path to here: after a
    // guard (`if x is not None:`, the else of `if x is None:`, an early
    // return), an assert, a method call on it (which stops the run on None),
    // or an assignment of a value that cannot be None. Joined by
    // intersection.
    bool holds_object(std::int64_t temp) const { return holds_object_.contains(temp); }
    bool knows_held_objects() const { return !holds_object_.empty(); }
    void learn_holds_object(std::int64_t temp) { holds_object_.insert(temp); }
    void forget_held_objects(const std::set<std::int64_t>& temps) {
        for (std::int64_t temp : temps) holds_object_.erase(temp);
    }

    // The one place where a write ends what was known of a temporary's
    // value.
    void note_write(std::int64_t temp) { holds_object_.erase(temp); }

    // Takes in the facts of another path that reaches the same point.
    void join(const PathFacts& other) { holds_object_.intersect(other.holds_object_); }

    // Copying the facts where paths split copies nothing until one path
    // learns or forgets something, and the join of two paths that share
    // what they know costs what they differ in.
private:
    PersistentSet holds_object_;
};

// The facts known where several paths meet, joined over the paths added; none
// while no path reaches the meeting point.
class PathJoin {
public:
    void add(const PathFacts& path) {
        if (joined_) {
            joined_->join(path);
        } else {
            joined_ = path;
        }
    }
    bool reached() const { return joined_.has_value(); }
    // The joined facts; `unreached` when no path reaches the meeting point
    // (the code after it is never run).
    PathFacts result(const PathFacts& unreached) && {
        return joined_ ? std::move(*joined_) : unreached;
    }

private:
    std::optional<PathFacts> joined_;
};

// The facts at the two exits of a condition: where it evaluated to true and
// where to false. After `a and b` the true exit has run both operands, the
// false exit perhaps only `a`.
struct ConditionExits {
    PathFacts when_true;
    PathFacts when_false;

    // The facts after the condition whatever its outcome.
    PathFacts joined() const {
        PathFacts either = when_true;
        either.join(when_false);
        return either;
    }
};

// The paths that leave each loop being compiled (its `break` statements),
// one entry per loop, innermost last.
struct LoopPaths {
    PathJoin breaks;
};

// The exits of the condition `test`, compiled just now: the facts where the
// compile stands, with what each outcome tells (`x is not None` true, `x is
// None` false, an optional object `x` true, and the same under `not`). For a
// short-circuit operator they are the exits that its compile recorded
// (`record_condition_exits`), joined over the operands that can decide it.
ConditionExits condition_exits(nb::handle test, const ControlFlowContext& ctx);

// Records the exits of the `and`/`or` expression `node`, compiled just now,
// for `condition_exits` of it (or of `not` over it).
void record_condition_exits(nb::handle node, ConditionExits exits, ControlFlowContext& ctx);

// After the variable `target_temp` was written with the value of
// `value_temp`: it holds an object when that value cannot be None.
void note_variable_value(std::int64_t target_temp, std::int64_t value_temp,
                         ControlFlowContext& ctx);

// Before a loop (`ast.While` or `ast.For`) is compiled: what is known of the
// variables that its target or body write does not hold at its head, which
// the back edges reach.
void forget_facts_of_names_written(nb::handle loop_node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// What the compile knows, where it stands, of the values that the function's
// variables hold: facts true on every path that reaches that point. Programs
// compile on the strength of them (an `implements()` decided for an optional
// variable, a method call on it without a None test, a world call result read
// after a flush), so each fact holds only on the paths that learned it.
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
    void forget_held_objects(const std::set<std::int64_t>& temps);

    // ---- World call results. A variable bound to the result of an
    // asynchronous world call that some path from the call to here delivers
    // not: it passes no `sync_worlds()`. Joined by union.
    void bind_world_result(std::int64_t variable, std::int64_t line) {
        undelivered_results_[variable] = line;
    }
    // The line of the statement that bound the undelivered result (0 when
    // unknown), or nothing when the variable holds no such result.
    std::optional<std::int64_t> undelivered_result(std::int64_t variable) const;
    bool has_undelivered_results() const { return !undelivered_results_.empty(); }

    // ---- World calls not run yet. An asynchronous world call runs at the
    // next flush; until then the fields of the objects of its class, and the
    // arrays it shares (its array arguments, the arrays of its bundle
    // arguments and of its object's fields), keep what they held before it.
    // The compile cannot tell two objects of a class, or two arrays of a
    // type, apart, so the state is keyed by class and by array type
    // (`world_object_key`, `shared_array_key`), with the line of the call.
    // Joined by union.
    void dispatch_world_call(const std::set<std::string>& keys, std::int64_t line);
    std::optional<std::int64_t> pending_call_on(const std::string& key) const;
    // The loops being compiled whose head reaches here on some path without
    // passing a flush: their back edges may bring calls dispatched later in
    // the body (`LoopPaths::deferred_touches`).
    void enter_loop(std::size_t loop) { unflushed_loops_.insert(loop); }
    void leave_loop(std::size_t loop) { unflushed_loops_.erase(loop); }
    const std::set<std::size_t>& unflushed_loops() const { return unflushed_loops_; }
    // Whether a touch of world state needs checking here.
    bool watches_world_state() const { return !pending_.empty() || !unflushed_loops_.empty(); }
    // Takes in the world calls that another path may leave pending.
    void add_pending_calls_of(const PathFacts& other);

    // A flush: `sync_worlds()`, or a call of a function that runs it on
    // every path by which it returns. Every result is delivered and every
    // pending call has run.
    void flush_worlds() {
        undelivered_results_.clear();
        pending_.clear();
        unflushed_loops_.clear();
    }

    // The one place where a write ends what was known of a temporary's
    // value.
    void note_write(std::int64_t temp) { holds_object_.erase(temp); }

    // Takes in the facts of another path that reaches the same point.
    void join(const PathFacts& other);

private:
    std::set<std::int64_t> holds_object_;
    std::map<std::int64_t, std::int64_t> undelivered_results_;  // variable -> line
    std::map<std::string, std::int64_t> pending_;               // key -> line of the call
    std::set<std::size_t> unflushed_loops_;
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

// A touch of world state inside a loop, checked once the loop's back edges
// are known: `refuse(line)` refuses it when a call pending on `key` (from
// the line given) reaches it around the loop.
struct DeferredTouch {
    std::string key;
    std::function<void(std::int64_t)> refuse;
};

// The paths of the loops being compiled, one entry per loop, innermost last:
// those that leave it (its `break` statements), those that go round again
// (its `continue` statements and the end of its body), and the touches of
// world state to check against the latter.
struct LoopPaths {
    PathJoin breaks;
    PathJoin back_edges;
    std::vector<DeferredTouch> deferred_touches;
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

// The keys of world state that pending calls hold: the objects of a world
// class, and the arrays of a dtype and rank (`type_info` an array type).
std::string world_object_key(std::string_view class_name);
std::string shared_array_key(nb::handle type_info);

// Refuses, through `refuse(line)`, a touch of the world state `key` where a
// call that holds it may be pending: now, or, inside loops whose head reaches
// here without a flush, once their back edges show such a call.
void check_world_state_touch(const std::string& key,
                             const std::function<void(std::int64_t)>& refuse,
                             ControlFlowContext& ctx);

// After a loop's body: the touches deferred to its back edges are checked,
// and what they may leave pending reaches the loop's exits too.
void settle_loop_back_edges(LoopPaths& loop, std::size_t loop_index, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

// The world effects of one function (world_effects.hpp): the walk of its
// steps (function_steps.hpp) on the paths from its entry, what holds at each
// (`FlowState`), its summary and its first refusal. Declared here for the
// files that define its parts, by what they decide: the walk of a function's
// blocks and its summary (function_effects.cpp); its touches of world state
// (touches.cpp); its calls and crossings (calls_and_crossings.cpp); the
// refusal it raises, with a note whose code fits (refusals.cpp); and the
// summaries of a recursive cycle, worked out together
// (recursive_cycles.cpp).
//
// What holds where the walk stands: the world calls that may be pending (by
// state key, with where each was made) and the places (places.hpp) that they
// hold, the variables whose world call result may not be delivered yet, and
// whether a path from the entry reaches here without passing a flush
// ("unflushed": the caller's pending calls may still hold their state).
// Paths that meet are joined: a "may" fact by union.
//
// A touch is refused where both accounts agree: a pending call of the key
// that the touched value's type or place reaches (the class-and-dtype
// account), and a place of the value that the pending calls may hold (the
// places account). Each falls back on the other where it knows nothing: a
// call whose pending calls may hold anything leaves the keys to decide, and
// a value of no world class's state leaves nothing to refuse. A read of one
// field by name meets no pending call of a key whose world classes' code
// never writes that field (field_writes.hpp); a crossing's copy of a shell
// (a bundle's, a const list's) reads the shell, whatever name passes it.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "interpreter/support/persistent_set.hpp"
#include "interpreter/world_effects.hpp"
#include "interpreter/world_effects/const_writes.hpp"
#include "interpreter/world_effects/effect_wording.hpp"
#include "interpreter/world_effects/field_writes.hpp"
#include "interpreter/world_effects/flush_places.hpp"
#include "interpreter/world_effects/function_steps.hpp"
#include "interpreter/world_effects/identity_tests.hpp"
#include "interpreter/world_effects/places.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// What holds where the walk stands. The pending calls and the results are
// shared between the paths until one changes them, so that a split copies
// nothing and a join costs what the paths differ in.
struct FlowState {
    bool reached = false;
    bool unflushed = false;
    PersistentMap<CallOrigin> pending;    // by state key
    PersistentMap<std::int64_t> results;  // result variable -> line of its binding
    // The places that the pending calls hold, each with the first call that
    // holds it (by instruction), whether one of them may be a value that the
    // callers pass or part of one (`held_passed`), and whether a pending
    // call may hold anything at all.
    PersistentMap<std::int64_t> held;
    bool held_passed = false;
    bool held_everywhere = false;
    // The known truth of condition temporaries on this path, by temporary.
    std::map<std::int64_t, bool> truths;

    void flush() {
        pending.clear();
        results.clear();
        held.clear();
        held_passed = false;
        held_everywhere = false;
        unflushed = false;
    }
    static const CallOrigin& earlier(const CallOrigin& first, const CallOrigin& second) {
        return second.precedes(first) ? second : first;
    }
    static bool add_pending(PersistentMap<CallOrigin>& into, StateKey key,
                            const CallOrigin& origin) {
        const CallOrigin* found = into.find(key);
        if (found != nullptr && !origin.precedes(*found)) return false;
        into.assign(key, origin);
        return true;
    }
    std::optional<bool> truth_of(std::int64_t temp) const {
        auto found = truths.find(temp);
        return found == truths.end() ? std::nullopt : std::optional<bool>(found->second);
    }
    // Joins the state of another path that reaches the same point, with the
    // same truths; whether it changed.
    bool absorb(const FlowState& other);
};

// A refused read of a world class's state, and the pending call of that
// class that may hold it: what a note with code rewrites.
struct PendingRead {
    std::string class_name;
    CallOrigin origin;
};

// A callee's touch of what a call passes it while a call of its own may be
// pending, whose note may give code in the function that touches: there,
// the calls of the touch's statement that it must follow
// (`calls_before_touch`).
struct HelperTouch {
    std::int64_t callee;
    std::size_t parameter;
    PendingTouch pending;
    StateKey key;
    NotToldApart told;
    std::vector<StatementCall> calls;
};

// A touch or a call refused in its own function where its statement makes
// calls that it must follow (`calls_before_touch`): the note, given the code
// that puts the flush between them and it (`flush_between_code`).
struct StatementFlush {
    std::vector<StatementCall> calls;
    std::function<std::string(const std::string& code)> note;
};

// A crossing's copy refused in its own function where a flush before its
// statement is all it needs: the note, given the code that puts it there
// (`flush_before_code`).
struct CopyFlush {
    SyncPlace place;
    std::function<std::string(const std::string& code)> note;
};

// The refusal that the walk keeps: the first, by the order of the
// instructions; its words, and what a note with code may rewrite.
struct EffectRefusal {
    std::int32_t instruction;
    Words words;
    std::optional<PendingRead> read;
    std::optional<IdentityCode> identity = std::nullopt;
    std::optional<HelperTouch> helper_touch = std::nullopt;
    std::optional<StatementFlush> flush = std::nullopt;
    std::optional<CopyFlush> flush_before = std::nullopt;
};

class FunctionEffects {
public:
    using Functions = std::vector<std::unique_ptr<RecordedFunction>>;

    // The effects of `function`, prepared, at `index` of the program's
    // functions (-1 for a check's compile of a note's code, which is none of
    // them). `previous`: in a recursive cycle, the function's answer of the
    // sweep before, which its answer joins.
    FunctionEffects(const RecordedFunction& function, std::int64_t index,
                    const Functions& functions, const FunctionRegistry& registry,
                    StateCatalog& catalog, SummaryOf summary_of, std::size_t budget,
                    SummaryBound bound = SummaryBound::budget,
                    const EffectSummary* previous = nullptr);
    // Walks the function's blocks to their fixed point, then once more to
    // gather its summary and its first refusal (`refusal`), with those of
    // its identity tests and its changes of const lists; the summary.
    EffectSummary summarise();
    const std::optional<EffectRefusal>& refusal() const { return refusal_; }
    // The fields that the summary took to be written by no code of the
    // calls that hold a key (or of any world class).
    const std::set<UnwrittenField>& unwritten() const { return unwritten_; }
    // Raises the refusal at its node. With `compiling`, the context of the
    // compile under way, a note whose code fits and checks out takes the
    // place of the note in words.
    // The refusal of a touch or a call names its own line, a read on a
    // later line of a statement written over several (`own_nodes`); a
    // check's refusal stays at the statement, which the rewrite reprints,
    // so that it fails the check.
    [[noreturn]] void raise(const ControlFlowContext* compiling) const;

private:
    // ---- The refusal and its note (refusals.cpp) ------------------------------

    nb::handle refused_node() const {
        return prepared_.nodes[static_cast<std::size_t>(refusal_->instruction)];
    }
    // The note with code on a refused read or identity test, a rewrite of
    // the function whose check runs the world rules as well, with the
    // answers of the callees that the function's own walk read.
    std::optional<std::string> note_with_code(const ControlFlowContext& compiling) const;
    // The note on a callee's touch made while a call of its own may be
    // pending, where the call and the touch are parts of one statement of
    // the function that touches: the code that puts the flush between them,
    // a rewrite of that function, whose check runs the world rules as well.
    std::optional<std::string> helper_note_with_code(const ControlFlowContext& compiling,
                                                     const HelperTouch& helper) const;
    // The note on a touch or a call whose statement makes calls that it
    // must follow, all in this function: the code that puts the flush
    // between them, a rewrite of this function whose check runs the world
    // rules as well.
    std::optional<std::string> flush_note_with_code(const ControlFlowContext& compiling,
                                                    const StatementFlush& flush) const;
    // The note on a crossing's copy of what a pending call holds: the code
    // that puts the flush before its statement, a rewrite of
    // this function whose check runs the world rules as well.
    std::optional<std::string> copy_note_with_code(const ControlFlowContext& compiling,
                                                   const CopyFlush& flush) const;
    // The calls of `function` that may leave a call of `key` pending, in
    // the order of its instructions, that the statement that holds its
    // instruction `touch` on `line` makes before it (`calls_before_touch`):
    // after these the flush goes. None where the function's code is not
    // known.
    std::vector<StatementCall> calls_before(const RecordedFunction& function, std::int64_t line,
                                            std::int32_t touch, StateKey key) const;
    // The same for `touched`, in the function that touches.
    std::vector<StatementCall> calls_before(const TouchSite& touched, StateKey key) const;
    // Where the flush goes in this function so that the step follows the
    // pending calls of `key`.
    FlushPlace flush_place(const Step& step, StateKey key) const;
    // Refuses the step with the words that `words_of` gives for where the
    // flush goes (`at`), with no code; where the step's statement makes
    // calls that it must follow, the note may give the code instead.
    template <typename WordsOf>
    void refuse_before_flush(const Step& step, const FlushPlace& at, WordsOf words_of,
                             std::optional<PendingRead> read) {
        if (refusal_) return;
        refuse(step, words_of(std::string()), std::move(read));
        if (at.calls.empty()) return;
        refusal_->flush = StatementFlush{
            at.calls, [words_of](const std::string& code) { return words_of(code).note; }};
    }
    // Makes the check of a note's code in `ctx` run the world rules as well,
    // against the answers of the callees that this function's walk read.
    void with_world_rules_check(ControlFlowContext& ctx, const ControlFlowContext& compiling) const;
    // The read that a refusal of a touch of `key` while `pending` may be
    // pending names, for a note; nothing for a write or an array's key.
    std::optional<PendingRead> read_of(StateKey key, const CallOrigin& pending, bool written) const;
    const TypeFacts* facts_of(std::int64_t temp) const {
        return temp >= 0 && temp < prepared_.temp_count
                   ? prepared_.facts[static_cast<std::size_t>(temp)]
                   : nullptr;
    }
    std::int64_t line_at(std::int32_t instruction) const {
        return tarnivex::interpreter::line_at(prepared_, instruction);
    }
    nb::handle instruction_at(std::int32_t instruction) const {
        return prepared_.instructions[static_cast<std::size_t>(instruction)];
    }
    void refuse(const Step& step, Words words, std::optional<PendingRead> read = std::nullopt) {
        if (!refusal_)
            refusal_ = EffectRefusal{step.instruction, std::move(words), std::move(read)};
    }

    // ---- The steps (function_effects.cpp) -------------------------------------

    // Follows the block's steps from `state`; `collect` on the last walk,
    // which gathers the summary and the refusals. False where the path ends
    // in the block (an assert that fails on it).
    bool run(const PreparedFunction::Block& block, FlowState& state, bool collect);
    // A return: whether every path flushed, what stays pending and what the
    // pending calls hold.
    void leave_function(const FlowState& state);
    // A read or a write of a variable whose world call result the flush
    // may not have delivered yet on this path.
    void check_result_use(const Step& step, const FlowState& state);

    // ---- What the pending calls hold (touches.cpp) ------------------------------

    // Whether what a touch reaches may be held by a pending call; a value
    // without a place may be anything.
    bool may_hold(const FlowState& state, const Touched& reached);
    // The call that holds what a touch reaches and that may leave `key`'s
    // calls pending, the first of them; where no place tells, the first
    // pending call of the key.
    const CallOrigin& holder_of(const FlowState& state, StateKey key, const Touched& reached,
                                const CallOrigin& pending) const;
    // The caller's values through which a touch of what `reached` holds may
    // reach: any (`anywhere`: a value without a place, or that may be one
    // the analysis does not track), and those it passes. Worked out once
    // per touch, whatever the keys it touches.
    struct Routes {
        bool anywhere = false;
        std::vector<PlaceReach> passed;
    };
    Routes routes_through(const Touched& reached);
    // A touch before the first flush, by the caller's values through which
    // it may reach. `site_of` gives the touch's site, asked only for a route
    // that is new.
    template <typename SiteOf>
    void add_route(TouchRoutes& routes, const Routes& through, SiteOf&& site_of) {
        if (through.anywhere && !routes.anywhere) routes.anywhere = site_of();
        for (PlaceReach reach : through.passed) {
            if (!routes.places.contains(reach)) routes.places.emplace(reach, site_of());
        }
    }
    template <typename SiteOf>
    TouchRoutes& routes_of(StateKey key, SiteOf&& site_of) {
        auto found = summary_.touches.find(key);
        if (found != summary_.touches.end()) return found->second;
        return summary_.touches.emplace(key, TouchRoutes{site_of(), std::nullopt, {}})
            .first->second;
    }
    // A pending call, made by the instruction `by`, holds the places and
    // all they hold; -1 among them stands for anything.
    void hold(FlowState& state, const std::vector<int>& places, std::int32_t by);
    // The call that the instruction `by` makes, which leaves calls of `keys`
    // pending, as a refusal names it.
    void note_holder(std::int32_t by, const CallOrigin& origin, std::vector<StateKey> keys) {
        std::sort(keys.begin(), keys.end());
        holders_.try_emplace(by, Holder{origin, std::move(keys)});
    }

    // ---- Touches (touches.cpp) ------------------------------------------------

    // What this compile does not tell apart from what a touch reaches, as
    // the words of a refusal in this function say it (`refused`: the call
    // site the refusal is about); where `list`, the list whose elements
    // hold it, where a pending call on this path holds those elements; and
    // where it holds none of them but a value that the callers pass, that
    // the callers may pass the same object there too.
    NotToldApart told_of(const Touched& reached, const FlowState& state, std::int32_t refused = -1,
                         bool list = true);
    // The site of the step's touch, as a summary keeps it.
    TouchSite site(const Step& step, const std::string& subject, bool written) const;
    // How a touch reads what it reaches: whether it writes, reads all it
    // holds, or copies the shells a crossing copies.
    struct Reading {
        bool written = false;
        bool whole = false;
        bool copied = false;
        // The one field that it reads by name, where it reads no more.
        std::optional<FieldKey> field;
    };
    // A touch of the value in `temp`: refused where a pending call holds
    // what it reaches; before the first flush, and for what the caller
    // passes, it goes into the summary.
    void touch(const Step& step, std::int64_t temp, bool whole, bool arrays,
               const FlowState& state);
    // The field that the step reads of the object in `temp` (of `facts`),
    // where it reads one field by name; nothing for any other touch.
    std::optional<FieldKey> field_read(const Step& step, std::int64_t temp,
                                       const TypeFacts& facts) const;
    // Whether a pending call that holds state of `key` may change what the
    // touch reads: it writes, reads more than one field, or reads a field
    // that the code of a world class whose calls hold that state may write.
    // Where it may not, the summary rests on that (`unwritten_`).
    bool may_change(StateKey key, const Reading& reading);
    // The copy that a crossing makes of the shell of the value in `temp` (a
    // bundle's, a const list's with every list it holds): it reads those
    // shells, whatever name holds the value, and so is refused where a
    // pending call holds any of them; their arrays and const objects cross
    // shared and are not read.
    void touch_copied_shells(const Step& step, std::int64_t temp, const FlowState& state);
    // A touch of `reached` (the places of a value of `facts`), which may
    // meet the pending calls of `keys`; `passed`: whether it reaches what
    // the callers pass, which they then check against their own pending
    // calls.
    void touch_reached(const Step& step, const TypeFacts& facts, const Touched& reached,
                       const std::vector<StateKey>& keys, Reading reading, bool passed,
                       const FlowState& state);
    // A touch of a value that the caller passes, before the first flush or
    // while a call of the function's own that may hold it may be pending,
    // goes into the summary for its callers to resolve against their
    // arguments: while a call is pending, with what of the caller's values
    // the pending calls may hold.
    // A read of one field that no world class's code writes is no touch of
    // theirs; one that some may write is kept for the callers as any touch
    // before the flush is, and while a call of the function's own is
    // pending, for the keys whose calls may write it.
    void note_passed_touch(PlaceReach reach, const TouchSite& touched, const FlowState& state,
                           const Reading& reading);
    // What of the caller's values each pending call may hold (the places
    // that may be a parameter's or part of one), by the instruction that made
    // it. Worked out once per step.
    struct CallerHold {
        std::int32_t by;
        CallersHeld held;
    };
    const std::vector<CallerHold>& held_of_callers(const FlowState& state);
    // What the pending calls that a callee leaves, holding the caller's
    // places `starts` (each with all it holds), hold of this function's
    // places, and of its own callers' values. Worked out once per step for
    // each `starts`.
    const Holds& holds_of(std::vector<int> starts);

    // ---- Calls and crossings (calls_and_crossings.cpp) ------------------------

    // A call, by its callee's summary: checked against the pending calls
    // (`collect`), then a flush where the callee flushes on every path, and
    // the calls it leaves pending with what they hold.
    void call(const Step& step, FlowState& state, bool collect);
    // The callee's touches before its first flush, and its touches of what
    // the call passes it, against the pending calls where the call stands;
    // into the summary, those that reach the caller's callers.
    void check_call(const Step& step, const EffectSummary& callee, const FlowState& state);
    // What the callee's touch at `reach` reaches of the caller's values:
    // the caller's places of that class of the callee's summary (none where
    // the call passes nothing tracked there), as deep.
    Touched caller_touched(const Step& step, PlaceReach reach) {
        return places_.touched_at_call(static_cast<std::size_t>(step.site), reach.place,
                                       reach.whole);
    }
    // The routes through which the callee's touch at `reach` reaches the
    // caller's own callers' values, once per step for all the keys it
    // touches there.
    const Routes& routes_at_call(const Step& step, PlaceReach reach);
    // What the callee does with a value the caller passes, where it reaches
    // it, against what the pending calls hold; and, for the caller's own
    // callers' values among it, into the caller's summary.
    void check_passed(const Step& step, PlaceReach reach, const PassedTouches& touches,
                      const FlowState& state);
    // A callee's touch of what the call passes while a call of its own on
    // `key`'s class may be pending and hold it (`pending`): refused where
    // this function's value touched (`mine`, part of the state of `held`)
    // may be what that call holds; passed on to this function's callers
    // where both may be values they pass.
    void check_passed_while_pending(const Step& step, StateKey key, const PendingTouch& pending,
                                    const Touched& mine, const std::vector<StateKey>& held,
                                    std::size_t parameter);
    // The callee's first touch of a key that may reach what the pending
    // calls hold, through the arguments of the call, with what it reaches;
    // none for none.
    struct Reached {
        const TouchSite* site;
        Touched touched;
    };
    std::optional<Reached> touch_that_may_reach(const Step& step, const TouchRoutes& routes,
                                                const FlowState& state);
    // A callee's touch routes, as routes of this function's own.
    void add_callee_routes(const Step& step, StateKey key, const TouchRoutes& routes);
    // A NEW of a world class or an asynchronous world call: the copied
    // arguments are read whole where they cross; an asynchronous call then
    // holds its receiver and all it holds, the arrays it shares and what
    // the bundles and const lists whose shells it copies hold, until a
    // flush.
    void cross(const Step& step, FlowState& state, bool collect);

    const RecordedFunction& function_;
    const EffectSummary* previous_;
    std::int64_t index_;
    const Functions& functions_;
    const FunctionRegistry& registry_;
    const PreparedFunction& prepared_;
    StateCatalog& catalog_;
    SummaryOf summary_of_;
    Places places_;
    EffectWording wording_;
    IdentityTests identities_;
    ConstWrites const_writes_;
    EffectSummary summary_;
    // The touches of the caller's values, by place while the walk goes.
    std::map<PlaceReach, PassedTouches> passed_;
    std::set<int> held_at_return_;
    // The calls that pending calls were made by, by instruction: where each
    // was made and the keys whose calls it leaves pending.
    struct Holder {
        CallOrigin origin;
        std::vector<StateKey> keys;
    };
    std::map<std::int32_t, Holder> holders_;
    // What one step works out once for all it asks: cleared at each step,
    // where the state may have changed.
    struct StepMemo {
        std::optional<std::vector<CallerHold>> held_of_callers;
        std::map<std::vector<int>, Holds> holds;
        std::map<PlaceReach, Routes> routes;

        void clear() {
            held_of_callers.reset();
            holds.clear();
            routes.clear();
        }
    };
    StepMemo step_memo_;
    bool holds_anything_at_return_ = false;
    std::optional<EffectRefusal> refusal_;
    std::set<UnwrittenField> unwritten_;
};

}  // namespace tarnivex::interpreter

// The world effects of one function (world_effects.hpp): what holds at each
// of its steps (function_steps.hpp) on the paths from its entry, its summary
// and its first refusal; and the summaries of a recursive cycle, worked out
// together.
//
// What holds where the walk stands (`FlowState`): the world calls that may be
// pending (by state key, with where each was made) and the places
// (places.hpp) that they hold, the variables whose world call result may not
// be delivered yet, and whether a path from the entry reaches here without
// passing a flush ("unflushed": the caller's pending calls may still hold
// their state). Paths that meet are joined: a "may" fact by union.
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
#include "interpreter/world_effects.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/instruction_generator.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/persistent_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/world_effects/const_writes.hpp"
#include "interpreter/world_effects/dispatch_loop_note.hpp"
#include "interpreter/world_effects/effect_wording.hpp"
#include "interpreter/world_effects/field_writes.hpp"
#include "interpreter/world_effects/flush_places.hpp"
#include "interpreter/world_effects/function_steps.hpp"
#include "interpreter/world_effects/identity_tests.hpp"
#include "interpreter/world_effects/places.hpp"

namespace tarnivex::interpreter {

namespace {

using Functions = std::vector<std::unique_ptr<RecordedFunction>>;

// What holds where the walk stands. The pending calls and the results are
// shared between the paths until one changes them, so that a split copies
// nothing and a join costs what the paths differ in.
struct FlowState {
    bool reached = false;
    bool unflushed = false;
    PersistentMap<CallOrigin> pending;    // by state key
    PersistentMap<std::int64_t> results;  // result variable -> line of its binding
    // The places that the pending calls hold, each with the first call that
    // holds it (by instruction), whether one of them may be a parameter's
    // value or part of one, and whether a pending call may hold anything at
    // all.
    PersistentMap<std::int64_t> held;
    bool held_outside = false;
    bool held_everywhere = false;
    // The known truth of condition temporaries on this path, by temporary.
    std::map<std::int64_t, bool> truths;

    void flush() {
        pending.clear();
        results.clear();
        held.clear();
        held_outside = false;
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
    // same truths.
    bool absorb(const FlowState& other) {
        if (!other.reached) return false;
        if (!reached) {
            *this = other;
            return true;
        }
        bool changed = false;
        if (other.unflushed && !unflushed) changed = unflushed = true;
        if (other.held_outside && !held_outside) changed = held_outside = true;
        if (other.held_everywhere && !held_everywhere) changed = held_everywhere = true;
        changed = held.unite(other.held, [](std::int64_t mine, std::int64_t theirs) {
                      return std::min(mine, theirs);
                  }) || changed;
        changed = pending.unite(other.pending, earlier) || changed;
        changed = results.unite(other.results,
                                [](std::int64_t mine, std::int64_t theirs) {
                                    return std::min(mine, theirs);
                                }) ||
                  changed;
        return changed;
    }
};

// The paths from the function's entry to each live block, joined where the
// truths of the conditions still ahead agree. `Run` follows a block's steps
// from a state: `run(block, state, collect)`, false where the path ends in
// the block; the walk runs each block to a fixed point, then once more with
// `collect` on every path that reaches it.
class BlockWalk {
public:
    explicit BlockWalk(const PreparedFunction& prepared) : prepared_(prepared) {}

    template <typename Run>
    void walk(Run&& run) {
        const std::size_t count = prepared_.blocks.size();
        if (count == 0) return;
        std::vector<Entry> entries(count);
        FlowState start;
        start.reached = true;
        start.unflushed = true;
        arrive(entries[0], 0, std::move(start));
        BlockWorklist work(count);
        while (!work.empty()) {
            const std::size_t block = work.pop();
            for (std::size_t p = 0; p < entries[block].paths.size(); ++p) {
                FlowState state = entries[block].paths[p];
                if (!run(prepared_.blocks[block], state, false)) continue;
                leave(block, std::move(state), [&](std::size_t next, FlowState reaching) {
                    if (arrive(entries[next], next, std::move(reaching))) work.push(next);
                });
            }
        }
        for (std::size_t block = 0; block < count; ++block) {
            for (const FlowState& path : entries[block].paths) {
                FlowState state = path;
                run(prepared_.blocks[block], state, true);
            }
        }
    }

private:
    struct Entry {
        std::vector<FlowState> paths;
    };
    static constexpr std::size_t kMaxPathsPerBlock = 32;

    // Adds a path that reaches `block` with `state`; whether the block's
    // entry changed.
    bool arrive(Entry& entry, std::size_t block, FlowState state) {
        const std::vector<std::int64_t>& live = prepared_.blocks[block].live_conditions;
        std::erase_if(state.truths, [&](const auto& truth) {
            return !std::binary_search(live.begin(), live.end(), truth.first);
        });
        if (entry.paths.size() >= kMaxPathsPerBlock) state.truths.clear();
        for (FlowState& path : entry.paths) {
            if (path.truths == state.truths) return path.absorb(state);
        }
        entry.paths.push_back(std::move(state));
        return true;
    }

    // Hands the state at the end of `block` to the successors a run can go
    // to from there.
    template <typename Reach>
    void leave(std::size_t block, FlowState state, Reach&& reach) {
        const PreparedFunction::Block& prepared = prepared_.blocks[block];
        if (prepared.condition < 0) {
            for (std::int32_t successor : prepared.successors) {
                reach(static_cast<std::size_t>(successor), state);
            }
            return;
        }
        const std::optional<bool> known = state.truth_of(prepared.condition);
        auto go = [&](std::int32_t successor, bool truth) {
            if (successor < 0 || (known && *known != truth)) return;
            FlowState reaching = state;
            reaching.truths[prepared.condition] = truth;
            reach(static_cast<std::size_t>(successor), std::move(reaching));
        };
        go(prepared.jump_target, prepared.jumps_when);
        go(prepared.fall_through, !prepared.jumps_when);
    }

    const PreparedFunction& prepared_;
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

struct Refusal {
    std::int32_t instruction;
    Words words;
    std::optional<PendingRead> read;
    std::optional<IdentityCode> identity = std::nullopt;
    std::optional<HelperTouch> helper_touch = std::nullopt;
    std::optional<StatementFlush> flush = std::nullopt;
    std::optional<CopyFlush> flush_before = std::nullopt;
};

// The touches of a function's callers' values, which its walk kept by place
// (the touches before its first flush in `summary`, the others in `passed`),
// by the classes of its summary that the callers read (`class_of_place`: -1
// for a place that no class names).
template <typename ClassOf>
void by_classes(EffectSummary& summary, std::map<PlaceReach, PassedTouches>& passed,
                ClassOf&& class_of_place) {
    auto as_class = [&](PlaceReach reach) {
        return PlaceReach{class_of_place(reach.place), reach.whole};
    };
    for (auto& [key, routes] : summary.touches) {
        std::map<PlaceReach, TouchSite> by_class;
        for (auto& [reach, touched] : routes.places) {
            const PlaceReach mapped = as_class(reach);
            if (mapped.place < 0) {
                if (!routes.anywhere) routes.anywhere = touched;
            } else {
                by_class.try_emplace(mapped, std::move(touched));
            }
        }
        routes.places = std::move(by_class);
    }
    for (auto& [reach, touches] : passed) {
        const PlaceReach mapped = as_class(reach);
        if (mapped.place < 0) continue;
        auto [found, added] = summary.passed.try_emplace(mapped);
        PassedTouches& kept = found->second;
        if (added) kept.parameter = touches.parameter;
        if (!kept.before_flush) kept.before_flush = std::move(touches.before_flush);
        // Places that are one class meet: every hold of each is kept.
        for (auto& [state_key, pendings] : touches.while_pending) {
            for (PendingTouch& pending : pendings) {
                // What the pending call may hold of the caller's values, by
                // the classes that the caller reads.
                std::vector<int> held;
                for (int place : pending.held) {
                    const int held_class = class_of_place(place);
                    if (held_class < 0) {
                        pending.anything = true;
                    } else {
                        insert_sorted(held, held_class);
                    }
                }
                pending.held = std::move(held);
                kept.add_pending(state_key, std::move(pending));
            }
        }
    }
}

class FunctionEffects {
public:
    // The effects of `function`, prepared, at `index` of the program's
    // functions (-1 for a check's compile of a note's code, which is none of
    // them). `previous`: in a recursive cycle, the function's answer of the
    // sweep before, which its answer joins.
    FunctionEffects(const RecordedFunction& function, std::int64_t index,
                    const Functions& functions, const FunctionRegistry& registry,
                    StateCatalog& catalog, SummaryOf summary_of, std::size_t budget,
                    SummaryBound bound = SummaryBound::budget,
                    const EffectSummary* previous = nullptr)
        : function_(function),
          previous_(previous),
          index_(index),
          functions_(functions),
          registry_(registry),
          prepared_(*function_.prepared),
          catalog_(catalog),
          summary_of_(std::move(summary_of)),
          places_(prepared_, function_.param_count, summary_of_, bound, budget),
          wording_(functions, registry, catalog),
          identities_(function_, places_, summary_of_, catalog_, wording_, index >= 0),
          const_writes_(function_, places_, summary_of_, wording_) {}

    EffectSummary summarise() {
        BlockWalk(prepared_).walk([this](const PreparedFunction::Block& block, FlowState& state,
                                         bool collect) { return run(block, state, collect); });
        if (std::optional<IdentityRefusal> refused = identities_.check(); refused && !refusal_) {
            refusal_ = Refusal{refused->instruction, std::move(refused->words), std::nullopt,
                               std::move(refused->code)};
        }
        if (std::optional<ConstWriteRefusal> refused = const_writes_.check();
            refused && !refusal_) {
            refusal_ = Refusal{refused->instruction, std::move(refused->words), std::nullopt};
        }
        std::map<int, int> class_of;
        summary_.places = places_.summary(held_at_return_, holds_anything_at_return_, class_of,
                                          previous_ != nullptr ? &previous_->places : nullptr);
        identities_.summarise(class_of, summary_);
        const_writes_.summarise(class_of, summary_);
        by_classes(summary_, passed_, [&](int place) {
            auto found = class_of.find(places_.find(place));
            return found == class_of.end() ? -1 : found->second;
        });
        return std::move(summary_);
    }
    const std::optional<Refusal>& refusal() const { return refusal_; }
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
    [[noreturn]] void raise(const ControlFlowContext* compiling) const {
        nb::handle node = refused_node();
        std::string note = refusal_->words.note;
        if (compiling != nullptr) {
            if (std::optional<std::string> code = note_with_code(*compiling)) note = *code;
            if (!refusal_->identity && line_at(refusal_->instruction) > 0) {
                node = prepared_.own_nodes[static_cast<std::size_t>(refusal_->instruction)];
            }
        }
        if (note.empty()) raise_located_error(function_.where, node, refusal_->words.message);
        raise_located_error(function_.where, node, refusal_->words.message, note);
    }

private:
    nb::handle refused_node() const {
        return prepared_.nodes[static_cast<std::size_t>(refusal_->instruction)];
    }

    // The note with code on a refused read or identity test, a rewrite of
    // the function whose check runs the world rules as well, with the
    // answers of the callees that the function's own walk read.
    std::optional<std::string> note_with_code(const ControlFlowContext& compiling) const {
        if (index_ < 0) return std::nullopt;
        if (refusal_->helper_touch) return helper_note_with_code(compiling, *refusal_->helper_touch);
        if (refusal_->flush) return flush_note_with_code(compiling, *refusal_->flush);
        if (refusal_->flush_before) return copy_note_with_code(compiling, *refusal_->flush_before);
        if (!refusal_->identity && (!refusal_->read || !refusal_->read->origin.through.empty())) {
            return std::nullopt;
        }
        nb::object context = note_context_of(index_, function_.where.func_name, compiling);
        auto& ctx = nb::cast<ControlFlowContext&>(context);
        with_world_rules_check(ctx, compiling);
        if (refusal_->identity) return identity_note_with_code(ctx, *refusal_->identity);
        return dispatch_loop_note(ctx, refused_node(), refusal_->read->origin.line,
                                  refusal_->read->class_name);
    }
    // The note on a callee's touch made while a call of its own may be
    // pending, where the call and the touch are parts of one statement of
    // the function that touches: the code that puts the flush between them,
    // a rewrite of that function, whose check runs the world rules as well.
    std::optional<std::string> helper_note_with_code(const ControlFlowContext& compiling,
                                                     const HelperTouch& helper) const {
        const TouchSite& touched = helper.pending.touched;
        std::optional<std::int64_t> toucher = wording_.index_of(touched.function);
        if (!toucher || touched.generated) return std::nullopt;
        if (helper.calls.empty()) return std::nullopt;
        nb::object context = note_context_of(*toucher, touched.function, compiling);
        auto& ctx = nb::cast<ControlFlowContext&>(context);
        with_world_rules_check(ctx, compiling);
        std::optional<std::string> code = flush_between_code(ctx, helper.calls, true);
        if (!code) return std::nullopt;
        return wording_
            .call_argument_while_pending(helper.callee, helper.parameter, helper.pending,
                                         helper.key, helper.told, helper.calls, *code)
            .note;
    }
    // The note on a touch or a call whose statement makes calls that it
    // must follow, all in this function: the code that puts the flush
    // between them, a rewrite of this function whose check runs the world
    // rules as well.
    std::optional<std::string> flush_note_with_code(const ControlFlowContext& compiling,
                                                    const StatementFlush& flush) const {
        nb::object context = note_context_of(index_, function_.where.func_name, compiling);
        auto& ctx = nb::cast<ControlFlowContext&>(context);
        with_world_rules_check(ctx, compiling);
        std::optional<std::string> code = flush_between_code(ctx, flush.calls, false);
        if (!code) return std::nullopt;
        return flush.note(*code);
    }
    // The note on a crossing's copy of what a pending call holds: the code
    // that puts the flush before its statement, a rewrite of
    // this function whose check runs the world rules as well.
    std::optional<std::string> copy_note_with_code(const ControlFlowContext& compiling,
                                                   const CopyFlush& flush) const {
        nb::object context = note_context_of(index_, function_.where.func_name, compiling);
        auto& ctx = nb::cast<ControlFlowContext&>(context);
        with_world_rules_check(ctx, compiling);
        std::optional<std::string> code = flush_before_code(ctx, flush.place);
        if (!code) return std::nullopt;
        return flush.note(*code);
    }
    // The calls of `function` that may leave a call of `key` pending, in
    // the order of its instructions, that the statement that holds its
    // instruction `touch` on `line` makes before it (`calls_before_touch`):
    // after these the flush goes. None where the function's code is not
    // known.
    std::vector<StatementCall> calls_before(const RecordedFunction& function, std::int64_t line,
                                            std::int32_t touch, StateKey key) const {
        if (!function.prepared) return {};
        const PreparedFunction& prepared = *function.prepared;
        std::vector<StatementCall> calls;
        for (const CallSite& site : prepared.calls) {
            if (site.callee < 0 || !summary_of_(site.callee).leaves_pending.contains(key)) {
                continue;
            }
            const auto at = static_cast<std::size_t>(site.instruction);
            calls.push_back({site.instruction, nb::borrow(prepared.own_nodes[at]),
                             wording_.callee_name(site.callee),
                             tarnivex::interpreter::line_at(prepared, site.instruction)});
        }
        std::ranges::sort(calls, {}, &StatementCall::instruction);
        return calls_before_touch(sync_place(function.definition, line), calls, touch);
    }
    // The same for `touched`, in the function that touches.
    std::vector<StatementCall> calls_before(const TouchSite& touched, StateKey key) const {
        if (touched.generated || touched.instruction < 0) return {};
        std::optional<std::int64_t> toucher = wording_.index_of(touched.function);
        if (!toucher) return {};
        return calls_before(*functions_[static_cast<std::size_t>(*toucher)], touched.line,
                            touched.instruction, key);
    }
    // Where the flush goes in this function so that the step follows the
    // pending calls of `key`.
    FlushPlace flush_place(const Step& step, StateKey key) const {
        FlushPlace at;
        at.line = line_at(step.instruction);
        at.place = sync_place(function_.definition, at.line);
        at.calls = calls_before(function_, at.line, step.instruction, key);
        return at;
    }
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
    void with_world_rules_check(ControlFlowContext& ctx, const ControlFlowContext& compiling) const {
        const ConstantRegistry& constants = compiling.constants();
        ctx.world_rules_check = [this, &constants](ControlFlowContext& check,
                                                   nb::handle block_structure) {
            std::unique_ptr<RecordedFunction> rewritten = record_of_compile(check, block_structure);
            prepare(*rewritten, constants, catalog_);
            FunctionEffects effects(*rewritten, -1, functions_, registry_, catalog_, summary_of_,
                                    summary_budget(*rewritten, {}, functions_));
            effects.summarise();
            if (effects.refusal()) effects.raise(nullptr);
        };
    }
    // The read that a refusal of a touch of `key` while `pending` may be
    // pending names, for a note; nothing for a write or an array's key.
    std::optional<PendingRead> read_of(StateKey key, const CallOrigin& pending,
                                       bool written) const {
        if (written || !catalog_.is_world_key(key)) return std::nullopt;
        return PendingRead{catalog_.name_of(key), pending};
    }

    const TypeFacts* facts_of(std::int64_t temp) const {
        return temp >= 0 && temp < prepared_.temp_count ? prepared_.facts[static_cast<std::size_t>(temp)]
                                                        : nullptr;
    }
    std::int64_t line_at(std::int32_t instruction) const {
        return tarnivex::interpreter::line_at(prepared_, instruction);
    }
    nb::handle instruction_at(std::int32_t instruction) const {
        return prepared_.instructions[static_cast<std::size_t>(instruction)];
    }
    void refuse(const Step& step, Words words, std::optional<PendingRead> read = std::nullopt) {
        if (!refusal_) refusal_ = Refusal{step.instruction, std::move(words), std::move(read)};
    }

    // ---- The steps ---------------------------------------------------------------

    // Follows the block's steps from `state`; `collect` on the last walk,
    // which gathers the summary and the refusals. False where the path ends
    // in the block (an assert that fails on it).
    bool run(const PreparedFunction::Block& block, FlowState& state, bool collect) {
        for (const Step& step : block.steps) {
            step_memo_.clear();
            switch (step.kind) {
                case Step::Kind::truth_set:
                    state.truths[step.temp] = step.truth;
                    break;
                case Step::Kind::truth_copy:
                    if (std::optional<bool> truth = state.truth_of(step.source)) {
                        state.truths[step.temp] = *truth != step.negate;
                    } else {
                        state.truths.erase(step.temp);
                    }
                    break;
                case Step::Kind::truth_forget:
                    state.truths.erase(step.temp);
                    break;
                case Step::Kind::assert_true:
                    if (state.truth_of(step.temp) == false) return false;
                    state.truths[step.temp] = true;
                    break;
                case Step::Kind::flush:
                    state.flush();
                    break;
                case Step::Kind::ret:
                    if (collect) leave_function(state);
                    break;
                case Step::Kind::bind_result:
                    state.results.assign(step.temp, line_at(step.instruction));
                    break;
                case Step::Kind::result_use:
                    if (collect) check_result_use(step, state);
                    break;
                case Step::Kind::touch:
                    if (collect) touch(step, step.temp, step.whole, step.arrays, state);
                    break;
                case Step::Kind::call:
                    call(step, state, collect);
                    break;
                case Step::Kind::crossing:
                    cross(step, state, collect);
                    break;
                case Step::Kind::freeze:
                    break;
            }
        }
        return true;
    }

    // A return: whether every path flushed, what stays pending and what the
    // pending calls hold.
    void leave_function(const FlowState& state) {
        if (state.unflushed) summary_.flushes = false;
        state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
            auto [found, added] = summary_.leaves_pending.try_emplace(key, origin);
            if (!added && origin.precedes(found->second)) found->second = origin;
        });
        state.held.for_each([&](std::int64_t place, std::int64_t) {
            held_at_return_.insert(static_cast<int>(place));
        });
        if (state.held_everywhere) holds_anything_at_return_ = true;
    }

    void check_result_use(const Step& step, const FlowState& state) {
        const std::int64_t* bound = state.results.find(step.temp);
        if (bound == nullptr || refusal_) return;
        std::string name = "?";
        for (const ResultVariable& variable : function_.log.result_variables) {
            if (variable.temp == step.temp) name = variable.name;
        }
        refuse(step, EffectWording::result_use(name, *bound, step.written));
    }

    // ---- Places ------------------------------------------------------------------

    // Whether what a touch reaches may be held by a pending call; a value
    // without a place may be anything.
    bool may_hold(const FlowState& state, const Touched& reached) {
        if (state.held_everywhere || reached.place < 0) return true;
        return std::ranges::any_of(reached.places, [&](int at) {
            return places_.unknown(at) || state.held.contains(at) ||
                   (state.held_outside && !places_.parameters(at).empty());
        });
    }
    // The call that holds what a touch reaches and that may leave `key`'s
    // calls pending, the first of them; where no place tells, the first
    // pending call of the key.
    const CallOrigin& holder_of(const FlowState& state, StateKey key, const Touched& reached,
                                const CallOrigin& pending) const {
        const CallOrigin* first = nullptr;
        for (int at : reached.places) {
            const std::int64_t* by = state.held.find(at);
            if (by == nullptr) continue;
            const Holder& holder = holders_.at(static_cast<std::int32_t>(*by));
            if (!std::ranges::binary_search(holder.keys, key)) continue;
            if (first == nullptr || holder.origin.precedes(*first)) first = &holder.origin;
        }
        return first != nullptr ? *first : pending;
    }
    // The caller's values through which a touch of what `reached` holds may
    // reach: any (`anywhere`: a value without a place, or that may be one
    // the analysis does not track), and those it passes. Worked out once
    // per touch, whatever the keys it touches.
    struct Routes {
        bool anywhere = false;
        std::vector<PlaceReach> passed;
    };
    Routes routes_through(const Touched& reached) {
        if (reached.place < 0) return {true, {}};
        return {std::ranges::any_of(reached.places, [&](int at) { return places_.unknown(at); }),
                places_.passed_reaches(reached)};
    }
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
        return summary_.touches.emplace(key, TouchRoutes{site_of(), std::nullopt, {}}).first->second;
    }
    // A pending call, made by the instruction `by`, holds the places and
    // all they hold; -1 among them stands for anything.
    void hold(FlowState& state, const std::vector<int>& places, std::int32_t by) {
        if (std::ranges::find(places, -1) != places.end()) {
            state.held_everywhere = true;
            return;
        }
        for (int at : places_.reach_from(places)) {
            if (!state.held.contains(at)) state.held.assign(at, by);
            if (!places_.parameters(at).empty()) state.held_outside = true;
        }
    }
    // The call that the instruction `by` makes, which leaves calls of `keys`
    // pending, as a refusal names it.
    void note_holder(std::int32_t by, const CallOrigin& origin, std::vector<StateKey> keys) {
        std::sort(keys.begin(), keys.end());
        holders_.try_emplace(by, Holder{origin, std::move(keys)});
    }
    // ---- Touches -----------------------------------------------------------------

    // What this compile does not tell apart from what a touch reaches, as
    // the words of a refusal in this function say it (`refused`: the call
    // site the refusal is about); where `list`, the list whose elements
    // hold it, where a pending call on this path holds those elements; and
    // where it holds none of them but a value that the callers pass, that
    // the callers may pass the same object there too.
    NotToldApart told_of(const Touched& reached, const FlowState& state, std::int32_t refused = -1,
                         bool list = true) {
        NotToldApart told = wording_.told_apart(prepared_, reached.merged, reached.joined, refused);
        if (!list || reached.place < 0) return told;
        std::optional<std::int32_t> at = places_.elements_of_list(reached.place);
        if (!at) return told;
        if (state.held_everywhere || state.held.contains(places_.find(reached.place))) {
            told.list_line = *at < 0 ? 0 : line_at(*at);
        } else if (state.held_outside && !places_.parameters(reached.place).empty()) {
            told.as_passed = true;
        }
        return told;
    }

    TouchSite site(const Step& step, const std::string& subject, bool written) const {
        return {function_.where.func_name,
                line_at(step.instruction),
                subject,
                written,
                is_generated_name(function_.where.func_name),
                step.instruction};
    }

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
               const FlowState& state) {
        // A value the analysis does not track (a deeply const object that
        // crosses into a world as a copy) holds nothing it follows.
        if (facts_of(temp) == nullptr) return;
        const TypeFacts& facts = *facts_of(temp);
        const Touched reached = places_.touched(places_.place_of(temp), whole);
        Reading reading{step.written, whole, false, std::nullopt};
        if (!whole && !step.written) reading.field = field_read(step, temp, facts);
        touch_reached(step, facts, reached, places_.keys_reached_by(facts, reached, arrays),
                      reading, facts.kind == TypeFacts::Kind::holder, state);
    }
    // The field that the step reads of the object in `temp` (of `facts`),
    // where it reads one field by name; nothing for any other touch.
    std::optional<FieldKey> field_read(const Step& step, std::int64_t temp,
                                       const TypeFacts& facts) const {
        if (facts.list || facts.class_name.empty()) return std::nullopt;
        std::optional<NamedFieldAccess> access =
            named_field_access(instruction_at(step.instruction));
        if (!access || access->writes || access->object != temp) return std::nullopt;
        return catalog_.field_writes().field_key(facts.class_name, access->field_index);
    }
    // Whether a pending call that holds state of `key` may change what the
    // touch reads: it writes, reads more than one field, or reads a field
    // that the code of a world class whose calls hold that state may write.
    // Where it may not, the summary rests on that (`unwritten_`).
    bool may_change(StateKey key, const Reading& reading) {
        if (!reading.field || !catalog_.is_world_key(key) ||
            catalog_.field_writes().may_write(key, *reading.field)) {
            return true;
        }
        unwritten_.emplace(key, *reading.field);
        return false;
    }
    // The copy that a crossing makes of the shell of the value in `temp` (a
    // bundle's, a const list's with every list it holds): it reads those
    // shells, whatever name holds the value, and so is refused where a
    // pending call holds any of them; their arrays and const objects cross
    // shared and are not read.
    void touch_copied_shells(const Step& step, std::int64_t temp, const FlowState& state) {
        const TypeFacts* facts = facts_of(temp);
        if (facts == nullptr || !facts->copied) return;
        const int place = places_.place_of(temp);
        if (place < 0) return;
        // The shell, and for a const list every list it holds and the shell
        // of each bundle among them; their arrays cross shared, and a
        // bundle holds numbers and arrays only.
        Touched reached = places_.touched(place, false);
        reached.places = {places_.find(place)};
        std::vector<int> work;
        if (facts->list) work.push_back(reached.places.front());
        while (!work.empty()) {
            const int at = work.back();
            work.pop_back();
            for (int part : places_.parts(at)) {
                const TypeFacts* held = places_.type_of(part);
                if ((held != nullptr && held->kind == TypeFacts::Kind::array) ||
                    std::ranges::find(reached.places, part) != reached.places.end()) {
                    continue;
                }
                reached.places.push_back(part);
                if (held != nullptr && held->list) work.push_back(part);
            }
        }
        std::sort(reached.places.begin(), reached.places.end());
        touch_reached(step, *facts, reached, places_.keys_of(reached),
                      Reading{false, false, true, std::nullopt}, true, state);
    }
    // A touch of `reached` (the places of a value of `facts`), which may
    // meet the pending calls of `keys`; `passed`: whether it reaches what
    // the callers pass, which they then check against their own pending
    // calls.
    void touch_reached(const Step& step, const TypeFacts& facts, const Touched& reached,
                       const std::vector<StateKey>& keys, Reading reading, bool passed,
                       const FlowState& state) {
        const bool written = reading.written;
        const bool whole = reading.whole;
        // What the places do not tell apart from the value: the words then
        // do not claim that what the touch reaches is held.
        const NotToldApart told = told_of(reached, state);
        std::optional<Routes> through;
        for (StateKey key : keys) {
            // A call that holds this state runs no code that may change what
            // the touch reads: neither here nor for the callers.
            if (!may_change(key, reading)) continue;
            const CallOrigin* pending = state.pending.find(key);
            if (pending != nullptr && !refusal_ && may_hold(state, reached)) {
                const CallOrigin holder = holder_of(state, key, reached, *pending);
                const FlushPlace at = flush_place(step, key);
                auto words_of = [wording = wording_, at, reading, key, holder, facts = &facts,
                                 subject = wording_.subject(instruction_at(step.instruction), facts,
                                                            key, whole, told)](
                                    const std::string& code) {
                    return wording.touch(subject, reading.written, *facts, key, holder, at, code,
                                         reading.copied);
                };
                refuse_before_flush(step, at, words_of, read_of(key, holder, written));
                if (reading.copied && !refusal_->flush) {
                    refusal_->flush_before =
                        CopyFlush{at.place, [words_of](const std::string& code) {
                                      return words_of(code).note;
                                  }};
                }
            }
            if (state.unflushed) {
                // The subject is worded only for a route that is new. A
                // caller's refusal says what its own places do not tell
                // apart from the value: nothing of this function's is said
                // there.
                std::optional<TouchSite> touched;
                auto site_of = [&]() -> const TouchSite& {
                    if (!touched) {
                        touched = site(step,
                                       wording_.site_subject(instruction_at(step.instruction),
                                                             facts, key, whole),
                                       written);
                    }
                    return *touched;
                };
                if (!through) through = routes_through(reached);
                add_route(routes_of(key, site_of), *through, site_of);
            }
        }
        if (passed) {
            if (!through) through = routes_through(reached);
            for (PlaceReach reach : through->passed) {
                note_passed_touch(reach, site(step, "", written), state, reading);
            }
        }
    }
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
                           const Reading& reading) {
        if (reading.field && !catalog_.field_writes().written_by_any(*reading.field)) {
            unwritten_.emplace(kAnyWorldKey, *reading.field);
            return;
        }
        const bool while_pending =
            !state.pending.empty() && may_hold(state, places_.touched(reach.place, reach.whole));
        if (!state.unflushed && !while_pending) return;
        auto [found, added] = passed_.try_emplace(reach);
        PassedTouches& touches = found->second;
        if (added) touches.parameter = places_.parameters(reach.place).front();
        if (state.unflushed && !touches.before_flush) touches.before_flush = touched;
        if (!while_pending) return;
        // Each pending call of a world class keeps its own hold, so that a
        // caller finds the one that holds what it passes, and names it.
        const std::vector<CallerHold>& holds = held_of_callers(state);
        state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
            if (!catalog_.is_world_key(key) || !may_change(key, reading)) return;
            if (state.held_everywhere && !touches.holds(key, {}, true)) {
                touches.add_pending(key, {touched, origin, {}, true});
            }
            for (const CallerHold& hold : holds) {
                const Holder& holder = holders_.at(hold.by);
                if (!std::ranges::binary_search(holder.keys, key) ||
                    touches.holds(key, hold.held.passed, hold.held.unknown)) {
                    continue;
                }
                touches.add_pending(key,
                                    {touched, holder.origin, hold.held.passed, hold.held.unknown});
            }
        });
    }
    // What of the caller's values each pending call may hold (the places
    // that may be a parameter's or part of one), by the instruction that made
    // it. Worked out once per step.
    struct CallerHold {
        std::int32_t by;
        CallersHeld held;
    };
    const std::vector<CallerHold>& held_of_callers(const FlowState& state) {
        std::optional<std::vector<CallerHold>>& known = step_memo_.held_of_callers;
        if (known) return *known;
        std::map<std::int32_t, std::vector<int>> by_call;
        state.held.for_each([&](std::int64_t place, std::int64_t by) {
            by_call[static_cast<std::int32_t>(by)].push_back(static_cast<int>(place));
        });
        std::vector<CallerHold>& holds = known.emplace();
        for (const auto& [by, held] : by_call) {
            CallersHeld callers = places_.callers_held(held);
            if (!callers.passed.empty() || callers.unknown) holds.push_back({by, std::move(callers)});
        }
        return holds;
    }
    // What the pending calls that a callee leaves, holding the caller's
    // places `starts` (each with all it holds), hold of this function's
    // places, and of its own callers' values. Worked out once per step for
    // each `starts`.
    const Holds& holds_of(std::vector<int> starts) {
        for (int& start : starts) start = places_.find(start);
        std::sort(starts.begin(), starts.end());
        auto [found, added] = step_memo_.holds.try_emplace(std::move(starts));
        if (added) found->second = places_.holds_of(found->first);
        return found->second;
    }

    // ---- Calls and crossings -------------------------------------------------------

    void call(const Step& step, FlowState& state, bool collect) {
        const EffectSummary& callee = summary_of_(step.callee);
        if (collect) check_call(step, callee, state);
        if (callee.flushes) state.flush();
        if (callee.leaves_pending.empty()) return;
        // The class of the calls that the callee leaves pending, where they
        // are of one.
        std::string world_class = callee.leaves_pending.begin()->second.world_class;
        for (const auto& [key, origin] : callee.leaves_pending) {
            if (origin.world_class != world_class) world_class.clear();
        }
        const CallOrigin through{line_at(step.instruction), wording_.callee_name(step.callee),
                                 world_class};
        std::vector<StateKey> keys;
        for (const auto& [key, origin] : callee.leaves_pending) {
            FlowState::add_pending(state.pending, key,
                                   CallOrigin{through.line, through.through, origin.world_class});
            keys.push_back(key);
        }
        note_holder(step.instruction, through, std::move(keys));
        // What the calls it leaves pending hold, as the caller's places.
        if (callee.places.holds_anything) state.held_everywhere = true;
        std::vector<int> held;
        for (std::size_t c = 0; c < callee.places.classes.size(); ++c) {
            if (!callee.places.classes[c].held) continue;
            const CallPlaces& at = places_.call_places(static_cast<std::size_t>(step.site), c);
            held.insert(held.end(), at.places.begin(), at.places.end());
        }
        hold(state, held, step.instruction);
    }

    void check_call(const Step& step, const EffectSummary& callee, const FlowState& state) {
        for (const auto& [key, routes] : callee.touches) {
            const CallOrigin* pending = state.pending.find(key);
            if (pending != nullptr && !refusal_) {
                if (std::optional<Reached> reached = touch_that_may_reach(step, routes, state)) {
                    const CallOrigin& holder = holder_of(state, key, reached->touched, *pending);
                    // The words say what the caller's places do not tell
                    // apart as a read of its own would: a world object among
                    // a list's elements is none of them.
                    const Touched& touched = reached->touched;
                    const TypeFacts* type =
                        touched.place < 0 ? nullptr : places_.type_of(touched.place);
                    const bool world_object =
                        type != nullptr && type->kind == TypeFacts::Kind::world_object;
                    const FlushPlace at = flush_place(step, key);
                    refuse_before_flush(
                        step, at,
                        [wording = wording_, at, callee = step.callee, site = *reached->site, key,
                         holder = CallOrigin(holder),
                         told =
                             told_of(touched, state, step.site, world_object)](
                                const std::string& code) {
                            return wording.call_touch(callee, site, key, holder, told, at, code);
                        },
                        read_of(key, holder, reached->site->written));
                }
            }
            if (state.unflushed) add_callee_routes(step, key, routes);
        }
        for (const auto& [reach, touches] : callee.passed) {
            check_passed(step, reach, touches, state);
        }
    }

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
    const Routes& routes_at_call(const Step& step, PlaceReach reach) {
        auto [found, added] = step_memo_.routes.try_emplace(reach);
        if (added) found->second = routes_through(caller_touched(step, reach));
        return found->second;
    }

    // What the callee does with a value the caller passes, where it reaches
    // it, against what the pending calls hold; and, for the caller's own
    // callers' values among it, into the caller's summary.
    void check_passed(const Step& step, PlaceReach reach, const PassedTouches& touches,
                      const FlowState& state) {
        const Touched mine = caller_touched(step, reach);
        if (mine.place < 0) return;
        const std::vector<StateKey> held = places_.keys_of(mine);
        const auto parameter = static_cast<std::size_t>(touches.parameter);
        if (touches.before_flush) {
            for (StateKey key : held) {
                const CallOrigin* pending = state.pending.find(key);
                if (pending == nullptr || refusal_ || !may_hold(state, mine)) {
                    continue;
                }
                const CallOrigin holder = holder_of(state, key, mine, *pending);
                const FlushPlace at = flush_place(step, key);
                refuse_before_flush(
                    step, at,
                    [wording = wording_, at, callee = step.callee, parameter,
                     site = *touches.before_flush, key, holder,
                     told = wording_.told_apart(prepared_, mine.merged, mine.joined, step.site)](
                        const std::string& code) {
                        return wording.call_argument(callee, parameter, site, key, holder, told, at,
                                                     code);
                    },
                    read_of(key, holder, touches.before_flush->written));
            }
            for (PlaceReach passed : places_.passed_reaches(mine)) {
                note_passed_touch(passed, *touches.before_flush, state, Reading());
            }
        }
        for (const auto& [key, pendings] : touches.while_pending) {
            for (const PendingTouch& pending : pendings) {
                check_passed_while_pending(step, key, pending, mine, held, parameter);
            }
        }
    }
    // A callee's touch of what the call passes while a call of its own on
    // `key`'s class may be pending and hold it (`pending`): refused where
    // this function's value touched (`mine`, part of the state of `held`)
    // may be what that call holds; passed on to this function's callers
    // where both may be values they pass.
    void check_passed_while_pending(const Step& step, StateKey key, const PendingTouch& pending,
                                    const Touched& mine, const std::vector<StateKey>& held,
                                    std::size_t parameter) {
        // What the callee's own pending call may hold of the values this
        // function passes it, as this function's places.
        std::vector<int> starts;
        for (int summary_class : pending.held) {
            const CallPlaces& at = places_.call_places(static_cast<std::size_t>(step.site),
                                                      static_cast<std::size_t>(summary_class));
            starts.insert(starts.end(), at.places.begin(), at.places.end());
        }
        const Holds& holds = holds_of(std::move(starts));
        const bool anything = pending.anything || holds.callers.unknown;
        const bool overlaps = anything || std::ranges::any_of(mine.places, [&](int at) {
            return places_.unknown(at) || std::ranges::binary_search(holds.places, at);
        });
        if (overlaps && std::find(held.begin(), held.end(), key) != held.end() && !refusal_) {
            const NotToldApart told =
                wording_.told_apart(prepared_, mine.merged, mine.joined, step.site);
            std::vector<StatementCall> calls = calls_before(pending.touched, key);
            refuse(step, wording_.call_argument_while_pending(step.callee, parameter, pending, key,
                                                              told, calls));
            refusal_->helper_touch =
                HelperTouch{step.callee, parameter, pending, key, told, std::move(calls)};
        }
        // For this function's callers: where both the value touched and
        // what the pending call holds may be values they pass.
        if (!anything && holds.callers.passed.empty()) return;
        std::optional<PendingTouch> theirs;
        for (PlaceReach passed : places_.passed_reaches(mine)) {
            auto [found, added] = passed_.try_emplace(passed);
            if (added) found->second.parameter = places_.parameters(passed.place).front();
            if (found->second.holds(key, holds.callers.passed, anything)) continue;
            if (!theirs) {
                theirs = PendingTouch{
                    pending.touched,
                    CallOrigin{line_at(step.instruction), wording_.callee_name(step.callee),
                               pending.origin.world_class},
                    holds.callers.passed, anything};
            }
            found->second.add_pending(key, *theirs);
        }
    }

    // The callee's first touch of a key that may reach what the pending
    // calls hold, through the arguments of the call, with what it reaches;
    // none for none.
    struct Reached {
        const TouchSite* site;
        Touched touched;
    };
    std::optional<Reached> touch_that_may_reach(const Step& step, const TouchRoutes& routes,
                                                const FlowState& state) {
        if (routes.anywhere) return Reached{&*routes.anywhere, {}};
        for (const auto& [reach, first] : routes.places) {
            Touched touched = caller_touched(step, reach);
            if (may_hold(state, touched)) return Reached{&first, std::move(touched)};
        }
        return std::nullopt;
    }
    // A callee's touch routes, as routes of this function's own.
    void add_callee_routes(const Step& step, StateKey key, const TouchRoutes& routes) {
        TouchRoutes& mine = routes_of(key, [&]() -> const TouchSite& { return routes.first; });
        if (routes.anywhere && !mine.anywhere) mine.anywhere = routes.anywhere;
        for (const auto& [reach, first] : routes.places) {
            add_route(mine, routes_at_call(step, reach),
                      [&]() -> const TouchSite& { return first; });
        }
    }

    // A NEW of a world class or an asynchronous world call: the copied
    // arguments are read whole where they cross; an asynchronous call then
    // holds its receiver and all it holds, the arrays it shares and what
    // the bundles and const lists whose shells it copies hold, until a
    // flush.
    void cross(const Step& step, FlowState& state, bool collect) {
        const BoundaryCrossing& crossing =
            function_.log.crossings[static_cast<std::size_t>(step.crossing)];
        if (collect) {
            for (std::int64_t copied : crossing.copied) touch(step, copied, true, true, state);
            // The copy of a shell that crosses (a bundle's, a const list's)
            // reads what the shell holds, whatever name holds the value.
            for (std::int64_t shared : crossing.shared) touch_copied_shells(step, shared, state);
        }
        if (!crossing.asynchronous) return;
        hold(state, {step.args.empty() ? -1 : places_.place_of(step.args[0])}, step.instruction);
        const CallOrigin origin{line_at(step.instruction), "", crossing.class_name};
        std::vector<StateKey> keys;
        for (StateKey key : catalog_.world_call_state(crossing.class_name)) {
            FlowState::add_pending(state.pending, key, origin);
            keys.push_back(key);
        }
        for (std::int64_t shared : crossing.shared) {
            const TypeFacts* facts = facts_of(shared);
            if (facts == nullptr) continue;
            const int place = places_.place_of(shared);
            if (facts->kind == TypeFacts::Kind::array) {
                hold(state, {place}, step.instruction);
            } else if (place >= 0) {
                hold(state, places_.parts(place), step.instruction);
            }
            for (StateKey key : facts->reach) {
                if (!catalog_.is_world_key(key)) {
                    FlowState::add_pending(state.pending, key, origin);
                    keys.push_back(key);
                }
            }
        }
        note_holder(step.instruction, origin, std::move(keys));
    }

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
    std::optional<Refusal> refusal_;
    std::set<UnwrittenField> unwritten_;
};

// How often a member of a recursive cycle may grow its answer, and how many
// sweeps the cycle may take, before the member's places of each type are
// made one, roots and all.
constexpr std::size_t kGrowthsBeforeWidening = 8;
constexpr std::size_t kSweepsBeforeWidening = 16;

// The one answer that every member of a recursive cycle takes where the
// cycle's own answers did not settle within its bound of sweeps: all that
// any member's answer says, with every value that a member's parameters
// and results reach one class whose parts are one (`kMergedUnsettled`). It
// is the coarsest answer that the members' code still bears out: each fact
// in it is one that some member's answer gave, so a refusal that it causes
// names a real touch, call or test of the cycle's, and what it relates is
// all that any member may relate. It holds finitely many facts (whether
// every path flushes; per state key whether a call of it may be left
// pending, whether it is touched, anywhere or through what the callers
// pass, and whether it is touched while a call of the member's own holds
// what they pass; the class's flags and state keys; whether a test of
// identity is among it, whether a value may be read out of a const object
// or be a copy, and of what), so the sweeps that take it in settle.
class CoarseAnswer {
public:
    // Takes in what `summary` says; whether it said anything new (its sites
    // aside).
    bool absorb(const EffectSummary& summary) {
        bool grew = false;
        auto set = [&](bool& fact, bool value) {
            if (value && !fact) grew = fact = true;
        };
        auto take = [&](std::optional<TouchSite>& fact, const TouchSite* site) {
            if (site != nullptr && !fact) {
                fact = *site;
                grew = true;
            }
        };
        set(unflushed_, !summary.flushes);
        for (const auto& [key, origin] : summary.leaves_pending) {
            grew = leaves_pending_.try_emplace(key, origin).second || grew;
        }
        for (const auto& [key, routes] : summary.touches) {
            auto [found, added] = touches_.try_emplace(key, Touch{routes.first, {}, {}});
            grew = added || grew;
            take(found->second.anywhere, routes.anywhere ? &*routes.anywhere : nullptr);
            take(found->second.passed,
                 routes.places.empty() ? nullptr : &routes.places.begin()->second);
        }
        for (const auto& [reach, touches] : summary.passed) {
            take(before_flush_, touches.before_flush ? &*touches.before_flush : nullptr);
            for (const auto& [key, pendings] : touches.while_pending) {
                if (pendings.empty() || while_pending_.contains(key)) continue;
                PendingTouch anything = pendings.front();
                anything.held.clear();
                anything.anything = true;
                while_pending_.emplace(key, std::move(anything));
                grew = true;
            }
        }
        for (const PlaceSummary::Class& facts : summary.places.classes) {
            set(class_.unknown, facts.unknown);
            set(class_.held, facts.held);
            set(class_.links, facts.links);
            for (StateKey key : facts.keys) grew = insert_sorted(class_.keys, key) || grew;
        }
        set(holds_anything_, summary.places.holds_anything);
        for (const auto& [sides, site] : summary.identities) {
            std::optional<Test>& kept = tests_[sides.across_crossing ? 1 : 0];
            if (!kept) {
                kept = Test{{}, site};
                grew = true;
            }
            for (std::size_t at = 0; at < 2; ++at) {
                IdentitySide& side = kept->sides[at];
                for (const auto& [summary_class, elements] : sides[at].classes) {
                    grew = insert_sorted(side.classes, std::pair{0, elements}) || grew;
                }
                set(side.own, sides[at].own);
            }
        }
        for (const EffectSummary::OutOfConst& read : summary.out_of_const) {
            set(out_of_const_, true);
            set(out_of_const_copies_, read.may_be_copy);
        }
        for (const auto& [copy_class, original_class] : summary.copied_from) {
            set(original_class >= 0 ? copies_of_callers_ : copies_of_own_, true);
        }
        if (!summary.changes.empty()) take(changes_, &summary.changes.begin()->second);
        for (const auto& [summary_class, anywhere] : summary.made_within) {
            set(anywhere ? made_anywhere_ : made_within_, true);
        }
        set(freezes_, !summary.freezes.empty());
        return grew;
    }

    // The answer as the summary of a member whose own summary `shape` gives
    // its parameters and which of its roots the analysis tracks.
    EffectSummary of(const PlaceSummary& shape) const {
        EffectSummary summary;
        summary.flushes = !unflushed_;
        summary.leaves_pending = leaves_pending_;
        PlaceSummary& places = summary.places;
        places.parameter_count = shape.parameter_count;
        places.holds_anything = holds_anything_;
        int parameter = -1;  // the first parameter tracked, which a refusal names
        bool tracked = false;
        for (std::size_t r = 0; r < shape.roots.size(); ++r) {
            places.roots.push_back(shape.roots[r] < 0 ? -1 : 0);
            if (shape.roots[r] < 0) continue;
            tracked = true;
            if (parameter < 0 && r < static_cast<std::size_t>(shape.parameter_count)) {
                parameter = static_cast<int>(r);
            }
        }
        if (tracked) {
            PlaceSummary::Class one = class_;
            one.merged = kMergedUnsettled;
            one.parts = {{kEveryPart, 0}};
            places.classes.push_back(std::move(one));
        }
        const PlaceReach everything{0, true};
        for (const auto& [key, touch] : touches_) {
            TouchRoutes& routes =
                summary.touches.emplace(key, TouchRoutes{touch.first, touch.anywhere, {}})
                    .first->second;
            if (touch.passed && parameter >= 0) routes.places.emplace(everything, *touch.passed);
        }
        if ((before_flush_ || !while_pending_.empty()) && parameter >= 0) {
            PassedTouches& touches = summary.passed[everything];
            touches.parameter = parameter;
            touches.before_flush = before_flush_;
            for (const auto& [key, pending] : while_pending_)
                touches.while_pending[key] = {pending};
        }
        if (!tracked) return summary;
        for (std::size_t across = 0; across < 2; ++across) {
            if (const std::optional<Test>& test = tests_[across]) {
                summary.identities.emplace(IdentitySides{test->sides, across == 1}, test->site);
            }
        }
        if (out_of_const_) {
            summary.out_of_const = {{0, out_of_const_copies_, StateCatalog::kAnyConstClass}};
        }
        if (copies_of_own_) summary.copied_from.emplace_back(0, -1);
        if (copies_of_callers_) summary.copied_from.emplace_back(0, 0);
        if (changes_) summary.changes.emplace(everything, *changes_);
        if (made_within_) summary.made_within.emplace_back(0, false);
        if (made_anywhere_) summary.made_within.emplace_back(0, true);
        if (freezes_) summary.freezes = {0};
        return summary;
    }

private:
    // A key's touches: the first, one that may reach anything of the
    // callers', and one that reaches what they pass.
    struct Touch {
        TouchSite first;
        std::optional<TouchSite> anywhere;
        std::optional<TouchSite> passed;
    };
    bool unflushed_ = false;  // some path returns without a flush
    std::map<StateKey, CallOrigin> leaves_pending_;
    std::map<StateKey, Touch> touches_;
    std::optional<TouchSite> before_flush_;
    std::map<StateKey, PendingTouch> while_pending_;
    PlaceSummary::Class class_;
    bool holds_anything_ = false;
    // The tests of identity among the values, without and with a crossing
    // of a member's between their sides (`IdentitySides::across_crossing`): what each
    // side may be (the class, or its elements, and values of a member's
    // own), as the tests of any member say it.
    struct Test {
        std::array<IdentitySide, 2> sides;
        IdentitySite site;
    };
    std::array<std::optional<Test>, 2> tests_;
    // Whether a value may be read out of a const object (and may then be a
    // copy), and may be a copy that a crossing made of a value of a
    // member's own or of what the callers pass.
    bool out_of_const_ = false;
    bool out_of_const_copies_ = false;
    bool copies_of_own_ = false;
    bool copies_of_callers_ = false;
    // Whether a member may change what the callers pass (its first change),
    // and may make it part of a const list.
    std::optional<TouchSite> changes_;
    bool freezes_ = false;
    // Whether a member may hand its callers objects it made, or that may
    // be any object.
    bool made_within_ = false;
    bool made_anywhere_ = false;
};

// The positions of the members of `cycle` in the order a sweep takes them:
// callees first, as far as the cycle allows (the post-order of a depth-first
// walk over the calls among them, from the first member), so that what an
// answer says reaches the members that read it within the sweep: a ring of
// calls settles in a few sweeps, not in as many as it has members.
std::vector<std::size_t> callees_first(const std::vector<std::int64_t>& cycle,
                                       const Functions& functions) {
    const std::size_t size = cycle.size();
    std::vector<std::size_t> order;
    std::vector<bool> entered(size, false);
    struct Frame {
        std::size_t position;
        std::size_t next_callee;
    };
    for (std::size_t start = 0; start < size; ++start) {
        if (entered[start]) continue;
        entered[start] = true;
        std::vector<Frame> frames{{start, 0}};
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::vector<std::int64_t>& callees =
                callees_of(*functions[static_cast<std::size_t>(cycle[frame.position])]);
            if (frame.next_callee < callees.size()) {
                const std::int64_t callee = callees[frame.next_callee++];
                auto found = std::lower_bound(cycle.begin(), cycle.end(), callee);
                if (found == cycle.end() || *found != callee) continue;
                const auto position = static_cast<std::size_t>(found - cycle.begin());
                if (!entered[position]) {
                    entered[position] = true;
                    frames.push_back({position, 0});
                }
                continue;
            }
            order.push_back(frame.position);
            frames.pop_back();
        }
    }
    return order;
}

}  // namespace

void summarise_cycle(const std::vector<std::int64_t>& cycle, Functions& functions,
                     const ControlFlowContext& compiling, StateCatalog& catalog,
                     std::size_t& most_sweeps, std::optional<std::size_t> sweep_limit) {
    const FunctionRegistry& registry = compiling.functions();
    const ConstantRegistry& constants = compiling.constants();
    for (std::int64_t index : cycle) prepare(*functions[static_cast<std::size_t>(index)], constants, catalog);
    // The members by their position in the cycle's order. The answers so far:
    // at first, nothing touched, nothing left pending, every path flushing,
    // nothing related.
    const std::size_t size = cycle.size();
    auto position_of = [&](std::int64_t index) -> std::optional<std::size_t> {
        auto found = std::lower_bound(cycle.begin(), cycle.end(), index);
        if (found == cycle.end() || *found != index) return std::nullopt;
        return static_cast<std::size_t>(found - cycle.begin());
    };
    std::vector<EffectSummary> answers(size);
    // The fields that each member's answers took to be written by no world
    // code, over every sweep: what the answers rest on.
    std::vector<std::set<UnwrittenField>> unwritten(size);
    // The members that call each member: those that read its answer.
    std::vector<std::vector<std::size_t>> callers(size);
    for (std::size_t caller = 0; caller < size; ++caller) {
        for (std::int64_t callee : callees_of(*functions[static_cast<std::size_t>(cycle[caller])])) {
            if (std::optional<std::size_t> position = position_of(callee)) {
                callers[*position].push_back(caller);
            }
        }
    }
    // Callees are summarised before their callers, so every callee outside
    // the cycle has its answer.
    auto summary_of = [&](std::int64_t callee) -> const EffectSummary& {
        if (std::optional<std::size_t> position = position_of(callee)) return answers[*position];
        const auto position = static_cast<std::size_t>(callee);
        if (callee < 0 || position >= functions.size() || !functions[position] ||
            !functions[position]->summary) {
            raise_internal_error(std::format("function {} is called before it is summarised",
                                             callee));
        }
        return *functions[position]->summary;
    };
    const std::vector<std::size_t> sweep_order = callees_first(cycle, functions);  // by rank
    std::vector<std::size_t> rank_of(size);
    for (std::size_t rank = 0; rank < size; ++rank) rank_of[sweep_order[rank]] = rank;
    // Sweeps over the members in that order and the reverse by turns, as
    // rounds over the whole cycle would go, but each sweep summarises only
    // the members queued because an answer they read changed (in anything,
    // its sites too) since they last read it: any other member would give
    // the answer it gave. The reverse takes at once what a member's answer
    // tells a caller that the order took before it (a ladder of members,
    // each calling the one before it and the one after), so an answer
    // crosses the cycle in two sweeps, not one member a sweep. The cycle
    // holds once a sweep changes no answer but in its sites; the answers
    // and the refusal are those of whole rounds.
    std::set<std::size_t> queued;  // by rank
    for (std::size_t rank = 0; rank < size; ++rank) queued.insert(rank);
    // How often each member's answer grew. Each growth is one more step up a
    // chain whose height is bounded, but which a helper that turns many
    // parameters round climbs a parameter a sweep: past a few growths, or a
    // few sweeps of the cycle, the member's places of each type are made
    // one, roots and all, and what is left to grow is bounded by the
    // program's types.
    std::vector<std::size_t> growths(size, 0);
    // Each member's refusal when it was last summarised, which reads what
    // its callees answer at the end.
    std::map<std::size_t, FunctionEffects> refusals;
    const bool recursive =
        size > 1 || std::ranges::binary_search(callees_of(*functions[static_cast<std::size_t>(
                                                   cycle[0])]),
                                               cycle[0]);
    // The bound on the sweeps of the members' own answers. Past it, every
    // member takes the cycle's one coarse answer (`CoarseAnswer`), which
    // settles as below.
    const std::size_t bound = std::max<std::size_t>(1, sweep_limit.value_or(64 + 4 * size));
    std::size_t sweeps = 0;
    bool changed = true;
    while (changed && !queued.empty() && sweeps < bound) {
        changed = false;
        most_sweeps = std::max(most_sweeps, ++sweeps);
        const bool forward = sweeps % 2 == 1;
        auto take = [&](std::optional<std::size_t> after) -> std::optional<std::size_t> {
            if (forward) {
                auto found = after ? queued.upper_bound(*after) : queued.begin();
                if (found == queued.end()) return std::nullopt;
                return *found;
            }
            auto found = after ? queued.lower_bound(*after) : queued.end();
            if (found == queued.begin()) return std::nullopt;
            return *std::prev(found);
        };
        for (std::optional<std::size_t> next = take(std::nullopt); next; next = take(next)) {
            const std::size_t rank = *next;
            const std::size_t position = sweep_order[rank];
            queued.erase(rank);
            const RecordedFunction& member = *functions[static_cast<std::size_t>(cycle[position])];
            const bool precise =
                growths[position] < kGrowthsBeforeWidening && sweeps <= kSweepsBeforeWidening;
            const SummaryBound summary_bound = !recursive ? SummaryBound::budget
                                               : precise  ? SummaryBound::recursive
                                                          : SummaryBound::widened;
            FunctionEffects effects(member, cycle[position], functions, registry, catalog,
                                    summary_of, summary_budget(member, cycle, functions),
                                    summary_bound, recursive ? &answers[position] : nullptr);
            EffectSummary summary = effects.summarise();
            unwritten[position].insert(effects.unwritten().begin(), effects.unwritten().end());
            if (!(summary == answers[position])) {
                if (!summary.same_answers(answers[position])) {
                    changed = true;
                    ++growths[position];
                }
                for (std::size_t caller : callers[position]) queued.insert(rank_of[caller]);
            }
            answers[position] = std::move(summary);
            refusals.erase(position);
            if (effects.refusal()) refusals.emplace(position, std::move(effects));
        }
    }
    if (changed && !queued.empty()) {
        // Not settled within the bound: every member takes one answer that
        // holds all that any member's answer said so far, and each sweep
        // summarises every member against it and takes in what they say,
        // until a sweep says nothing new. Each such sweep adds a fact or
        // ends, so at most as many follow as the answer has facts: this
        // ends every cycle, whatever its shape, and the refusals are those
        // of the last sweep, against the answer that holds.
        CoarseAnswer coarse;
        std::vector<PlaceSummary> shapes(size);
        for (std::size_t position = 0; position < size; ++position) {
            coarse.absorb(answers[position]);
            shapes[position] = answers[position].places;
        }
        for (bool grew = true; grew;) {
            most_sweeps = std::max(most_sweeps, ++sweeps);
            for (std::size_t position = 0; position < size; ++position) {
                answers[position] = coarse.of(shapes[position]);
            }
            CoarseAnswer next = coarse;
            grew = false;
            refusals.clear();
            for (std::size_t position : sweep_order) {
                const RecordedFunction& member =
                    *functions[static_cast<std::size_t>(cycle[position])];
                FunctionEffects effects(member, cycle[position], functions, registry, catalog,
                                        summary_of, summary_budget(member, cycle, functions),
                                        SummaryBound::widened);
                grew = next.absorb(effects.summarise()) || grew;
                unwritten[position].insert(effects.unwritten().begin(), effects.unwritten().end());
                if (effects.refusal()) refusals.emplace(position, std::move(effects));
            }
            coarse = std::move(next);
        }
    }
    if (!refusals.empty()) refusals.begin()->second.raise(&compiling);
    for (std::size_t position = 0; position < size; ++position) {
        RecordedFunction& member = *functions[static_cast<std::size_t>(cycle[position])];
        member.summary = std::move(answers[position]);
        member.unwritten_fields = std::move(unwritten[position]);
    }
}

}  // namespace tarnivex::interpreter

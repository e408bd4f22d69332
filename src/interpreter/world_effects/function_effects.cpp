// The walk of one function's blocks, and its summary (function_effects.hpp).
#include "interpreter/world_effects/function_effects.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// The paths from the function's entry to each live block, joined where the
// truths of the conditions still ahead agree. `Run` follows a block's steps
// from a state: `run(block, state, collect)`, false where the path ends in
// the block; the walk runs each block to a fixed point, then once more with
// `collect` on every path that reaches it.
class BlockWalk {
public:
    explicit BlockWalk(const PreparedFunction& prepared) : prepared_(prepared) {}

    // Repeats until no entry changes. That comes to an end because `absorb` only adds facts or
    // puts an earlier call or line in place of a later one, and the paths per block are bounded.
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
            // Indexes and copies on purpose: a block that loops to itself can append to this very
            // vector while `leave` runs, which could invalidate an iterator or a reference into
            // it. The size is read afresh, so a path added this way is run in the same pass.
            for (std::size_t p = 0; p < entries[block].paths.size(); ++p) {
                FlowState state = entries[block].paths[p];
                if (!run(prepared_.blocks[block], state, false)) continue;
                leave(block, std::move(state), [&](std::size_t next, FlowState reaching) {
                    if (arrive(entries[next], next, std::move(reaching))) work.push(next);
                });
            }
        }
        // Summary and refusals are gathered only once the entries are final. A block that no path
        // reached has no paths here, so its steps add nothing.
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
    // Once 32 paths are there, an arriving state forgets its truths and joins the one path without
    // any, so an entry holds at most 33. Without a truth a path follows both sides of a test, so
    // it covers more runs, not fewer.
    static constexpr std::size_t kMaxPathsPerBlock = 32;

    // Adds a path that reaches `block` with `state`; whether the block's
    // entry changed.
    bool arrive(Entry& entry, std::size_t block, FlowState state) {
        // A truth that no test ahead reads would keep apart paths that could join.
        // `live_conditions` has to be sorted for the binary search.
        const std::vector<std::int64_t>& live = prepared_.blocks[block].live_conditions;
        std::erase_if(state.truths, [&](const auto& truth) {
            return !std::binary_search(live.begin(), live.end(), truth.first);
        });
        if (entry.paths.size() >= kMaxPathsPerBlock) state.truths.clear();
        for (FlowState& path : entry.paths) {
            // Paths of one entry differ in their truths, so at most one matches. Only a join that
            // changed it makes the walk queue the block again.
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
        // A truth known on this path closes the other side: with the condition known true and
        // `jumps_when` false, the jump is skipped and only the fall-through, which stands for
        // true, is taken.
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
            // A touch at a place that no class names isn't dropped, as the callers couldn't check
            // it then; it becomes one that may reach anything.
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
                // For example, held places 4, 9 and 12 of classes 2, 0 and none become held
                // classes 0 and 2 with `anything` set, since the callers have no name for the
                // third.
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

}  // namespace

// Truths aren't joined here, since `arrive` brings together only states whose truths are equal. A
// state never reached adds nothing, and one met for the first time is taken whole.
bool FlowState::absorb(const FlowState& other) {
    if (!other.reached) return false;
    if (!reached) {
        *this = other;
        return true;
    }
    bool changed = false;
    if (other.unflushed && !unflushed) changed = unflushed = true;
    if (other.held_passed && !held_passed) changed = held_passed = true;
    if (other.held_everywhere && !held_everywhere) changed = held_everywhere = true;
    // `unite` stands before `|| changed` so that it runs even when something changed already; the
    // other order would skip the join. The smaller instruction wins: a place held since 12 on one
    // path and 8 on the other is held since 8.
    changed = held.unite(other.held, [](std::int64_t mine, std::int64_t theirs) {
        return std::min(mine, theirs);
    }) || changed;
    changed = pending.unite(other.pending, earlier) || changed;
    changed = results.unite(other.results, [](std::int64_t mine, std::int64_t theirs) {
        return std::min(mine, theirs);
    }) || changed;
    return changed;
}

// `summary_of` is moved into its member, and `places_`, `identities_` and `const_writes_` are
// built from that member, so it has to be declared before them. `function.prepared` must be set
// already, as it is dereferenced here.
FunctionEffects::FunctionEffects(const RecordedFunction& function, std::int64_t index,
                                 const Functions& functions, const FunctionRegistry& registry,
                                 StateCatalog& catalog, SummaryOf summary_of, std::size_t budget,
                                 SummaryBound bound, const EffectSummary* previous)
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

// Meant for one call per object, since it moves the summary out; `refusal_` and `unwritten_` stay
// to be read. The walk goes first because the later steps use what its last round gathered, such
// as the places held at the returns.
EffectSummary FunctionEffects::summarise() {
    BlockWalk(prepared_).walk([this](const PreparedFunction::Block& block, FlowState& state,
                                     bool collect) { return run(block, state, collect); });
    // The checks run even after the walk refused something, but their refusal is kept only where
    // none stands yet: the walk's comes first, then that of the identity tests, then that of the
    // const writes.
    if (std::optional<IdentityRefusal> refused = identities_.check(); refused && !refusal_) {
        refusal_ = EffectRefusal{refused->instruction, std::move(refused->words), std::nullopt,
                                 std::move(refused->code)};
    }
    if (std::optional<ConstWriteRefusal> refused = const_writes_.check(); refused && !refusal_) {
        refusal_ = EffectRefusal{refused->instruction, std::move(refused->words), std::nullopt};
    }
    std::map<int, int> class_of;
    // Fills `class_of`, which the steps after it read, so it has to come before them. Its keys are
    // what `places_.find` gives for a place, hence the double lookup below.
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

bool FunctionEffects::run(const PreparedFunction::Block& block, FlowState& state, bool collect) {
    for (const Step& step : block.steps) {
        step_memo_.clear();
        switch (step.kind) {
            case Step::Kind::truth_set:
                state.truths[step.temp] = step.truth;
                break;
            case Step::Kind::truth_copy:
                if (std::optional<bool> truth = state.truth_of(step.source)) {
                    // The inequality works as an exclusive or: a true source copied with `negate`
                    // gives false, without it true. An unknown source makes the temporary's old
                    // truth stale, so that is erased.
                    state.truths[step.temp] = *truth != step.negate;
                } else {
                    state.truths.erase(step.temp);
                }
                break;
            case Step::Kind::truth_forget:
                state.truths.erase(step.temp);
                break;
            case Step::Kind::assert_true:
                // An unknown truth isn't equal to false, so only a path known to fail ends here;
                // the others go on knowing that the condition holds.
                if (state.truth_of(step.temp) == false) return false;
                state.truths[step.temp] = true;
                break;
            case Step::Kind::flush:
                // Drops the pending calls, results and holds but keeps the truths, which still
                // steer the branches ahead.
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
                // Runs on both walks, unlike a touch, because a call changes the state that later
                // steps start from; `collect` only adds its checks.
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

void FunctionEffects::leave_function(const FlowState& state) {
    if (state.unflushed) summary_.flushes = false;
    // Across the returns each key keeps its earliest call, so the result doesn't depend on the
    // order in which the blocks are collected.
    state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
        auto [found, added] = summary_.leaves_pending.try_emplace(key, origin);
        if (!added && origin.precedes(found->second)) found->second = origin;
    });
    state.held.for_each(
        [&](std::int64_t place, std::int64_t) { held_at_return_.insert(static_cast<int>(place)); });
    if (state.held_everywhere) holds_anything_at_return_ = true;
}

void FunctionEffects::check_result_use(const Step& step, const FlowState& state) {
    // No entry means that a flush came since the binding or that this path never bound the
    // variable. Where joined paths bound it on different lines, the smallest line is named.
    const std::int64_t* bound = state.results.find(step.temp);
    if (bound == nullptr || refusal_) return;
    std::string name = "?";
    for (const ResultVariable& variable : function_.log.result_variables) {
        if (variable.temp == step.temp) name = variable.name;
    }
    refuse(step, EffectWording::result_use(name, *bound, step.written));
}

}  // namespace tarnivex::interpreter

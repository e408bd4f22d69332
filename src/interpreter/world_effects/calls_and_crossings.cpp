// A function's calls, by their callees' summaries, and its crossings of a
// world boundary: what they touch and leave pending, against the world calls
// that may be pending where they stand (function_effects.hpp).
#include "interpreter/world_effects.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/world_effects/function_effects.hpp"

namespace tarnivex::interpreter {

// Applies a callee's summary, or a boundary crossing, to the flow state at one step. call() and
// cross() test what the step touches against the world calls pending before it, then add the keys,
// holders and held places that the step itself leaves pending. The tests run when collect is set;
// the state changes do not depend on it. A conflict found under check_call() sets refusal_, while
// touches that matter to this function's callers are recorded as routes per key or as entries in
// passed_. The tests come before the state changes, or a step would be tested against its own
// pending calls.
void FunctionEffects::call(const Step& step, FlowState& state, bool collect) {
    const EffectSummary& callee = summary_of_(step.callee);
    if (collect) check_call(step, callee, state);
    // The flush belongs between the check and the additions below: earlier, the check would miss
    // what was pending at the call, and later, it would drop the callee's own pending calls.
    if (callee.flushes) state.flush();
    if (callee.leaves_pending.empty()) return;
    // The class of the calls that the callee leaves pending, where they
    // are of one.
    std::string world_class = callee.leaves_pending.begin()->second.world_class;
    // One differing entry clears the class: A, A keeps A, while A, B gives the empty string, and
    // no later entry sets it again. This shared class goes into the holder note; the pending keys
    // below keep the class of their own origin.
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
    // The callee's held classes mean something in its summary alone, so this call site translates
    // them into the caller's places. Nothing here removes duplicates.
    std::vector<int> held;
    for (std::size_t c = 0; c < callee.places.classes.size(); ++c) {
        if (!callee.places.classes[c].held) continue;
        const CallPlaces& at = places_.call_places(static_cast<std::size_t>(step.site), c);
        held.insert(held.end(), at.places.begin(), at.places.end());
    }
    hold(state, held, step.instruction);
}

void FunctionEffects::check_call(const Step& step, const EffectSummary& callee,
                                 const FlowState& state) {
    for (const auto& [key, routes] : callee.touches) {
        const CallOrigin* pending = state.pending.find(key);
        // The first conflict found is kept: once refusal_ is set, later keys skip this test but
        // can still add their routes below.
        if (pending != nullptr && !refusal_) {
            if (std::optional<Reached> reached = touch_that_may_reach(step, routes, state)) {
                const CallOrigin& holder = holder_of(state, key, reached->touched, *pending);
                // The words say what the caller's places do not tell
                // apart as a read of its own would: a world object among
                // a list's elements is none of them.
                const Touched& touched = reached->touched;
                // A negative place has no type to look up, so such a touch is not worded as a
                // world object.
                const TypeFacts* type =
                    touched.place < 0 ? nullptr : places_.type_of(touched.place);
                const bool world_object =
                    type != nullptr && type->kind == TypeFacts::Kind::world_object;
                const FlushPlace at = flush_place(step, key);
                refuse_before_flush(
                    step, at,
                    [wording = wording_, at, callee = step.callee, site = *reached->site, key,
                     holder = CallOrigin(holder),
                     told = told_of(touched, state, step.site, world_object)](
                        const std::string& code) {
                        return wording.call_touch(callee, site, key, holder, told, at, code);
                    },
                    read_of(key, holder, reached->site->written));
            }
        }
        // While this function may still be unflushed, the callee's touches count as its own
        // towards its callers, whether or not they met a pending call here.
        if (state.unflushed) add_callee_routes(step, key, routes);
    }
    for (const auto& [reach, touches] : callee.passed) {
        check_passed(step, reach, touches, state);
    }
}

// Memoised because several keys of one callee can name the same reach. The step is not part of the
// memo's key, so an entry must not outlive its step: at another call site the same reach can stand
// for other places.
const FunctionEffects::Routes& FunctionEffects::routes_at_call(const Step& step, PlaceReach reach) {
    auto [found, added] = step_memo_.routes.try_emplace(reach);
    if (added) found->second = routes_through(caller_touched(step, reach));
    return found->second;
}

// Handles what the callee does to a value it reaches through a parameter. Touches before its flush
// are tested against this function's pending calls; touches while a call of the callee's own is
// pending are tested against what that call holds. Both need the keys of the value actually
// passed, which are known at the call site.
void FunctionEffects::check_passed(const Step& step, PlaceReach reach, const PassedTouches& touches,
                                   const FlowState& state) {
    const Touched mine = caller_touched(step, reach);
    if (mine.place < 0) return;
    const std::vector<StateKey> held = places_.keys_of(mine);
    const auto parameter = static_cast<std::size_t>(touches.parameter);
    if (touches.before_flush) {
        for (StateKey key : held) {
            const CallOrigin* pending = state.pending.find(key);
            // A pending key is not enough for a conflict: the pending call must also be able to
            // hold this value.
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
        // The value may come from this function's own callers, so the touch is noted against the
        // reaches they pass, even when it was refused here.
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

void FunctionEffects::check_passed_while_pending(const Step& step, StateKey key,
                                                 const PendingTouch& pending, const Touched& mine,
                                                 const std::vector<StateKey>& held,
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
    // The binary search needs holds.places sorted. With held places {2, 5}, a touched value at 5
    // overlaps and one at 3 does not, unless place 3 is unknown, which counts as an overlap.
    const bool overlaps =
        anything || std::ranges::any_of(mine.places, [&](int at) {
            return places_.unknown(at) || std::ranges::binary_search(holds.places, at);
        });
    if (overlaps && std::find(held.begin(), held.end(), key) != held.end() && !refusal_) {
        const NotToldApart told =
            wording_.told_apart(prepared_, mine.merged, mine.joined, step.site);
        std::vector<StatementCall> calls = calls_before(pending.touched, key);
        // The words are built before calls is moved from, and refuse() has to fill refusal_ before
        // the next statement dereferences it.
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
        // A new entry takes the first parameter listed for the place, so that list must not be
        // empty.
        if (added) found->second.parameter = places_.parameters(passed.place).front();
        if (found->second.holds(key, holds.callers.passed, anything)) continue;
        // Built for the first reach that lacks it, then reused. Its origin names this call's line
        // and callee but keeps the world class of the pending call.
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

// Gives the first route whose value a pending call may hold. A route to anywhere wins without a
// test, as it names no place to compare. The result points into routes, which must outlive it.
std::optional<FunctionEffects::Reached> FunctionEffects::touch_that_may_reach(
    const Step& step, const TouchRoutes& routes, const FlowState& state) {
    if (routes.anywhere) return Reached{&*routes.anywhere, {}};
    for (const auto& [reach, first] : routes.places) {
        Touched touched = caller_touched(step, reach);
        if (may_hold(state, touched)) return Reached{&first, std::move(touched)};
    }
    return std::nullopt;
}

void FunctionEffects::add_callee_routes(const Step& step, StateKey key, const TouchRoutes& routes) {
    TouchRoutes& mine = routes_of(key, [&]() -> const TouchSite& { return routes.first; });
    // An anywhere route already recorded stays, so the first one found goes on being the one
    // reported.
    if (routes.anywhere && !mine.anywhere) mine.anywhere = routes.anywhere;
    for (const auto& [reach, first] : routes.places) {
        add_route(mine, routes_at_call(step, reach), [&]() -> const TouchSite& { return first; });
    }
}

void FunctionEffects::cross(const Step& step, FlowState& state, bool collect) {
    const BoundaryCrossing& crossing =
        function_.log.crossings[static_cast<std::size_t>(step.crossing)];
    if (collect) {
        for (std::int64_t copied : crossing.copied) touch(step, copied, true, true, state);
        // The copy of a shell that crosses (a bundle's, a const list's)
        // reads what the shell holds, whatever name holds the value.
        for (std::int64_t shared : crossing.shared) touch_copied_shells(step, shared, state);
    }
    if (!crossing.asynchronous) return;
    // The pending call holds the step's first argument; -1 is passed where there is none.
    hold(state, {step.args.empty() ? -1 : places_.place_of(step.args[0])}, step.instruction);
    // The name is empty because the world call is made here, not through a callee as in call().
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
        // An array is held as its own place, any other shared value as the parts of its place,
        // which takes a known place to look up.
        if (facts->kind == TypeFacts::Kind::array) {
            hold(state, {place}, step.instruction);
        } else if (place >= 0) {
            hold(state, places_.parts(place), step.instruction);
        }
        for (StateKey key : facts->reach) {
            // World keys come from world_call_state() above, so a shared value adds just the other
            // state it reaches.
            if (!catalog_.is_world_key(key)) {
                FlowState::add_pending(state.pending, key, origin);
                keys.push_back(key);
            }
        }
    }
    note_holder(step.instruction, origin, std::move(keys));
}

}  // namespace tarnivex::interpreter

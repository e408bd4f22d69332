// A function's touches of world state, against the world calls that may be
// pending where it stands, and what they put into its summary
// (function_effects.hpp).
#include "interpreter/world_effects.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/world_effects/function_effects.hpp"

namespace tarnivex::interpreter {

// Errs towards true: an untracked value (negative place), an unknown place or a hold on everything
// all count as held. With places 2 and 4 reached and only 4 held, the answer is true. With 2
// alone, known and from no parameter, it is false. Once something passed in is held, every place
// that comes from a parameter counts, since a caller may pass the same object for two parameters.
bool FunctionEffects::may_hold(const FlowState& state, const Touched& reached) {
    if (state.held_everywhere || reached.place < 0) return true;
    return std::ranges::any_of(reached.places, [&](int at) {
        return places_.unknown(at) || state.held.contains(at) ||
               (state.held_passed && !places_.parameters(at).empty());
    });
}

// Among the calls that hold a reached place and whose keys include this one, the earliest by
// precedes is named. If places 2 and 5 are held by calls 7 and 3 and the origin of 3 precedes, 3
// is returned. When no place names a holder, as when everything is held, the pending call itself
// is the answer. The binary search needs Holder::keys sorted.
const CallOrigin& FunctionEffects::holder_of(const FlowState& state, StateKey key,
                                             const Touched& reached,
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

// An untracked value may come from anywhere, so it gives the unknown route and no passed places.
FunctionEffects::Routes FunctionEffects::routes_through(const Touched& reached) {
    if (reached.place < 0) return {true, {}};
    return {std::ranges::any_of(reached.places, [&](int at) { return places_.unknown(at); }),
            places_.passed_reaches(reached)};
}

// A place of -1 stands for a value that is not tracked, so the hold widens to everything and
// single places no longer matter. Otherwise everything reachable from the places is held.
void FunctionEffects::hold(FlowState& state, const std::vector<int>& places, std::int32_t by) {
    if (std::ranges::find(places, -1) != places.end()) {
        state.held_everywhere = true;
        return;
    }
    for (int at : places_.reach_from(places)) {
        // The first holder stays: if call 2 holds place 3 and call 5 then reaches 3 and 4, place 3
        // stays with 2 and only 4 goes to 5.
        if (!state.held.contains(at)) state.held.assign(at, by);
        if (!places_.parameters(at).empty()) state.held_passed = true;
    }
}

// Adds to the merged and joined facts why a list's elements are not told apart. A list held here
// gets the line of its elements, or 0 when their instruction is negative. A list that is only
// possibly held, through a parameter, is marked as passed. An untracked place or a place that is
// no such list leaves the answer unchanged.
NotToldApart FunctionEffects::told_of(const Touched& reached, const FlowState& state,
                                      std::int32_t refused, bool list) {
    NotToldApart told = wording_.told_apart(prepared_, reached.merged, reached.joined, refused);
    if (!list || reached.place < 0) return told;
    std::optional<std::int32_t> at = places_.elements_of_list(reached.place);
    if (!at) return told;
    if (state.held_everywhere || state.held.contains(places_.find(reached.place))) {
        told.list_line = *at < 0 ? 0 : line_at(*at);
    } else if (state.held_passed && !places_.parameters(reached.place).empty()) {
        told.as_passed = true;
    }
    return told;
}

// Function name, line and instruction are kept together so that calls_before can later find the
// touching function and the calls ahead of the touch.
TouchSite FunctionEffects::site(const Step& step, const std::string& subject, bool written) const {
    return {function_.where.func_name,
            line_at(step.instruction),
            subject,
            written,
            is_generated_name(function_.where.func_name),
            step.instruction};
}

void FunctionEffects::touch(const Step& step, std::int64_t temp, bool whole, bool arrays,
                            const FlowState& state) {
    // A value the analysis does not track (a deeply const object that
    // crosses into a world as a copy) holds nothing it follows.
    if (facts_of(temp) == nullptr) return;
    const TypeFacts& facts = *facts_of(temp);
    const Touched reached = places_.touched(places_.place_of(temp), whole);
    Reading reading{step.written, whole, false, std::nullopt};
    // Only a read of a part can be narrowed to one field. Whole touches and writes leave the field
    // empty, and may_change then never rules them out.
    if (!whole && !step.written) reading.field = field_read(step, temp, facts);
    // Only a holder is also noted for callers as a passed touch; other kinds are judged here by
    // their keys alone.
    touch_reached(step, facts, reached, places_.keys_reached_by(facts, reached, arrays), reading,
                  facts.kind == TypeFacts::Kind::holder, state);
}

// Names the field only when the instruction is a plain read of a named field on this very temp,
// and the type is a class, not a list. Nullopt means the read is not narrowed, so any change to
// the state counts against it.
std::optional<FieldKey> FunctionEffects::field_read(const Step& step, std::int64_t temp,
                                                    const TypeFacts& facts) const {
    if (facts.list || facts.class_name.empty()) return std::nullopt;
    std::optional<NamedFieldAccess> access = named_field_access(instruction_at(step.instruction));
    if (!access || access->writes || access->object != temp) return std::nullopt;
    return catalog_.field_writes().field_key(facts.class_name, access->field_index);
}

// False only when the read is narrowed to a field and the catalog says calls of this world key do
// not write it. The key and field are then put in unwritten_, so the ground for letting the read
// pass is on record. Without a field, or for a key that is not a world key, the answer is true.
bool FunctionEffects::may_change(StateKey key, const Reading& reading) {
    if (!reading.field || !catalog_.is_world_key(key) ||
        catalog_.field_writes().may_write(key, *reading.field)) {
        return true;
    }
    unwritten_.emplace(key, *reading.field);
    return false;
}

void FunctionEffects::touch_copied_shells(const Step& step, std::int64_t temp,
                                          const FlowState& state) {
    const TypeFacts* facts = facts_of(temp);
    if (facts == nullptr || !facts->copied) return;
    const int place = places_.place_of(temp);
    if (place < 0) return;
    // The shell, and for a const list every list it holds and the shell
    // of each bundle among them; their arrays cross shared, and a
    // bundle holds numbers and arrays only.
    Touched reached = places_.touched(place, false);
    // Drops the full reach that touched gave and starts again from the shell alone, under the
    // place's representative.
    reached.places = {places_.find(place)};
    std::vector<int> work;
    if (facts->list) work.push_back(reached.places.front());
    // Only lists are opened further. For a list L holding a list M and a bundle B, the result is
    // L, M and B, and an array inside B is not visited. The search of places already taken also
    // ends the walk when lists hold each other.
    while (!work.empty()) {
        const int at = work.back();
        work.pop_back();
        for (int part : places_.parts(at)) {
            const TypeFacts* held = places_.type_of(part);
            // A part of unknown type is still counted as reached, though it is not opened.
            if ((held != nullptr && held->kind == TypeFacts::Kind::array) ||
                std::ranges::find(reached.places, part) != reached.places.end()) {
                continue;
            }
            reached.places.push_back(part);
            if (held != nullptr && held->list) work.push_back(part);
        }
    }
    // The walk appends places as it finds them, so they are sorted before keys_of and the other
    // queries see them.
    std::sort(reached.places.begin(), reached.places.end());
    touch_reached(step, *facts, reached, places_.keys_of(reached),
                  Reading{false, false, true, std::nullopt}, true, state);
}

// Does three jobs for one touch: refuses it if a pending call may hold what it reaches, adds
// routes to the summary while nothing has been flushed, and notes touches of passed values for
// callers. The routes are worked out once at most and shared by all keys.
void FunctionEffects::touch_reached(const Step& step, const TypeFacts& facts,
                                    const Touched& reached, const std::vector<StateKey>& keys,
                                    Reading reading, bool passed, const FlowState& state) {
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
        // Only the first refusal is kept, but the loop goes on, so the summary still gets the
        // routes of the remaining keys.
        if (pending != nullptr && !refusal_ && may_hold(state, reached)) {
            const CallOrigin holder = holder_of(state, key, reached, *pending);
            const FlushPlace at = flush_place(step, key);
            // These words may be asked for long after this step, once code for the note exists. So
            // the holder, place and subject are captured by value, while facts is held by pointer
            // and must outlive the refusal.
            auto words_of = [wording = wording_, at, reading, key, holder, facts = &facts,
                             subject =
                                 wording_.subject(instruction_at(step.instruction), facts, key,
                                                  whole, told)](const std::string& code) {
                return wording.touch(subject, reading.written, *facts, key, holder, at, code,
                                     reading.copied);
            };
            refuse_before_flush(step, at, words_of, read_of(key, holder, written));
            // Relies on refuse_before_flush having set refusal_. The copy flush is added only when
            // no statement flush was found, the same preference note_with_code has.
            if (reading.copied && !refusal_->flush) {
                refusal_->flush_before = CopyFlush{
                    at.place, [words_of](const std::string& code) { return words_of(code).note; }};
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
                    touched = site(
                        step,
                        wording_.site_subject(instruction_at(step.instruction), facts, key, whole),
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
            // The subject stays empty because note_passed_touch files this one site under several
            // keys, while site_subject words it for a single key.
            note_passed_touch(reach, site(step, "", written), state, reading);
        }
    }
}

// Records what a caller must know about a value it passes: a touch made before any flush, and each
// touch made while calls here are pending. If neither holds, nothing is stored. Repeated touches
// of the same reach share one entry.
void FunctionEffects::note_passed_touch(PlaceReach reach, const TouchSite& touched,
                                        const FlowState& state, const Reading& reading) {
    // A field that no world call writes needs no key by key check, so it is recorded once under
    // kAnyWorldKey and the touch is dropped.
    if (reading.field && !catalog_.field_writes().written_by_any(*reading.field)) {
        unwritten_.emplace(kAnyWorldKey, *reading.field);
        return;
    }
    const bool while_pending =
        !state.pending.empty() && may_hold(state, places_.touched(reach.place, reach.whole));
    if (!state.unflushed && !while_pending) return;
    auto [found, added] = passed_.try_emplace(reach);
    PassedTouches& touches = found->second;
    // Taking front() requires that the place comes from at least one parameter.
    if (added) touches.parameter = places_.parameters(reach.place).front();
    // Only the first touch before a flush is kept; later ones leave it alone.
    if (state.unflushed && !touches.before_flush) touches.before_flush = touched;
    if (!while_pending) return;
    // Each pending call of a world class keeps its own hold, so that a
    // caller finds the one that holds what it passes, and names it.
    const std::vector<CallerHold>& holds = held_of_callers(state);
    state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
        if (!catalog_.is_world_key(key) || !may_change(key, reading)) return;
        // With everything held there is no place to list, so the entry has no passed places and is
        // marked unknown. The holds test keeps repeated touches from adding it twice.
        if (state.held_everywhere && !touches.holds(key, {}, true)) {
            touches.add_pending(key, {touched, origin, {}, true});
        }
        for (const CallerHold& hold : holds) {
            const Holder& holder = holders_.at(hold.by);
            // A call is matched only to keys it holds. With K pending, call 2 holding K and call 5
            // holding only J, just call 2 is filed under K.
            if (!std::ranges::binary_search(holder.keys, key) ||
                touches.holds(key, hold.held.passed, hold.held.unknown)) {
                continue;
            }
            touches.add_pending(key, {touched, holder.origin, hold.held.passed, hold.held.unknown});
        }
    });
}

// Turns the map from place to call into places per call: 3 and 7 held by call 1 and 4 by call 2
// become 1 with 3, 7 and 2 with 4. Calls whose places mean nothing to a caller are left out.
const std::vector<FunctionEffects::CallerHold>& FunctionEffects::held_of_callers(
    const FlowState& state) {
    std::optional<std::vector<CallerHold>>& known = step_memo_.held_of_callers;
    // The remembered answer is returned without looking at state, so step_memo_ must be reset
    // before the held places change.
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

// Starts are replaced by their representatives and sorted, so lists that differ only in order or
// in merged places share one answer. If 9 is merged into 5, then 9, 2 and 5, 2 both look up 2, 5.
const Holds& FunctionEffects::holds_of(std::vector<int> starts) {
    for (int& start : starts) start = places_.find(start);
    std::sort(starts.begin(), starts.end());
    auto [found, added] = step_memo_.holds.try_emplace(std::move(starts));
    // Reads the key back from the entry, because starts has been moved from by now.
    if (added) found->second = places_.holds_of(found->first);
    return found->second;
}

}  // namespace tarnivex::interpreter

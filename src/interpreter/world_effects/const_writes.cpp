// Changes of what a const list holds (const_writes.hpp).
#include "interpreter/world_effects/const_writes.hpp"

#include <algorithm>
#include <utility>

#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

// Walks the function's blocks forward, carrying the set of places that are const at each point,
// until no block's entry set grows. Freeze steps and calls add places to that set, while writes
// and callee changes are tested against it and may yield a refusal. The same walk collects the
// writes to callers' values and the places const at a return. check() must therefore run before
// summarise(), which only translates those two collections into summary classes.
ConstWrites::ConstWrites(const RecordedFunction& function, Places& places,
                         const SummaryOf& summary_of, const EffectWording& wording)
    : function_(function),
      prepared_(*function.prepared),
      places_(places),
      summary_of_(summary_of),
      words_(function, wording) {}

std::optional<ConstWriteRefusal> ConstWrites::check() {
    const std::size_t count = prepared_.blocks.size();
    if (count == 0) return refusal_;
    // What is const only grows along a path, and a join takes what either
    // path made const: the walk settles once no block's entry grows, within
    // the blocks times the places.
    std::vector<Frozen> entries(count);
    // Kept apart from growth of the entry set: a block entered with nothing const must still be
    // walked once, because it may freeze places itself or change a parameter.
    std::vector<bool> reached(count, false);
    Frozen start;
    // Parameters are the first temporaries, so `p` serves both as temporary and as parameter
    // number. Parameter 0 is recorded as -2 and parameter 1 as -3, which keeps them apart from
    // instruction indexes.
    for (std::int64_t p = 0; p < function_.param_count && p < prepared_.temp_count; ++p) {
        const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(p)];
        const int place = places_.place_of(p);
        if (facts != nullptr && facts->const_list && place >= 0) {
            freeze(start, {place}, kByParameter - static_cast<std::int32_t>(p));
        }
    }
    entries[0] = std::move(start);
    reached[0] = true;
    BlockWorklist work(count);
    while (!work.empty()) {
        const std::size_t block = work.pop();
        // A copy, because run() adds what the block freezes, and the entry set must stay the join
        // of the incoming paths alone.
        Frozen frozen = entries[block];
        const PreparedFunction::Block& prepared = prepared_.blocks[block];
        run(prepared, frozen);
        std::vector<std::int32_t> next = prepared.successors;
        // Both edges of a conditional jump are followed whatever the condition's truth; a negative
        // target means there is no block to enter.
        if (prepared.condition >= 0) next = {prepared.jump_target, prepared.fall_through};
        for (std::int32_t successor : next) {
            if (successor < 0) continue;
            const auto to = static_cast<std::size_t>(successor);
            bool grew = !reached[to];
            reached[to] = true;
            for (const auto& [place, made] : frozen) {
                // The insertion stands before `|| grew` so that short-circuiting cannot skip it.
                // Only a new place counts as growth: when two paths froze the same place
                // differently, the first origin stays and the block is not queued again for it.
                grew = entries[to].try_emplace(place, made).second || grew;
            }
            if (grew) work.push(to);
        }
    }
    return refusal_;
}

// Steps run in order, so a write that precedes the freeze in a block is tested before the place
// becomes const, and stands unless an incoming path had already frozen it.
void ConstWrites::run(const PreparedFunction::Block& block, Frozen& frozen) {
    for (const Step& step : block.steps) {
        switch (step.kind) {
            case Step::Kind::freeze:
                if (const int place = places_.place_of(step.temp); place >= 0) {
                    freeze(frozen, {place}, step.instruction);
                }
                break;
            case Step::Kind::touch:
                if (step.written) change(step, frozen);
                break;
            case Step::Kind::call:
                call(step, frozen);
                break;
            case Step::Kind::ret:
                // Gathered over every return the walk reaches, so a place const at just one of
                // them still enters the summary.
                for (const auto& [place, made] : frozen) frozen_at_return_.insert(place);
                break;
            default:
                break;
        }
    }
}

void ConstWrites::freeze(Frozen& frozen, const std::vector<int>& places, std::int32_t by) {
    // A const list and the lists it holds, at any depth of lists: the
    // boundary copies them. Its arrays and objects it shares, and an
    // object's fields (a const list of a class whose objects change) are
    // the object's to change.
    std::vector<std::pair<int, bool>> work;
    for (int place : places) work.emplace_back(place, true);
    std::set<int> seen;
    while (!work.empty()) {
        const auto [at, itself] = work.back();
        const int place = places_.find(at);
        work.pop_back();
        const TypeFacts* type = places_.type_of(place);
        // A place of unknown type is treated as a possible list, and one known not to be a list
        // ends the descent. `seen` stops cycles. It is local to this call, so parts of an already
        // frozen place are still visited and newly found ones added.
        if ((type != nullptr && !type->list) || !seen.insert(place).second) continue;
        // For a const list of lists, the outer place is stored with `itself` true and the inner
        // ones with false; a place frozen earlier keeps its first origin.
        frozen.try_emplace(place, MadeConst{by, itself});
        for (int part : places_.parts(place)) work.emplace_back(part, false);
    }
}

std::optional<MadeConst> ConstWrites::const_among(const Frozen& frozen,
                                                  const std::vector<int>& places) {
    for (int place : places) {
        // Keys were stored as find() gave them, so each candidate must go through find() before
        // the lookup.
        auto found = frozen.find(places_.find(place));
        if (found != frozen.end()) return found->second;
    }
    return std::nullopt;
}

void ConstWrites::change(const Step& step, const Frozen& frozen) {
    // A list's shell is what a world boundary copies: the arrays and the
    // objects that a const list holds are shared, and change as they may.
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(step.temp)];
    const int place = places_.place_of(step.temp);
    if (facts == nullptr || !facts->list || place < 0) return;
    // A variable that may be one of several places changes the one it is.
    const std::vector<int> changed = step.whole ? places_.reach(place) : places_.may_be(place);
    if (const auto made = const_among(frozen, changed)) {
        refuse(step.instruction, words_.change(step.instruction, *made));
    }
    // Recorded whether or not the change was refused, for places that come from parameters only.
    // The reach is not expanded here: `whole` goes into the key, and call() expands it over the
    // caller's own places.
    for (int at : places_.may_be(place)) {
        if (places_.parameters(at).empty()) continue;
        changes_.try_emplace(
            PlaceReach{places_.find(at), step.whole},
            TouchSite{function_.where.func_name, line_at(prepared_, step.instruction),
                      words_.code_at(step.instruction), true,
                      is_generated_name(function_.where.func_name), step.instruction});
    }
}

void ConstWrites::call(const Step& step, Frozen& frozen) {
    const EffectSummary& callee = summary_of_(step.callee);
    const auto site = static_cast<std::size_t>(step.site);
    auto places_of = [&](int summary_class, bool whole) {
        const CallPlaces& at = places_.call_places(site, static_cast<std::size_t>(summary_class));
        // The places reachable from the arguments are included when the summary class stands below
        // them or when the callee's change is whole; otherwise just the places themselves.
        return at.below || whole ? places_.reach_from(at.places) : at.places;
    };
    // The callee's changes are tested before its freezes are applied, so a list that the callee
    // itself makes const does not cause a refusal at this same call.
    for (const auto& [reach, touched] : callee.changes) {
        const std::vector<int> changed = places_of(reach.place, reach.whole);
        if (const auto made = const_among(frozen, changed)) {
            refuse(step.instruction,
                   words_.call_change(step.instruction, step.callee, *made, touched));
        }
        for (int place : changed) {
            if (!places_.parameters(place).empty()) {
                // The callee's site is passed on unchanged, so through a chain of calls the
                // message still names the line that makes the change.
                changes_.try_emplace(PlaceReach{places_.find(place), reach.whole}, touched);
            }
        }
    }
    for (int summary_class : callee.freezes) {
        // The call becomes the origin, so a later refusal names the call's code and line in this
        // function.
        freeze(frozen, places_of(summary_class, false), step.instruction);
    }
}

void ConstWrites::refuse(std::int32_t instruction, Words words) {
    // The worklist need not visit blocks in instruction order, so the lowest index wins: a refusal
    // at 12 replaces one at 40, and a repeat at 12 is ignored.
    if (refusal_ && refusal_->instruction <= instruction) return;
    refusal_ = ConstWriteRefusal{instruction, std::move(words)};
}

void ConstWrites::summarise(const std::map<int, int>& class_of, EffectSummary& summary) const {
    auto class_at = [&](int place) {
        auto found = class_of.find(places_.find(place));
        // A place without a class in the summary gives -1 and is left out of it.
        return found == class_of.end() ? -1 : found->second;
    };
    for (const auto& [reach, touched] : changes_) {
        const int summary_class = class_at(reach.place);
        if (summary_class >= 0) {
            // Several places may share one class; the first in the map's order supplies the site
            // shown to callers.
            summary.changes.try_emplace(PlaceReach{summary_class, reach.whole}, touched);
        }
    }
    for (int place : frozen_at_return_) {
        if (places_.parameters(place).empty()) continue;
        if (const int summary_class = class_at(place); summary_class >= 0) {
            insert_sorted(summary.freezes, summary_class);
        }
    }
}

}  // namespace tarnivex::interpreter

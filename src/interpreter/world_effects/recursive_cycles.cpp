// The summaries of the functions of a recursive cycle, worked out together
// (world_effects.hpp `summarise_cycle`): sweeps over the members until their
// answers hold, and past a bound of sweeps one coarse answer that every
// member takes.
#include "interpreter/world_effects.hpp"

#include <algorithm>
#include <format>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/world_effects/function_effects.hpp"

namespace tarnivex::interpreter {

namespace {

using Functions = FunctionEffects::Functions;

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

// The sweeps over the members of one recursive cycle (or one function), by
// their position in the cycle's order: the answers so far (at first,
// nothing touched, nothing left pending, every path flushing, nothing
// related), what they rest on, and each member's refusal when it was last
// summarised, which reads what its callees answer at the end.
class CycleSweeps {
public:
    CycleSweeps(const std::vector<std::int64_t>& cycle, Functions& functions,
                const FunctionRegistry& registry, StateCatalog& catalog, std::size_t& most_sweeps);

    // Sweeps the members' own answers until they hold or `bound` sweeps
    // have run; whether they held.
    bool sweep_own_answers(std::size_t bound);
    // Gives every member the cycle's coarse answer, and sweeps until it
    // holds.
    void take_coarse_answer();
    // Raises the first member's refusal, with a note whose code is checked
    // against `compiling`'s registries; else keeps each member's answer.
    void keep(const ControlFlowContext& compiling);

private:
    std::optional<std::size_t> position_of(std::int64_t index) const;
    // The summary a member's call reads: a member's answer so far, or a
    // callee's outside the cycle, which is summarised before its callers.
    const EffectSummary& summary_of(std::int64_t callee) const;
    const RecordedFunction& member(std::size_t position) const {
        return *functions_[static_cast<std::size_t>(cycle_[position])];
    }
    FunctionEffects effects_of(std::size_t position, SummaryBound bound,
                               const EffectSummary* previous) const;
    // Summarises the member at `position` against the answers so far;
    // whether its answer grew (it changed but in its sites).
    bool summarise_member(std::size_t position);
    std::size_t next_sweep() {
        most_sweeps_ = std::max(most_sweeps_, ++sweeps_);
        return sweeps_;
    }

    const std::vector<std::int64_t>& cycle_;
    Functions& functions_;
    const FunctionRegistry& registry_;
    StateCatalog& catalog_;
    std::size_t& most_sweeps_;
    std::size_t sweeps_ = 0;
    std::vector<EffectSummary> answers_;
    // The fields that each member's answers took to be written by no world
    // code, over every sweep: what the answers rest on.
    std::vector<std::set<UnwrittenField>> unwritten_;
    // The members that call each member: those that read its answer.
    std::vector<std::vector<std::size_t>> callers_;
    // The members by rank, callees first (`callees_first`), and the rank of
    // each.
    std::vector<std::size_t> sweep_order_;
    std::vector<std::size_t> rank_of_;
    // The members to summarise again, by rank: an answer they read changed
    // (in anything, its sites too) since they last read it.
    std::set<std::size_t> queued_;
    // How often each member's answer grew. Each growth is one more step up a
    // chain whose height is bounded, but which a helper that turns many
    // parameters round climbs a parameter a sweep: past a few growths, or a
    // few sweeps of the cycle, the member's places of each type are made
    // one, roots and all, and what is left to grow is bounded by the
    // program's types.
    std::vector<std::size_t> growths_;
    std::map<std::size_t, FunctionEffects> refusals_;
    bool recursive_ = false;
    SummaryOf summary_of_;
};

CycleSweeps::CycleSweeps(const std::vector<std::int64_t>& cycle, Functions& functions,
                         const FunctionRegistry& registry, StateCatalog& catalog,
                         std::size_t& most_sweeps)
    : cycle_(cycle),
      functions_(functions),
      registry_(registry),
      catalog_(catalog),
      most_sweeps_(most_sweeps),
      answers_(cycle.size()),
      unwritten_(cycle.size()),
      callers_(cycle.size()),
      sweep_order_(callees_first(cycle, functions)),
      rank_of_(cycle.size()),
      growths_(cycle.size(), 0),
      summary_of_(
          [this](std::int64_t callee) -> const EffectSummary& { return summary_of(callee); }) {
    const std::size_t size = cycle.size();
    for (std::size_t caller = 0; caller < size; ++caller) {
        for (std::int64_t callee : callees_of(member(caller))) {
            if (std::optional<std::size_t> position = position_of(callee)) {
                callers_[*position].push_back(caller);
            }
        }
    }
    for (std::size_t rank = 0; rank < size; ++rank) rank_of_[sweep_order_[rank]] = rank;
    for (std::size_t rank = 0; rank < size; ++rank) queued_.insert(rank);
    recursive_ = size > 1 || std::ranges::binary_search(callees_of(member(0)), cycle[0]);
}

std::optional<std::size_t> CycleSweeps::position_of(std::int64_t index) const {
    auto found = std::lower_bound(cycle_.begin(), cycle_.end(), index);
    if (found == cycle_.end() || *found != index) return std::nullopt;
    return static_cast<std::size_t>(found - cycle_.begin());
}

const EffectSummary& CycleSweeps::summary_of(std::int64_t callee) const {
    if (std::optional<std::size_t> position = position_of(callee)) return answers_[*position];
    const auto position = static_cast<std::size_t>(callee);
    if (callee < 0 || position >= functions_.size() || !functions_[position] ||
        !functions_[position]->summary) {
        raise_internal_error(std::format("function {} is called before it is summarised", callee));
    }
    return *functions_[position]->summary;
}

FunctionEffects CycleSweeps::effects_of(std::size_t position, SummaryBound bound,
                                        const EffectSummary* previous) const {
    return FunctionEffects(member(position), cycle_[position], functions_, registry_, catalog_,
                           summary_of_, summary_budget(member(position), cycle_, functions_), bound,
                           previous);
}

bool CycleSweeps::sweep_own_answers(std::size_t bound) {
    // Sweeps over the members in their order and the reverse by turns, as
    // rounds over the whole cycle would go, but each sweep summarises only
    // the members queued because an answer they read changed since they
    // last read it: any other member would give the answer it gave. The
    // reverse takes at once what a member's answer tells a caller that the
    // order took before it (a ladder of members, each calling the one
    // before it and the one after), so an answer crosses the cycle in two
    // sweeps, not one member a sweep. The cycle holds once a sweep changes
    // no answer but in its sites; the answers and the refusal are those of
    // whole rounds.
    bool changed = true;
    while (changed && !queued_.empty() && sweeps_ < bound) {
        changed = false;
        const bool forward = next_sweep() % 2 == 1;
        auto take = [&](std::optional<std::size_t> after) -> std::optional<std::size_t> {
            if (forward) {
                auto found = after ? queued_.upper_bound(*after) : queued_.begin();
                if (found == queued_.end()) return std::nullopt;
                return *found;
            }
            auto found = after ? queued_.lower_bound(*after) : queued_.end();
            if (found == queued_.begin()) return std::nullopt;
            return *std::prev(found);
        };
        for (std::optional<std::size_t> next = take(std::nullopt); next; next = take(next)) {
            queued_.erase(*next);
            changed = summarise_member(sweep_order_[*next]) || changed;
        }
    }
    return !changed || queued_.empty();
}

bool CycleSweeps::summarise_member(std::size_t position) {
    const bool precise =
        growths_[position] < kGrowthsBeforeWidening && sweeps_ <= kSweepsBeforeWidening;
    const SummaryBound summary_bound = !recursive_ ? SummaryBound::budget
                                       : precise   ? SummaryBound::recursive
                                                   : SummaryBound::widened;
    FunctionEffects effects =
        effects_of(position, summary_bound, recursive_ ? &answers_[position] : nullptr);
    EffectSummary summary = effects.summarise();
    unwritten_[position].insert(effects.unwritten().begin(), effects.unwritten().end());
    bool grew = false;
    if (!(summary == answers_[position])) {
        if (!summary.same_answers(answers_[position])) {
            grew = true;
            ++growths_[position];
        }
        for (std::size_t caller : callers_[position]) queued_.insert(rank_of_[caller]);
    }
    answers_[position] = std::move(summary);
    refusals_.erase(position);
    if (effects.refusal()) refusals_.emplace(position, std::move(effects));
    return grew;
}

void CycleSweeps::take_coarse_answer() {
    // Every member takes one answer that holds all that any member's answer
    // said so far, and each sweep summarises every member against it and
    // takes in what they say, until a sweep says nothing new. Each such
    // sweep adds a fact or ends, so at most as many follow as the answer
    // has facts: this ends every cycle, whatever its shape, and the
    // refusals are those of the last sweep, against the answer that holds.
    const std::size_t size = cycle_.size();
    CoarseAnswer coarse;
    std::vector<PlaceSummary> shapes(size);
    for (std::size_t position = 0; position < size; ++position) {
        coarse.absorb(answers_[position]);
        shapes[position] = answers_[position].places;
    }
    for (bool grew = true; grew;) {
        next_sweep();
        for (std::size_t position = 0; position < size; ++position) {
            answers_[position] = coarse.of(shapes[position]);
        }
        CoarseAnswer next = coarse;
        grew = false;
        refusals_.clear();
        for (std::size_t position : sweep_order_) {
            FunctionEffects effects = effects_of(position, SummaryBound::widened, nullptr);
            grew = next.absorb(effects.summarise()) || grew;
            unwritten_[position].insert(effects.unwritten().begin(), effects.unwritten().end());
            if (effects.refusal()) refusals_.emplace(position, std::move(effects));
        }
        coarse = std::move(next);
    }
}

void CycleSweeps::keep(const ControlFlowContext& compiling) {
    if (!refusals_.empty()) refusals_.begin()->second.raise(&compiling);
    for (std::size_t position = 0; position < cycle_.size(); ++position) {
        RecordedFunction& kept = *functions_[static_cast<std::size_t>(cycle_[position])];
        kept.summary = std::move(answers_[position]);
        kept.unwritten_fields = std::move(unwritten_[position]);
    }
}

}  // namespace

void summarise_cycle(const std::vector<std::int64_t>& cycle, Functions& functions,
                     const ControlFlowContext& compiling, StateCatalog& catalog,
                     std::size_t& most_sweeps, std::optional<std::size_t> sweep_limit) {
    const ConstantRegistry& constants = compiling.constants();
    for (std::int64_t index : cycle) {
        prepare(*functions[static_cast<std::size_t>(index)], constants, catalog);
    }
    CycleSweeps sweeps(cycle, functions, compiling.functions(), catalog, most_sweeps);
    // The bound on the sweeps of the members' own answers. Past it, every
    // member takes the cycle's one coarse answer (`CoarseAnswer`).
    const std::size_t bound = std::max<std::size_t>(1, sweep_limit.value_or(64 + 4 * cycle.size()));
    if (!sweeps.sweep_own_answers(bound)) sweeps.take_coarse_answer();
    sweeps.keep(compiling);
}

}  // namespace tarnivex::interpreter

// Changes of what a const list holds (one of the world effects,
// world_effects.hpp).
//
// No code may change a const list or anything it holds: a world boundary
// copies a const list with every list it holds, and a change of one of them
// would tell the copy from the list it was made from. The type rules refuse
// a change through a value typed const; this rule follows the values, as the
// op table relates them, whatever type each is given. A list that a const
// list holds reaches code as a list that code may change through a new list
// made of the const list's elements (a slice, sorted(), .copy(), + and *:
// the table's `holds_same`), and a list that code may change becomes part
// of a const list where a new list made of it is declared const. So from the
// instruction that makes a value typed const (and, for a parameter typed
// const, from the function's entry), that value and what it holds, at any
// depth, are const on every path that follows ("frozen"); a change through a
// frozen place is refused at its line. A change before a list is made const
// is no change of a const list, and stands.
//
// A call changes what its callee's summary says the callee (or a callee of
// it) changes of what the caller passes, and makes const what the summary
// says it makes const of it (it stores a const list made of it into what the
// caller passes), each at the call (`EffectSummary::changes`, `freezes`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "interpreter/world_effects.hpp"
#include "interpreter/world_effects/const_write_wording.hpp"
#include "interpreter/world_effects/effect_wording.hpp"
#include "interpreter/world_effects/places.hpp"

namespace tarnivex::interpreter {

// A refused change of what a const list holds, by instruction.
struct ConstWriteRefusal {
    std::int32_t instruction = -1;
    Words words;
};

class ConstWrites {
public:
    ConstWrites(const RecordedFunction& function, Places& places, const SummaryOf& summary_of,
                const EffectWording& wording);

    // Walks the function: the first refused change, in the order of the
    // instructions.
    std::optional<ConstWriteRefusal> check();
    // Puts into `summary` what the function changes and makes const of what
    // its callers pass, by the classes of its summary of places that
    // `class_of` gives (by the place each now is).
    void summarise(const std::map<int, int>& class_of, EffectSummary& summary) const;

private:
    // The places that are const where the walk stands (as `find` gives
    // them), each with what made it const.
    using Frozen = std::map<int, MadeConst>;

    void run(const PreparedFunction::Block& block, Frozen& frozen);
    void freeze(Frozen& frozen, const std::vector<int>& places, std::int32_t by);
    void change(const Step& step, const Frozen& frozen);
    void call(const Step& step, Frozen& frozen);
    // What made the first const place among `places` const.
    std::optional<MadeConst> const_among(const Frozen& frozen, const std::vector<int>& places);
    // Keeps the refusal where it comes before the one kept.
    void refuse(std::int32_t instruction, Words words);

    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    Places& places_;
    const SummaryOf& summary_of_;
    ConstWriteWording words_;
    std::optional<ConstWriteRefusal> refusal_;
    // The places of the callers' values that the function changes (with
    // whether all they hold too), each with its first change, and those
    // that are const where it returns.
    std::map<PlaceReach, TouchSite> changes_;
    std::set<int> frozen_at_return_;
};

}  // namespace tarnivex::interpreter

// Where a function's values may come from, told apart as a field-sensitive,
// unification-based points-to analysis does (world_effects.hpp reads it for
// every touch and call). Each temporary that the analysis tracks starts as a
// place of its own: an allocation (a constructor, a list display, an array
// creator, a copy), a parameter's value, or what a call hands back. The place
// facts of the function's instructions (function_steps.hpp) merge the places
// of values that may be one another, and give each place a place per part:
// each field of an object, the elements of a list (one place for all of
// them). A call relates its arguments and results only as its callee's
// summary of places says (`PlaceSummary`): classes of what may be one value,
// reached from the callee's parameters and results through the same parts.
//
// Four facts, each with its invariant:
// - Parts. A place has at most one place per part key, sorted by key. A
//   place whose parts are one (`collapsed`: a bundle's or a const list's
//   shell that crosses into a world, whose copy shares every part) has only
//   the part `kEveryPart`, and asking it for any part gives that one; asking
//   any place for `kEveryPart` makes its parts one first. So a summary class
//   that stands for every part makes the caller's place one, whichever way
//   the caller reaches it (a touch, a pending call's hold, a result, a store).
// - Summaries. A summary is read off the function's own places once its walk
//   is done, and is sized by the code it stands for, not by the shape of its
//   types: its budget is what the function's own instructions allot, and
//   the size of the summary of each function it calls outside its cycle
//   (`summary_budget`), so a wrapper or a report of two halves keeps apart
//   all that its callees kept apart. Past the budget (a function that
//   relates one callee's summary to several of its values) the places of
//   each class are made one (`merged`), but for a root that is no part of
//   what the roots reach (a parameter's or result's own place: they are as
//   many as the parameters and results), then, where distinct classes still
//   pass it, all below the deepest level that fits; in a recursive cycle a
//   place of the class of a place that holds it is made one with that place
//   (a recursive type folds into itself, so the cycle's answers stay
//   finite), and the summary joins the function's summary of the sweep
//   before (`join_previous_sweep`), so the cycle's answers only grow and settle. Making
//   places one only merges: it may refuse, never compile, what finer places
//   would tell apart. No fixed depth is bounded.
// - What a summary makes one reaches the caller only as far as soundness
//   needs. A class that the budget made one (by class, or below a level)
//   whose values the function links with nothing (`links`: it reaches none
//   of them by two routes from its parameters and results, nor anything
//   they hold) stands for each place of the caller's that it reaches
//   through the same parts of the places the caller has, which the call
//   makes one with nothing: a touch or a pending call's hold there reaches
//   each of them at the call, and, where the caller's places end or past a
//   part that stands for every part, all that each holds. A class that
//   links, or a recursive type's fold, makes the caller's places there one.
// - Parameters. A parameter's value comes from the caller, who may pass one
//   value twice: a place that may be a parameter's, or part of one, may be any
//   other such place; the walk asks `parameters` for that.
//
// Each place also knows the world classes whose state it may be part of
// (`keys`: what a world object holds, at any depth), and whether it may be a
// value that the analysis does not track (`unknown`: it came out of a deeply
// const object, or went into one).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "interpreter/world_effects.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

// Puts `value` into the ascending `set`; whether it was new.
template <typename Value>
bool insert_sorted(std::vector<Value>& set, Value value) {
    auto at = std::lower_bound(set.begin(), set.end(), value);
    if (at != set.end() && *at == value) return false;
    set.insert(at, value);
    return true;
}

// The budget of the summary of `function`, a member of `cycle` (or of none,
// empty): what its own code adds to it, and the size of the summary of each
// function it calls outside the cycle, once each. So a wrapper, or a report
// that calls two halves, keeps apart all that its callees kept apart; a
// function that relates one callee's summary to several of its values may
// pass it.
std::size_t summary_budget(const RecordedFunction& function, const std::vector<std::int64_t>& cycle,
                           const std::vector<std::unique_ptr<RecordedFunction>>& functions);

// The summary a call reads: a summarised callee's, or the answer so far of a
// function of the recursive cycle being summarised. Every callee of a
// function has one by the time the function is walked.
using SummaryOf = std::function<const EffectSummary&(std::int64_t)>;

// The caller's places of a class of a callee's summary: its one place (none
// where the call relates nothing of the caller's there), or, for a merged
// class that links nothing, each place of the caller's that it stands for
// (`each`); with all each holds (`below`) where the class stands for what
// lies below them too (the caller's places end above it, or a part that
// stands for every part leads there).
struct CallPlaces {
    std::vector<int> places;
    bool each = false;
    bool below = false;
};

// What a touch reaches of the function's places: the place, or, for
// `whole`, all it holds as well (`places`); nothing for a value without a
// place (`place` -1). A touch through a callee's class that stands for each of
// several places of the function's reaches all of them, with all they hold.
// `merged`: how a summary made what it reaches one with other values, which
// the words then say.
// `joined`: the call site whose callee made the place one with another of
// the function's places by an exact relation (it stores one into the other,
// hands back what it is passed), -1 for none.
struct Touched {
    int place = -1;
    bool whole = false;
    std::vector<int> places;
    MergedBy merged;
    std::int32_t joined = -1;
};

// Of places that a pending call holds (each with all it holds): those that
// may be values the function's callers pass, by the outermost of them
// (`passed`, each standing for all it holds), and whether any may be a value
// the analysis does not track (`unknown`).
struct CallersHeld {
    std::vector<int> passed;
    bool unknown = false;
};

// What pending calls that hold some places hold: those places and all they
// hold (sorted), and what of them may be the callers'.
struct Holds {
    std::vector<int> places;
    CallersHeld callers;
};

// How far a function's summary makes places one: past the budget only; or,
// for a function of a recursive cycle, also a place of the class of a place
// that holds it (so that the cycle's answers stay finite); or, for a member
// whose answer kept growing sweep after sweep (a helper that turns many
// parameters round), also all places of each type, the roots' too, so that
// what is left to grow is bounded by the program's types.
enum class SummaryBound : std::uint8_t { budget, recursive, widened };

class Places {
public:
    // `budget`: how many places the summary may keep apart.
    Places(const PreparedFunction& prepared, std::int64_t param_count, const SummaryOf& summary_of,
           SummaryBound bound, std::size_t budget);

    // The place of a tracked temporary; -1 for a temporary not tracked.
    int place_of(std::int64_t temp);
    // The place that `place` is now one with.
    int find(int place) { return root(place); }
    // The places whose values a value at `place` may be: the place itself,
    // or, for a variable that takes the values of several places and is
    // only read (`variables_`), each of them, apart.
    std::vector<int> may_be(int place);
    // The place and what it holds, at any depth.
    std::vector<int> reach(int place);
    // The places reachable from `starts`, each once, breadth first.
    std::vector<int> reach_from(const std::vector<int>& starts);
    // The parameters whose values the place may be, or be part of.
    const std::vector<int>& parameters(int place);
    // Whether the place may also be values that the analysis does not track.
    bool unknown(int place);
    // How a callee's summary made the place one with others, which this
    // compile then does not tell apart.
    MergedBy merged(int place);
    // The first call site whose callee made the place one with another of
    // the function's places by an exact relation (-1 for none).
    std::int32_t joined(int place);
    // For the elements of a list (one place for all of them): the first
    // instruction of the function that relates a value to them (-1 for
    // none); nothing for any other place.
    std::optional<std::int32_t> elements_of_list(int place);
    // The world classes whose state the place may be part of.
    const std::vector<StateKey>& keys(int place);
    // The type of the place's values, the first known one (null for none).
    const TypeFacts* type_of(int place);
    // The places of the parts of the place (not the place itself).
    std::vector<int> parts(int place);
    // The copies that the function's crossings make, in the order they were
    // related: the place of each copy and of its original (`find` gives the
    // places they now are), the crossing's instruction and the argument's
    // position there. A copy shares every part of its original.
    struct Copy {
        int copy;
        int original;
        std::int64_t argument;  // the temporary copied
        std::int32_t crossing;
        int position;
    };
    const std::vector<Copy>& copies_made() const { return copies_made_; }
    // The copies of what a const list's copy holds: each list at every
    // depth, and each bundle's shell, with the original there and the
    // crossing that made it.
    struct NestedCopy {
        int copy;
        int original;
        std::int32_t crossing;
    };
    const std::vector<NestedCopy>& nested_copies() const { return nested_copies_; }
    // The deep copies of the function's values (`clone`, `clone_into`, what
    // a world boundary copies as `clone` does), at every depth that the
    // places of the copy or of its original have: the place of each copy
    // and of its original there. A copy is a new object, one with another
    // copy of the same deep copy where their originals are one; an object
    // of a const class is the original itself, which a copy shares.
    struct Image {
        int copy;
        int original;
        bool crossing;  // made by a world boundary, which shares its bundles' arrays
    };
    const std::vector<Image>& images() const { return images_; }
    // How many places there are, each below this number.
    int place_count() const { return static_cast<int>(nodes_.size()); }

    // What a touch of the value at `place` reaches (`whole`: all it holds).
    Touched touched(int place, bool whole);
    // What a touch of class `summary_class` of the summary of the callee of
    // call site `site` reaches of the function's places.
    Touched touched_at_call(std::size_t site, int summary_class, bool whole);
    // The world classes whose state what a touch reaches may be part of.
    std::vector<StateKey> keys_of(const Touched& reached);
    // The world state that a touch of a value of `facts` reaches: its own
    // key, for a holder the world classes whose state its places may be part
    // of, and for a whole read all its type can hold (`arrays`: an array's
    // elements count, not only its shape).
    std::vector<StateKey> keys_reached_by(const TypeFacts& facts, const Touched& reached,
                                          bool arrays);
    // Where a touch reaches values that the caller passes: each place of
    // what it reaches that may be a parameter's value or part of one.
    std::vector<PlaceReach> passed_reaches(const Touched& reached);

    // Of `held` (places that pending calls hold), what may be the callers'.
    CallersHeld callers_held(const std::vector<int>& held);
    // What pending calls that hold `starts` (each with all it holds) hold.
    Holds holds_of(const std::vector<int>& starts);
    // The places among `places` (which hold all they hold) that no other
    // among them holds, and the least of each cycle of them that holds one
    // another: they stand for all of them. Sorted.
    std::vector<int> outermost(std::vector<int> places);

    // The places, in the caller, of what the callee of call site `site`
    // holds in class `summary_class` of its summary.
    const CallPlaces& call_places(std::size_t site, std::size_t summary_class);

    // The summary of the function's places, once its walk is done (it makes
    // places one as the summary's bounds say). `held` are the places that
    // the world calls it may leave pending hold. `class_of` receives the
    // class of each place that the summary names, by the place it now is
    // (`find`). `previous`, in a recursive cycle, is the function's summary
    // of the sweep before (none at first and elsewhere): the summary joins
    // it, so that the cycle's places only merge.
    PlaceSummary summary(const std::set<int>& held, bool holds_anything,
                         std::map<int, int>& class_of, const PlaceSummary* previous);

private:
    using Parts = std::vector<std::pair<PartKey, int>>;  // by part, ascending
    struct Node {
        int parent = 0;
        bool collapsed = false;  // one part stands for every part
        bool unknown = false;
        MergedBy merged;
        std::int32_t joined = -1;  // the call site that made it one with another
        // Reached by two routes from the roots, or related to a class that
        // links (`PlaceSummary::Class::links`).
        bool links = false;
        bool elements = false;          // the elements of a list
        std::int32_t elements_at = -1;  // the first instruction that relates an element
        // The type of the values of the place, the first known one
        // (interned by the catalog); null for a place no value names.
        const TypeFacts* type = nullptr;
        std::vector<int> parameters;
        Parts parts;
        // Of a variable's place (`variables_`): the places whose values it
        // may hold, which stay apart from one another; `variable` while it
        // is no other value's place too (a union with any other place
        // makes it that place as well as what it may be).
        std::vector<int> aliases;
        bool variable = false;
    };

    int make(const TypeFacts* type = nullptr);
    int node_of(std::int64_t temp);
    int root(int node);
    // The place of part `part` of the node's place, made where it has none.
    int part(int node, PartKey part);
    // Whether the node's place has a place for part `part` already.
    bool has_part(int node, PartKey part);
    // Makes every part of the node's place one.
    void collapse(int node);
    // A new place that stands for a copy of the node's value whose parts
    // are the value's own (the shell of a bundle that crosses into a world),
    // made by the crossing at instruction `crossing` of its argument at
    // `position`, the value of temporary `argument`.
    int shell_copy_of(std::int64_t argument, std::int32_t crossing, int position);
    // Makes the two places one; `joined_by`, the call site whose callee's
    // summary relates them exactly, which each place made one with another
    // keeps where it has none.
    void unify(int first, int second, std::int32_t joined_by = -1);
    // What call site `site` relates, from the summary's class and the
    // caller's place (`below`: the class stands for what lies below it).
    struct Relate {
        int summary_class;
        int node;
        bool below;
    };
    // Relates the values of the function as its place facts say.
    void relate_place_facts();
    // Makes each return's value at a position one with that result.
    void relate_results();
    // Pairs the deep copies that the callees' summaries say with their
    // originals, by the caller's places.
    void take_called_deep_copies();
    // Marks what the world objects of the function hold as their state.
    void mark_world_objects();
    void relate_call(std::size_t site, const EffectSummary& callee);
    void relate(std::size_t site, std::vector<Relate> work);
    // Relates the classes that stand for each caller's place, once every
    // call's other classes are related, and what each class says of the
    // caller's places.
    void relate_standing_for_each();
    // Whether the class stands for each place of the caller's that it
    // reaches, made one with none.
    static bool stands_for_each(const PlaceSummary::Class& facts);
    // Marks the places that the roots reach by two routes as linking.
    void mark_links();
    // Makes the places that the roots reach through the same parts as
    // each class of `previous` (the function's summary of the sweep
    // before) one, with what that class knew (how it was made one, whether
    // it links, what it may be part of); the places of the classes it held
    // go into `held`.
    void join_previous_sweep(const PlaceSummary& previous, std::set<int>& held);
    std::vector<int> roots();
    // The places reachable from the roots.
    std::vector<int> reachable();
    // Makes places one as the summary's bounds say: joins `previous`
    // (the places of the classes it held into `joined_held`), folds,
    // merges and cuts; whether it made any one.
    bool make_places_one(const PlaceSummary* previous, std::set<int>& joined_held);
    // The parts of the summary, each read off the places once they are as
    // the summary's bounds make them: the classes, by the order a walk from
    // the roots meets them (`class_of` by place; `held_places`, those that
    // pending calls hold); the deep copies among them; and a class that
    // holds one that links, which links too.
    void read_classes(const std::set<int>& held_places, PlaceSummary& summary,
                      std::map<int, int>& class_of);
    void read_images(const std::map<int, int>& class_of, PlaceSummary& summary);
    static void spread_links_to_holders(PlaceSummary& summary);
    // Each makes places one as its bound says; whether it made any one.
    // Makes a place of the class of a place that holds it one with it.
    bool fold_nested_classes();
    // Makes the places of each class one, but for the roots that are no
    // part of what the roots reach, unless `roots_too`.
    bool merge_classes(bool roots_too = false);
    // Makes places one, marked as made by `how`.
    void merge(int first, int second, std::uint8_t how);
    // Where classes apart are still more than `budget` places (a chain of
    // distinct classes deeper than the budget): makes each place at the
    // deepest level that keeps the places above it within the budget one
    // with all it holds.
    bool cut_below_budget(std::size_t budget);
    // Spreads what a place knows of its caller's values and of world state
    // to the places it holds.
    void spread_to_parts();
    // Makes the lists that the copies of const lists hold, once every fact
    // and call is related.
    void copy_lists();
    // The temporaries that stand for a variable whose value comes from
    // several places and which the function only reads (`variables_`).
    void find_variables();
    // By temporary, whether moves on several paths give it the values of
    // several others, where no instruction makes its value or reads it out
    // of a place.
    std::vector<bool> moved_from_several() const;
    // The temporaries whose values the function takes otherwise than by a
    // move or a read of a part: into a part, a copy, a call, a return.
    std::vector<std::int64_t> temps_taken_otherwise() const;
    // Whether the temporary stands for such a variable.
    bool is_variable(std::int64_t temp) const;
    // Gives each variable's place what the places it may be know of the
    // callers' values, of what may be untracked, of world state.
    void gather_variables();
    // A new place that stands for the deep copy of the value of temporary
    // `argument` that a world boundary makes.
    int deep_copy_of(std::int64_t argument);
    // Pairs each deep copy's places with its original's, at every depth
    // that either has, once every fact and call is related.
    void copy_deep();

    const PreparedFunction& prepared_;
    std::int64_t param_count_;
    SummaryBound bound_;
    std::size_t budget_;
    std::vector<int> place_of_temp_;
    std::vector<Node> nodes_;
    // The places of the function's results, by position.
    std::vector<int> results_;
    // Per call site, the caller's places of each class of the callee's
    // summary, and that summary.
    std::vector<std::vector<CallPlaces>> call_places_;
    std::vector<const PlaceSummary*> call_summaries_;
    // The classes that stand for each caller's place, met while the calls
    // are related: related once they all are.
    std::vector<std::pair<std::size_t, Relate>> standing_for_each_work_;
    std::set<std::tuple<std::size_t, int, int, bool>>
        standing_for_each_met_;  // (site, class, place, below)
    bool relating_standing_for_each_ = false;
    // The first place that the call being related made (a union keeps the
    // least place of the two as the place they now are).
    int first_new_place_ = 0;
    std::vector<Copy> copies_made_;
    // The copies of const lists whose lists are to be made (`copy_lists`),
    // and those made.
    std::vector<NestedCopy> list_copies_;
    std::vector<NestedCopy> nested_copies_;
    // The deep copies to pair with their originals (`copy_deep`): the
    // function's own and those its callees' summaries say; and the pairs.
    // By temporary, whether it stands for a variable whose value comes from
    // several places (moves from two or more temporaries, on different
    // paths) and which the function only reads: a read of a part of it, a
    // touch, an identity test, a move into another such temporary. Its
    // place is one of its own that may be each of those places, which stay
    // apart (a one-level flow, where the unification of every other value
    // would make them one): `v = a.t if c else t` does not make the
    // function's own `t` one with what a world object holds. What it is
    // read through (a part of it) is each place's part there, which those
    // reads make one.
    std::vector<bool> variables_;
    std::vector<std::pair<PartKey, std::pair<std::int64_t, std::int64_t>>> variable_reads_;
    std::vector<Image> deep_copies_;
    std::vector<Image> images_;
    // The deep copies that a recursive cycle's summary of the sweep before
    // said, by the places its classes are now.
    std::vector<Image> joined_images_;
    // World keys of places: from what the world objects the function holds
    // hold, and from its callees' summaries; gathered by root once the
    // unions are done.
    std::vector<std::pair<int, StateKey>> marks_;
    std::map<int, std::vector<StateKey>> keys_;
    // The places that the walk of `reach` stamped `stamp_` have been met.
    std::vector<std::uint32_t> met_;
    std::uint32_t stamp_ = 0;
};

}  // namespace tarnivex::interpreter

// Where a function's values may come from, told apart as a field-sensitive,
// unification-based points-to analysis does (world_effects.hpp reads it for
// every touch and call). Each temporary that the analysis tracks starts as a
// place of its own: an allocation (a constructor, a list display, an array
// creator, a copy), a parameter's value, or what a call hands back. The place
// facts of the function's instructions (function_steps.hpp) merge the places
// of values that may be one another, and give each place a place per part:
// each field of an object, the elements of a list (one place for all of
// them), and what a world keeps of the values that cross into it. A call
// relates its arguments and results only as its callee's summary of places
// says (`PlaceSummary`): classes of what may be one value, reached from the
// callee's parameters and results through the same parts.
//
// A place whose parts are not all told apart (what a callee the program does
// not hold takes, a bundle whose arrays cross into a world) has one part for
// all of them. So does a place too deep below a parameter or a result
// (`kMaxDepth` classes): the summary of a recursive function stays finite,
// at the cost of places made one that need not be (`cut`).
//
// A parameter's value comes from the caller, who may pass one value twice: a
// place that may be a parameter's, or part of one, may be any other such
// place; the walk asks `parameters` for that. Each place also knows the world
// classes whose state it may be part of (`keys`: what a world object holds,
// at any depth), and whether it may be a value that the analysis does not
// track (`unknown`: it came out of a deeply const object, or went into one).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "interpreter/expressions/world_boundary/function_steps.hpp"
#include "interpreter/expressions/world_boundary/world_effects.hpp"

namespace tarnivex::interpreter {

// The summary a call reads: a summarised callee's, or the answer so far of a
// function of the recursive cycle being summarised; null for a callee the
// program does not hold.
using SummaryOf = std::function<const EffectSummary*(std::int64_t)>;

class Places {
public:
    Places(const PreparedFunction& prepared, std::int64_t param_count, const SummaryOf& summary_of);

    // The place of a tracked temporary; -1 for a temporary not tracked.
    int place_of(std::int64_t temp);
    // The place and what it holds, at any depth.
    std::vector<int> reach(int place);
    // The parameters whose values the place may be, or be part of.
    const std::vector<int>& parameters(int place);
    // Whether the place may also be values that the analysis does not track.
    bool unknown(int place);
    // Whether the place is places too deep to tell apart, made one.
    bool cut(int place);
    // The world classes whose state the place may be part of.
    const std::vector<StateKey>& keys(int place);
    // The places of the parts of the place (not the place itself).
    std::vector<int> parts(int place);

    // The places, in the caller, of what the callee of call site `site`
    // holds in class `summary_class` of its summary; -1 where the call
    // relates nothing of the caller's to that class.
    int call_place(std::size_t site, std::size_t summary_class);

    // The summary of the function's places. `held` are the places that the
    // world calls it may leave pending hold. `class_of` receives the class
    // of each place that the summary names.
    PlaceSummary summary(const std::set<int>& held, bool holds_anything,
                         std::map<int, int>& class_of);

private:
    struct Node {
        int parent = 0;
        bool collapsed = false;  // one part stands for every part
        bool unknown = false;
        bool cut = false;
        std::vector<int> parameters;
        std::vector<std::pair<PartKey, int>> parts;  // by part, ascending
    };

    int make();
    int node_of(std::int64_t temp);
    int root(int node);
    // The place of part `part` of the node's place, made where it has none.
    int part(int node, PartKey part);
    // Makes every part of the node's place one.
    void collapse(int node);
    // A new place that stands for a copy of the node's value whose parts
    // are the value's own (the shell of a bundle that crosses into a world).
    int shell_copy_of(int node);
    void unify(int first, int second);
    void relate_call(std::size_t site, const EffectSummary* callee);
    // Makes the places deeper than `kMaxDepth` classes below a root one with
    // the place at that depth, which may only merge places.
    void bound_depth();
    std::vector<int> roots();

    static constexpr std::size_t kMaxDepth = 8;

    const PreparedFunction& prepared_;
    std::int64_t param_count_;
    std::vector<int> place_of_temp_;
    std::vector<Node> nodes_;
    // The places of the function's results, by position.
    std::vector<int> results_;
    // Per call site, the caller's place of each class of the callee's
    // summary (-1 for none).
    std::vector<std::vector<int>> call_places_;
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

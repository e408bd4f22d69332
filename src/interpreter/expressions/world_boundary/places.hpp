// Where a function's values may come from, told apart as a unification-based
// points-to analysis does (world_effects.hpp reads it for every touch and
// call). Each temporary that the analysis tracks starts as a place of its
// own: an allocation (a constructor, a list display, an array creator, a
// copy), a parameter's value, or what a call hands back. The place facts of
// the function's instructions (function_steps.hpp) merge the places of values
// that may be one another, and give each place one place for everything it
// holds (its fields and elements at once: a list's elements are one place).
// A call relates its arguments and results only as its callee's summary of
// places says (`PlaceSummary`): the callee's parameters and results, each a
// chain of what it is and what it holds, in classes of what may be one value.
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
    // The world classes whose state the place may be part of.
    const std::vector<StateKey>& keys(int place);

    // The places, in the caller, of what the callee of call site `site`
    // holds in class `summary_class` of its summary; -1 where the call
    // relates nothing of the caller's to that class.
    int call_place(std::size_t site, std::size_t summary_class);

    // The summary of the function's places. `held` are the places that the
    // world calls it may leave pending hold.
    PlaceSummary summary(const std::set<int>& held, bool holds_anything);

private:
    int make();
    int node_of(std::int64_t temp);
    int root(int node);
    int contents(int node);
    void unify(int first, int second);
    void relate_call(std::size_t site, const EffectSummary* callee);
    // Gives every root's chain at most `kMaxChainDepth` classes: deeper
    // places are made one with the last, which may only merge places.
    void bound_chains();
    std::vector<int> roots();

    static constexpr std::size_t kMaxChainDepth = 8;

    const PreparedFunction& prepared_;
    std::int64_t param_count_;
    std::vector<int> place_of_temp_;
    std::vector<int> parent_;
    std::vector<int> contents_;
    std::vector<std::vector<int>> parameters_;
    std::vector<bool> unknown_;
    // The places of the function's results, by position.
    std::vector<int> results_;
    // Per call site, the caller's place of each class of the callee's
    // summary (-1 for none).
    std::vector<std::vector<int>> call_places_;
    // World keys of places: from what the world objects the function holds
    // hold, and
    // from its callees' summaries; gathered by root once the unions are done.
    std::vector<std::pair<int, StateKey>> marks_;
    std::map<int, std::vector<StateKey>> keys_;
};

}  // namespace tarnivex::interpreter

// The world effects of one function (world_effects.hpp): the links among its
// temporaries, what holds at each of its steps (function_steps.hpp) on the
// paths from its entry, its summary and its first refusal.
//
// What holds where the walk stands: the world calls that may be pending
// (by state key, with where each was made) and the places (Places) that
// they hold, the variables whose world call
// result may not be delivered yet, and whether a path from the entry reaches
// here without passing a flush ("unflushed": the caller's pending calls may
// still hold their state). Paths that meet are joined: a "may" fact by union.
#include "interpreter/expressions/world_boundary.hpp"

#include <algorithm>
#include <cctype>
#include <deque>
#include <format>
#include <functional>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/expressions/world_boundary/function_steps.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/persistent_set.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

using Functions = std::vector<std::unique_ptr<RecordedFunction>>;
// The summary a call reads: a summarised callee's, or the answer so far of a
// function of the cycle being summarised; null for a callee the program does
// not hold.
using SummaryOf = std::function<const EffectSummary*(std::int64_t)>;

std::int64_t line_of(nb::handle node) {
    if (!node.is_valid() || node.is_none()) return 0;
    std::optional<nb::object> line = optional_attr(node, ast_fields::lineno);
    return line && PyLong_Check(line->ptr()) ? integer_of(*line) : 0;
}

std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

bool is_generated_name(std::string_view name) { return name.starts_with("_qv_"); }

// Puts `value` into the ascending `set`; whether it was new.
bool insert_sorted(std::vector<int>& set, int value) {
    auto at = std::lower_bound(set.begin(), set.end(), value);
    if (at != set.end() && *at == value) return false;
    set.insert(at, value);
    return true;
}

// What holds where the walk stands. The pending calls and the results are
// shared between the paths until one changes them, so that a split copies
// nothing and a join costs what the paths differ in.
struct FlowState {
    bool reached = false;
    bool unflushed = false;
    PersistentMap<CallOrigin> pending;             // by state key
    PersistentMap<std::int64_t> results;           // result variable -> line of its binding
    // The places (Places) that the pending calls hold, whether one of them
    // may be a parameter's value or part of one, and whether a call of
    // another function left calls pending that may hold anything.
    PersistentSet held;
    bool held_outside = false;
    bool held_everywhere = false;
    // The known truth of condition temporaries on this path, by temporary.
    std::map<std::int64_t, bool> truths;

    void flush() {
        pending.clear();
        results.clear();
        held = PersistentSet();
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
        changed = held.unite(other.held) || changed;
        changed = pending.unite(other.pending, earlier) || changed;
        changed = results.unite(other.results,
                                [](std::int64_t mine, std::int64_t theirs) {
                                    return std::min(mine, theirs);
                                }) ||
                  changed;
        return changed;
    }
};

struct Refusal {
    std::int32_t instruction;
    std::string message;
    std::string note;
};

// The links among a function's temporaries: one group per set of linked
// ones, with the world classes whose state the group holds and the
// parameters whose values are in it.
class Groups {
public:
    explicit Groups(std::size_t count) : parent_(count) {
        std::iota(parent_.begin(), parent_.end(), 0);
    }
    std::size_t root(std::size_t element) {
        while (parent_[element] != element) {
            parent_[element] = parent_[parent_[element]];
            element = parent_[element];
        }
        return element;
    }
    void unite(std::size_t first, std::size_t second) {
        first = root(first);
        second = root(second);
        if (first != second) parent_[std::max(first, second)] = std::min(first, second);
    }
    // After the last `unite`.
    void hold(std::size_t element, StateKey key) { insert_sorted(state_[root(element)], key); }
    void hold_parameter(std::size_t element, int parameter) {
        insert_sorted(parameters_[root(element)], parameter);
    }
    const std::vector<StateKey>& state(std::size_t element) { return find(state_, element); }
    const std::vector<int>& parameters(std::size_t element) { return find(parameters_, element); }

private:
    const std::vector<int>& find(const std::map<std::size_t, std::vector<int>>& sets,
                                 std::size_t element) {
        static const std::vector<int> none;
        auto found = sets.find(root(element));
        return found == sets.end() ? none : found->second;
    }

    std::vector<std::size_t> parent_;
    std::map<std::size_t, std::vector<StateKey>> state_;
    std::map<std::size_t, std::vector<int>> parameters_;
};

// Where the function's values may come from, told apart as a unification-
// based points-to analysis does. Each temporary that the analysis tracks
// starts as a place of its own: an allocation (a constructor, a list
// display, an array creator, a copy), or a value that a call made without
// being handed anything the function holds. The place facts
// (function_steps.hpp) merge the places of values that may be one another,
// and give each place one place for everything it holds (its fields and
// elements at once: a list's elements are one place). A parameter's value
// comes from the caller, who may pass one value twice: a place that may be
// a parameter's, or part of one, may be any other such place.
class Places {
public:
    Places(const PreparedFunction& prepared, std::int64_t param_count)
        : place_of_temp_(static_cast<std::size_t>(prepared.temp_count), -1) {
        for (std::int64_t p = 0; p < param_count && p < prepared.temp_count; ++p) {
            if (prepared.facts[static_cast<std::size_t>(p)] == nullptr) continue;
            parameters_[static_cast<std::size_t>(node_of(p))].push_back(static_cast<int>(p));
        }
        for (const PlaceFact& fact : prepared.place_facts) {
            switch (fact.kind) {
                case PlaceFact::Kind::same:
                    unify(node_of(fact.temps[0]), node_of(fact.temps[1]));
                    break;
                case PlaceFact::Kind::part:
                    unify(node_of(fact.temps[0]), contents(node_of(fact.temps[1])));
                    break;
                case PlaceFact::Kind::blob: {
                    const int first = node_of(fact.temps[0]);
                    for (std::size_t i = 1; i < fact.temps.size(); ++i) {
                        unify(first, node_of(fact.temps[i]));
                    }
                    unify(first, contents(first));
                    break;
                }
                case PlaceFact::Kind::unknown:
                    unknown_[static_cast<std::size_t>(root(node_of(fact.temps[0])))] = true;
                    break;
            }
        }
        // What a parameter's value holds comes from the caller too.
        for (bool grown = true; grown;) {
            grown = false;
            for (std::size_t node = 0; node < parent_.size(); ++node) {
                if (parent_[node] != static_cast<int>(node) || contents_[node] < 0) continue;
                const auto held = static_cast<std::size_t>(root(contents_[node]));
                for (int parameter : parameters_[node]) grown = insert_sorted(parameters_[held], parameter) || grown;
                if (unknown_[node] && !unknown_[held]) grown = unknown_[held] = true;
            }
        }
    }

    // The place of a tracked temporary; -1 for a temporary not tracked.
    int place_of(std::int64_t temp) {
        if (temp < 0 || static_cast<std::size_t>(temp) >= place_of_temp_.size()) return -1;
        const int node = place_of_temp_[static_cast<std::size_t>(temp)];
        return node < 0 ? -1 : root(node);
    }
    // The place and what it holds, at any depth.
    std::vector<int> reach(int place) {
        std::vector<int> reached;
        for (int node = root(place);;) {
            if (std::find(reached.begin(), reached.end(), node) != reached.end()) break;
            reached.push_back(node);
            if (contents_[static_cast<std::size_t>(node)] < 0) break;
            node = root(contents_[static_cast<std::size_t>(node)]);
        }
        return reached;
    }
    // The parameters whose values the place may be, or be part of.
    const std::vector<int>& parameters(int place) {
        return parameters_[static_cast<std::size_t>(root(place))];
    }
    // Whether the place may also be values that the analysis does not track.
    bool unknown(int place) { return unknown_[static_cast<std::size_t>(root(place))]; }

private:
    int make() {
        parent_.push_back(static_cast<int>(parent_.size()));
        contents_.push_back(-1);
        parameters_.emplace_back();
        unknown_.push_back(false);
        return parent_.back();
    }
    int node_of(std::int64_t temp) {
        int& node = place_of_temp_[static_cast<std::size_t>(temp)];
        if (node < 0) node = make();
        return node;
    }
    int root(int node) {
        while (parent_[static_cast<std::size_t>(node)] != node) {
            const int up = parent_[static_cast<std::size_t>(node)];
            parent_[static_cast<std::size_t>(node)] = parent_[static_cast<std::size_t>(up)];
            node = up;
        }
        return node;
    }
    // The place of what the node's place holds.
    int contents(int node) {
        const auto at = static_cast<std::size_t>(root(node));
        if (contents_[at] < 0) {
            const int held = make();
            parameters_[static_cast<std::size_t>(held)] = parameters_[at];
            unknown_[static_cast<std::size_t>(held)] = unknown_[at];
            contents_[at] = held;
        }
        return root(contents_[at]);
    }
    void unify(int first, int second) {
        std::vector<std::pair<int, int>> work{{first, second}};
        while (!work.empty()) {
            auto [a, b] = work.back();
            work.pop_back();
            a = root(a);
            b = root(b);
            if (a == b) continue;
            if (b < a) std::swap(a, b);
            parent_[static_cast<std::size_t>(b)] = a;
            for (int parameter : parameters_[static_cast<std::size_t>(b)]) {
                insert_sorted(parameters_[static_cast<std::size_t>(a)], parameter);
            }
            if (unknown_[static_cast<std::size_t>(b)]) unknown_[static_cast<std::size_t>(a)] = true;
            const int mine = contents_[static_cast<std::size_t>(a)];
            const int theirs = contents_[static_cast<std::size_t>(b)];
            if (mine < 0) {
                contents_[static_cast<std::size_t>(a)] = theirs;
            } else if (theirs >= 0) {
                work.emplace_back(mine, theirs);
            }
        }
    }

    std::vector<int> place_of_temp_;
    std::vector<int> parent_;
    std::vector<int> contents_;
    std::vector<std::vector<int>> parameters_;
    std::vector<bool> unknown_;
};

class FunctionEffects {
public:
    FunctionEffects(std::int64_t index, const Functions& functions,
                    const FunctionRegistry& registry, StateCatalog& catalog, SummaryOf summary_of)
        : function_(*functions[static_cast<std::size_t>(index)]),
          prepared_(*function_.prepared),
          functions_(functions),
          registry_(registry),
          catalog_(catalog),
          summary_of_(std::move(summary_of)),
          groups_(static_cast<std::size_t>(prepared_.temp_count) + 1),
          places_(prepared_, function_.param_count) {}

    EffectSummary summarise() {
        link_temporaries();
        walk();
        return std::move(summary_);
    }
    const std::optional<Refusal>& refusal() const { return refusal_; }
    [[noreturn]] void raise() const {
        const nb::handle node = prepared_.nodes[static_cast<std::size_t>(refusal_->instruction)];
        if (refusal_->note.empty()) {
            raise_located_error(function_.where, node, refusal_->message);
        }
        raise_located_error(function_.where, node, refusal_->message, refusal_->note);
    }

private:
    // ---- Links -----------------------------------------------------------------

    std::size_t results_element() const { return static_cast<std::size_t>(prepared_.temp_count); }
    bool tracked(std::int64_t temp) const {
        return temp >= 0 && temp < prepared_.temp_count;
    }
    const TypeFacts* facts_of(std::int64_t temp) const {
        return tracked(temp) ? prepared_.facts[static_cast<std::size_t>(temp)] : nullptr;
    }
    bool holds_state(std::int64_t temp) const {
        const TypeFacts* facts = facts_of(temp);
        return facts != nullptr && facts->kind == TypeFacts::Kind::holder;
    }

    void link_temporaries() {
        std::vector<std::pair<std::int64_t, const std::vector<StateKey>*>> call_state;
        for (const Link& link : prepared_.links) {
            if (link.callee < 0) {
                for (std::size_t i = 1; i < link.temps.size(); ++i) unite(link.temps[0], link.temps[i]);
                continue;
            }
            const EffectSummary* callee = summary_of_(link.callee);
            if (callee == nullptr) {
                // A callee the program does not hold: anything may be linked.
                std::vector<std::int64_t> all;
                for (std::int64_t temp : link.temps) {
                    if (holds_state(temp)) all.push_back(temp);
                }
                for (std::int64_t temp : link.results) {
                    if (holds_state(temp)) all.push_back(temp);
                }
                for (std::size_t i = 1; i < all.size(); ++i) unite(all[0], all[i]);
                continue;
            }
            // The callee's groups, each with the arguments and results in it
            // that hold state of their own.
            std::map<int, std::vector<std::int64_t>> members;
            for (std::size_t i = 0; i < link.temps.size() && i < callee->parameter_group.size();
                 ++i) {
                if (holds_state(link.temps[i])) {
                    members[callee->parameter_group[i]].push_back(link.temps[i]);
                }
            }
            if (callee->result_group >= 0) {
                for (std::int64_t result : link.results) {
                    if (holds_state(result)) members[callee->result_group].push_back(result);
                }
            }
            for (const auto& [group, temps] : members) {
                for (std::size_t i = 1; i < temps.size(); ++i) unite(temps[0], temps[i]);
                if (group >= 0 && static_cast<std::size_t>(group) < callee->group_state.size() &&
                    !callee->group_state[group].empty()) {
                    call_state.emplace_back(temps[0], &callee->group_state[group]);
                }
            }
        }
        for (std::int64_t temp : prepared_.returned) {
            if (holds_state(temp)) groups_.unite(static_cast<std::size_t>(temp), results_element());
        }
        // The unions are done: what each group holds.
        for (const auto& [temp, key] : prepared_.held) {
            if (tracked(temp)) groups_.hold(static_cast<std::size_t>(temp), key);
        }
        for (const auto& [temp, keys] : call_state) {
            if (!tracked(temp)) continue;
            for (StateKey key : *keys) groups_.hold(static_cast<std::size_t>(temp), key);
        }
        for (std::int64_t p = 0; p < function_.param_count && p < prepared_.temp_count; ++p) {
            groups_.hold_parameter(static_cast<std::size_t>(p), static_cast<int>(p));
        }

        // The summary's links, groups numbered in the order of the
        // parameters and then the results.
        std::map<std::size_t, int> number;
        auto group_of = [&](std::size_t element) {
            auto [found, added] = number.try_emplace(groups_.root(element),
                                                     static_cast<int>(number.size()));
            if (added) summary_.group_state.push_back(groups_.state(element));
            return found->second;
        };
        for (std::int64_t p = 0; p < function_.param_count; ++p) {
            summary_.parameter_group.push_back(
                p < prepared_.temp_count ? group_of(static_cast<std::size_t>(p)) : -1);
        }
        if (!prepared_.returned.empty()) summary_.result_group = group_of(results_element());
        summary_.parameters.resize(static_cast<std::size_t>(function_.param_count));
    }
    void unite(std::int64_t first, std::int64_t second) {
        if (tracked(first) && tracked(second)) {
            groups_.unite(static_cast<std::size_t>(first), static_cast<std::size_t>(second));
        }
    }

    // ---- The walk ----------------------------------------------------------------

    // The paths that reach a block, joined where their truths agree.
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

    void walk() {
        const std::size_t count = prepared_.blocks.size();
        if (count == 0) return;
        std::vector<Entry> entries(count);
        FlowState start;
        start.reached = true;
        start.unflushed = true;
        arrive(entries[0], 0, std::move(start));
        std::deque<std::size_t> work{0};
        std::vector<bool> queued(count, false);
        queued[0] = true;
        while (!work.empty()) {
            const std::size_t block = work.front();
            work.pop_front();
            queued[block] = false;
            for (std::size_t p = 0; p < entries[block].paths.size(); ++p) {
                FlowState state = entries[block].paths[p];
                if (!run(prepared_.blocks[block], state, false)) continue;
                leave(block, std::move(state), [&](std::size_t next, FlowState reaching) {
                    if (arrive(entries[next], next, std::move(reaching)) && !queued[next]) {
                        queued[next] = true;
                        work.push_back(next);
                    }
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

    // Follows the block's steps from `state`; `collect` on the last walk,
    // which gathers the summary and the refusals. False where the path ends
    // in the block (an assert that fails on it).
    bool run(const PreparedFunction::Block& block, FlowState& state, bool collect) {
        for (const Step& step : block.steps) {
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
                    if (!collect) break;
                    if (state.unflushed) summary_.flushes = false;
                    state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
                        auto [found, added] = summary_.leaves_pending.try_emplace(key, origin);
                        if (!added && origin.precedes(found->second)) found->second = origin;
                    });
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
            }
        }
        return true;
    }

    std::int64_t line_at(std::int32_t instruction) const {
        return line_of(prepared_.nodes[static_cast<std::size_t>(instruction)]);
    }
    void refuse(const Step& step, std::string message, std::string note) {
        if (!refusal_) refusal_ = Refusal{step.instruction, std::move(message), std::move(note)};
    }

    void check_result_use(const Step& step, const FlowState& state) {
        const std::int64_t* bound = state.results.find(step.temp);
        if (bound == nullptr || refusal_) return;
        std::string name = "?";
        for (const ResultVariable& variable : function_.log.result_variables) {
            if (variable.temp == step.temp) name = variable.name;
        }
        const std::string call = *bound > 0 ? std::format(" (line {})", *bound) : "";
        if (!step.written) {
            refuse(step,
                   std::format("Variable '{}' holds the result of a @separate_world_class method "
                               "call{}, which is delivered only at sync_worlds(); this read can be "
                               "reached from that call without passing sync_worlds(). Call "
                               "sync_worlds() before using it.",
                               name, call),
                   "");
            return;
        }
        refuse(step,
               std::format("Variable '{}' holds the result of a @separate_world_class method "
                           "call{}, which is delivered only at sync_worlds(); this assignment can "
                           "be reached from that call without passing sync_worlds(), so the "
                           "delivery and the assignment would both write it.",
                           name, call),
               std::format("Call sync_worlds() before assigning to '{}', or assign the new value "
                           "to another variable.",
                           name));
    }

    // ---- Places ------------------------------------------------------------------

    // What a touch of `temp` (of all it holds, for `whole`) may reach of
    // what the pending calls hold.
    bool may_hold(const FlowState& state, std::int64_t temp, bool whole) {
        if (state.held_everywhere) return true;
        const int place = places_.place_of(temp);
        if (place < 0) return true;
        const std::vector<int> touched = whole ? places_.reach(place) : std::vector<int>{place};
        return std::ranges::any_of(touched, [&](int at) {
            return places_.unknown(at) || state.held.contains(at) ||
                   (state.held_outside && !places_.parameters(at).empty());
        });
    }
    // The caller's values through which a touch of `temp` may reach.
    void add_route(TouchRoute& route, std::int64_t temp, bool whole) {
        if (route.anywhere) return;
        const int place = places_.place_of(temp);
        if (place < 0) {
            route.anywhere = true;
            return;
        }
        for (int at : whole ? places_.reach(place) : std::vector<int>{place}) {
            if (places_.unknown(at)) {
                route.anywhere = true;
                return;
            }
            for (int parameter : places_.parameters(at)) insert_sorted(route.parameters, parameter);
        }
    }
    // Whether a callee's touches of `key` may reach what the pending calls
    // hold, through the arguments of the call.
    bool callee_may_hold(const Step& step, const EffectSummary& callee, StateKey key,
                         const FlowState& state) {
        auto route = callee.touch_routes.find(key);
        if (route == callee.touch_routes.end() || route->second.anywhere) return true;
        return std::ranges::any_of(route->second.parameters, [&](int parameter) {
            const auto at = static_cast<std::size_t>(parameter);
            return at >= step.args.size() || may_hold(state, step.args[at], true);
        });
    }
    // A callee's touch routes, as routes of this function's own.
    void add_callee_route(const Step& step, const EffectSummary& callee, StateKey key) {
        TouchRoute& mine = summary_.touch_routes[key];
        auto route = callee.touch_routes.find(key);
        if (route == callee.touch_routes.end() || route->second.anywhere) {
            mine.anywhere = true;
            return;
        }
        for (int parameter : route->second.parameters) {
            const auto at = static_cast<std::size_t>(parameter);
            if (at >= step.args.size()) {
                mine.anywhere = true;
                return;
            }
            add_route(mine, step.args[at], true);
        }
    }
    // An asynchronous call holds its receiver, everything it holds (the
    // shared arguments among that) from then on.
    void hold(FlowState& state, std::int64_t receiver) {
        const int place = places_.place_of(receiver);
        if (place < 0) {
            state.held_everywhere = true;
            return;
        }
        for (int at : places_.reach(place)) {
            state.held.insert(at);
            if (!places_.parameters(at).empty()) state.held_outside = true;
        }
    }

    // ---- Touches -----------------------------------------------------------------

    // The world state that a touch of `temp` reaches, and the parameters
    // whose values it touches.
    struct Reached {
        std::vector<StateKey> keys;
        std::vector<int> parameters;
    };
    Reached reached_by(std::int64_t temp, bool whole, bool arrays) {
        Reached reached;
        const TypeFacts* facts = facts_of(temp);
        if (facts == nullptr) return reached;
        switch (facts->kind) {
            case TypeFacts::Kind::world_object:
                reached.keys.push_back(facts->key);
                break;
            case TypeFacts::Kind::array:
                if (arrays) reached.keys.push_back(facts->key);
                break;
            case TypeFacts::Kind::holder:
                reached.keys = groups_.state(static_cast<std::size_t>(temp));
                reached.parameters = groups_.parameters(static_cast<std::size_t>(temp));
                break;
            case TypeFacts::Kind::untracked:
                break;
        }
        if (whole) {
            for (StateKey key : facts->reach) {
                if (std::find(reached.keys.begin(), reached.keys.end(), key) == reached.keys.end()) {
                    reached.keys.push_back(key);
                }
            }
        }
        return reached;
    }

    // What a touch of `temp` by the step's instruction reaches of `key`,
    // worded as the subject of a sentence.
    std::string subject(const Step& step, std::int64_t temp, StateKey key) {
        const TypeFacts& facts = *facts_of(temp);
        const std::string& name = catalog_.name_of(key);
        if (facts.key == key && facts.kind == TypeFacts::Kind::world_object) {
            nb::handle instruction = prepared_.instructions[static_cast<std::size_t>(step.instruction)];
            const std::string op = text_of(required(instruction, keys::op));
            if (!step.whole && (op == name_of(Op::LOAD_FIELD) || op == name_of(Op::STORE_FIELD))) {
                return std::format("field '{}' of a @separate_world_class object ('{}')",
                                   catalog_.field_name(name, required_int(instruction, keys::field_index)),
                                   name);
            }
            return facts.shown;
        }
        if (facts.key == key && facts.kind == TypeFacts::Kind::array) return facts.shown;
        const std::string held = catalog_.is_world_key(key)
                                     ? std::format("a @separate_world_class object ('{}')", name)
                                     : std::format("an array of {}", name);
        // An array holds numbers only: a value linked with one holds the
        // array, as does a value whose type reaches it in a whole read.
        const bool reached_by_type =
            step.whole && std::find(facts.reach.begin(), facts.reach.end(), key) != facts.reach.end();
        if (reached_by_type || !catalog_.is_world_key(key)) {
            return std::format("{} that {} holds", held, facts.shown);
        }
        return std::format("{} that {} holds", facts.shown, held);
    }
    TouchSite site(const Step& step, std::int64_t temp, StateKey key, bool written) {
        return {function_.where.func_name, line_at(step.instruction), subject(step, temp, key),
                written, is_generated_name(function_.where.func_name)};
    }

    static std::string origin_text(const CallOrigin& origin) {
        if (origin.through.empty()) return std::format(" (line {})", origin.line);
        return std::format(" (made by '{}', called on line {})", origin.through, origin.line);
    }
    std::string pending_phrase(StateKey key, const CallOrigin& origin) const {
        if (catalog_.is_world_key(key)) {
            return std::format("a call of a '{}' method{} may not have run yet",
                               catalog_.name_of(key), origin_text(origin));
        }
        return std::format("a @separate_world_class method call{} that may share the array may "
                           "not have run yet",
                           origin_text(origin));
    }
    std::string reason(StateKey key, bool call) const {
        const char* what = call ? "this call" : "this";
        if (catalog_.is_world_key(key)) {
            return std::format("world calls run at sync_worlds(), and {} can be reached from that "
                               "call without passing sync_worlds().",
                               what);
        }
        return std::format("world calls run at sync_worlds() and share arrays with the caller, "
                           "and {} can be reached from that call without passing sync_worlds().",
                           what);
    }
    // Both ways out: a flush first, which waits for every world; or the
    // look before the first world call that may hold what it looks at,
    // which keeps the worlds running.
    std::string local_note(std::int64_t temp, StateKey key) const {
        if (!catalog_.is_world_key(key)) {
            return "Call sync_worlds() before reading or writing the array, or read what you need "
                   "of it into a variable before the first world call that may share it.";
        }
        const TypeFacts& facts = *facts_of(temp);
        const std::string& name = catalog_.name_of(key);
        if (facts.kind == TypeFacts::Kind::holder &&
            std::find(facts.reach.begin(), facts.reach.end(), key) == facts.reach.end()) {
            return std::format("Call sync_worlds() before using what '{}' objects hold, or read "
                               "what you need of it into a variable before the first call of a "
                               "'{}' method that may hold it.",
                               name, name);
        }
        return std::format("Call sync_worlds() before reading or writing the fields of '{}' "
                           "objects, or read what you need into a variable before the first call "
                           "of a '{}' method that may hold it.",
                           name, name);
    }

    // A touch of the value in `temp`: refused where a pending call holds
    // what it reaches; before the first flush, and for what the parameters
    // hold, it goes into the summary.
    void touch(const Step& step, std::int64_t temp, bool whole, bool arrays,
               const FlowState& state) {
        Reached reached = reached_by(temp, whole, arrays);
        const bool written = step.written && !whole;
        for (StateKey key : reached.keys) {
            const CallOrigin* pending = state.pending.find(key);
            if (pending != nullptr && !refusal_ && may_hold(state, temp, whole)) {
                refuse(step,
                       std::format("{} is {} here while {}: {}",
                                   capitalised(subject(step, temp, key)),
                                   written ? "written" : "read",
                                   pending_phrase(key, *pending), reason(key, false)),
                       local_note(temp, key));
            }
            if (state.unflushed) {
                if (!summary_.touches.contains(key)) {
                    summary_.touches.emplace(key, site(step, temp, key, written));
                }
                add_route(summary_.touch_routes[key], temp, whole);
            }
        }
        for (int parameter : reached.parameters) {
            ParameterEffects& effects = summary_.parameters[static_cast<std::size_t>(parameter)];
            if (state.unflushed && !effects.before_flush) {
                effects.before_flush = parameter_site(step, written);
            }
            state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
                if (catalog_.is_world_key(key) && !effects.while_pending.contains(key)) {
                    effects.while_pending.emplace(
                        key, std::make_pair(parameter_site(step, written), origin));
                }
            });
        }
    }
    TouchSite parameter_site(const Step& step, bool written) const {
        return {function_.where.func_name, line_at(step.instruction), "", written,
                is_generated_name(function_.where.func_name)};
    }

    // ---- Calls and crossings -------------------------------------------------------

    std::string callee_name(std::int64_t callee) const {
        const auto index = static_cast<std::size_t>(callee);
        return index < functions_.size() && functions_[index] ? functions_[index]->where.func_name
                                                              : std::string("?");
    }
    // How a refusal names the call: the comparison and the hash by what the
    // user wrote, a function by its name.
    std::string call_phrase(std::int64_t callee) const {
        const std::string name = callee_name(callee);
        if (name.starts_with("_qv_eq")) return "The comparison here";
        if (name.starts_with("_qv_hash")) return "The deep_hash() here";
        return std::format("The call of '{}' here", name);
    }
    std::string call_note(std::int64_t callee) const {
        const std::string name = callee_name(callee);
        if (name.starts_with("_qv_eq")) {
            return "Call sync_worlds() before comparing them, or compare them before the first "
                   "world call that may hold them.";
        }
        if (name.starts_with("_qv_hash")) {
            return "Call sync_worlds() before hashing them, or hash them before the first world "
                   "call that may hold them.";
        }
        return std::format("Call sync_worlds() before calling '{}', or call it before the first "
                           "world call that may hold what it reads.",
                           name);
    }
    static std::string site_text(const TouchSite& site) {
        if (site.generated) return "";
        return std::format(" (line {} of '{}')", site.line, site.function);
    }
    std::string parameter_name(std::int64_t callee, std::size_t parameter) const {
        nb::object names = registry_.at(FunctionRegistry::Column::param_names, callee);
        if (names.is_none() || parameter >= nb::len(names)) return "?";
        return text_of(names[parameter]);
    }
    std::string argument_text(std::int64_t callee, std::size_t parameter) const {
        if (is_generated_name(callee_name(callee))) return "";
        return std::format(", through its argument '{}',", parameter_name(callee, parameter));
    }

    void call(const Step& step, FlowState& state, bool collect) {
        const EffectSummary* callee = summary_of_(step.callee);
        if (callee == nullptr) return;
        if (collect) check_call(step, *callee, state);
        if (callee->flushes) state.flush();
        if (callee->leaves_pending.empty()) return;
        const CallOrigin through{line_at(step.instruction), callee_name(step.callee)};
        for (const auto& [key, origin] : callee->leaves_pending) {
            FlowState::add_pending(state.pending, key, through);
        }
        state.held_everywhere = true;
    }

    void check_call(const Step& step, const EffectSummary& callee, const FlowState& state) {
        for (const auto& [key, touched] : callee.touches) {
            const CallOrigin* pending = state.pending.find(key);
            if (pending != nullptr && !refusal_ && callee_may_hold(step, callee, key, state)) {
                refuse(step,
                       std::format("{} {} {}{} while {}: {}", call_phrase(step.callee),
                                   touched.written ? "writes" : "reads", touched.subject,
                                   site_text(touched), pending_phrase(key, *pending),
                                   reason(key, true)),
                       call_note(step.callee));
            }
            if (state.unflushed) {
                if (!summary_.touches.contains(key)) summary_.touches.emplace(key, touched);
                add_callee_route(step, callee, key);
            }
        }
        for (std::size_t i = 0; i < callee.parameters.size() && i < step.args.size(); ++i) {
            const ParameterEffects& effects = callee.parameters[i];
            if (!effects.before_flush && effects.while_pending.empty()) continue;
            const std::int64_t argument = step.args[i];
            const TypeFacts* facts = facts_of(argument);
            if (facts == nullptr || facts->kind != TypeFacts::Kind::holder) continue;
            const std::vector<StateKey> held = groups_.state(static_cast<std::size_t>(argument));
            const std::vector<int> parameters = groups_.parameters(static_cast<std::size_t>(argument));
            if (effects.before_flush) {
                const TouchSite& touched = *effects.before_flush;
                for (StateKey key : held) {
                    const CallOrigin* pending = state.pending.find(key);
                    if (pending == nullptr || refusal_) continue;
                    refuse(step,
                           std::format("{} {}{} a value that a @separate_world_class object ('{}') "
                                       "holds{} while {}: {}",
                                       call_phrase(step.callee),
                                       touched.written ? "writes" : "reads",
                                       argument_text(step.callee, i), catalog_.name_of(key),
                                       site_text(touched), pending_phrase(key, *pending),
                                       reason(key, true)),
                           call_note(step.callee));
                }
                for (int parameter : parameters) {
                    ParameterEffects& mine = summary_.parameters[static_cast<std::size_t>(parameter)];
                    if (state.unflushed && !mine.before_flush) mine.before_flush = touched;
                    state.pending.for_each([&](StateKey key, const CallOrigin& origin) {
                        if (catalog_.is_world_key(key) && !mine.while_pending.contains(key)) {
                            mine.while_pending.emplace(key, std::make_pair(touched, origin));
                        }
                    });
                }
            }
            for (const auto& [key, touched_and_origin] : effects.while_pending) {
                const auto& [touched, origin] = touched_and_origin;
                if (std::find(held.begin(), held.end(), key) != held.end() && !refusal_) {
                    const std::string name = callee_name(step.callee);
                    refuse(step,
                           std::format("{} {}{} a value that a @separate_world_class object ('{}') "
                                       "holds{} while a call of a '{}' method that '{}' makes{} "
                                       "may not have run yet: world calls run at sync_worlds().",
                                       call_phrase(step.callee),
                                       touched.written ? "writes" : "reads",
                                       argument_text(step.callee, i), catalog_.name_of(key),
                                       site_text(touched), catalog_.name_of(key), name,
                                       origin_text(origin)),
                           std::format("Call sync_worlds() in '{}' before it reads its argument "
                                       "'{}', or pass a value that no '{}' object holds.",
                                       name, parameter_name(step.callee, i),
                                       catalog_.name_of(key)));
                }
                for (int parameter : parameters) {
                    ParameterEffects& mine = summary_.parameters[static_cast<std::size_t>(parameter)];
                    if (!mine.while_pending.contains(key)) {
                        mine.while_pending.emplace(
                            key, std::make_pair(touched, CallOrigin{line_at(step.instruction),
                                                                    callee_name(step.callee)}));
                    }
                }
            }
        }
    }

    // A NEW of a world class or an asynchronous world call: the copied
    // arguments are read whole where they cross; an asynchronous call then
    // holds its class's state and the arrays it shares until a flush.
    void cross(const Step& step, FlowState& state, bool collect) {
        const BoundaryCrossing& crossing =
            function_.log.crossings[static_cast<std::size_t>(step.crossing)];
        if (collect) {
            for (std::int64_t copied : crossing.copied) touch(step, copied, true, true, state);
        }
        if (!crossing.asynchronous) return;
        if (step.args.empty()) {
            state.held_everywhere = true;
        } else {
            hold(state, step.args[0]);
        }
        const CallOrigin origin{line_at(step.instruction), ""};
        for (StateKey key : catalog_.world_call_state(crossing.class_name)) {
            FlowState::add_pending(state.pending, key, origin);
        }
        for (std::int64_t shared : crossing.shared) {
            const TypeFacts* facts = facts_of(shared);
            if (facts == nullptr) continue;
            for (StateKey key : facts->reach) {
                if (!catalog_.is_world_key(key)) FlowState::add_pending(state.pending, key, origin);
            }
        }
    }

    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    const Functions& functions_;
    const FunctionRegistry& registry_;
    StateCatalog& catalog_;
    SummaryOf summary_of_;
    Groups groups_;
    Places places_;
    EffectSummary summary_;
    std::optional<Refusal> refusal_;
};

}  // namespace

void summarise_cycle(const std::vector<std::int64_t>& cycle, Functions& functions,
                     const FunctionRegistry& registry, const ConstantRegistry& constants,
                     StateCatalog& catalog) {
    for (std::int64_t index : cycle) prepare(*functions[static_cast<std::size_t>(index)], constants, catalog);
    // The members by their position in the cycle's order. The answers so far:
    // at first, nothing touched, nothing left pending, every path flushing,
    // nothing linked.
    const std::size_t size = cycle.size();
    auto position_of = [&](std::int64_t index) -> std::optional<std::size_t> {
        auto found = std::lower_bound(cycle.begin(), cycle.end(), index);
        if (found == cycle.end() || *found != index) return std::nullopt;
        return static_cast<std::size_t>(found - cycle.begin());
    };
    std::vector<EffectSummary> answers(size);
    // The members that call each member: those that read its answer.
    std::vector<std::vector<std::size_t>> callers(size);
    for (std::size_t caller = 0; caller < size; ++caller) {
        for (std::int64_t callee : callees_of(*functions[static_cast<std::size_t>(cycle[caller])])) {
            if (std::optional<std::size_t> position = position_of(callee)) {
                callers[*position].push_back(caller);
            }
        }
    }
    auto summary_of = [&](std::int64_t callee) -> const EffectSummary* {
        if (std::optional<std::size_t> position = position_of(callee)) return &answers[*position];
        const auto position = static_cast<std::size_t>(callee);
        if (callee < 0 || position >= functions.size() || !functions[position]) return nullptr;
        return functions[position]->summary ? &*functions[position]->summary : nullptr;
    };
    // Sweeps over the members in the cycle's order, as rounds over the whole
    // cycle would go, but each sweep summarises only the members queued
    // because an answer they read changed (in anything, its sites too) since
    // they last read it: any other member would give the answer it gave.
    // A pending call that moves one member a sweep costs a member a sweep,
    // not the cycle. The cycle holds once a sweep changes no answer but in
    // its sites; the answers and the refusal are those of whole rounds.
    std::set<std::size_t> queued;
    for (std::size_t position = 0; position < size; ++position) queued.insert(position);
    // Each member's refusal when it was last summarised, which reads what
    // its callees answer at the end.
    std::map<std::size_t, FunctionEffects> refusals;
    bool changed = true;
    while (changed && !queued.empty()) {
        changed = false;
        for (auto next = queued.begin(); next != queued.end();) {
            const std::size_t position = *next;
            queued.erase(next);
            FunctionEffects effects(cycle[position], functions, registry, catalog, summary_of);
            EffectSummary summary = effects.summarise();
            if (!(summary == answers[position])) {
                if (!summary.same_answers(answers[position])) changed = true;
                for (std::size_t caller : callers[position]) queued.insert(caller);
            }
            answers[position] = std::move(summary);
            refusals.erase(position);
            if (effects.refusal()) refusals.emplace(position, std::move(effects));
            next = queued.upper_bound(position);
        }
    }
    if (!refusals.empty()) refusals.begin()->second.raise();
    for (std::size_t position = 0; position < size; ++position) {
        functions[static_cast<std::size_t>(cycle[position])]->summary = std::move(answers[position]);
    }
}

}  // namespace tarnivex::interpreter

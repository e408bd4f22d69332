// The places of a function's values, and their summary (places.hpp).
#include "interpreter/expressions/world_boundary/places.hpp"

#include <algorithm>
#include <utility>

namespace tarnivex::interpreter {

namespace {

// Puts `value` into the ascending `set`; whether it was new.
bool insert_sorted(std::vector<int>& set, int value) {
    auto at = std::lower_bound(set.begin(), set.end(), value);
    if (at != set.end() && *at == value) return false;
    set.insert(at, value);
    return true;
}

}  // namespace

Places::Places(const PreparedFunction& prepared, std::int64_t param_count,
               const SummaryOf& summary_of)
    : prepared_(prepared),
      param_count_(param_count),
      place_of_temp_(static_cast<std::size_t>(prepared.temp_count), -1) {
    // Every tracked value has a place of its own until a fact merges it.
    for (std::int64_t temp = 0; temp < prepared.temp_count; ++temp) {
        if (prepared.facts[static_cast<std::size_t>(temp)] != nullptr) node_of(temp);
    }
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
            case PlaceFact::Kind::contents_part:
                unify(contents(node_of(fact.temps[0])), contents(node_of(fact.temps[1])));
                break;
            case PlaceFact::Kind::unknown:
                unknown_[static_cast<std::size_t>(root(node_of(fact.temps[0])))] = true;
                break;
        }
    }
    // The results by position: every return's value at a position is one
    // of that result's values.
    for (const std::vector<std::int64_t>& returned : prepared.returned) {
        if (results_.size() < returned.size()) results_.resize(returned.size(), -1);
        for (std::size_t position = 0; position < returned.size(); ++position) {
            const std::int64_t temp = returned[position];
            if (temp < 0 || temp >= prepared.temp_count ||
                prepared.facts[static_cast<std::size_t>(temp)] == nullptr) {
                continue;
            }
            if (results_[position] < 0) results_[position] = make();
            unify(results_[position], node_of(temp));
        }
    }
    call_places_.resize(prepared.calls.size());
    for (std::size_t site = 0; site < prepared.calls.size(); ++site) {
        relate_call(site, summary_of(prepared.calls[site].callee));
    }
    bound_chains();

    // What a parameter's value holds comes from the caller too; what a
    // world object holds is its state, at any depth (the object itself is
    // told by its type).
    for (std::int64_t temp = 0; temp < prepared.temp_count; ++temp) {
        const TypeFacts* facts = prepared.facts[static_cast<std::size_t>(temp)];
        if (facts == nullptr || facts->kind != TypeFacts::Kind::world_object) continue;
        const int object = root(node_of(temp));
        if (contents_[static_cast<std::size_t>(object)] >= 0) {
            marks_.emplace_back(contents_[static_cast<std::size_t>(object)], facts->key);
        }
    }
    for (const auto& [node, key] : marks_) insert_sorted(keys_[root(node)], key);
    for (bool grown = true; grown;) {
        grown = false;
        for (std::size_t node = 0; node < parent_.size(); ++node) {
            if (parent_[node] != static_cast<int>(node) || contents_[node] < 0) continue;
            const int held = root(contents_[node]);
            const auto at = static_cast<std::size_t>(held);
            for (int parameter : parameters_[node]) grown = insert_sorted(parameters_[at], parameter) || grown;
            if (unknown_[node] && !unknown_[at]) grown = unknown_[at] = true;
            if (auto found = keys_.find(static_cast<int>(node)); found != keys_.end()) {
                const std::vector<StateKey> keys = found->second;
                std::vector<StateKey>& below = keys_[held];
                for (StateKey key : keys) grown = insert_sorted(below, key) || grown;
            }
        }
    }
}

int Places::make() {
    parent_.push_back(static_cast<int>(parent_.size()));
    contents_.push_back(-1);
    parameters_.emplace_back();
    unknown_.push_back(false);
    return parent_.back();
}

int Places::node_of(std::int64_t temp) {
    int& node = place_of_temp_[static_cast<std::size_t>(temp)];
    if (node < 0) node = make();
    return node;
}

int Places::root(int node) {
    while (parent_[static_cast<std::size_t>(node)] != node) {
        const int up = parent_[static_cast<std::size_t>(node)];
        parent_[static_cast<std::size_t>(node)] = parent_[static_cast<std::size_t>(up)];
        node = up;
    }
    return node;
}

// The place of what the node's place holds.
int Places::contents(int node) {
    const auto at = static_cast<std::size_t>(root(node));
    if (contents_[at] < 0) {
        const int held = make();
        parameters_[static_cast<std::size_t>(held)] = parameters_[at];
        unknown_[static_cast<std::size_t>(held)] = unknown_[at];
        contents_[at] = held;
    }
    return root(contents_[at]);
}

void Places::unify(int first, int second) {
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

// A call, as its callee's summary relates its parameters and results: the
// caller's values at the same depth of each root that the summary puts in
// one class become one place. A callee the program does not hold may hand
// back or store anything it is given.
void Places::relate_call(std::size_t site, const EffectSummary* callee) {
    const CallSite& call = prepared_.calls[site];
    auto tracked = [&](std::int64_t temp) {
        return temp >= 0 && temp < prepared_.temp_count &&
               prepared_.facts[static_cast<std::size_t>(temp)] != nullptr;
    };
    if (callee == nullptr) {
        std::vector<std::int64_t> all;
        for (std::int64_t arg : call.args) {
            if (tracked(arg)) all.push_back(arg);
        }
        // A result of a call that is handed nothing is made by it.
        if (all.empty()) return;
        for (std::int64_t result : call.results) {
            if (tracked(result)) all.push_back(result);
        }
        const int first = node_of(all[0]);
        for (std::size_t i = 1; i < all.size(); ++i) unify(first, node_of(all[i]));
        unify(first, contents(first));
        return;
    }
    const PlaceSummary& summary = callee->places;
    std::vector<int>& place_of_class = call_places_[site];
    place_of_class.assign(summary.classes.size(), -1);
    for (std::size_t r = 0; r < summary.chains.size(); ++r) {
        const std::vector<int>& chain = summary.chains[r];
        if (chain.empty()) continue;
        const std::size_t parameter_count = static_cast<std::size_t>(summary.parameter_count);
        std::int64_t temp = -1;
        if (r < parameter_count) {
            if (r < call.args.size()) temp = call.args[r];
        } else if (r - parameter_count < call.results.size()) {
            temp = call.results[r - parameter_count];
        }
        if (!tracked(temp)) continue;
        std::vector<int> nodes{node_of(temp)};
        for (std::size_t depth = 1; depth < chain.size(); ++depth) {
            nodes.push_back(contents(nodes.back()));
        }
        if (const int loop = summary.loops[r]; loop >= 0) {
            unify(contents(nodes.back()), nodes[static_cast<std::size_t>(loop)]);
        }
        for (std::size_t depth = 0; depth < chain.size(); ++depth) {
            int& place = place_of_class[static_cast<std::size_t>(chain[depth])];
            if (place < 0) {
                place = nodes[depth];
            } else {
                unify(place, nodes[depth]);
            }
        }
    }
    for (std::size_t c = 0; c < summary.classes.size(); ++c) {
        if (place_of_class[c] < 0) continue;
        const PlaceSummary::Class& facts = summary.classes[c];
        if (facts.unknown) unknown_[static_cast<std::size_t>(root(place_of_class[c]))] = true;
        for (StateKey key : facts.keys) marks_.emplace_back(place_of_class[c], key);
    }
}

std::vector<int> Places::roots() {
    std::vector<int> found;
    for (std::int64_t p = 0; p < param_count_; ++p) {
        const bool tracked =
            p < prepared_.temp_count && prepared_.facts[static_cast<std::size_t>(p)] != nullptr;
        found.push_back(tracked ? root(node_of(p)) : -1);
    }
    for (int result : results_) found.push_back(result < 0 ? -1 : root(result));
    return found;
}

void Places::bound_chains() {
    for (bool bounded = false; !bounded;) {
        bounded = true;
        for (int start : roots()) {
            if (start < 0) continue;
            const std::vector<int> chain = reach(start);
            if (chain.size() <= kMaxChainDepth) continue;
            const int last = chain[kMaxChainDepth - 1];
            unify(last, contents(last));
            bounded = false;
        }
    }
}

int Places::place_of(std::int64_t temp) {
    if (temp < 0 || static_cast<std::size_t>(temp) >= place_of_temp_.size()) return -1;
    const int node = place_of_temp_[static_cast<std::size_t>(temp)];
    return node < 0 ? -1 : root(node);
}

std::vector<int> Places::reach(int place) {
    std::vector<int> reached;
    for (int node = root(place);;) {
        if (std::find(reached.begin(), reached.end(), node) != reached.end()) break;
        reached.push_back(node);
        if (contents_[static_cast<std::size_t>(node)] < 0) break;
        node = root(contents_[static_cast<std::size_t>(node)]);
    }
    return reached;
}

const std::vector<int>& Places::parameters(int place) {
    return parameters_[static_cast<std::size_t>(root(place))];
}

bool Places::unknown(int place) { return unknown_[static_cast<std::size_t>(root(place))]; }

const std::vector<StateKey>& Places::keys(int place) {
    static const std::vector<StateKey> none;
    auto found = keys_.find(root(place));
    return found == keys_.end() ? none : found->second;
}

int Places::call_place(std::size_t site, std::size_t summary_class) {
    if (site >= call_places_.size() || summary_class >= call_places_[site].size()) return -1;
    const int place = call_places_[site][summary_class];
    return place < 0 ? -1 : root(place);
}

PlaceSummary Places::summary(const std::set<int>& held, bool holds_anything) {
    PlaceSummary summary;
    summary.parameter_count = param_count_;
    summary.holds_anything = holds_anything;
    std::map<int, int> class_of;
    for (int start : roots()) {
        std::vector<int>& chain = summary.chains.emplace_back();
        int& loop = summary.loops.emplace_back(-1);
        if (start < 0) continue;
        const std::vector<int> reached = reach(start);
        for (int node : reached) {
            auto [found, added] = class_of.try_emplace(node, static_cast<int>(summary.classes.size()));
            if (added) {
                summary.classes.push_back(
                    {unknown(node), held.contains(node), keys(node)});
            }
            chain.push_back(found->second);
        }
        const int last = reached.back();
        if (contents_[static_cast<std::size_t>(last)] >= 0) {
            const int next = root(contents_[static_cast<std::size_t>(last)]);
            loop = static_cast<int>(std::find(reached.begin(), reached.end(), next) - reached.begin());
        }
    }
    return summary;
}

}  // namespace tarnivex::interpreter

// The places of a function's values, and their summary (places.hpp).
#include "interpreter/expressions/world_boundary/places.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tarnivex::interpreter {

namespace {

// A summary may hold this many places, and this many more per instruction
// of the function, before the places of one class are made one.
constexpr std::size_t kSummaryBudget = 32;
constexpr std::size_t kSummaryBudgetPerInstruction = 2;

// Where part `key` stands, or would stand, among a place's parts.
template <typename Parts>
auto part_slot(Parts& parts, PartKey key) {
    return std::lower_bound(parts.begin(), parts.end(), std::pair{key, -1});
}

}  // namespace

Places::Places(const PreparedFunction& prepared, std::int64_t param_count,
               const SummaryOf& summary_of, SummaryBound bound)
    : prepared_(prepared),
      param_count_(param_count),
      bound_(bound),
      place_of_temp_(static_cast<std::size_t>(prepared.temp_count), -1) {
    // Every tracked value has a place of its own until a fact merges it.
    for (std::int64_t temp = 0; temp < prepared.temp_count; ++temp) {
        if (prepared.facts[static_cast<std::size_t>(temp)] != nullptr) node_of(temp);
    }
    for (std::int64_t p = 0; p < param_count && p < prepared.temp_count; ++p) {
        if (prepared.facts[static_cast<std::size_t>(p)] == nullptr) continue;
        nodes_[static_cast<std::size_t>(node_of(p))].parameters.push_back(static_cast<int>(p));
    }
    for (const PlaceFact& fact : prepared.place_facts) {
        switch (fact.kind) {
            case PlaceFact::Kind::same:
                unify(node_of(fact.temps[0]), node_of(fact.temps[1]));
                break;
            case PlaceFact::Kind::part: {
                const int held = part(node_of(fact.temps[1]), fact.part);
                unify(node_of(fact.temps[0]), held);
                Node& element = nodes_[static_cast<std::size_t>(root(held))];
                if (element.elements && element.elements_at < 0) element.elements_at = fact.instruction;
                break;
            }
            case PlaceFact::Kind::contents_part:
                unify(shell_copy_of(node_of(fact.temps[0])),
                      part(node_of(fact.temps[1]), fact.part));
                break;
            case PlaceFact::Kind::unknown:
                nodes_[static_cast<std::size_t>(root(node_of(fact.temps[0])))].unknown = true;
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

    // What a world object holds is its state, at any depth (the object
    // itself is told by its type).
    for (std::int64_t temp = 0; temp < prepared.temp_count; ++temp) {
        const TypeFacts* facts = prepared.facts[static_cast<std::size_t>(temp)];
        if (facts == nullptr || facts->kind != TypeFacts::Kind::world_object) continue;
        for (const auto& [key, held] : nodes_[static_cast<std::size_t>(root(node_of(temp)))].parts) {
            marks_.emplace_back(held, facts->key);
        }
    }
    spread_to_parts();
}

void Places::spread_to_parts() {
    // What a parameter's value holds comes from the caller too; what holds
    // world state, what may be untracked and what is made one pass to all
    // they hold. A place passes on again only what it learns, so a chain
    // costs its length, in whatever order its places were made.
    keys_.clear();
    for (const auto& [node, key] : marks_) insert_sorted(keys_[root(node)], key);
    std::vector<int> work;
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (nodes_[node].parent == static_cast<int>(node)) work.push_back(static_cast<int>(node));
    }
    while (!work.empty()) {
        const int node = work.back();
        work.pop_back();
        for (std::size_t p = 0; p < nodes_[static_cast<std::size_t>(node)].parts.size(); ++p) {
            const Node& whole = nodes_[static_cast<std::size_t>(node)];
            const int held = root(whole.parts[p].second);
            if (held == node) continue;
            Node& below = nodes_[static_cast<std::size_t>(held)];
            bool grown = false;
            for (int parameter : whole.parameters) {
                grown = insert_sorted(below.parameters, parameter) || grown;
            }
            if (whole.unknown && !below.unknown) grown = below.unknown = true;
            if (whole.merged && !below.merged) grown = below.merged = true;
            if (auto found = keys_.find(node); found != keys_.end()) {
                const std::vector<StateKey> keys = found->second;
                std::vector<StateKey>& below_keys = keys_[held];
                for (StateKey key : keys) grown = insert_sorted(below_keys, key) || grown;
            }
            if (grown) work.push_back(held);
        }
    }
}

int Places::make(const TypeFacts* type) {
    Node node;
    node.parent = static_cast<int>(nodes_.size());
    node.type = type;
    nodes_.push_back(std::move(node));
    return nodes_.back().parent;
}

int Places::node_of(std::int64_t temp) {
    int& node = place_of_temp_[static_cast<std::size_t>(temp)];
    if (node < 0) node = make(prepared_.facts[static_cast<std::size_t>(temp)]);
    return node;
}

int Places::root(int node) {
    while (nodes_[static_cast<std::size_t>(node)].parent != node) {
        const int up = nodes_[static_cast<std::size_t>(node)].parent;
        nodes_[static_cast<std::size_t>(node)].parent = nodes_[static_cast<std::size_t>(up)].parent;
        node = up;
    }
    return node;
}

int Places::part(int node, PartKey key) {
    if (key == kEveryPart) collapse(node);
    const int at = root(node);
    if (nodes_[static_cast<std::size_t>(at)].collapsed) key = kEveryPart;
    {
        Parts& parts = nodes_[static_cast<std::size_t>(at)].parts;
        auto found = part_slot(parts, key);
        if (found != parts.end() && found->first == key) return root(found->second);
    }
    const int held = make();
    Node& whole = nodes_[static_cast<std::size_t>(at)];
    Node& made = nodes_[static_cast<std::size_t>(held)];
    made.parameters = whole.parameters;
    made.unknown = whole.unknown;
    made.merged = whole.merged;
    made.elements = key == kElements;
    whole.parts.insert(part_slot(whole.parts, key), {key, held});
    return held;
}

void Places::collapse(int node) {
    const int at = root(node);
    Node& whole = nodes_[static_cast<std::size_t>(at)];
    if (whole.collapsed) return;
    whole.collapsed = true;
    if (whole.parts.empty()) return;
    Parts parts = std::move(whole.parts);
    whole.parts = {{kEveryPart, parts.front().second}};
    for (std::size_t p = 1; p < parts.size(); ++p) unify(parts.front().second, parts[p].second);
}

int Places::shell_copy_of(int node) {
    // Every part of the value, those it gains later too, is every part of
    // the copy, which is a value of the same type.
    const int copy = make(nodes_[static_cast<std::size_t>(root(node))].type);
    unify(part(copy, kEveryPart), part(node, kEveryPart));
    return copy;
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
        Node& kept = nodes_[static_cast<std::size_t>(a)];
        Node& gone = nodes_[static_cast<std::size_t>(b)];
        gone.parent = a;
        for (int parameter : gone.parameters) insert_sorted(kept.parameters, parameter);
        kept.unknown = kept.unknown || gone.unknown;
        kept.merged = kept.merged || gone.merged;
        kept.elements = kept.elements || gone.elements;
        if (kept.elements_at < 0) kept.elements_at = gone.elements_at;
        if (kept.type == nullptr) kept.type = gone.type;
        Parts theirs = std::move(gone.parts);
        gone.parts.clear();
        if (gone.collapsed && !kept.collapsed) {
            // Every part of the kept place becomes the one part.
            kept.collapsed = true;
            Parts mine = std::move(kept.parts);
            kept.parts.clear();
            theirs.insert(theirs.end(), mine.begin(), mine.end());
        }
        for (const auto& [key, held] : theirs) {
            const PartKey into = kept.collapsed ? kEveryPart : key;
            auto found = part_slot(kept.parts, into);
            if (found != kept.parts.end() && found->first == into) {
                work.emplace_back(found->second, held);
            } else {
                kept.parts.insert(found, {into, held});
            }
        }
    }
}

// A call, as its callee's summary relates its parameters and results: the
// caller's values that the summary reaches through the same parts of its
// roots in one class become one place (an argument whose shell a world call
// copies takes part by a copy that shares its parts).
void Places::relate_call(std::size_t site, const EffectSummary& callee) {
    const CallSite& call = prepared_.calls[site];
    auto tracked = [&](std::int64_t temp) {
        return temp >= 0 && temp < prepared_.temp_count &&
               prepared_.facts[static_cast<std::size_t>(temp)] != nullptr;
    };
    const PlaceSummary& summary = callee.places;
    std::vector<int>& place_of_class = call_places_[site];
    place_of_class.assign(summary.classes.size(), -1);
    const auto parameter_count = static_cast<std::size_t>(summary.parameter_count);
    std::vector<std::pair<int, int>> work;  // (class, caller's place)
    for (std::size_t r = 0; r < summary.roots.size(); ++r) {
        if (summary.roots[r] < 0) continue;
        std::int64_t temp = -1;
        if (r < parameter_count) {
            if (r < call.args.size()) temp = call.args[r];
        } else if (r - parameter_count < call.results.size()) {
            temp = call.results[r - parameter_count];
        }
        if (!tracked(temp)) continue;
        const bool shell = r < call.shells.size() && call.shells[r];
        work.emplace_back(summary.roots[r], shell ? shell_copy_of(node_of(temp)) : node_of(temp));
        while (!work.empty()) {
            const auto [summary_class, node] = work.back();
            work.pop_back();
            int& place = place_of_class[static_cast<std::size_t>(summary_class)];
            if (place >= 0) {
                // The class's parts are the place's already: the union
                // makes the node's parts theirs.
                unify(place, node);
                continue;
            }
            place = node;
            const PlaceSummary::Class& facts = summary.classes[static_cast<std::size_t>(summary_class)];
            Node& reached = nodes_[static_cast<std::size_t>(root(node))];
            if (reached.type == nullptr) reached.type = facts.type;
            // A class whose one part is every part makes the place's parts
            // one (`part`), before any part of it is related.
            for (const auto& [key, held] : facts.parts) work.emplace_back(held, part(node, key));
        }
    }
    for (std::size_t c = 0; c < summary.classes.size(); ++c) {
        if (place_of_class[c] < 0) continue;
        const PlaceSummary::Class& facts = summary.classes[c];
        Node& place = nodes_[static_cast<std::size_t>(root(place_of_class[c]))];
        place.unknown = place.unknown || facts.unknown;
        place.merged = place.merged || facts.merged;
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

std::vector<int> Places::reach_from(const std::vector<int>& starts) {
    // A stamp per walk marks the places met, so that a walk costs what it
    // reaches.
    if (++stamp_ == 0) {
        std::fill(met_.begin(), met_.end(), 0);
        stamp_ = 1;
    }
    met_.resize(nodes_.size(), 0);
    std::vector<int> found;
    auto meet = [&](int node) {
        if (node < 0 || met_[static_cast<std::size_t>(node)] == stamp_) return;
        met_[static_cast<std::size_t>(node)] = stamp_;
        found.push_back(node);
    };
    for (int start : starts) meet(start < 0 ? start : root(start));
    for (std::size_t next = 0; next < found.size(); ++next) {
        for (const auto& [key, held] : nodes_[static_cast<std::size_t>(found[next])].parts) {
            meet(root(held));
        }
    }
    return found;
}

std::vector<int> Places::reachable() { return reach_from(roots()); }

bool Places::fold_nested_classes() {
    // Each walk follows the places from the roots depth first, with the
    // place of each class on the way down; a place of a class met on the
    // way down folds into that place. A fold can bring more parts to a
    // place than the walk saw: walk again until a walk folds nothing.
    bool any = false;
    for (bool folded = true; folded;) {
        folded = false;
        std::vector<std::pair<int, int>> folds;
        // The place of each class on the way down; a place is entered only
        // where no place of its class is above it.
        std::unordered_map<const TypeFacts*, int> above;
        std::vector<bool> seen(nodes_.size(), false);
        struct Frame {
            int node;
            std::size_t next_part;
        };
        std::vector<Frame> stack;
        auto enter = [&](int node) {
            seen[static_cast<std::size_t>(node)] = true;
            if (const TypeFacts* type = nodes_[static_cast<std::size_t>(node)].type) {
                above.emplace(type, node);
            }
            stack.push_back({node, 0});
        };
        for (int start : roots()) {
            if (start < 0 || seen[static_cast<std::size_t>(start)]) continue;
            enter(start);
            while (!stack.empty()) {
                Frame& frame = stack.back();
                const Parts& parts = nodes_[static_cast<std::size_t>(frame.node)].parts;
                if (frame.next_part == parts.size()) {
                    if (const TypeFacts* type = nodes_[static_cast<std::size_t>(frame.node)].type) {
                        above.erase(type);
                    }
                    stack.pop_back();
                    continue;
                }
                const int held = root(parts[frame.next_part++].second);
                const TypeFacts* type = nodes_[static_cast<std::size_t>(held)].type;
                if (type != nullptr) {
                    if (auto outer = above.find(type); outer != above.end() && outer->second != held) {
                        folds.emplace_back(outer->second, held);
                        continue;
                    }
                }
                if (!seen[static_cast<std::size_t>(held)]) enter(held);
            }
        }
        for (const auto& [outer, inner] : folds) {
            if (root(outer) == root(inner)) continue;
            unify(outer, inner);
            nodes_[static_cast<std::size_t>(root(outer))].merged = true;
            folded = any = true;
        }
    }
    return any;
}

bool Places::merge_classes(std::size_t budget) {
    bool any = false;
    for (std::vector<int> found = reachable(); found.size() > budget; found = reachable()) {
        std::unordered_map<const TypeFacts*, std::vector<int>> by_class;
        for (int node : found) {
            if (const TypeFacts* type = nodes_[static_cast<std::size_t>(node)].type) {
                by_class[type].push_back(node);
            }
        }
        const std::vector<int>* most = nullptr;
        for (const auto& [type, nodes] : by_class) {
            // Ties go to the class met first, so that the same places give
            // the same summary.
            if (nodes.size() > 1 && (most == nullptr || nodes.size() > most->size() ||
                                     (nodes.size() == most->size() && nodes[0] < (*most)[0]))) {
                most = &nodes;
            }
        }
        if (most == nullptr) break;
        for (int node : *most) unify(most->front(), node);
        nodes_[static_cast<std::size_t>(root(most->front()))].merged = true;
        any = true;
    }
    return any;
}

bool Places::cut_below_budget(std::size_t budget) {
    // The places by their least depth below a root, breadth first.
    std::vector<std::pair<int, std::size_t>> by_depth;
    {
        std::vector<int> found = reachable();
        if (found.size() <= budget) return false;
        std::unordered_map<int, std::size_t> depth;
        for (int start : roots()) {
            if (start >= 0) depth.emplace(start, 0);
        }
        for (int node : found) {
            const std::size_t at = depth.at(node);
            by_depth.emplace_back(node, at);
            for (const auto& [key, held] : nodes_[static_cast<std::size_t>(node)].parts) {
                depth.try_emplace(root(held), at + 1);
            }
        }
    }
    // The deepest level whose places and those above it fit: the level
    // above the first place past the budget (the walk meets the places
    // level by level).
    const std::size_t first_out = by_depth[budget].second;
    const std::size_t level = first_out == 0 ? 0 : first_out - 1;
    for (const auto& [node, depth] : by_depth) {
        if (depth != level || root(node) != node || nodes_[static_cast<std::size_t>(node)].parts.empty()) {
            continue;
        }
        for (int below : reach(node)) unify(node, below);
        const int kept = root(node);
        collapse(kept);
        unify(kept, part(kept, kEveryPart));
        nodes_[static_cast<std::size_t>(root(kept))].merged = true;
    }
    return true;
}

int Places::place_of(std::int64_t temp) {
    if (temp < 0 || static_cast<std::size_t>(temp) >= place_of_temp_.size()) return -1;
    const int node = place_of_temp_[static_cast<std::size_t>(temp)];
    return node < 0 ? -1 : root(node);
}

std::vector<int> Places::reach(int place) { return reach_from({place}); }

std::vector<int> Places::parts(int place) {
    std::vector<int> found;
    for (const auto& [key, held] : nodes_[static_cast<std::size_t>(root(place))].parts) {
        found.push_back(root(held));
    }
    return found;
}

const std::vector<int>& Places::parameters(int place) {
    return nodes_[static_cast<std::size_t>(root(place))].parameters;
}

bool Places::unknown(int place) { return nodes_[static_cast<std::size_t>(root(place))].unknown; }

bool Places::merged(int place) { return nodes_[static_cast<std::size_t>(root(place))].merged; }

std::optional<std::int32_t> Places::elements_of_list(int place) {
    const Node& node = nodes_[static_cast<std::size_t>(root(place))];
    if (!node.elements) return std::nullopt;
    return node.elements_at;
}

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

PlaceSummary Places::summary(const std::set<int>& held, bool holds_anything,
                             std::map<int, int>& class_of) {
    const std::size_t budget =
        kSummaryBudget + kSummaryBudgetPerInstruction * prepared_.instructions.size();
    bool made_one = bound_ != SummaryBound::budget && fold_nested_classes();
    made_one = merge_classes(bound_ == SummaryBound::coarse ? 0 : budget) || made_one;
    made_one = cut_below_budget(budget) || made_one;
    // What places made one knew is gathered again, by the places they now are.
    if (made_one) spread_to_parts();
    std::set<int> held_places;
    for (int place : held) held_places.insert(root(place));

    PlaceSummary summary;
    summary.parameter_count = param_count_;
    summary.holds_anything = holds_anything;
    class_of.clear();
    // The classes in the order a walk from the roots, part by part, meets
    // them: the same places give the same summary.
    std::vector<int> order;
    auto class_for = [&](int node) {
        auto [found, added] = class_of.try_emplace(node, static_cast<int>(order.size()));
        if (added) order.push_back(node);
        return found->second;
    };
    for (int start : roots()) summary.roots.push_back(start < 0 ? -1 : class_for(start));
    for (std::size_t next = 0; next < order.size(); ++next) {
        const int node = order[next];
        const Node& place = nodes_[static_cast<std::size_t>(node)];
        PlaceSummary::Class facts{place.unknown, held_places.contains(node), place.merged,
                                  place.type, keys(node), {}};
        for (const auto& [key, part_node] : place.parts) {
            facts.parts.emplace_back(key, class_for(root(part_node)));
        }
        summary.classes.push_back(std::move(facts));
    }
    return summary;
}

}  // namespace tarnivex::interpreter

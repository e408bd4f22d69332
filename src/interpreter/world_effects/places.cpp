// The places of a function's values, and their summary (places.hpp).
#include "interpreter/world_effects/places.hpp"

#include <algorithm>
#include <set>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarnivex::interpreter {

namespace {

// Each function adds this many places, and this many more per instruction,
// to the budget of every summary that stands for its code: its own and its
// callers', at any depth.
constexpr std::size_t kSummaryBudget = 32;
constexpr std::size_t kSummaryBudgetPerInstruction = 2;

// Where part `key` stands, or would stand, among a place's parts.
template <typename Parts>
auto part_slot(Parts& parts, PartKey key) {
    return std::lower_bound(parts.begin(), parts.end(), std::pair{key, -1});
}

// Adds `how` to what made a place one, and keeps the first site that did.
bool add_merge(MergedBy& into, const MergedBy& from) {
    if (from.how == 0) return false;
    const bool grown = (from.how & ~into.how) != 0;
    into.how = static_cast<std::uint8_t>(into.how | from.how);
    if (into.site < 0) into.site = from.site;
    return grown;
}

}  // namespace

std::size_t summary_budget(const RecordedFunction& function, const std::vector<std::int64_t>& cycle,
                           const std::vector<std::unique_ptr<RecordedFunction>>& functions) {
    std::size_t budget =
        kSummaryBudget + kSummaryBudgetPerInstruction * function.prepared->instructions.size();
    for (std::int64_t callee : callees_of(function)) {
        const auto position = static_cast<std::size_t>(callee);
        if (callee < 0 || position >= functions.size() || !functions[position] ||
            !functions[position]->summary || std::ranges::binary_search(cycle, callee)) {
            continue;
        }
        budget += functions[position]->summary->places.classes.size();
    }
    return budget;
}

Places::Places(const PreparedFunction& prepared, std::int64_t param_count,
               const SummaryOf& summary_of, SummaryBound bound, std::size_t budget)
    : prepared_(prepared),
      param_count_(param_count),
      bound_(bound),
      budget_(budget),
      place_of_temp_(static_cast<std::size_t>(prepared.temp_count), -1) {
    // Every tracked value has a place of its own until a fact merges it.
    for (std::int64_t temp = 0; temp < prepared.temp_count; ++temp) {
        if (prepared.facts[static_cast<std::size_t>(temp)] != nullptr) node_of(temp);
    }
    for (std::int64_t p = 0; p < param_count && p < prepared.temp_count; ++p) {
        if (prepared.facts[static_cast<std::size_t>(p)] == nullptr) continue;
        nodes_[static_cast<std::size_t>(node_of(p))].parameters.push_back(static_cast<int>(p));
    }
    find_variables();
    relate_place_facts();
    relate_results();
    call_places_.resize(prepared.calls.size());
    call_summaries_.resize(prepared.calls.size(), nullptr);
    for (std::size_t site = 0; site < prepared.calls.size(); ++site) {
        relate_call(site, summary_of(prepared.calls[site].callee));
    }
    relate_standing_for_each();
    take_called_deep_copies();
    copy_deep();
    copy_lists();
    mark_world_objects();
    // The places are as the walk will see them: each call's places by the
    // places they now are.
    for (std::vector<CallPlaces>& site : call_places_) {
        for (CallPlaces& related : site) {
            for (int& place : related.places) place = root(place);
            std::sort(related.places.begin(), related.places.end());
            related.places.erase(std::unique(related.places.begin(), related.places.end()),
                                 related.places.end());
        }
    }
    spread_to_parts();
}

bool Places::is_variable(std::int64_t temp) const {
    return temp >= 0 && temp < prepared_.temp_count && variables_[static_cast<std::size_t>(temp)];
}

void Places::relate_place_facts() {
    for (std::int64_t temp = 0; temp < prepared_.temp_count; ++temp) {
        if (is_variable(temp)) nodes_[static_cast<std::size_t>(node_of(temp))].variable = true;
    }
    for (const PlaceFact& fact : prepared_.place_facts) {
        switch (fact.kind) {
            case PlaceFact::Kind::same:
                // A move into a variable that takes several places' values
                // keeps them apart; any other makes the two one.
                if (is_variable(fact.temps[1]) && !is_variable(fact.temps[0])) {
                    nodes_[static_cast<std::size_t>(root(node_of(fact.temps[1])))].aliases.push_back(
                        node_of(fact.temps[0]));
                } else {
                    unify(node_of(fact.temps[0]), node_of(fact.temps[1]));
                }
                break;
            case PlaceFact::Kind::holds_same:
                // Two lists apart whose elements are one place.
                unify(part(node_of(fact.temps[0]), kElements),
                      part(node_of(fact.temps[1]), kElements));
                break;
            case PlaceFact::Kind::part: {
                if (is_variable(fact.temps[1])) {
                    // Read or written through each place it may be, once
                    // they are all known.
                    variable_reads_.push_back({fact.part, {fact.temps[0], fact.temps[1]}});
                    break;
                }
                const int held = part(node_of(fact.temps[1]), fact.part);
                unify(node_of(fact.temps[0]), held);
                Node& element = nodes_[static_cast<std::size_t>(root(held))];
                if (element.elements && element.elements_at < 0) element.elements_at = fact.instruction;
                break;
            }
            case PlaceFact::Kind::contents_part:
                unify(shell_copy_of(fact.temps[0], fact.instruction, fact.part),
                      part(node_of(fact.temps[1]), fact.part));
                break;
            case PlaceFact::Kind::deep_copy:
                deep_copies_.push_back({node_of(fact.temps[1]), node_of(fact.temps[0]), false});
                break;
            case PlaceFact::Kind::deep_copy_part:
                deep_copies_.push_back(
                    {part(node_of(fact.temps[1]), fact.part), node_of(fact.temps[0]), true});
                break;
            case PlaceFact::Kind::unknown:
                nodes_[static_cast<std::size_t>(root(node_of(fact.temps[0])))].unknown = true;
                break;
        }
    }
    for (const auto& [key, read] : variable_reads_) {
        for (int place : may_be(node_of(read.second))) unify(node_of(read.first), part(place, key));
    }
}

void Places::relate_results() {
    // Every return's value at a position is one of that result's values.
    for (const std::vector<std::int64_t>& returned : prepared_.returned) {
        if (results_.size() < returned.size()) results_.resize(returned.size(), -1);
        for (std::size_t position = 0; position < returned.size(); ++position) {
            const std::int64_t temp = returned[position];
            if (temp < 0 || temp >= prepared_.temp_count ||
                prepared_.facts[static_cast<std::size_t>(temp)] == nullptr) {
                continue;
            }
            if (results_[position] < 0) results_[position] = make();
            unify(results_[position], node_of(temp));
        }
    }
}

void Places::take_called_deep_copies() {
    // What the callees say their results (or what they are passed) hold
    // deep copies of, by the caller's places.
    for (std::size_t site = 0; site < call_places_.size(); ++site) {
        if (call_summaries_[site] == nullptr) continue;
        for (const PlaceSummary::Image& image : call_summaries_[site]->images) {
            const CallPlaces& copies = call_places_[site][static_cast<std::size_t>(image.copy)];
            const CallPlaces& originals =
                call_places_[site][static_cast<std::size_t>(image.original)];
            for (int copy : copies.places) {
                for (int original : originals.places) {
                    deep_copies_.push_back({copy, original, image.crossing});
                }
            }
        }
    }
}

void Places::mark_world_objects() {
    // What a world object holds is its state, at any depth (the object
    // itself is told by its type).
    for (std::int64_t temp = 0; temp < prepared_.temp_count; ++temp) {
        const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(temp)];
        if (facts == nullptr || facts->kind != TypeFacts::Kind::world_object) continue;
        for (const auto& [key, held] : nodes_[static_cast<std::size_t>(root(node_of(temp)))].parts) {
            marks_.emplace_back(held, facts->key);
        }
    }
}

void Places::find_variables() {
    // The temporaries that moves on several paths give the values of
    // several others, and, with them, those that moves give only their
    // values: one variable. It stands apart only where the function only
    // reads it; anything that may make it part of another value, or hand
    // it to a call (whose summary relates classes, not what a variable may
    // be), or copy it, or take its value otherwise, makes it one place
    // with what it may be, as every other value is.
    const auto count = static_cast<std::size_t>(prepared_.temp_count);
    variables_.assign(count, false);
    const std::vector<bool> several = moved_from_several();
    if (std::ranges::find(several, true) == several.end()) return;
    auto tracked = [&](std::int64_t temp) {
        return temp >= 0 && static_cast<std::size_t>(temp) < count &&
               prepared_.facts[static_cast<std::size_t>(temp)] != nullptr;
    };
    // The temporaries that one variable's moves join, by union.
    std::vector<std::int64_t> parent(count);
    for (std::size_t temp = 0; temp < count; ++temp) parent[temp] = static_cast<std::int64_t>(temp);
    auto find = [&](std::int64_t temp) {
        while (parent[static_cast<std::size_t>(temp)] != temp) {
            parent[static_cast<std::size_t>(temp)] =
                parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(temp)])];
            temp = parent[static_cast<std::size_t>(temp)];
        }
        return temp;
    };
    for (const PlaceFact& fact : prepared_.place_facts) {
        if (fact.kind != PlaceFact::Kind::same || several[static_cast<std::size_t>(fact.temps[1])]) {
            continue;
        }
        parent[static_cast<std::size_t>(find(fact.temps[0]))] = find(fact.temps[1]);
    }
    std::vector<bool> takes_several(count, false);  // by the root of its temporaries
    std::vector<bool> barred(count, false);         // likewise
    for (std::size_t temp = 0; temp < count; ++temp) {
        const auto root_of = static_cast<std::size_t>(find(static_cast<std::int64_t>(temp)));
        if (several[temp]) takes_several[root_of] = true;
        if (!tracked(static_cast<std::int64_t>(temp))) continue;
        if (static_cast<std::int64_t>(temp) < param_count_ || prepared_.made_here[temp] ||
            (prepared_.read_out[temp] && !several[temp])) {
            barred[root_of] = true;
        }
    }
    for (std::int64_t temp : temps_taken_otherwise()) {
        if (temp >= 0 && static_cast<std::size_t>(temp) < count) {
            barred[static_cast<std::size_t>(find(temp))] = true;
        }
    }
    for (std::size_t temp = 0; temp < count; ++temp) {
        const auto root_of = static_cast<std::size_t>(find(static_cast<std::int64_t>(temp)));
        variables_[temp] =
            tracked(static_cast<std::int64_t>(temp)) && takes_several[root_of] && !barred[root_of];
    }
}

std::vector<bool> Places::moved_from_several() const {
    const auto count = static_cast<std::size_t>(prepared_.temp_count);
    std::vector<std::vector<std::int64_t>> sources(count);
    for (const auto& [to, from] : prepared_.moves) {
        if (to < 0 || from < 0 || static_cast<std::size_t>(to) >= count) continue;
        std::vector<std::int64_t>& of = sources[static_cast<std::size_t>(to)];
        if (std::ranges::find(of, from) == of.end()) of.push_back(from);
    }
    std::vector<bool> several(count, false);
    for (std::size_t temp = 0; temp < count; ++temp) {
        several[temp] = static_cast<std::int64_t>(temp) >= param_count_ &&
                        prepared_.facts[temp] != nullptr && sources[temp].size() >= 2 &&
                        !prepared_.made_here[temp] && !prepared_.read_out[temp];
    }
    return several;
}

std::vector<std::int64_t> Places::temps_taken_otherwise() const {
    std::vector<std::int64_t> taken;
    for (const PlaceFact& fact : prepared_.place_facts) {
        switch (fact.kind) {
            case PlaceFact::Kind::same:
                break;
            case PlaceFact::Kind::part:
                taken.push_back(fact.temps[0]);
                break;
            default:
                taken.insert(taken.end(), fact.temps.begin(), fact.temps.end());
                break;
        }
    }
    for (const CallSite& call : prepared_.calls) {
        taken.insert(taken.end(), call.args.begin(), call.args.end());
        taken.insert(taken.end(), call.results.begin(), call.results.end());
    }
    for (const std::vector<std::int64_t>& returned : prepared_.returned) {
        taken.insert(taken.end(), returned.begin(), returned.end());
    }
    return taken;
}

std::vector<int> Places::may_be(int place) {
    const int at = root(place);
    if (nodes_[static_cast<std::size_t>(at)].aliases.empty()) return {at};
    // A variable's place is what it may be; a place that is another value's
    // too is itself as well.
    std::vector<int> found;
    std::vector<int> seen{at};
    std::vector<int> work{at};
    while (!work.empty()) {
        const int node = work.back();
        work.pop_back();
        const Node& of = nodes_[static_cast<std::size_t>(node)];
        if (!of.variable) found.push_back(node);
        for (int alias : of.aliases) {
            const int next = root(alias);
            if (std::ranges::find(seen, next) != seen.end()) continue;
            seen.push_back(next);
            work.push_back(next);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

void Places::gather_variables() {
    // A variable's own place is no value of the callers' (what it may be
    // is, each for itself), but it says what those places may be part of.
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (nodes_[node].parent != static_cast<int>(node) || nodes_[node].aliases.empty()) continue;
        for (int place : may_be(static_cast<int>(node))) {
            const Node& of = nodes_[static_cast<std::size_t>(place)];
            Node& variable = nodes_[node];
            variable.unknown = variable.unknown || of.unknown;
            add_merge(variable.merged, of.merged);
            if (variable.joined < 0) variable.joined = of.joined;
            if (auto found = keys_.find(place); found != keys_.end()) {
                const std::vector<StateKey> keys = found->second;
                std::vector<StateKey>& into = keys_[static_cast<int>(node)];
                for (StateKey key : keys) insert_sorted(into, key);
            }
        }
    }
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
            grown = add_merge(below.merged, whole.merged) || grown;
            if (below.joined < 0 && whole.joined >= 0) {
                below.joined = whole.joined;
                grown = true;
            }
            if (auto found = keys_.find(node); found != keys_.end()) {
                const std::vector<StateKey> keys = found->second;
                std::vector<StateKey>& below_keys = keys_[held];
                for (StateKey key : keys) grown = insert_sorted(below_keys, key) || grown;
            }
            if (grown) work.push_back(held);
        }
    }
    gather_variables();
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

bool Places::has_part(int node, PartKey key) {
    const Node& whole = nodes_[static_cast<std::size_t>(root(node))];
    if (whole.collapsed) return !whole.parts.empty();
    auto found = part_slot(whole.parts, key);
    return found != whole.parts.end() && found->first == key;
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
    made.joined = whole.joined;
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

int Places::shell_copy_of(std::int64_t argument, std::int32_t crossing, int position) {
    const int node = node_of(argument);
    const TypeFacts* type = nodes_[static_cast<std::size_t>(root(node))].type;
    const int copy = make(type);
    if (type != nullptr && type->list) {
        // A const list is copied with every list it holds: the copy's lists
        // are lists of its own, made once every fact is related
        // (`copy_lists`), and only what they hold that is no list is
        // shared.
        list_copies_.push_back({copy, node, crossing});
    } else {
        // Every part of a bundle, those it gains later too, is every part
        // of the copy, which is a value of the same type.
        unify(part(copy, kEveryPart), part(node, kEveryPart));
    }
    copies_made_.push_back({copy, node, argument, crossing, position});
    return copy;
}

void Places::copy_lists() {
    // Each list that a const list's copy holds is a copy of the original's
    // list there, at every depth of lists that its type has, whether or not
    // the function reads that deep (a caller may, through what the
    // function hands back); a bundle there a copy of its shell, whose parts
    // are the original's; anything else (an array, a const object) the
    // original's own. What the innermost lists hold is what the const
    // list's type says, whether or not its place has a type of its own;
    // any other part whose type nothing says is copied as a bundle's shell
    // is: a copy, whose parts are shared.
    struct Work {
        int copy;
        int original;
        std::int32_t crossing;
        std::int64_t level;     // its list level, where its type says (-1 where not)
        bool innermost_shared;  // what its innermost lists hold is the original's
    };
    std::vector<Work> work;
    for (const NestedCopy& at : list_copies_) {
        const TypeFacts* type = nodes_[static_cast<std::size_t>(root(at.original))].type;
        work.push_back({at.copy, at.original, at.crossing, type != nullptr ? type->list_level : -1,
                        type != nullptr && type->innermost_shared});
    }
    std::set<std::pair<int, int>> done;
    while (!work.empty()) {
        const Work at = work.back();
        work.pop_back();
        const int copy = root(at.copy);
        const int original = root(at.original);
        if (!done.emplace(copy, original).second) continue;
        if (copy == original) {
            // The copy is one place with its original (both went into one
            // list, a recursion hands one back as the other): what it holds
            // is copies of what that place holds, and the originals too.
            for (int held : reach_from(parts(copy))) {
                nested_copies_.push_back({held, held, at.crossing});
            }
            continue;
        }
        // The parts that either has (a part that a relation gave only the
        // copy, what a world method is passed, is a copy of the original's
        // there all the same), and a list's elements.
        std::set<PartKey> keys;
        if (at.level > 0) keys.insert(kElements);
        for (int side : {copy, original}) {
            for (const auto& [key, held] : nodes_[static_cast<std::size_t>(side)].parts) {
                keys.insert(key);
            }
        }
        for (PartKey key : keys) {
            const int of = root(part(original, key));
            const int copied = root(part(copy, key));
            const TypeFacts* type = nodes_[static_cast<std::size_t>(of)].type;
            if (type == nullptr) type = nodes_[static_cast<std::size_t>(copied)].type;
            const std::int64_t level = at.level > 1 ? at.level - 1
                                       : type != nullptr && type->list ? type->list_level
                                                                        : 0;
            const bool innermost = at.level == 1 && key == kElements;
            nested_copies_.push_back({copied, of, at.crossing});
            if (level > 0) {
                work.push_back({copied, of, at.crossing, level, at.innermost_shared});
            } else if (type != nullptr ? type->copied : !(innermost && at.innermost_shared)) {
                unify(part(copied, kEveryPart), part(of, kEveryPart));
            } else {
                nested_copies_.pop_back();
                unify(copied, of);
            }
        }
    }
}

int Places::deep_copy_of(std::int64_t argument) {
    const int node = node_of(argument);
    const int copy = make(nodes_[static_cast<std::size_t>(root(node))].type);
    deep_copies_.push_back({copy, node, true});
    return copy;
}

void Places::copy_deep() {
    // A deep copy holds a new copy of each object that its original holds,
    // at every depth, whose places are its own; the walk of identity tests
    // reads each with its original's (a copy is one object with another
    // copy of the same deep copy where their originals are one). An object
    // of a const class is shared, which the walk reads the same way. Only a
    // world boundary's copy of a bundle shares what it holds (its arrays)
    // with the original, which the pending calls' account must see: there
    // the places are one. The parts that either side has are paired, so
    // that a read on either side meets the other. As a copy keeps the shared
    // and cyclic structure of its original, each deep copy has one copy of
    // each place of the original's that it reaches, so a place that holds
    // itself gives a copy that holds itself. Where a copy's part is what
    // its original holds (a copy put into its original), pairing the parts
    // could go on making parts of the original below it: past a bound of
    // places made, the rest of each copy is one place with its original,
    // which only merges.
    const std::size_t bound = 2 * nodes_.size() + kSummaryBudget;
    for (const Image& start : deep_copies_) {
        std::map<int, int> copy_of;  // the original's place -> its copy's
        std::vector<std::pair<int, int>> work{{start.copy, start.original}};
        while (!work.empty()) {
            const int copy = root(work.back().first);
            const int original = root(work.back().second);
            work.pop_back();
            // A copy that is one place with its original holds both already.
            if (copy == original) continue;
            if (nodes_.size() > bound) {
                unify(copy, original);
                continue;
            }
            if (auto seen = copy_of.find(original); seen != copy_of.end()) {
                unify(seen->second, copy);
                continue;
            }
            copy_of.emplace(original, copy);
            images_.push_back({copy, original, start.crossing});
            const TypeFacts* type = nodes_[static_cast<std::size_t>(original)].type;
            if (type == nullptr) type = nodes_[static_cast<std::size_t>(copy)].type;
            if (start.crossing && type != nullptr && type->copied && !type->list) {
                unify(part(copy, kEveryPart), part(original, kEveryPart));
                continue;
            }
            std::set<PartKey> keys;
            if (type != nullptr && type->list) keys.insert(kElements);
            for (int side : {copy, original}) {
                for (const auto& [key, held] : nodes_[static_cast<std::size_t>(side)].parts) {
                    keys.insert(key);
                }
            }
            for (PartKey key : keys) {
                const int of = part(original, key);
                work.emplace_back(part(copy, key), of);
            }
        }
    }
}

void Places::unify(int first, int second, std::int32_t joined_by) {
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
        add_merge(kept.merged, gone.merged);
        if (kept.joined < 0) kept.joined = gone.joined >= 0 ? gone.joined : joined_by;
        kept.links = kept.links || gone.links;
        kept.elements = kept.elements || gone.elements;
        if (kept.elements_at < 0) kept.elements_at = gone.elements_at;
        if (kept.type == nullptr) kept.type = gone.type;
        kept.aliases.insert(kept.aliases.end(), gone.aliases.begin(), gone.aliases.end());
        gone.aliases.clear();
        kept.variable = kept.variable && gone.variable;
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
// copies takes part by a copy that shares its parts). A merged class that
// links nothing is related once every call is (`relate_standing_for_each`).
void Places::relate_call(std::size_t site, const EffectSummary& callee) {
    const CallSite& call = prepared_.calls[site];
    auto tracked = [&](std::int64_t temp) {
        return temp >= 0 && temp < prepared_.temp_count &&
               prepared_.facts[static_cast<std::size_t>(temp)] != nullptr;
    };
    const PlaceSummary& summary = callee.places;
    call_summaries_[site] = &summary;
    first_new_place_ = static_cast<int>(nodes_.size());
    call_places_[site].assign(summary.classes.size(), CallPlaces{});
    const auto parameter_count = static_cast<std::size_t>(summary.parameter_count);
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
        const bool deep = r < call.deep.size() && call.deep[r];
        const int related = shell  ? shell_copy_of(temp, call.instruction, static_cast<int>(r))
                            : deep ? deep_copy_of(temp)
                                   : node_of(temp);
        relate(site, {{summary.roots[r], related, false}});
    }
}

bool Places::stands_for_each(const PlaceSummary::Class& facts) {
    // A class folded in a recursive cycle is a recursive type's values: the
    // caller's places there are folded alike, as the recursion may reach
    // any of them from any other.
    return facts.merged != 0 && (facts.merged & kMergedFold) == 0 && !facts.links;
}

void Places::relate(std::size_t site, std::vector<Relate> work) {
    const PlaceSummary& summary = *call_summaries_[site];
    std::vector<CallPlaces>& place_of_class = call_places_[site];
    while (!work.empty()) {
        const auto [summary_class, node, below] = work.back();
        work.pop_back();
        CallPlaces& related = place_of_class[static_cast<std::size_t>(summary_class)];
        const PlaceSummary::Class& facts = summary.classes[static_cast<std::size_t>(summary_class)];
        if (stands_for_each(facts)) {
            if (!relating_standing_for_each_) {
                standing_for_each_work_.push_back({site, {summary_class, node, below}});
                continue;
            }
            // The class is each place of the caller's that it reaches
            // through the same parts, made one with none: below a class
            // that links nothing every class links nothing. Where the
            // caller's places end, or past a part that stands for every
            // part, a class stands for what lies below the caller's place,
            // which is not made one either.
            related.each = true;
            if (!standing_for_each_met_.emplace(site, summary_class, root(node), below).second)
                continue;
            related.places.push_back(root(node));
            if (below) related.below = true;
            for (const auto& [key, held] : facts.parts) {
                const bool own_part = !below && key != kEveryPart && has_part(node, key);
                work.push_back({held, own_part ? part(node, key) : node, !own_part});
            }
            continue;
        }
        if (!related.places.empty()) {
            // The class's parts are the place's already: the union makes
            // the node's parts theirs. Two places that the caller had before
            // the call, which the callee relates exactly, are one since it.
            const bool joins = root(related.places.front()) < first_new_place_ &&
                               root(node) < first_new_place_;
            unify(related.places.front(), node, joins ? static_cast<std::int32_t>(site) : -1);
            continue;
        }
        related.places.push_back(node);
        Node& reached = nodes_[static_cast<std::size_t>(root(node))];
        if (reached.type == nullptr) reached.type = facts.type;
        // A class whose one part is every part makes the place's parts one
        // (`part`), before any part of it is related.
        for (const auto& [key, held] : facts.parts) work.push_back({held, part(node, key), false});
    }
}

void Places::relate_standing_for_each() {
    // Every place that the function's own code and its calls name is made
    // by now: the classes that stand for each caller's place unfold along
    // those places alone, so what they relate is bounded by the places the
    // caller has, not by the paths through the summary.
    relating_standing_for_each_ = true;
    for (const auto& [site, start] : standing_for_each_work_) relate(site, {start});
    standing_for_each_work_.clear();
    for (std::size_t site = 0; site < call_places_.size(); ++site) {
        if (call_summaries_[site] == nullptr) continue;
        const PlaceSummary& summary = *call_summaries_[site];
        for (std::size_t c = 0; c < summary.classes.size(); ++c) {
            const PlaceSummary::Class& facts = summary.classes[c];
            const CallPlaces& related = call_places_[site][c];
            for (int place_node : related.places) {
                Node& place = nodes_[static_cast<std::size_t>(root(place_node))];
                place.unknown = place.unknown || facts.unknown;
                if (!related.each) {
                    add_merge(place.merged, {facts.merged, static_cast<std::int32_t>(site)});
                    place.links = place.links || facts.links;
                } else if ((facts.merged & kMergedUnsettled) != 0) {
                    // What a cycle's coarse answer says of every value it
                    // reaches (the state it may be part of) it says of this
                    // one too, which the words then say.
                    add_merge(place.merged, {kMergedUnsettled, static_cast<std::int32_t>(site)});
                }
                for (StateKey key : facts.keys) marks_.emplace_back(place_node, key);
            }
        }
    }
}

void Places::mark_links() {
    // A place that the roots reach by two routes (two parameters, a
    // parameter and a result, two parts) may be one value that the caller
    // passes as two, or that the function made so.
    std::vector<std::uint8_t> routes(nodes_.size(), 0);
    auto count = [&](int node) {
        std::uint8_t& at = routes[static_cast<std::size_t>(node)];
        if (at < 2) ++at;
    };
    for (int start : roots()) {
        if (start >= 0) count(start);
    }
    for (int node : reachable()) {
        for (const auto& [key, held] : nodes_[static_cast<std::size_t>(node)].parts) count(root(held));
    }
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (routes[node] >= 2) nodes_[node].links = true;
    }
}

void Places::join_previous_sweep(const PlaceSummary& previous, std::set<int>& held) {
    std::vector<int> place_of_class(previous.classes.size(), -1);
    std::vector<std::pair<int, int>> work;  // (class of `previous`, place)
    const std::vector<int> starts = roots();
    for (std::size_t r = 0; r < previous.roots.size() && r < starts.size(); ++r) {
        if (previous.roots[r] >= 0 && starts[r] >= 0) work.emplace_back(previous.roots[r], starts[r]);
    }
    while (!work.empty()) {
        const auto [summary_class, node] = work.back();
        work.pop_back();
        int& place = place_of_class[static_cast<std::size_t>(summary_class)];
        if (place >= 0) {
            // Reached again, by another route: the union makes the parts
            // of the two one as well.
            unify(place, node);
            continue;
        }
        place = node;
        const PlaceSummary::Class& facts = previous.classes[static_cast<std::size_t>(summary_class)];
        {
            Node& at = nodes_[static_cast<std::size_t>(root(node))];
            if (at.type == nullptr) at.type = facts.type;
            add_merge(at.merged, {facts.merged, -1});
            at.links = at.links || facts.links;
            at.unknown = at.unknown || facts.unknown;
        }
        for (StateKey key : facts.keys) marks_.emplace_back(node, key);
        if (facts.held) held.insert(node);
        for (const auto& [key, part_class] : facts.parts) work.emplace_back(part_class, part(node, key));
    }
    for (const PlaceSummary::Image& image : previous.images) {
        const int copy = place_of_class[static_cast<std::size_t>(image.copy)];
        const int original = place_of_class[static_cast<std::size_t>(image.original)];
        if (copy >= 0 && original >= 0) joined_images_.push_back({copy, original, image.crossing});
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
    for (int start : starts) {
        if (start < 0) continue;
        for (int place : may_be(start)) meet(place);
    }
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
            merge(outer, inner, kMergedFold);
            folded = any = true;
        }
    }
    return any;
}

void Places::merge(int first, int second, std::uint8_t how) {
    unify(first, second);
    add_merge(nodes_[static_cast<std::size_t>(root(first))].merged, {how, -1});
}

bool Places::merge_classes(bool roots_too) {
    // Making a class one makes the parts of its places one too, pointwise:
    // a class may be one already when its turn comes. A root that is no
    // part of what the roots reach stays apart (the roots are as many as the
    // parameters and results): a caller's argument is not made one with
    // what the others hold. A root that is a part is made one with the
    // other parts of its type, as its holder's union would make it.
    std::unordered_map<const TypeFacts*, std::vector<int>> by_class;
    std::vector<const TypeFacts*> classes;  // in the order the walk met them
    const std::vector<int> found = reachable();
    std::vector<int> kept_apart;
    if (!roots_too) {
        std::vector<int> held;
        for (int node : found) {
            for (const auto& [key, part_node] : nodes_[static_cast<std::size_t>(node)].parts) {
                held.push_back(root(part_node));
            }
        }
        std::sort(held.begin(), held.end());
        for (int start : roots()) {
            if (start >= 0 && !std::ranges::binary_search(held, start)) kept_apart.push_back(start);
        }
        std::sort(kept_apart.begin(), kept_apart.end());
    }
    for (int node : found) {
        if (std::ranges::binary_search(kept_apart, node)) continue;
        if (const TypeFacts* type = nodes_[static_cast<std::size_t>(node)].type) {
            std::vector<int>& of_class = by_class[type];
            if (of_class.empty()) classes.push_back(type);
            of_class.push_back(node);
        }
    }
    bool any = false;
    for (const TypeFacts* type : classes) {
        const std::vector<int>& nodes = by_class[type];
        for (std::size_t at = 1; at < nodes.size(); ++at) {
            if (root(nodes[at]) == root(nodes.front())) continue;
            merge(nodes.front(), nodes[at], kMergedByType);
            any = true;
        }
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
        for (int below : reach(node)) merge(node, below, kMergedBelow);
        const int kept = root(node);
        collapse(kept);
        merge(kept, part(kept, kEveryPart), kMergedBelow);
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
    for (int at : may_be(place)) {
        for (const auto& [key, held] : nodes_[static_cast<std::size_t>(at)].parts) {
            if (std::ranges::find(found, root(held)) == found.end()) found.push_back(root(held));
        }
    }
    return found;
}

const std::vector<int>& Places::parameters(int place) {
    return nodes_[static_cast<std::size_t>(root(place))].parameters;
}

bool Places::unknown(int place) { return nodes_[static_cast<std::size_t>(root(place))].unknown; }

MergedBy Places::merged(int place) { return nodes_[static_cast<std::size_t>(root(place))].merged; }

const TypeFacts* Places::type_of(int place) {
    return nodes_[static_cast<std::size_t>(root(place))].type;
}

std::int32_t Places::joined(int place) { return nodes_[static_cast<std::size_t>(root(place))].joined; }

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

Touched Places::touched(int place, bool whole) {
    Touched reached{place, whole, {}, {}};
    if (place < 0) return reached;
    reached.places = whole ? reach(place) : may_be(place);
    reached.merged = merged(place);
    reached.joined = joined(place);
    return reached;
}

Touched Places::touched_at_call(std::size_t site, int summary_class, bool whole) {
    const CallPlaces& at = call_places(site, static_cast<std::size_t>(summary_class));
    if (!at.each) return touched(at.places.empty() ? -1 : at.places.front(), whole);
    // The class stands for each of its places: what it was made one with is
    // said as its callee's summary made it.
    const std::uint8_t how =
        call_summaries_[site]->classes[static_cast<std::size_t>(summary_class)].merged;
    whole = whole || at.below;
    return {at.places.front(), whole, whole ? reach_from(at.places) : at.places,
            {how, static_cast<std::int32_t>(site)}};
}

std::vector<StateKey> Places::keys_of(const Touched& reached) {
    std::vector<StateKey> found;
    for (int at : reached.places) {
        for (StateKey key : keys(at)) insert_sorted(found, key);
    }
    return found;
}

std::vector<StateKey> Places::keys_reached_by(const TypeFacts& facts, const Touched& reached,
                                              bool arrays) {
    std::vector<StateKey> found;
    switch (facts.kind) {
        case TypeFacts::Kind::world_object:
            found.push_back(facts.key);
            break;
        case TypeFacts::Kind::array:
            if (arrays) found.push_back(facts.key);
            break;
        case TypeFacts::Kind::holder:
            found = keys_of(reached);
            break;
        case TypeFacts::Kind::untracked:
            break;
    }
    if (reached.whole) {
        for (StateKey key : facts.reach) insert_sorted(found, key);
    }
    return found;
}

std::vector<PlaceReach> Places::passed_reaches(const Touched& reached) {
    std::vector<int> passed;
    for (int at : reached.places) {
        if (!parameters(at).empty()) passed.push_back(at);
    }
    // A touch of all a value holds reaches what each place holds: the
    // outermost places stand for the others, one route each, whatever the
    // world classes their parts hold.
    if (reached.whole) passed = outermost(std::move(passed));
    std::vector<PlaceReach> found;
    found.reserve(passed.size());
    for (int at : passed) found.push_back({at, reached.whole});
    return found;
}

CallersHeld Places::callers_held(const std::vector<int>& held) {
    CallersHeld callers;
    std::vector<int> passed;
    for (int at : held) {
        if (unknown(at)) callers.unknown = true;
        if (!parameters(at).empty()) passed.push_back(at);
    }
    callers.passed = outermost(std::move(passed));
    return callers;
}

Holds Places::holds_of(const std::vector<int>& starts) {
    Holds holds;
    holds.places = reach_from(starts);
    std::sort(holds.places.begin(), holds.places.end());
    holds.callers = callers_held(holds.places);
    return holds;
}

std::vector<int> Places::outermost(std::vector<int> places) {
    for (int& place : places) place = root(place);
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    std::vector<int> held_by_another;
    for (int place : places) {
        for (int part : parts(place)) {
            if (part != place && std::ranges::binary_search(places, part)) {
                held_by_another.push_back(part);
            }
        }
    }
    if (held_by_another.empty()) return places;
    std::sort(held_by_another.begin(), held_by_another.end());
    std::vector<int> outer;
    std::ranges::set_difference(places, held_by_another, std::back_inserter(outer));
    // Places that hold one another round a cycle, none held from outside
    // it, would all be dropped: the least of each such cycle stands for it.
    std::vector<int> covered = reach_from(outer);
    std::sort(covered.begin(), covered.end());
    for (int place : places) {
        if (std::ranges::binary_search(covered, place)) continue;
        outer.push_back(place);
        for (int held : reach_from({place})) insert_sorted(covered, held);
    }
    std::sort(outer.begin(), outer.end());
    return outer;
}

const CallPlaces& Places::call_places(std::size_t site, std::size_t summary_class) {
    static const CallPlaces none;
    if (site >= call_places_.size() || summary_class >= call_places_[site].size()) return none;
    return call_places_[site][summary_class];
}

PlaceSummary Places::summary(const std::set<int>& held, bool holds_anything,
                             std::map<int, int>& class_of, const PlaceSummary* previous) {
    // What links is read off the places as the function's code left them,
    // before the bounds make any one, or the sweep before's answer does.
    mark_links();
    std::set<int> joined_held;
    if (previous != nullptr && !previous->classes.empty()) {
        holds_anything = holds_anything || previous->holds_anything;
    }
    // What places made one knew is gathered again, by the places they now are.
    if (make_places_one(previous, joined_held)) spread_to_parts();
    std::set<int> held_places;
    for (int place : held) held_places.insert(root(place));
    for (int place : joined_held) held_places.insert(root(place));

    PlaceSummary summary;
    summary.parameter_count = param_count_;
    summary.holds_anything = holds_anything;
    read_classes(held_places, summary, class_of);
    read_images(class_of, summary);
    spread_links_to_holders(summary);
    return summary;
}

bool Places::make_places_one(const PlaceSummary* previous, std::set<int>& joined_held) {
    bool made_one = false;
    if (previous != nullptr && !previous->classes.empty()) {
        // In a recursive cycle the answer of each sweep joins that of the
        // sweep before, as a fixpoint's widening does: a member that passed
        // its budget once stays merged where it would fall under it again
        // (what its own answer made one brings its callers fewer places), so
        // the cycle's answers only grow and settle.
        join_previous_sweep(*previous, joined_held);
        made_one = true;
    }
    made_one = (bound_ != SummaryBound::budget && fold_nested_classes()) || made_one;
    if (bound_ == SummaryBound::widened) {
        made_one = merge_classes(true) || made_one;
    } else if (reachable().size() > budget_) {
        made_one = merge_classes() || made_one;
    }
    return cut_below_budget(budget_) || made_one;
}

void Places::read_classes(const std::set<int>& held_places, PlaceSummary& summary,
                          std::map<int, int>& class_of) {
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
        PlaceSummary::Class facts{place.unknown, held_places.contains(node), place.merged.how,
                                  place.links, place.type, keys(node), {}};
        for (const auto& [key, part_node] : place.parts) {
            facts.parts.emplace_back(key, class_for(root(part_node)));
        }
        summary.classes.push_back(std::move(facts));
    }
}

void Places::read_images(const std::map<int, int>& class_of, PlaceSummary& summary) {
    // The deep copies among the classes: the function's own, and those of
    // the summary of the sweep before, which the summary keeps.
    for (const std::vector<Image>* pairs : {&images_, &joined_images_}) {
        for (const Image& image : *pairs) {
            auto copy = class_of.find(root(image.copy));
            auto original = class_of.find(root(image.original));
            if (copy == class_of.end() || original == class_of.end() ||
                copy->second == original->second) {
                continue;
            }
            insert_sorted(summary.images,
                          PlaceSummary::Image{copy->second, original->second, image.crossing});
        }
    }
}

void Places::spread_links_to_holders(PlaceSummary& summary) {
    // A class that holds one that links links too: the caller must relate
    // the parts it reaches to its own.
    std::vector<std::vector<int>> holders(summary.classes.size());
    std::vector<int> linking;
    for (std::size_t c = 0; c < summary.classes.size(); ++c) {
        for (const auto& [key, held] : summary.classes[c].parts) {
            holders[static_cast<std::size_t>(held)].push_back(static_cast<int>(c));
        }
        if (summary.classes[c].links) linking.push_back(static_cast<int>(c));
    }
    while (!linking.empty()) {
        const int held = linking.back();
        linking.pop_back();
        for (int holder : holders[static_cast<std::size_t>(held)]) {
            bool& links = summary.classes[static_cast<std::size_t>(holder)].links;
            if (!links) {
                links = true;
                linking.push_back(holder);
            }
        }
    }
}

}  // namespace tarnivex::interpreter

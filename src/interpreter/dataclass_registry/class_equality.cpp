// Equality eligibility and cycle reach of the registered classes.
//
// `==` between user objects compares the fields whose `compare` flag is true
// (or, for a class that inherits the `__eq__` generated for a base, those
// that the base compares), recursively through the classes those fields
// refer to. Over that comparison
// graph a class is eligible for value comparison when it reaches neither a
// class with a compared array field nor a reference cycle; generated equality
// and hashing guard the classes from which a cycle is reachable.
#include "interpreter/dataclass_registry.hpp"

#include <algorithm>
#include <format>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The comparison graph: per class, its edges (the class a compared field
// refers to, and the label "Tree.children -> Node") and its direct reason
// (the first compared array field).
using Edges = std::vector<std::pair<std::size_t, std::string>>;
struct Graph {
    const std::vector<Edges>& edges;
    const std::vector<std::optional<std::string>>& reasons;
    std::size_t size() const { return edges.size(); }
};

// One depth-first search from a start class; a fresh one per start.
class Search {
public:
    Search(const Graph& graph, bool with_reasons)
        : graph_(graph),
          with_reasons_(with_reasons),
          visited_(graph.size(), false),
          on_stack_(graph.size(), false) {}

    // Whether a problem (a direct reason, when asked for, or a cycle) is found.
    bool visit(std::size_t start) {
        // The path from the start, each class with the position of its next
        // edge: a stack of its own, since a chain of classes can be longer
        // than the native stack follows.
        std::vector<std::pair<std::size_t, std::size_t>> path;
        auto enter = [&](std::size_t node) {
            visited_[node] = on_stack_[node] = true;
            if (with_reasons_ && graph_.reasons[node]) {
                reason = graph_.reasons[node];
                return true;
            }
            path.emplace_back(node, 0);
            return false;
        };
        if (enter(start)) return true;
        while (!path.empty()) {
            auto [node, next] = path.back();
            if (next == graph_.edges[node].size()) {
                on_stack_[node] = false;
                path.pop_back();
                continue;
            }
            ++path.back().second;
            const auto& [target, label] = graph_.edges[node][next];
            if (on_stack_[target]) {
                reason = std::format("its fields form a reference cycle ({})", label);
                return true;
            }
            if (!visited_[target] && enter(target)) return true;
        }
        return false;
    }

    std::optional<std::string> reason;

private:
    const Graph& graph_;
    bool with_reasons_;
    std::vector<bool> visited_;
    std::vector<bool> on_stack_;
};

}  // namespace

void DataclassRegistry::compute_eq_eligibility() {
    // Once no registration is part-way, the classes that have their facts
    // keep them, and only the new ones are worked out (with their edges);
    // otherwise every complete class is, from a graph of this call's own.
    // (A table that lacks facts it had, emptied by a caller, is worked out
    // anew.)
    const bool settled = incomplete_.empty();
    const std::size_t count = static_cast<std::size_t>(class_count());
    if (PyDict_GET_SIZE(class_eq_eligible_.ptr()) < eq_facts_through_) eq_facts_through_ = 0;
    const std::size_t first =
        settled ? std::min(static_cast<std::size_t>(eq_facts_through_), count) : 0;
    std::vector<Edges> own_edges;
    std::vector<std::optional<std::string>> own_reasons;
    std::vector<Edges>& edges = settled ? eq_edges_ : own_edges;
    std::vector<std::optional<std::string>>& reasons_of = settled ? eq_reasons_ : own_reasons;
    edges.resize(count);
    reasons_of.resize(count);
    std::vector<std::string> names(count);
    for (std::size_t index = first; index < count; ++index) {
        std::int64_t class_index = static_cast<std::int64_t>(index);
        names[index] = canonical_name_at(class_index);
        edges[index].clear();
        reasons_of[index].reset();
        if (!is_complete(class_index)) continue;
        Fields fields = fields_of(class_index);
        std::optional<nb::set> inherited = fields_compared_by_inherited_eq(class_at(class_index));
        for (std::size_t position = 0; position < fields.size(); ++position) {
            nb::handle field_type = fields.types[position];
            const bool compared = inherited ? inherited->contains(fields.names[position])
                                            : optional_bool(field_type, keys::compare, true);
            if (!compared) continue;
            std::string field = text_of(fields.names[position]);
            if (is_scalar_ndarray(field_type)) {
                if (!reasons_of[index]) {
                    reasons_of[index] =
                        std::format("field '{}.{}' is an ndarray (not comparable with ==/!=)",
                                    names[index], field);
                }
                continue;
            }
            std::optional<std::string> referred = referred_class_name(field_type);
            if (!referred) continue;
            if (std::optional<std::int64_t> target = canonical_index(host_text(*referred))) {
                edges[index].emplace_back(static_cast<std::size_t>(*target),
                                          std::format("{}.{} -> {}", names[index], field, *referred));
            }
        }
    }

    const Graph graph{edges, reasons_of};
    nb::dict eligible, reasons, reaches_cycle;
    for (std::size_t start = first; start < count; ++start) {
        if (!is_complete(static_cast<std::int64_t>(start))) continue;
        nb::str name = host_text(names[start]);
        Search eligibility(graph, true);
        bool problem = eligibility.visit(start);
        eligible[name] = nb::bool_(!problem);
        if (problem) {
            if (!eligibility.reason) {
                raise_internal_error(
                    std::format("class '{}' is not eq-eligible but has no reason", names[start]));
            }
            reasons[name] = host_text(*eligibility.reason);
        }
        // A search that found no problem walked everything the class reaches
        // without meeting a cycle; one stopped by an array field may have
        // left a cycle unwalked, so that class is searched again for cycles
        // alone.
        reaches_cycle[name] = nb::bool_(problem && Search(graph, false).visit(start));
    }

    if (settled) {
        for (const auto& [table, contents] :
             {std::pair{&class_eq_eligible_, &eligible}, std::pair{&class_eq_ineligible_reason_, &reasons},
              std::pair{&class_eq_reaches_cycle_, &reaches_cycle}}) {
            if (PyDict_Update(table->ptr(), contents->ptr()) < 0) throw nb::python_error();
        }
        eq_facts_through_ = static_cast<std::int64_t>(count);
    } else {
        replace_contents(class_eq_eligible_, eligible);
        replace_contents(class_eq_ineligible_reason_, reasons);
        replace_contents(class_eq_reaches_cycle_, reaches_cycle);
    }
    eq_eligibility_finalized = settled;
}

void DataclassRegistry::ensure_eq_eligibility_finalized() {
    if (!eq_eligibility_finalized) compute_eq_eligibility();
}

bool DataclassRegistry::is_eq_eligible(nb::handle class_name) {
    ensure_eq_eligibility_finalized();
    std::optional<nb::object> found = find_entry(class_eq_eligible_, class_name);
    return !found || truth_of(*found);
}

std::optional<nb::object> DataclassRegistry::eq_ineligibility_reason(nb::handle class_name) {
    ensure_eq_eligibility_finalized();
    return find_entry(class_eq_ineligible_reason_, class_name);
}

bool DataclassRegistry::eq_reaches_cycle(nb::handle class_name) {
    ensure_eq_eligibility_finalized();
    std::optional<nb::object> found = find_entry(class_eq_reaches_cycle_, class_name);
    return found && truth_of(*found);
}

}  // namespace tarnivex::interpreter

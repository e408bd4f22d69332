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

struct Edge {
    std::size_t target;
    std::string label;  // "Tree.children -> Node"
};

struct Node {
    std::vector<Edge> edges;
    std::optional<std::string> reason;  // the first compared array field
};

using Graph = std::vector<Node>;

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
            if (with_reasons_ && graph_[node].reason) {
                reason = graph_[node].reason;
                return true;
            }
            path.emplace_back(node, 0);
            return false;
        };
        if (enter(start)) return true;
        while (!path.empty()) {
            auto [node, next] = path.back();
            if (next == graph_[node].edges.size()) {
                on_stack_[node] = false;
                path.pop_back();
                continue;
            }
            ++path.back().second;
            const Edge& edge = graph_[node].edges[next];
            if (on_stack_[edge.target]) {
                reason = std::format("its fields form a reference cycle ({})", edge.label);
                return true;
            }
            if (!visited_[edge.target] && enter(edge.target)) return true;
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
    const std::size_t count = static_cast<std::size_t>(class_count());
    Graph graph(count);
    std::vector<std::string> names(count);
    for (std::size_t index = 0; index < count; ++index) {
        std::int64_t class_index = static_cast<std::int64_t>(index);
        names[index] = canonical_name_at(class_index);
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
                if (!graph[index].reason) {
                    graph[index].reason =
                        std::format("field '{}.{}' is an ndarray (not comparable with ==/!=)",
                                    names[index], field);
                }
                continue;
            }
            std::optional<std::string> referred = referred_class_name(field_type);
            if (!referred) continue;
            if (std::optional<std::int64_t> target = canonical_index(host_text(*referred))) {
                graph[index].edges.push_back(
                    {static_cast<std::size_t>(*target),
                     std::format("{}.{} -> {}", names[index], field, *referred)});
            }
        }
    }

    nb::dict eligible, reasons, reaches_cycle;
    for (std::size_t start = 0; start < count; ++start) {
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

    replace_contents(class_eq_eligible_, eligible);
    replace_contents(class_eq_ineligible_reason_, reasons);
    replace_contents(class_eq_reaches_cycle_, reaches_cycle);
    eq_eligibility_finalized = incomplete_.empty();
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

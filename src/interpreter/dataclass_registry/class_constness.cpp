// Constness: a class is const when it is declared const or reachable from a
// const class through object fields. Finalisation closes the const set over
// the field graph, refuses the two shapes that cannot be const (a bundle pulled
// into the const graph, a random generator held by a const class) and marks
// the list and array field types of const classes read-only.
#include "interpreter/dataclass_registry.hpp"

#include <algorithm>
#include <deque>
#include <format>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "interpreter/dataclass_discovery.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_generator_type(std::string_view instance) {
    return instance == type_names::Generator || instance == type_names::NativeGenerator;
}

// The const indices as a sorted list: the set may not change size while it
// is iterated, and a fixed order names the same class on every run.
std::vector<std::int64_t> sorted_indices(const nb::set& indices) {
    std::vector<std::int64_t> sorted;
    for (nb::handle index : indices) sorted.push_back(integer_of(index));
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

}  // namespace

std::string DataclassRegistry::const_holding_note(std::int64_t index) {
    // The fields from a class declared const to the class at `index`, found
    // breadth first: each class reached with the field that reaches it.
    struct Step {
        std::int64_t holder;
        std::size_t field;
    };
    std::map<std::int64_t, std::optional<Step>> reached;
    std::deque<std::int64_t> queue;
    for (std::int64_t each : sorted_indices(const_class_indices_)) {
        if (is_marked_const(each)) {
            reached.emplace(each, std::nullopt);
            queue.push_back(each);
        }
    }
    while (!queue.empty() && !reached.contains(index)) {
        const std::int64_t holder = queue.front();
        queue.pop_front();
        if (!is_complete(holder)) continue;
        nb::list types = fields_of(holder).types;
        for (std::size_t position = 0; position < nb::len(types); ++position) {
            std::optional<std::string> referred = referred_class_name(types[position]);
            if (!referred) continue;
            std::optional<std::int64_t> target =
                canonical_index(nb::str(referred->data(), referred->size()));
            if (!target || !reached.emplace(*target, Step{holder, position}).second) continue;
            queue.push_back(*target);
        }
    }
    auto found = reached.find(index);
    if (found == reached.end() || !found->second) return "";
    std::vector<Step> path;
    for (std::optional<Step> step = found->second; step; step = reached.at(step->holder)) {
        path.push_back(*step);
    }
    std::reverse(path.begin(), path.end());
    std::string held;
    for (std::size_t at = 0; at < path.size(); ++at) {
        const std::int64_t holds = at + 1 < path.size() ? path[at + 1].holder : index;
        const std::string field = text_of(fields_of(path[at].holder).names[path[at].field]);
        held += at == 0 ? std::format("The const class '{}' holds '{}' in its field '{}'",
                                      canonical_name_at(path[at].holder), canonical_name_at(holds),
                                      field)
                        : std::format(", which holds '{}' in its field '{}'",
                                      canonical_name_at(holds), field);
    }
    const Step& last = path.back();
    return std::format(
        "{}, declared in {}", held,
        field_declaration_place(class_at(last.holder), fields_of(last.holder).names[last.field]));
}

bool DataclassRegistry::is_marked_const(std::int64_t index) const {
    return truth_of(nb::getattr(class_at(index), "__tarniv_const__", nb::bool_(false)));
}

bool DataclassRegistry::is_class_const(nb::handle class_name) {
    ensure_constness_finalized();
    std::optional<std::int64_t> index = canonical_index(class_name);
    return index && const_class_indices_.contains(*index);
}

void DataclassRegistry::ensure_constness_finalized() {
    if (!constness_finalized) finalize_constness();
}

void DataclassRegistry::finalize_constness() {
    // Closure, breadth first, from the const classes not settled before. A
    // class whose registration has not completed has no field types to
    // follow yet.
    std::deque<std::int64_t> queue(constness_unsettled_.begin(), constness_unsettled_.end());
    std::set<std::int64_t> visited(constness_unsettled_.begin(), constness_unsettled_.end());
    // The complete classes worked out here, and which of them name a class
    // that is not registered yet, which a later registration may make const.
    std::set<std::int64_t> worked;
    std::set<std::int64_t> naming_unregistered;
    while (!queue.empty()) {
        std::int64_t index = queue.front();
        queue.pop_front();
        if (!is_complete(index)) continue;
        worked.insert(index);
        ++constness_work;
        for (nb::handle field_type : fields_of(index).types) {
            std::optional<std::string> referred = referred_class_name(field_type);
            if (!referred) continue;
            std::optional<std::int64_t> target =
                canonical_index(nb::str(referred->data(), referred->size()));
            if (!target) naming_unregistered.insert(index);
            if (!target || !visited.insert(*target).second) continue;
            nb::int_ key(*target);
            if (const_class_indices_.contains(key)) continue;  // settled before
            const_class_indices_.add(key);
            constness_unsettled_.insert(*target);
            queue.push_back(*target);
        }
    }

    const std::vector<std::int64_t> const_indices(worked.begin(), worked.end());
    for (std::int64_t index : const_indices) {
        if (is_marked_const(index) || world_class_indices_.contains(index)) continue;
        if (!is_bundle_shaped(fields_of(index))) continue;
        // What makes the class a bundle here, in the user's words: its
        // arrays, or, where it holds none, only its Final fields.
        const Fields fields = fields_of(index);
        std::string arrays;
        std::size_t array_count = 0;
        for (std::size_t position = 0; position < fields.size(); ++position) {
            if (optional_str(fields.types[position], keys::instance_type, "") ==
                type_names::NDArray) {
                arrays += std::format("{}'{}'", array_count == 0 ? "" : ", ",
                                      text_of(fields.names[position]));
                ++array_count;
            }
        }
        const std::string name = canonical_name_at(index);
        const std::string bundle_words =
            array_count == 0
                ? std::format(
                      "'{0}' holds no array: every field of it is Final and holds a number, a "
                      "bool or an enum member, which makes it what the message calls a bundle. "
                      "Nothing in it can change, so declare it with @const_dataclass in place of "
                      "@dataclass, and the const class may hold it.",
                      name)
                : std::format(
                      "'{0}' holds an array in its field{1} {2}, whose elements code may change "
                      "through it. Declare '{0}' with @const_dataclass where no code changes "
                      "them, or hold '{0}' in a class that is not const.",
                      name, array_count == 1 ? "" : "s", arrays);
        try {
            raise_value_error_with_note(
                std::format(
                    "Class '{}' is a BUNDLE (every field Final, primitive/enum/ndarray only) but "
                    "is reachable from a const class, which would propagate const onto it. A "
                    "bundle's ndarray contents are deliberately writable, so it cannot live "
                    "inside a const class. Use @const_dataclass if the contents are immutable, "
                    "or hold it outside the const graph.",
                    name),
                const_holding_note(index));
        } catch (nb::python_error& error) {
            add_note(error.value(), bundle_words);
            throw;
        }
    }

    for (std::int64_t index : const_indices) {
        Fields fields = fields_of(index);
        for (std::size_t position = 0; position < fields.size(); ++position) {
            nb::handle field_type = fields.types[position];
            if (!is_generator_type(optional_str(field_type, keys::instance_type, ""))) continue;
            std::string_view shape = optional_int(field_type, keys::list_level, 0) >= 1
                                         ? "list of Generators"
                                         : "Generator";
            raise_value_error(std::format(
                "Class '{}' is const (declared with @const_dataclass, or reachable from a const "
                "class) but field '{}' holds a {}. A Generator is a mutable built-in class "
                "(drawing from it mutates its state), so it cannot be part of a const class.",
                canonical_name_at(index), text_of(fields.names[position]), shape));
        }
    }

    // Marking replaces the records, so records handed out earlier keep their
    // old content.
    for (std::int64_t index : const_indices) {
        nb::list types = fields_of(index).types;
        for (std::size_t position = 0; position < nb::len(types); ++position) {
            nb::object field_type = types[position];
            if (!is_list(field_type) && !is_scalar_ndarray(field_type)) continue;
            if (optional_bool(field_type, keys::is_const, false)) continue;
            nb::dict marked;
            if (PyDict_Merge(marked.ptr(), field_type.ptr(), 1) < 0) throw nb::python_error();
            set_bool(marked, keys::is_const, true);
            types[position] = marked;
        }
    }

    for (std::int64_t index : const_indices) {
        if (!naming_unregistered.contains(index)) constness_unsettled_.erase(index);
    }
    constness_finalized = incomplete_.empty();
}

bool DataclassRegistry::field_is_deeply_const(nb::handle field_type) {
    std::string instance = optional_str(field_type, keys::instance_type, "");
    std::optional<std::string> referred = referred_class_name(field_type);
    auto class_is_const = [&] {
        return is_class_const(nb::str(referred->data(), referred->size()));
    };
    if (optional_int(field_type, keys::list_level, 0) == 0) {
        if (instance == type_names::NDArray) {
            return optional_bool(field_type, keys::is_const, false);
        }
        if (referred) {
            return !optional_bool(field_type, keys::eo_can_be_none, false) && class_is_const();
        }
        return false;
    }
    if (!optional_bool(field_type, keys::is_const, false)) return false;
    if (is_generator_type(instance)) return false;
    if (referred) return class_is_const();
    return true;
}

}  // namespace tarnivex::interpreter

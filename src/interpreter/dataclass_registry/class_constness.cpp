// Constness: a class is const when it is declared const or reachable from a
// const class through object fields. Finalisation closes the const set over
// the field graph, refuses the two shapes that cannot be const (a bundle pulled
// into the const graph, a random generator held by a const class) and marks
// the list and array field types of const classes read-only.
#include "interpreter/dataclass_registry.hpp"

#include <algorithm>
#include <deque>
#include <format>
#include <set>
#include <vector>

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
    // Closure, breadth first. A class whose registration has not completed
    // has no field types to follow yet.
    std::deque<std::int64_t> queue;
    std::set<std::int64_t> visited;
    for (std::int64_t index : sorted_indices(const_class_indices_)) {
        queue.push_back(index);
        visited.insert(index);
    }
    while (!queue.empty()) {
        std::int64_t index = queue.front();
        queue.pop_front();
        if (!is_complete(index)) continue;
        for (nb::handle field_type : fields_of(index).types) {
            std::optional<std::string> referred = referred_class_name(field_type);
            if (!referred) continue;
            std::optional<std::int64_t> target =
                canonical_index(nb::str(referred->data(), referred->size()));
            if (!target || !visited.insert(*target).second) continue;
            const_class_indices_.add(nb::int_(*target));
            queue.push_back(*target);
        }
    }

    std::vector<std::int64_t> const_indices;
    for (std::int64_t index : sorted_indices(const_class_indices_)) {
        if (is_complete(index)) const_indices.push_back(index);
    }

    for (std::int64_t index : const_indices) {
        if (is_marked_const(index) || world_class_indices_.contains(index)) continue;
        if (!is_bundle_shaped(fields_of(index))) continue;
        raise_value_error(std::format(
            "Class '{}' is a BUNDLE (every field Final, primitive/enum/ndarray only) but is "
            "reachable from a const class, which would propagate const onto it. A bundle's "
            "ndarray contents are deliberately writable, so it cannot live inside a const class. "
            "Use @const_dataclass if the contents are immutable, or hold it outside the const "
            "graph.",
            canonical_name_at(index)));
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

// Final fields, bundles and world classes: how objects of a class may be
// copied, rebound and moved between worlds.
//
// A bundle is a class whose every field is Final, that is neither const nor
// a world class, and whose fields are all numeric primitives, enums or arrays:
// its fields can never be rebound, so a world boundary copies only its shell
// as it crosses and shares its arrays.
#include "interpreter/dataclass_registry.hpp"

#include <format>
#include <set>
#include <vector>

#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// True for an empty list, so a class without fields passes as having all of its fields Final and
// can count as a bundle.
bool all_true(nb::handle flags) {
    for (nb::handle flag : nb::iter(flags)) {
        if (!truth_of(flag)) return false;
    }
    return true;
}

// False for an empty list. For a class without fields, class_has_final_fields therefore says no
// while all_fields_final says yes.
bool any_true(nb::handle flags) {
    for (nb::handle flag : nb::iter(flags)) {
        if (truth_of(flag)) return true;
    }
    return false;
}

}  // namespace

// A returned reason is the second half of a sentence: bundle_ineligibility_reason puts "field 'x'"
// in front of it, so each text has to begin with a verb.
std::optional<std::string> DataclassRegistry::bundle_field_reason(nb::handle field_type) {
    // The list level must be tested before the runtime type. A record with list level 1 and
    // runtime type Int would otherwise be accepted as a plain integer. A missing level counts as
    // 0.
    if (optional_int(field_type, keys::list_level, 0) >= 1) {
        return "is a list (lists are mutable and unshared, breaking boundary parity)";
    }
    std::string runtime = optional_str(field_type, keys::eo_runtime_type, "");
    if (runtime == type_names::Int || runtime == type_names::Float || runtime == type_names::Bool ||
        runtime == type_names::Enum) {
        return std::nullopt;
    }
    std::string instance = optional_str(field_type, keys::instance_type, "");
    // Arrays are recognised by instance type, ahead of the general Object refusal below, so that
    // an array record whose runtime type is Object is still accepted.
    if (instance == type_names::NDArray) return std::nullopt;
    if (instance == type_names::Generator || instance == type_names::NativeGenerator) {
        return "is a Generator (mutable, unshared state)";
    }
    if (runtime == type_names::Object) {
        return std::format(
            "is an object ('{}'; nested objects are unshared, breaking boundary parity)", instance);
    }
    return std::format("has unsupported bundle field type '{}'", runtime);
}

bool DataclassRegistry::is_bundle_shaped(const Fields& fields) {
    if (!all_true(fields.finals)) return false;
    for (nb::handle field_type : fields.types) {
        if (bundle_field_reason(field_type)) return false;
    }
    return true;
}

// Unknown classes, incomplete classes and unknown fields all answer false, where get_field_type
// would raise for them.
bool DataclassRegistry::field_is_final(nb::handle class_name, nb::handle field_name) const {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index || !is_complete(*index)) return false;
    Fields fields = fields_of(*index);
    std::optional<nb::object> position = find_entry(fields.name_to_index, field_name);
    if (!position) return false;
    std::int64_t at = integer_of(*position);
    // fields_of does not compare the stored positions with the list lengths, so the range is
    // checked here. With three fields, 0 to 2 are read, while -1 or 3 answers false.
    if (at < 0 || at >= static_cast<std::int64_t>(fields.size())) return false;
    return truth_of(nb::object(fields.finals[at]));
}

bool DataclassRegistry::all_fields_final(nb::handle class_name) const {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index || !is_complete(*index)) return false;
    return all_true(fields_of(*index).finals);
}

bool DataclassRegistry::class_has_final_fields(nb::handle class_name) const {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index || !is_complete(*index)) return false;
    return any_true(fields_of(*index).finals);
}

bool DataclassRegistry::is_world_class(nb::handle class_name) const {
    std::optional<std::int64_t> index = canonical_index(class_name);
    // Completeness is not tested, so a class still being registered is reported as soon as its
    // index is in the set.
    return index && world_class_indices_.contains(*index);
}

bool DataclassRegistry::is_class_bundle(nb::handle class_name) {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index || !is_complete(*index)) return false;
    Fields fields = fields_of(*index);
    // is_bundle_shaped repeats this test. Doing it first spares a class with a rebindable field
    // the is_class_const query, which may have to run the constness analysis.
    if (!all_true(fields.finals)) return false;
    if (is_class_const(class_name) || world_class_indices_.contains(*index)) return false;
    return is_bundle_shaped(fields);
}

// An empty result does not mean the class is a bundle: unknown, incomplete and const classes, and
// those with a field that is not Final, give nothing too. World status is not consulted. Otherwise
// the first unfit field is named, as in "field 'items' is a list (...)".
std::optional<std::string> DataclassRegistry::bundle_ineligibility_reason(nb::handle class_name) {
    std::optional<std::int64_t> index = canonical_index(class_name);
    if (!index || !is_complete(*index)) return std::nullopt;
    Fields fields = fields_of(*index);
    if (!all_true(fields.finals)) return std::nullopt;
    if (is_class_const(class_name)) return std::nullopt;
    for (std::size_t position = 0; position < fields.size(); ++position) {
        if (std::optional<std::string> reason = bundle_field_reason(fields.types[position])) {
            return std::format("field '{}' {}", text_of(fields.names[position]), *reason);
        }
    }
    return std::nullopt;
}

// Searches depth first from the class itself through the user classes its fields name, at whatever
// list level. The start must be a canonical name, since a qualified one is found by neither lookup
// in the loop.
bool DataclassRegistry::class_contains_bundle(nb::handle class_name) {
    std::vector<nb::object> stack{nb::borrow(class_name)};
    std::set<std::string> visited;
    while (!stack.empty()) {
        nb::object name = std::move(stack.back());
        stack.pop_back();
        // Stops the search from looping when classes refer to each other: if A holds B and B holds
        // A, the second visit to A is dropped here.
        if (!visited.insert(text_of(name)).second) continue;
        if (is_class_bundle(name)) return true;
        std::optional<std::int64_t> index = canonical_index(name);
        // A name without a complete class has no fields to follow, but the names still on the
        // stack are searched.
        if (!index || !is_complete(*index)) continue;
        for (nb::handle field_type : fields_of(*index).types) {
            if (std::optional<std::string> referred = referred_class_name(field_type)) {
                stack.push_back(nb::str(referred->data(), referred->size()));
            }
        }
    }
    return false;
}

}  // namespace tarnivex::interpreter

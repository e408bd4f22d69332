// Ordering information: whether objects of a class may be ordered with <, <=,
// > and >=, and how. Compiled ordering compares the first N fields
// lexicographically, all as integers or all as doubles, as the ordering
// methods that `@dataclass(order=True)` generates do over a homogeneous
// numeric prefix; every later field must be compare=False. A class must be
// declared so (an undecorated subclass inherits the flag); one whose objects
// call an ordering method of the user's, its own or inherited as the host
// finds it (`find_special_method`), is refused, since compiled ordering would
// not call it.
#include "interpreter/dataclass_registry.hpp"

#include <algorithm>
#include <format>
#include <utility>
#include <vector>

#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The ordering methods, in the order they are looked up, with the operators
// that call them.
constexpr std::pair<const char*, std::string_view> kOrderingMethods[] = {
    {"__lt__", "<"}, {"__le__", "<="}, {"__gt__", ">"}, {"__ge__", ">="}};

// The dataclass order flag, as the class's dataclass parameters hold it (an
// undecorated subclass has its base's).
bool declared_orderable(nb::handle cls) {
    nb::object params = nb::getattr(cls, "__dataclass_params__", nb::none());
    if (params.is_none()) return false;
    return truth_of(nb::getattr(params, "order", nb::bool_(false)));
}

// A field as ordering sees it: its name, its type record and whether it is
// compared.
struct OrderedField {
    std::string name;
    nb::handle type;
    bool compared;
};

bool is_scalar(nb::handle field_type) { return optional_int(field_type, keys::list_level, 0) == 0; }

// Whether a field's runtime type belongs to the category: "int" takes Int and
// Bool, "float" takes Float.
bool in_category(nb::handle field_type, std::string_view category) {
    std::string runtime = optional_str(field_type, keys::eo_runtime_type, "");
    if (category == "float") return runtime == type_names::Float;
    return runtime == type_names::Int || runtime == type_names::Bool;
}

DataclassRegistry::OrderAnalysis refused(std::string reason) {
    return {false, "", 0, std::move(reason)};
}

}  // namespace

std::optional<UserOrderingMethod> user_ordering_method(nb::handle cls) {
    for (const auto& [method, written] : kOrderingMethods) {
        // A value of None counts: the host calls it, and fails.
        std::optional<ClassAttribute> found = find_special_method(cls, method);
        if (found && !is_dataclass_generated(found->value)) {
            return UserOrderingMethod{method, std::string(written), std::move(found->owner)};
        }
    }
    return std::nullopt;
}

DataclassRegistry::OrderAnalysis DataclassRegistry::analyze_orderable(
    nb::handle cls, std::string_view canonical_name, std::int64_t index) const {
    if (std::optional<UserOrderingMethod> user = user_ordering_method(cls)) {
        return refused(std::format("'{}' {}, which compiled ordering does not call", canonical_name,
                                   holds_method(cls, user->owner, user->name)));
    }
    if (!declared_orderable(cls)) {
        return refused(std::format("'{}' is not declared @dataclass(order=True)", canonical_name));
    }
    Fields fields = fields_of(index);
    std::vector<OrderedField> ordered;
    for (std::size_t position = 0; position < fields.size(); ++position) {
        nb::handle type = fields.types[position];
        ordered.push_back(
            {text_of(fields.names[position]), type, optional_bool(type, keys::compare, true)});
    }
    if (ordered.empty()) {
        return refused(std::format("'{}' has no fields to order by", canonical_name));
    }
    const OrderedField& first = ordered.front();
    if (!is_scalar_numeric(first.type)) {
        return refused(std::format("the first field '{}.{}' must be a scalar int/bool/float",
                                   canonical_name, first.name));
    }
    if (!first.compared) {
        return refused(
            std::format("the first field '{}.{}' is compare=False", canonical_name, first.name));
    }
    std::string category = is_scalar_float(first.type) ? "float" : "int";
    std::size_t run = 1;
    while (run < ordered.size()) {
        const OrderedField& field = ordered[run];
        if (!is_scalar(field.type) || !field.compared || !in_category(field.type, category)) break;
        ++run;
    }
    for (std::size_t position = run; position < ordered.size(); ++position) {
        if (!ordered[position].compared) continue;
        std::string_view other = category == "int" ? "float" : "int/bool";
        return refused(std::format(
            "field '{}.{}' follows the {} ordering prefix and must be compare=False (only a "
            "leading run of {} fields is compared; a later compared field would mix {} with {})",
            canonical_name, ordered[position].name, category, category, category, other));
    }
    return {true, category, static_cast<std::int64_t>(run), ""};
}

void DataclassRegistry::compute_order_info() {
    // A class's order rests on the class alone: once no registration is
    // part-way, only the classes new since the last time are worked out.
    // (A table that lacks facts it had, emptied by a caller, is worked out
    // anew.)
    const bool settled = incomplete_.empty();
    if (PyDict_GET_SIZE(class_order_info_.ptr()) + PyDict_GET_SIZE(class_order_reason_.ptr()) <
        order_facts_through_) {
        order_facts_through_ = 0;
    }
    const std::int64_t first = settled ? std::min(order_facts_through_, class_count()) : 0;
    nb::dict order, reasons;
    for (std::int64_t index = first; index < class_count(); ++index) {
        if (!is_complete(index)) continue;
        std::string name = canonical_name_at(index);
        OrderAnalysis analysis = analyze_orderable(class_at(index), name, index);
        nb::str key(name.data(), name.size());
        if (analysis.ok) {
            order[key] = nb::make_tuple(nb::str(analysis.category.c_str()), analysis.count);
        } else {
            reasons[key] = nb::str(analysis.reason.data(), analysis.reason.size());
        }
    }
    if (settled) {
        if (PyDict_Update(class_order_info_.ptr(), order.ptr()) < 0 ||
            PyDict_Update(class_order_reason_.ptr(), reasons.ptr()) < 0) {
            throw nb::python_error();
        }
        order_facts_through_ = class_count();
    } else {
        replace_contents(class_order_info_, order);
        replace_contents(class_order_reason_, reasons);
    }
    order_info_finalized = settled;
}

void DataclassRegistry::ensure_order_info_finalized() {
    if (!order_info_finalized) compute_order_info();
}

std::optional<nb::object> DataclassRegistry::order_info(nb::handle class_name) {
    ensure_order_info_finalized();
    return find_entry(class_order_info_, class_name);
}

std::optional<nb::object> DataclassRegistry::order_ineligibility_reason(nb::handle class_name) {
    ensure_order_info_finalized();
    return find_entry(class_order_reason_, class_name);
}

}  // namespace tarnivex::interpreter

// Ordering information: whether objects of a class may be ordered with <, <=,
// > and >=, and how. Ordering compares the first N fields lexicographically,
// all as integers or all as doubles, as `@dataclass(order=True)` does over a
// homogeneous numeric prefix; every later field must be compare=False.
#include "interpreter/dataclass_registry.hpp"

#include <format>

#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool declared_orderable(nb::handle cls) {
    nb::object params = nb::getattr(cls, "__dataclass_params__", nb::none());
    if (params.is_none()) return false;
    return truth_of(nb::getattr(params, "order", nb::bool_(false)));
}

bool is_scalar(nb::handle field_type) { return optional_int(field_type, keys::list_level, 0) == 0; }
bool is_compared(nb::handle field_type) { return optional_bool(field_type, keys::compare, true); }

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

DataclassRegistry::OrderAnalysis DataclassRegistry::analyze_orderable(
    nb::handle cls, std::string_view canonical_name, std::int64_t index) const {
    if (!declared_orderable(cls)) {
        return refused(std::format("'{}' is not declared @dataclass(order=True)", canonical_name));
    }
    Fields fields = fields_of(index);
    if (fields.size() == 0) {
        return refused(std::format("'{}' has no fields to order by", canonical_name));
    }
    nb::handle first = fields.types[0];
    std::string first_name = text_of(fields.names[0]);
    if (!is_scalar_numeric(first)) {
        return refused(std::format("the first field '{}.{}' must be a scalar int/bool/float",
                                   canonical_name, first_name));
    }
    if (!is_compared(first)) {
        return refused(
            std::format("the first field '{}.{}' is compare=False", canonical_name, first_name));
    }
    std::string category = is_scalar_float(first) ? "float" : "int";
    std::size_t run = 1;
    while (run < fields.size()) {
        nb::handle field_type = fields.types[run];
        if (!is_scalar(field_type) || !is_compared(field_type) ||
            !in_category(field_type, category)) {
            break;
        }
        ++run;
    }
    for (std::size_t position = run; position < fields.size(); ++position) {
        if (!is_compared(fields.types[position])) continue;
        std::string_view other = category == "int" ? "float" : "int/bool";
        return refused(std::format(
            "field '{}.{}' follows the {} ordering prefix and must be compare=False (only a "
            "leading run of {} fields is compared; a later compared field would mix {} with {})",
            canonical_name, text_of(fields.names[position]), category, category, category, other));
    }
    return {true, category, static_cast<std::int64_t>(run), ""};
}

void DataclassRegistry::compute_order_info() {
    nb::dict order, reasons;
    for (std::int64_t index = 0; index < class_count(); ++index) {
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
    replace_contents(class_order_info_, order);
    replace_contents(class_order_reason_, reasons);
    order_info_finalized = incomplete_.empty();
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

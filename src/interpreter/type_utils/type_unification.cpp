// The common type of values joined into one: list display elements, the
// branches of a conditional expression, `and`/`or` operands, min/max
// arguments. One pass classifies the members; the texts of an error are
// rendered only when it is raised.
#include "interpreter/type_utils.hpp"

#include <algorithm>
#include <array>
#include <format>
#include <vector>

#include "interpreter/error_helpers.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// In the order in which messages name them.
enum Category : size_t { kNumeric, kEnum, kObject, kList, kCategoryCount };
constexpr std::array<std::string_view, kCategoryCount> kCategoryNames = {"numeric", "enum",
                                                                         "object", "list"};

// The element type of a list member: two list members join by these fields.
struct ElementType {
    std::string runtime;
    std::string instance;
    // One less than the member's own list level: a list[list[Int]] member is kept here as Int with
    // level 1.
    std::int64_t level;
    bool noneable;
    std::string dtype;
    std::int64_t rank;
    // Compares every field, so two lists that differ only in whether their elements can be None
    // stay two entries and are joined through the recursion in common_type_of.
    bool operator==(const ElementType&) const = default;

    // Rebuilds a type record that common_type_of can read as a member of its own. Constness is
    // left out on purpose of the join: it is gathered apart and set on the outer result alone.
    nb::dict record() const {
        nb::dict element;
        set(element, keys::eo_runtime_type, type_text(runtime));
        set(element, keys::instance_type, type_text(instance));
        set_int(element, keys::list_level, level);
        set_bool(element, keys::eo_can_be_none, noneable);
        if (!dtype.empty()) set_str(element, keys::ndarray_dtype, dtype);
        if (rank != 0) set_int(element, keys::ndarray_rank, rank);
        return element;
    }
};

// Keeps the order of first appearance by a linear search, so a size above one afterwards means
// that the members really differ.
template <typename T>
void add_distinct(std::vector<T>& seen, T value) {
    if (std::find(seen.begin(), seen.end(), value) == seen.end()) seen.push_back(std::move(value));
}

// Orders the numeric types by width, Bool 0, Int 1 and Float 2, so that the maximum over the
// members is the joined type. Anything else also ranks 2, so callers must have checked the
// category first.
std::int64_t numeric_rank(std::string_view runtime) {
    if (runtime == type_names::Bool) return 0;
    if (runtime == type_names::Int) return 1;
    return 2;
}

// "A", "A and B", "A, B, and C".
std::string member_list(const std::vector<nb::object>& members) {
    std::string text;
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            text += members.size() == 2 ? " and " : (i + 1 == members.size() ? ", and " : ", ");
        text += format_type_info(members[i]);
    }
    return text;
}

// The members' types as a user speaks of them, each once: "an object of
// the class 'Flat' and an int", NumPy named as the module of the function
// `func_obj` binds it.
std::string members_in_words(const std::vector<nb::object>& members, nb::handle func_obj) {
    const NumpyName numpy = numpy_name_in_module_of(func_obj);
    std::vector<std::string> words;
    for (const nb::object& member : members) {
        std::string text = type_in_words(member, numpy);
        if (std::find(words.begin(), words.end(), text) == words.end()) words.push_back(std::move(text));
    }
    return word_list(words);
}

// "a and b", "a, b and c": no comma before the last category.
std::string category_list(const std::array<bool, kCategoryCount>& seen) {
    std::vector<std::string> names;
    for (size_t category = 0; category < kCategoryCount; ++category) {
        if (seen[category]) names.emplace_back(kCategoryNames[category]);
    }
    return word_list(names);
}

// An array key is written only when the joined type has one.
std::optional<std::string_view> present(const std::string& dtype) {
    // The returned view points into the caller's string, which must outlive its use.
    if (dtype.empty()) return std::nullopt;
    return dtype;
}
std::optional<std::int64_t> present(std::int64_t rank) {
    if (rank == 0) return std::nullopt;
    return rank;
}

// Both forms of `find_common_type`; the context name is made only for an error.
nb::dict common_type_of(nb::handle types, const DeferredText& context_name, nb::handle error_node,
                        const std::optional<std::string>& func_name, nb::handle source_lines,
                        const std::optional<std::string>& filename, nb::handle func_obj) {
    // Collected up front because the members are walked twice: once to classify them and again to
    // render them if an error is raised.
    std::vector<nb::object> members;
    for (nb::handle member : types) members.push_back(nb::borrow(member));
    if (members.empty()) raise_value_error("find_common_type requires at least one type");
    // A lone member is its own common type and skips the classification. A lone None or empty list
    // goes on instead, to reach the errors below that say nothing can be inferred from it.
    if (members.size() == 1 && !is_none_signalling_value(members[0]) &&
        !is_empty_list_signalling_value(members[0])) {
        return extract_type_info(members[0]);
    }

    std::array<bool, kCategoryCount> seen{};
    std::int64_t highest_numeric_rank = 0;
    std::vector<std::string> enum_instance_types;
    std::vector<ObjectIdentityKey> object_instance_types;
    bool any_could_be_none = false;
    std::vector<ElementType> list_types;
    bool any_const_list = false;

    for (const nb::object& member : members) {
        std::int64_t level = optional_int(member, keys::list_level, 0);
        std::string instance = optional_str(member, keys::instance_type, "");
        Category category;
        std::string runtime;
        // The list test comes before the runtime category, since a list of Int also carries the
        // runtime type Int. The empty list marker counts as a list at whatever level it has, and
        // its runtime type is not read.
        if (level >= 1 || instance == type_names::EmptyList) {
            category = kList;
        } else {
            runtime = required_str(member, keys::eo_runtime_type);
            if (runtime == type_names::Bool || runtime == type_names::Int ||
                runtime == type_names::Float) {
                category = kNumeric;
            } else if (runtime == type_names::Enum) {
                category = kEnum;
            } else if (runtime == type_names::Object) {
                category = kObject;
            } else {
                // Union ends here, among others. The category has no value on this path, so the
                // code relies on the raise leaving the function.
                raise_value_error(std::format("Unknown eo_runtime_type: {}", runtime));
            }
        }
        seen[category] = true;

        switch (category) {
            case kNumeric:
                highest_numeric_rank = std::max(highest_numeric_rank, numeric_rank(runtime));
                break;
            case kEnum:
                add_distinct(enum_instance_types, std::move(instance));
                break;
            case kObject:
                // None adds no class of its own and only makes the result noneable: None joined
                // with an object of class Flat gives a noneable Flat.
                if (instance == type_names::NoneType) {
                    any_could_be_none = true;
                    break;
                }
                // The key holds the array dtype and rank beside the instance type, so arrays that
                // differ in either count as different classes.
                add_distinct(object_instance_types, object_identity_key(member));
                if (optional_bool(member, keys::eo_can_be_none, false)) any_could_be_none = true;
                break;
            case kList:
                // Read before the empty list is passed over, so that a const empty list still
                // makes the result const.
                if (optional_bool(member, keys::is_const, false)) any_const_list = true;
                // An empty list has no element type to contribute: joined with list[Int] it gives
                // list[Int].
                if (instance == type_names::EmptyList) break;
                // The element keeps the member's array keys, so it normalises alike.
                add_distinct(
                    list_types,
                    ElementType{required_str(member, keys::eo_runtime_type), instance, level - 1,
                                optional_bool(member, keys::eo_can_be_none, false),
                                ndarray_dtype(member), ndarray_rank(member)});
                break;
            case kCategoryCount:
                break;
        }
    }

    // Builds all its texts from the members only when called. The checks below depend on it not
    // returning: after the error for only None, for instance, the code takes front() of what would
    // be an empty vector.
    auto incompatible = [&](std::string_view problem) {
        raise_error_located_if_known(
            std::format("{} have incompatible types: {}: {}", context_name.str(), problem,
                        member_list(members)),
            error_node, func_name, source_lines, filename,
            std::format("The values here are {}, and no one type holds them all: give them one "
                        "type, or keep them apart.",
                        members_in_words(members, func_obj)));
    };

    // None counts as an object here, so None beside an Int is reported as "cannot mix numeric and
    // object types". Past this check exactly one category is set, because there is at least one
    // member and each sets one.
    if (std::count(seen.begin(), seen.end(), true) > 1) {
        incompatible(std::format("cannot mix {} types", category_list(seen)));
    }

    if (seen[kNumeric]) {
        // Bool with Int has highest rank 1 and gives Int; a single Float among them raises it to 2
        // and gives Float.
        std::string_view runtime = highest_numeric_rank == 0   ? type_names::Bool
                                   : highest_numeric_rank == 1 ? type_names::Int
                                                               : type_names::Float;
        return make_type_info(runtime);
    }
    if (seen[kEnum]) {
        if (enum_instance_types.size() > 1) incompatible("different enum classes");
        return make_type_info(type_names::Enum, enum_instance_types.front());
    }
    if (seen[kObject]) {
        // Each member was None, so there is no class to make noneable.
        if (object_instance_types.empty()) {
            incompatible("cannot infer object type from only None");
        }
        if (object_instance_types.size() > 1) incompatible("different object classes");
        const auto& [instance, dtype, rank] = object_instance_types.front();
        return make_type_info(type_names::Object, instance, 0, any_could_be_none, present(dtype),
                              present(rank));
    }

    // Lists join by their element types.
    if (list_types.empty()) incompatible("cannot infer list element type from only empty list");
    nb::dict result;
    // With a single distinct element type nothing needs joining; adding 1 restores the level taken
    // off while classifying.
    if (list_types.size() == 1) {
        const ElementType& element = list_types.front();
        result = make_type_info(element.runtime, element.instance, element.level + 1,
                                element.noneable, present(element.dtype), present(element.rank));
    } else {
        // Joins the element types as members in their own right, one list level down, so the
        // recursion ends at level 0. For list[list[Int]] and list[list[Float]] it joins list[Int]
        // with list[Float], then Int with Float, and the Float result regains one level on each
        // return.
        nb::list elements;
        for (const ElementType& element : list_types) elements.append(element.record());
        nb::dict common = common_type_of(
            elements, [&] { return std::format("{} (list elements)", context_name.str()); },
            error_node, func_name, source_lines, filename, func_obj);
        set(result, keys::eo_runtime_type, required(common, keys::eo_runtime_type));
        set_str(result, keys::instance_type, optional_str(common, keys::instance_type, ""));
        set_int(result, keys::list_level, optional_int(common, keys::list_level, 0) + 1);
        set_bool(result, keys::eo_can_be_none, optional_bool(common, keys::eo_can_be_none, false));
        // Array keys are copied only where the joined element has them, so that other lists carry
        // no empty dtype or zero rank.
        if (auto dtype = find(common, keys::ndarray_dtype))
            set(result, keys::ndarray_dtype, *dtype);
        if (auto rank = find(common, keys::ndarray_rank)) set(result, keys::ndarray_rank, *rank);
    }
    // One const member is enough to make the joined list const, even if the others are not.
    if (any_const_list) set_bool(result, keys::is_const, true);
    return result;
}

}  // namespace

// Has no function object to pass on, so None stands in for it when an error puts the member types
// in words.
nb::dict find_common_type(nb::handle types, std::string_view context_name, nb::handle error_node,
                          const std::optional<std::string>& func_name, nb::handle source_lines,
                          const std::optional<std::string>& filename) {
    return common_type_of(types, context_name, error_node, func_name, source_lines, filename,
                          nb::none());
}

// Takes the context name as deferred text, so a join that succeeds never pays for making it, and
// passes on the function object whose module decides how NumPy is named in errors.
nb::dict find_common_type(nb::handle types, DeferredText context_name, nb::handle error_node,
                          const SourceContext& where) {
    return common_type_of(types, context_name, error_node, where.func_name, where.source_lines,
                          where.filename, where.func_obj);
}

}  // namespace tarnivex::interpreter

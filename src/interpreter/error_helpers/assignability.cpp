// Whether a value of one static type may be used where another is declared.
// Apart from numeric widening, widening an object into the noneable type of
// its class, and the None and empty-list literal markers, types must be
// identical: lists are invariant and constness must match.
#include "interpreter/error_helpers.hpp"

#include <string_view>

#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The components that decide assignability; every other key is ignored. The
// texts are read in place from the view, which must outlive this.
struct Assignable {
    std::string_view runtime;
    std::string_view instance;
    std::string_view dtype;
    std::int64_t rank;
    std::int64_t level;
    bool noneable;
    bool is_const;

    explicit Assignable(const TypeView& type)
        : runtime(type.runtime()),
          instance(type.instance()),
          dtype(type.ndarray_dtype()),
          rank(type.ndarray_rank()),
          level(type.level()),
          noneable(type.noneable()),
          is_const(type.is_const()) {}

    bool operator==(const Assignable&) const = default;

    bool same_class(const Assignable& other) const {
        return runtime == other.runtime && instance == other.instance && dtype == other.dtype &&
               rank == other.rank;
    }
    bool scalar_object() const { return level == 0 && runtime == type_names::Object; }
    bool scalar_number() const {
        return level == 0 && (runtime == type_names::Int || runtime == type_names::Bool ||
                              runtime == type_names::Float);
    }
    int numeric_level() const {
        if (runtime == type_names::Bool) return 0;
        if (runtime == type_names::Int) return 1;
        return 2;
    }
};

}  // namespace

bool is_subtype(nb::handle actual_type_info, nb::handle expected_type_info) {
    return is_subtype(TypeView(actual_type_info), TypeView(expected_type_info));
}

bool is_subtype(const TypeView& actual_type, const TypeView& expected_type) {
    const Assignable actual(actual_type);
    const Assignable expected(expected_type);
    if (actual == expected) return true;
    if (actual.scalar_object() && expected.scalar_object() && actual.same_class(expected) &&
        !actual.noneable && expected.noneable) {
        return true;
    }
    if (actual.scalar_number() && expected.scalar_number()) {
        return actual.numeric_level() <= expected.numeric_level();
    }
    if (actual.runtime == type_names::Object && actual.instance == type_names::NoneType) {
        if (expected.scalar_object() && expected.noneable) return true;
    }
    if (actual.runtime == type_names::Object && actual.instance == type_names::EmptyList &&
        expected.level >= 1) {
        return true;
    }
    return false;
}

}  // namespace tarnivex::interpreter

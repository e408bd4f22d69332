// Generated equality. Only the entry stands so far: without a registration
// callback it declines, as it must, and it declines every shape that generated
// equality leaves to the plain comparison; the generation of the equality
// functions themselves is issue 18, so for the shapes it would take over (user
// objects, lists of them, nested lists) it says that it is missing.
#include "interpreter/generated_eq.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// An object of a user class, or a list of them at any depth.
bool names_user_class(nb::handle type_info) {
    return optional_str(type_info, keys::eo_runtime_type, "") == type_names::Object &&
           is_user_class_name(optional_str(type_info, keys::instance_type, ""));
}

bool may_take_over(nb::handle left_type, nb::handle right_type) {
    return names_user_class(left_type) || names_user_class(right_type) ||
           (optional_int(left_type, keys::list_level, 0) >= 2 &&
            optional_int(right_type, keys::list_level, 0) >= 2);
}

}  // namespace

std::optional<TempList> compile_object_equality(nb::handle /*node*/, nb::handle /*op*/,
                                                std::int64_t /*left_temp*/,
                                                std::int64_t /*right_temp*/, nb::handle left_type,
                                                nb::handle right_type, ControlFlowContext& ctx) {
    if (ctx.register_function.is_none() || !may_take_over(left_type, right_type)) {
        return std::nullopt;
    }
    raise_not_implemented(
        "Generated equality is not available yet: == and != cannot be compiled between user "
        "objects, lists of them or nested lists in a program that registers generated functions");
}

}  // namespace tarnivex::interpreter

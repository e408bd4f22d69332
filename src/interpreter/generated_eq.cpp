// Generated equality. Only the entry stands so far: without a registration
// callback it declines, as it must; the generation of the equality functions
// themselves is issue 18, so with a callback it says that it is missing.
#include "interpreter/generated_eq.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/host_errors.hpp"

namespace tarnivex::interpreter {

std::optional<TempList> compile_object_equality(nb::handle /*node*/, nb::handle /*op*/,
                                                std::int64_t /*left_temp*/,
                                                std::int64_t /*right_temp*/,
                                                nb::handle /*left_type*/, nb::handle /*right_type*/,
                                                ControlFlowContext& ctx) {
    if (ctx.register_function.is_none()) return std::nullopt;
    raise_not_implemented(
        "Generated equality is not available yet: == and != cannot be compiled for a program "
        "that registers generated functions");
}

}  // namespace tarnivex::interpreter

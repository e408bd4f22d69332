// List methods.
#include "interpreter/expressions/call_list_methods.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

TempList _emit_list_copy(nb::handle list_type, std::int64_t list_temp, ControlFlowContext& ctx) {
    std::int64_t result = ctx.get_temp();
    ctx.emit(Op::LIST_COPY, {list_temp, result});
    // A copy of a const list is the caller's own, mutable list.
    nb::dict copy_type = copy_type_info_with_storage(list_type);
    discard(copy_type, keys::is_const);
    ctx.set_temp_type(result, copy_type);
    ctx.compile_info(result).fresh_list = true;
    return {result};
}

}  // namespace tarnivex::interpreter

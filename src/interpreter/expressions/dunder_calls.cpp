// The container methods of user classes. Whether a class defines one is the
// class registry's answer; the calls themselves are compiled by the call
// compiler (issue 15), which replaces the entries below that refuse for now.
#include "interpreter/expressions/dunder_calls.hpp"

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

[[noreturn]] void refuse_until_calls_compile() {
    raise_not_implemented("user container methods are compiled by the call compiler");
}

}  // namespace

std::optional<std::string> user_dunder_class(nb::handle type_info, ControlFlowContext& ctx,
                                             std::string_view dunder) {
    if (!is_user_defined_object(type_info)) return std::nullopt;
    std::string class_name = optional_str(type_info, keys::instance_type, "");
    nb::object defines = ctx.dataclass_registry.attr("has_user_dunder")(
        nb::str(class_name.data(), class_name.size()), nb::str(dunder.data(), dunder.size()));
    if (!truth_of(defines)) return std::nullopt;
    return class_name;
}

TempList compile_user_getitem(std::string_view, nb::handle, std::int64_t, nb::handle,
                              const CompileExpr&, ControlFlowContext&) {
    refuse_until_calls_compile();
}

AssignmentTargetInfo analyze_user_setitem_target(nb::handle, std::int64_t, nb::handle,
                                                 CompileExpression, ControlFlowContext&,
                                                 nb::handle) {
    refuse_until_calls_compile();
}

TempList compile_user_getitem_read_for_augassign(const AssignmentTargetInfo&, nb::handle,
                                                 ControlFlowContext&) {
    refuse_until_calls_compile();
}

void compile_user_setitem_write(const AssignmentTargetInfo&, std::int64_t, nb::handle,
                                ControlFlowContext&) {
    refuse_until_calls_compile();
}

}  // namespace tarnivex::interpreter

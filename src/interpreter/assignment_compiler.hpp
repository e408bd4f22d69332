// Assignment targets: what an assignment writes (a new or existing variable,
// a field, a list or array element, an element of a user container), checked
// and prepared before the value is written. New local variables are declared
// here; the object, base and index expressions of a target are compiled here.
// The write itself is the statement compiler's.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ControlFlowContext;

namespace target_kinds {
inline constexpr std::string_view NewVar = "new_var";
inline constexpr std::string_view ExistingVar = "existing_var";
inline constexpr std::string_view Attribute = "attribute";
inline constexpr std::string_view Subscript = "subscript";
inline constexpr std::string_view UserSubscript = "user_subscript";
}  // namespace target_kinds

// The analysed target of one assignment; which fields are set depends on
// `kind` (a list element sets `list_temp`, an array element `ndarray_temp`).
struct AssignmentTargetInfo {
    std::string kind;
    std::optional<std::int64_t> target_temp = std::nullopt;
    std::optional<std::string> var_name = std::nullopt;
    std::optional<std::string> field_name = std::nullopt;
    std::optional<std::int64_t> obj_temp = std::nullopt;
    std::optional<std::string> obj_class = std::nullopt;
    std::optional<std::int64_t> list_temp = std::nullopt;
    std::optional<std::int64_t> index_temp = std::nullopt;
    std::optional<std::int64_t> ndarray_temp = std::nullopt;
    nb::object index_temps = nb::none();   // a host list of Int temporaries, or None
    nb::object element_type = nb::none();  // the TypeInfo the value is coerced to, or None
    // The subscript of a "user_subscript" target, whose receiver tells a
    // world class's self call from a world call; None where no compile of
    // a target made it. Not bound.
    nb::object target_node = nb::none();
};

// Analyses `target` (one target node; each element of a tuple target is
// analysed alone). `annotation` is the annotation node of an annotated
// declaration, or None. `value_temp`, the compiled value, is read only to
// infer the type of a new variable without annotation; it may be missing
// where no new variable may be declared (`allow_new_var` false). Errors are
// located at `stmt_node` or at the part of the target they concern.
AssignmentTargetInfo analyze_assignment_target(nb::handle target, nb::handle annotation,
                                               std::optional<std::int64_t> value_temp,
                                               ControlFlowContext& ctx, nb::handle stmt_node,
                                               bool allow_new_var = true,
                                               bool allow_param_augassign = false);

// The note on the statement `stmt` that assigns the parameter `name`, which
// compiled code keeps read-only: the parameter copied into a local variable
// before the statement of the function's body that holds `stmt`, and that
// statement and the ones after it reading and writing the local, a rewrite
// of the function (error_helpers/note_rewrite.hpp); words where it does not
// compile.
std::string read_only_parameter_note(nb::handle stmt, std::string_view name,
                                     const ControlFlowContext& ctx);

// The temporary holding the object whose field the attribute target
// `target_attr` writes, and that object's class name.
std::pair<std::int64_t, std::string> compile_assign_target_object(nb::handle target_attr,
                                                                  ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

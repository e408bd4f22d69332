// The world state that an asynchronous call holds until the flush runs it:
// the fields of the objects of its world class, and the arrays it shares
// with the caller (its array arguments, the arrays of its bundle arguments,
// and the arrays of its object's fields and bundles, shared since the object
// was constructed). Plain Python has run the call where the caller reads or
// writes any of them; the engine runs it at `sync_worlds()`. So a touch that
// a path from the call reaches without a flush is refused, at the touch.
//
// The compile does not know which object or array a value is, only its
// class or its array type, so the state is held by class and by array type
// (`PathFacts`).
#include "interpreter/expressions/world_boundary.hpp"

#include <cstdint>
#include <format>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_array(nb::handle type_info) {
    return optional_int(type_info, keys::list_level, 0) == 0 &&
           optional_str(type_info, keys::instance_type, "") == type_names::NDArray;
}

// The user class that a scalar object type names, or nothing.
std::optional<std::string> user_class_of(nb::handle type_info) {
    if (!is_scalar_object(type_info)) return std::nullopt;
    std::string class_name = optional_str(type_info, keys::instance_type, "");
    if (class_name.empty() || class_name.starts_with(type_names::ReservedPrefix)) {
        return std::nullopt;
    }
    return class_name;
}

// The declared types of the fields of the registered class `class_name`.
nb::list field_types_of(const std::string& class_name, const ControlFlowContext& ctx) {
    nb::handle registry = ctx.dataclass_registry;
    std::optional<nb::object> index =
        find_entry(registry.attr(members::_class_name_to_index), host_text(class_name));
    if (!index || index->is_none()) return nb::list();
    return nb::list(registry.attr(members::_class_field_types)[*index]);
}

bool is_bundle(const std::string& class_name, const ControlFlowContext& ctx) {
    return truth_of(ctx.dataclass_registry.attr(members::is_class_bundle)(host_text(class_name)));
}

// Adds the keys of the arrays that a value of `type_info` shares across the
// boundary: an array itself, and the arrays of a bundle (whose shell is
// copied). Everything else crosses as a copy, or is const.
void add_shared_arrays(nb::handle type_info, std::set<std::string>& keys,
                       const ControlFlowContext& ctx) {
    if (is_array(type_info)) {
        keys.insert(shared_array_key(type_info));
        return;
    }
    std::optional<std::string> class_name = user_class_of(type_info);
    if (!class_name || !is_bundle(*class_name, ctx)) return;
    for (nb::handle field_type : field_types_of(*class_name, ctx)) {
        if (is_array(field_type)) keys.insert(shared_array_key(field_type));
    }
}

std::int64_t line_of(nb::handle node) {
    std::optional<nb::object> line = optional_attr(node, ast_fields::lineno);
    return line && PyLong_Check(line->ptr()) ? integer_of(*line) : 0;
}

std::string_view access_word(WorldTouch touch) {
    return touch == WorldTouch::read ? "read" : "written";
}

}  // namespace

void note_world_call_dispatched(std::string_view class_name, const ParamSpecs& params,
                                nb::handle call_node, ControlFlowContext& ctx) {
    std::set<std::string> keys{world_object_key(class_name)};
    for (const ParamSpec& param : params) add_shared_arrays(param.type_info, keys, ctx);
    for (nb::handle field_type : field_types_of(std::string(class_name), ctx)) {
        add_shared_arrays(field_type, keys, ctx);
    }
    ctx.path_facts.dispatch_world_call(keys, line_of(call_node));
}

void check_world_field_touch(std::string_view class_name, std::string_view field,
                             WorldTouch touch, nb::handle node, ControlFlowContext& ctx) {
    if (!ctx.path_facts.watches_world_state()) return;
    nb::str class_text = host_text(class_name);
    if (!truth_of(ctx.dataclass_registry.attr(members::is_world_class)(class_text))) return;
    auto refuse = [&ctx, node = nb::borrow(node), class_name = std::string(class_name),
                   field = std::string(field), touch](std::int64_t line) {
        const std::string touched =
            field.empty() ? std::format("A @separate_world_class object ('{}')", class_name)
                          : std::format("Field '{}' of a @separate_world_class object ('{}')",
                                        field, class_name);
        ctx.refuse_at(
            node,
            std::format("{} is {} here while a call of a '{}' method (line {}) may not have run "
                        "yet: world calls run at sync_worlds(), and this can be reached from that "
                        "call without passing sync_worlds().",
                        touched, access_word(touch), class_name, line),
            std::format("Call sync_worlds() before reading or writing the fields of '{}' "
                        "objects.",
                        class_name));
    };
    check_world_state_touch(world_object_key(class_name), refuse, ctx);
}

void check_shared_array_touch(std::int64_t array_temp, WorldTouch touch, nb::handle node,
                              ControlFlowContext& ctx) {
    if (!ctx.path_facts.watches_world_state()) return;
    std::optional<nb::object> type_info = ctx.temp_type(array_temp);
    if (!type_info || !is_array(*type_info)) return;
    // Kept with the loops around the touch: it holds what it refers to.
    auto refuse = [&ctx, node = nb::borrow(node), type_info = *type_info,
                   touch](std::int64_t line) {
        ctx.refuse_at(
            node,
            std::format("An array of {} (rank {}) is {} here while a @separate_world_class method "
                        "call (line {}) that shares an array of that type may not have run yet: "
                        "world calls run at sync_worlds() and share arrays with the caller, and "
                        "this can be reached from that call without passing sync_worlds().",
                        optional_str(type_info, keys::ndarray_dtype, ""),
                        optional_int(type_info, keys::ndarray_rank, 1), access_word(touch), line),
            "Call sync_worlds() before reading or writing the array.");
    };
    check_world_state_touch(shared_array_key(*type_info), refuse, ctx);
}

void check_builtin_argument_touch(std::int64_t temp, nb::handle node, ControlFlowContext& ctx) {
    if (!ctx.path_facts.watches_world_state()) return;
    std::optional<nb::object> type_info = ctx.temp_type(temp);
    if (!type_info) return;
    if (is_array(*type_info)) {
        check_shared_array_touch(temp, WorldTouch::read, node, ctx);
    } else if (std::optional<std::string> class_name = user_class_of(*type_info)) {
        check_world_field_touch(*class_name, "", WorldTouch::read, node, ctx);
    }
}

}  // namespace tarnivex::interpreter

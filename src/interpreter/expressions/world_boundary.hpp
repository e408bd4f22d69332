// World boundaries: constructing an object of a separate-world class, or
// calling one of its methods from outside its world, copies the arguments
// into that world, and an asynchronous call's results come back only at
// `sync_worlds()`. These rules keep the copies unobservable: an argument may
// cross only when its copy cannot be told apart from the host's reference
// semantics, and an asynchronous call may return only what the flush can
// hand back. They look at the callee's declared parameter types and at the
// syntax of the arguments, never at compiled values, and run before any
// argument is compiled.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

#include "interpreter/argument_binder.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// Whether `node` is a call of the modelling package's `clone` (under any
// name, plain or module-qualified) with one positional argument and no
// keyword.
bool is_clone_call(nb::handle node, const ControlFlowContext& ctx);

// The arguments after fusion: the names whose argument is a top-level
// `clone(x)` (a host set), and each name's argument node (a host dict; such
// an argument maps to `x`, fused or not).
struct FusedArguments {
    nb::set cloned;
    nb::dict node_by_param;
};
// Replaces a top-level `clone(x)` argument by `x`, in the caller's
// `positional_nodes` (a host list) and `keyword_nodes` (a host dict), so that
// the copy made at the boundary is the clone. A clone stays in place, and is
// compiled where it stands, where that copy would differ from the host's: an
// array parameter (the boundary shares arrays), and a parameter whose value
// may change when a later argument of the call may have an effect (a call, a
// subscript), since the host copies `x` when it evaluates the argument.
// Positional arguments beyond `params` are left alone.
FusedArguments fuse_world_clone_args(const ParamSpecs& params, nb::handle positional_nodes,
                                     nb::handle keyword_nodes, const ControlFlowContext& ctx);

// Refuses the first argument that may not cross the boundary, at its node.
// A parameter without a recorded node is left to its default, which never
// crosses. `target_desc` names the callee: "world constructor 'C'" or
// "world method 'C.m'".
void check_world_boundary_args(const ParamSpecs& params, nb::handle cloned,
                               nb::handle node_by_param, ControlFlowContext& ctx,
                               std::string_view target_desc);

// Refuses, at `call_node`, an asynchronous call of `qualified_name` that
// declares a result other than a scalar primitive, enum or array. A callee
// whose signature is not registered is not tested.
void check_world_return_types(std::string_view qualified_name, ControlFlowContext& ctx,
                              nb::handle call_node);

// After a call of the user function or method registered as
// `function_name`: when that function runs `sync_worlds()` on every path by
// which it returns (itself or through the functions it calls, as their
// syntax shows), the call has delivered every world call result.
void deliver_world_results_after_call(std::string_view function_name, ControlFlowContext& ctx);

// After an asynchronous call of a method of the world class `class_name`
// with the parameters `params` (without the receiver), compiled at
// `call_node`: until a flush runs it, the call holds the fields of that
// class's objects and the arrays it shares with the caller
// (world_boundary/pending_calls.cpp).
void note_world_call_dispatched(std::string_view class_name, const ParamSpecs& params,
                                nb::handle call_node, ControlFlowContext& ctx);

enum class WorldTouch : std::uint8_t { read, write };

// Refuses, at `node`, a read or write of the field `field` (every field when
// empty) of an object of the world class `class_name` that a path from a
// pending call on that class reaches without a flush; nothing for other
// classes.
void check_world_field_touch(std::string_view class_name, std::string_view field,
                             WorldTouch touch, nb::handle node, ControlFlowContext& ctx);

// The same for a read or write of the array in `array_temp` (of any other
// type, nothing), against the pending calls that share an array of its type.
void check_shared_array_touch(std::int64_t array_temp, WorldTouch touch, nb::handle node,
                              ControlFlowContext& ctx);

// The same for an argument of a built-in, which reads its whole value: an
// array, or an object of a world class (`clone(w)`; `field` empty).
void check_builtin_argument_touch(std::int64_t temp, nb::handle node, ControlFlowContext& ctx);

[[noreturn]] void reject(const ControlFlowContext& ctx, nb::handle err_node,
                         std::string_view message);

}  // namespace tarnivex::interpreter

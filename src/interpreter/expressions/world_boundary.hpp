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
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "interpreter/argument_binder.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// The argument that a world constructor's call passes for a parameter of
// `type` to give it the value that the expression `code` makes: `code`
// itself where the boundary's rules let it cross as written, `clone(code)`
// where they let only a clone cross, judged as a call's argument is;
// nothing where neither crosses. `registry` is the program's classes.
std::optional<std::string> world_argument_code(nb::handle registry, nb::handle type,
                                               std::string_view code);

// What a call of a method of a class is to the worlds, whatever emitted it
// (`recv.m()`, `C.m(recv)`, `recv[k]`, `recv[k] = v`, `len(recv)`): no
// world call when the class is no world class; a synchronous self call
// (`CALL_SELF`) when the receiver is written as the bare name `self`; an
// asynchronous world call through any other receiver, which runs at the next
// flush and must pass every world rule.
enum class WorldCallKind { none, self_call, asynchronous };
WorldCallKind world_call_kind(std::string_view class_name, nb::handle receiver,
                              const ControlFlowContext& ctx);

// Refuses, at `node`, an asynchronous call of `qualified_name` that stands
// where its result would be used before the flush delivers it, or where no
// world call may stand; `note` says what to write for the form that emitted
// it.
[[noreturn]] void refuse_misplaced_world_call(const ControlFlowContext& ctx, nb::handle node,
                                              std::string_view qualified_name,
                                              const std::optional<std::string>& note = {});

// The code of a note on a world call at `node` whose result is needed at
// once, a rewrite of the function (error_helpers/note_rewrite.hpp): the
// call (`call` where given, else the node) bound to a fresh variable by a
// statement of its own, `sync_worlds()`, and the variable in the node's
// place. Nothing where that does not fit or compile, or the module reaches
// no `sync_worlds` by that name.
std::optional<std::string> delivered_first_code(const ControlFlowContext& ctx, nb::handle node,
                                                nb::handle call = nb::handle());

// The words on a loop whose body may make a world call (`reach`, as the
// user wrote it) while it walks the array that the world call `call`
// returns: the body's call may hold the array until sync_worlds(), so that
// the next round's read of it would be refused; a clause that follows the
// words on how to walk the array ("...; but the loop's body may ...").
std::string array_held_by_loop_body(std::string_view reach, std::string_view call);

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
// array parameter (the boundary shares arrays), a parameter whose value may
// change when a later argument of the call may have an effect (a call, a
// subscript), since the host copies `x` when it evaluates the argument, and
// every clone that copies anything after the first that became the
// boundary's copy (the boundary makes a crossing's copies with one table of
// what it copied, so two would share what both reach, where the host's two
// clones share nothing). Positional arguments beyond `params` are left alone.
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

// The world gate of an asynchronous call of `qualified_name` at `call_node`,
// run on the call's argument nodes (without the receiver) before any of them
// is compiled: fusion of top-level clones, the argument gate and the return
// gate.
FusedArguments pass_world_call_gate(const ParamSpecs& params, nb::handle positional_nodes,
                                    nb::handle keyword_nodes, std::string_view qualified_name,
                                    nb::handle call_node, ControlFlowContext& ctx);

// After an asynchronous call of a method of the world class `class_name`,
// emitted last: its results wait for the flush (`world_result_temps`, which
// the assignment compiler binds to fresh variables), and its crossing is
// logged (`note_world_boundary_crossing`).
void note_asynchronous_world_call(std::string_view class_name, const ParamSpecs& params,
                                  const FusedArguments& fused,
                                  std::span<const std::int64_t> arg_temps,
                                  std::span<const std::int64_t> result_temps,
                                  ControlFlowContext& ctx);

// After a NEW of the world class `class_name`, or an asynchronous call of
// one of its methods (`asynchronous`), emitted last with `arg_temps` bound to
// `params` (without the receiver: `arg_temps` after it) as `fused` left the
// arguments: records the crossing in the context's compile log, for the
// world effects that are checked once the program is compiled
// (world_effects.hpp): which arguments the crossing copies
// and which it shares with the world.
void note_world_boundary_crossing(std::string_view class_name, bool asynchronous,
                                  const ParamSpecs& params, const FusedArguments& fused,
                                  std::span<const std::int64_t> arg_temps, ControlFlowContext& ctx);

// Raises an internal error at the first CALL of a world class's method that
// logged no asynchronous crossing: an emitter that called a world method
// without the world rules, which the world effects would take for an
// ordinary call.
void check_world_calls_logged(const ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

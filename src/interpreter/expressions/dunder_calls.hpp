// The special methods of user classes that operators and built-ins call:
// `len(x)`, `x[i]`, `x[i] = v` and `x[i] op= v` on an object whose class
// defines `__len__`, `__getitem__` or `__setitem__` are ordinary calls of
// those methods, and so are the user `__eq__` and `__hash__` that `==`, `!=`
// and `deep_hash()` call on `self` inside a world class.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "interpreter/assignment_compiler.hpp"
#include "interpreter/expression_compiler.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;

// The class name when `type_info` is a scalar user object whose class
// defines the method `dunder`; nothing otherwise. Emits nothing.
std::optional<std::string> user_dunder_class(nb::handle type_info, ControlFlowContext& ctx,
                                             std::string_view dunder);

// Refuses, at `node`, a receiver of the method `dunder` that may be None.
void require_non_none_receiver(nb::handle type_info, std::string_view inst, std::string_view dunder,
                               nb::handle node, const ControlFlowContext& ctx);

// Makes sure the method `qualified` (class name, ".", method name) is
// registered, offering it to the context's `resolve_symbol` when it is not;
// refuses it at `node` when it stays unknown.
void ensure_method(std::string_view qualified, ControlFlowContext& ctx, nb::handle node);

// The user `__eq__` or `__hash__` (`dunder`) of the world class
// `class_name` that `self == x`, `self != x` or `deep_hash(self)` calls
// through the bare name `self` inside the class: the synchronous self call
// (CALL_SELF) that `self.__eq__(x)` is, on `self_temp` and `arg_temps`, each
// converted to the method's parameter type. Returns its result temporaries.
TempList compile_self_special_method_call(std::string_view class_name, std::string_view dunder,
                                          std::int64_t self_temp,
                                          std::span<const std::int64_t> arg_temps, nb::handle node,
                                          ControlFlowContext& ctx);

// `len(x)` for the object in `arg_temp` of class `inst` (defining
// `__len__`); `node` is the `len` call. Returns the one Int result.
TempList compile_user_len_call(std::string_view inst, nb::handle arg_type, std::int64_t arg_temp,
                               nb::handle node, ControlFlowContext& ctx);

// `x[i]` on an object of class `inst` (defining `__getitem__`) held in
// `base_temp`: compiles the index of the subscript `node` and calls the
// method; returns its result temporaries. On a world object other than
// `self` it is an asynchronous world call, which needs `world_call_allowed`
// (the subscript is a statement's value or the whole statement).
TempList compile_user_getitem(std::string_view inst, nb::handle base_type, std::int64_t base_temp,
                              nb::handle node, const CompileExpr& compile_expr,
                              ControlFlowContext& ctx, bool world_call_allowed = false);

// The "user_subscript" target of `x[i] = v` or `x[i] op= v` whose base is
// compiled into `base_temp`; compiles and coerces the index once.
AssignmentTargetInfo analyze_user_setitem_target(nb::handle target, std::int64_t base_temp,
                                                 nb::handle base_type,
                                                 CompileExpression compile_expression,
                                                 ControlFlowContext& ctx, nb::handle stmt_node);

// The read half of `x[i] op= v`: the `__getitem__` call with the target's
// object and index; returns its result temporaries.
TempList compile_user_getitem_read_for_augassign(const AssignmentTargetInfo& target_info,
                                                 nb::handle stmt_node, ControlFlowContext& ctx);

// The write to a "user_subscript" target: the value coerced to the
// `__setitem__` value type, then the call.
void compile_user_setitem_write(const AssignmentTargetInfo& target_info, std::int64_t value_temp,
                                nb::handle stmt_node, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

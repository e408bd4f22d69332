// What the built-in compilers share: the argument checks and a few small
// emission helpers.
//
// Each built-in checks the shape of its call before anything is compiled (a
// `**` argument, any keyword, the number of positional arguments, all
// located at the call), then compiles its arguments one by one: each must
// yield exactly one value that has a recorded type, located at the argument.
// Only the wording differs between the built-ins, so the wording is the
// callers'.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "interpreter/expression_compiler.hpp"
#include "interpreter/support/deferred_text.hpp"

namespace tarnivex::interpreter {

class ControlFlowContext;
class TempCompileInfo;
struct BuiltinCompilerArgs;
struct SourceContext;

// The display name of a built-in in its argument messages: "Built-in 'abs'".
std::string builtin_target_name(std::string_view name);

// The note on a call form that a built-in does not take (a keyword, another
// number of arguments), which says what to write instead; worked out only
// when the form is refused, and nothing where no rewrite fits.
using CallFormNote = std::function<std::optional<std::string>()>;

// The positional argument nodes of a call of the built-in `name`, after the
// checks that precede any compilation: a `**` argument (the argument
// parser's message for the target "Built-in '<name>'"), any keyword
// argument ("Built-in '<name>' does not support keyword arguments"), and a
// number of positional arguments other than `expected`, refused with
// `count_message` followed by the number given. The refusals of a keyword
// and of the number carry `form_note`'s note, when it gives one.
nb::list fixed_positional_arguments(nb::handle node, std::string_view name, std::size_t expected,
                                    DeferredText count_message, const SourceContext& where,
                                    const CallFormNote& form_note = {});

// The one temporary of a compiled argument, or the located
// `make_value_count_error` for `value_context` at the argument.
std::int64_t single_argument_value(const TempList& temps, nb::handle arg_node,
                                   DeferredText value_context, const SourceContext& where);

// The recorded type of an argument's temporary in the host map `temp_types`,
// or the located `missing_message` at the argument.
nb::object recorded_argument_type(std::int64_t temp, nb::handle temp_types, nb::handle arg_node,
                                  DeferredText missing_message, const SourceContext& where);
// The same for a compiler that has the context: the type the context records
// for `temp`, or `ctx.refuse_at(arg_node, missing_message)`.
nb::object recorded_argument_type(std::int64_t temp, nb::handle arg_node,
                                  DeferredText missing_message, const ControlFlowContext& ctx);

// One compiled argument: its node, its temporary and that temporary's type.
struct CompiledArgument {
    nb::object node;
    std::int64_t temp;
    nb::object type;
};

// The argument of a one-argument built-in `name` (`abs`, `len`, `sum`,
// `sorted`, `clone`...): the checks of `fixed_positional_arguments` with
// "Built-in '<name>' expects 1 argument, got ", then the argument compiled to
// one value ("Argument to '<name>'") with a recorded type ("Cannot determine
// type of argument to <name>()").
CompiledArgument compile_sole_builtin_argument(nb::handle node, std::string_view name,
                                               const BuiltinCompilerArgs& args,
                                               const CallFormNote& form_note = {});

// Hands a record made by a built-in compiler to `apply_labels_callback` when
// one is given (not null, not None), then adds it to the current block.
void add_builtin_record(nb::handle record, nb::handle apply_labels_callback,
                        ControlFlowContext& ctx);

// The temporaries of a host list of temporary indices.
TempList temps_of(nb::handle host_list);
// Host lists for `generate_call_bi_instruction`: argument temporaries and
// result types.
nb::list host_temps(std::initializer_list<std::int64_t> temps);
nb::list host_temps(const TempList& temps);
nb::list host_types(std::initializer_list<nb::handle> types);

// The type of a new list, array or object made from a value of `type_info`:
// a copy with storage "ssa" and without `is_const`, so the copy of a const
// value is the caller's own, mutable one.
nb::dict mutable_copy_type(nb::handle type_info);

// Sets the freshness flag `flag` of each result temporary that has compile
// facts: a newly made list or array that nothing else refers to, which value
// coercion may retype instead of copying.
void mark_fresh(const TempList& temps, bool TempCompileInfo::*flag, ControlFlowContext& ctx);

}  // namespace tarnivex::interpreter

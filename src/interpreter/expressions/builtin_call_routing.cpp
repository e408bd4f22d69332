// Built-in call routing (part of `calls`): a callee that denotes a
// recognised built-in is handed to the compiler of its category.
// `sync_worlds()` and `print(...)` are compiled here; `implements(...)` is a
// compile-time test of if statements and is refused as a value.
#include <format>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/builtin_functions.hpp"
#include "interpreter/expressions/call_helpers.hpp"
#include "interpreter/expressions/calls.hpp"
#include "interpreter/instruction_set.hpp"
#include "interpreter/support/host_errors.hpp"

namespace tarnivex::interpreter {

namespace {

TempList compile_sync_worlds(nb::handle node, const BuiltinCompilerArgs& args) {
    if (nb::len(nb::object(node.attr("args"))) != 0 ||
        nb::len(nb::object(node.attr("keywords"))) != 0) {
        raise_located_error(args.where, node, "sync_worlds() takes no arguments");
    }
    nb::dict record = make_instruction(Op::SYNC_WORLDS, {});
    if (args.apply_labels_callback.is_valid() && !args.apply_labels_callback.is_none()) {
        args.apply_labels_callback(record);
    }
    args.ctx.add_instruction(record);
    return {};
}

}  // namespace

std::optional<TempList> try_compile_builtin_call(nb::handle node, std::string_view name_to_resolve,
                                                 const BuiltinCompilerArgs& args) {
    nb::object target = _try_resolve_name_to_object(name_to_resolve, args.ctx);
    if (target.is_none()) return std::nullopt;
    std::optional<RecognisedBuiltin> builtin = detect_builtin(target);
    if (!builtin) return std::nullopt;

    switch (builtin->category) {
        case BuiltinType::IMPLEMENTS:
            raise_located_error(
                args.where, node,
                "implements(obj, Protocol) may only be used as the ENTIRE condition of an "
                "if/else statement (optionally negated with 'not') — it is a compile-time "
                "constant that selects which branch is compiled, not a runtime expression");
        case BuiltinType::SYNC_WORLDS:
            return compile_sync_worlds(node, args);
        case BuiltinType::IGNORE:
            // `print(...)`: nothing of it is compiled, its arguments included.
            return TempList{};
        default:
            // The other categories go to the compilers of the built-in
            // library, the typed built-in calls, the arrays, generators and
            // distributions, and generated hashing.
            raise_not_yet_supported(args.where, node,
                                    std::format("Built-in function '{}'", builtin->qualified_name));
    }
}

}  // namespace tarnivex::interpreter

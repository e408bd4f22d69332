// The refusal that a function's walk keeps, raised at the user's line, with
// the note whose code fits and checks out in place of the note in words
// (function_effects.hpp).
#include "interpreter/world_effects.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/instruction_generator.hpp"
#include "interpreter/world_effects/dispatch_loop_note.hpp"
#include "interpreter/world_effects/function_effects.hpp"

namespace tarnivex::interpreter {

// Needs a refusal to be held, since refusal_ is read unchecked. With a compile context, a note
// that note_with_code could build takes the place of the note in words. With null the words stand
// as they are, which is what the check set up in with_world_rules_check relies on: its own refusal
// never starts building another note, so the two cannot recurse.
void FunctionEffects::raise(const ControlFlowContext* compiling) const {
    nb::handle node = refused_node();
    std::string note = refusal_->words.note;
    if (compiling != nullptr) {
        if (std::optional<std::string> code = note_with_code(*compiling)) note = *code;
        // An identity refusal keeps the node from refused_node. Others move to the node of the
        // refused instruction, but only when that instruction has a line above 0 to report.
        if (!refusal_->identity && line_at(refusal_->instruction) > 0) {
            node = prepared_.own_nodes[static_cast<std::size_t>(refusal_->instruction)];
        }
    }
    // This call has no return after it, so the code counts on raise_located_error not coming back;
    // otherwise the error would be raised again with an empty note.
    if (note.empty()) raise_located_error(function_.where, node, refusal_->words.message);
    raise_located_error(function_.where, node, refusal_->words.message, note);
}

// Picks the builder from what the refusal carries, in a fixed order: helper touch, flush, copy
// flush, identity, then the dispatch loop. Nullopt leaves the note in words standing. A negative
// index_, as the rewritten function in the rules check has, gets no code at all.
std::optional<std::string> FunctionEffects::note_with_code(
    const ControlFlowContext& compiling) const {
    if (index_ < 0) return std::nullopt;
    if (refusal_->helper_touch) return helper_note_with_code(compiling, *refusal_->helper_touch);
    if (refusal_->flush) return flush_note_with_code(compiling, *refusal_->flush);
    if (refusal_->flush_before) return copy_note_with_code(compiling, *refusal_->flush_before);
    // The loop note below reads refusal_->read, so a refusal that has no identity must have a
    // read, and one whose pending call did not come through other functions.
    if (!refusal_->identity && (!refusal_->read || !refusal_->read->origin.through.empty())) {
        return std::nullopt;
    }
    // The context object owns what ctx refers to, so it has to stay in scope until the note is
    // built.
    nb::object context = note_context_of(index_, function_.where.func_name, compiling);
    auto& ctx = nb::cast<ControlFlowContext&>(context);
    with_world_rules_check(ctx, compiling);
    if (refusal_->identity) return identity_note_with_code(ctx, *refusal_->identity);
    return dispatch_loop_note(ctx, refused_node(), refusal_->read->origin.line,
                              refusal_->read->class_name);
}

// The code is built in the context of the function that makes the touch, not of the one being
// walked, because that is where the calls to flush stand. Without a known, user-written toucher
// and at least one call there is nothing to place a flush between.
std::optional<std::string> FunctionEffects::helper_note_with_code(
    const ControlFlowContext& compiling, const HelperTouch& helper) const {
    const TouchSite& touched = helper.pending.touched;
    std::optional<std::int64_t> toucher = wording_.index_of(touched.function);
    if (!toucher || touched.generated) return std::nullopt;
    if (helper.calls.empty()) return std::nullopt;
    nb::object context = note_context_of(*toucher, touched.function, compiling);
    auto& ctx = nb::cast<ControlFlowContext&>(context);
    with_world_rules_check(ctx, compiling);
    std::optional<std::string> code = flush_between_code(ctx, helper.calls, true);
    if (!code) return std::nullopt;
    // The whole refusal is worded again with the code in it, but only its note is used; raise
    // keeps the message it already has.
    return wording_
        .call_argument_while_pending(helper.callee, helper.parameter, helper.pending, helper.key,
                                     helper.told, helper.calls, *code)
        .note;
}

std::optional<std::string> FunctionEffects::flush_note_with_code(
    const ControlFlowContext& compiling, const StatementFlush& flush) const {
    nb::object context = note_context_of(index_, function_.where.func_name, compiling);
    auto& ctx = nb::cast<ControlFlowContext&>(context);
    with_world_rules_check(ctx, compiling);
    std::optional<std::string> code = flush_between_code(ctx, flush.calls, false);
    if (!code) return std::nullopt;
    return flush.note(*code);
}

std::optional<std::string> FunctionEffects::copy_note_with_code(const ControlFlowContext& compiling,
                                                                const CopyFlush& flush) const {
    nb::object context = note_context_of(index_, function_.where.func_name, compiling);
    auto& ctx = nb::cast<ControlFlowContext&>(context);
    with_world_rules_check(ctx, compiling);
    std::optional<std::string> code = flush_before_code(ctx, flush.place);
    if (!code) return std::nullopt;
    return flush.note(*code);
}

// Keeps the calls whose callee's summary leaves this key pending, then lets calls_before_touch cut
// them down to those that matter for the touch. A negative callee has no summary to ask and is
// skipped. An unprepared function gives no calls.
std::vector<StatementCall> FunctionEffects::calls_before(const RecordedFunction& function,
                                                         std::int64_t line, std::int32_t touch,
                                                         StateKey key) const {
    if (!function.prepared) return {};
    const PreparedFunction& prepared = *function.prepared;
    std::vector<StatementCall> calls;
    for (const CallSite& site : prepared.calls) {
        if (site.callee < 0 || !summary_of_(site.callee).leaves_pending.contains(key)) {
            continue;
        }
        const auto at = static_cast<std::size_t>(site.instruction);
        calls.push_back({site.instruction, nb::borrow(prepared.own_nodes[at]),
                         wording_.callee_name(site.callee),
                         tarnivex::interpreter::line_at(prepared, site.instruction)});
    }
    // Puts the calls in instruction order whatever order they were recorded in: sites at 9 and 4
    // are handed on as 4, 9.
    std::ranges::sort(calls, {}, &StatementCall::instruction);
    return calls_before_touch(sync_place(function.definition, line), calls, touch);
}

// Finds the touching function again by name, so it also serves touches made in another function. A
// generated function, a negative instruction or an unknown name gives an empty list, which
// helper_note_with_code takes as no code to offer.
std::vector<StatementCall> FunctionEffects::calls_before(const TouchSite& touched,
                                                         StateKey key) const {
    if (touched.generated || touched.instruction < 0) return {};
    std::optional<std::int64_t> toucher = wording_.index_of(touched.function);
    if (!toucher) return {};
    return calls_before(*functions_[static_cast<std::size_t>(*toucher)], touched.line,
                        touched.instruction, key);
}

FlushPlace FunctionEffects::flush_place(const Step& step, StateKey key) const {
    FlushPlace at;
    // The line comes first because both the sync place and the calls are worked out from it.
    at.line = line_at(step.instruction);
    at.place = sync_place(function_.definition, at.line);
    at.calls = calls_before(function_, at.line, step.instruction, key);
    return at;
}

// Installs the check that proposed code must pass: the rewritten function is recorded, prepared
// and walked like any other, and a refusal there is raised as an error. The callback keeps this
// object and the constants by reference, so ctx must not run it after either is gone.
void FunctionEffects::with_world_rules_check(ControlFlowContext& ctx,
                                             const ControlFlowContext& compiling) const {
    const ConstantRegistry& constants = compiling.constants();
    ctx.world_rules_check = [this, &constants](ControlFlowContext& check,
                                               nb::handle block_structure) {
        std::unique_ptr<RecordedFunction> rewritten = record_of_compile(check, block_structure);
        prepare(*rewritten, constants, catalog_);
        FunctionEffects effects(*rewritten, -1, functions_, registry_, catalog_, summary_of_,
                                summary_budget(*rewritten, {}, functions_));
        effects.summarise();
        if (effects.refusal()) effects.raise(nullptr);
    };
}

// Only a read of a world key gives a PendingRead; a write or any other key gives nullopt.
std::optional<PendingRead> FunctionEffects::read_of(StateKey key, const CallOrigin& pending,
                                                    bool written) const {
    if (written || !catalog_.is_world_key(key)) return std::nullopt;
    return PendingRead{catalog_.name_of(key), pending};
}

}  // namespace tarnivex::interpreter

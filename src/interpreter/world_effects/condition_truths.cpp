// The truths of the conditions that a function's blocks test
// (condition_truths.hpp).
#include "interpreter/world_effects/condition_truths.hpp"

#include <optional>
#include <utility>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// Turns instructions into steps that set, copy, forget or assert the truth of the temps that a
// function's jumps and asserts test. find() has to run first, since read_instruction() and
// find_live() rely on the set of conditions it gathers. read_instruction() then appends an
// instruction's steps, and read_end() records the condition and both targets of a block's closing
// jump. find_live() comes last, as it walks the finished steps, conditions and successors.
std::optional<Op> op_of(nb::handle instruction) {
    const OpShape* shape = find_op(required(instruction, keys::op));
    return shape ? std::optional<Op>(shape->op) : std::nullopt;
}

Step step_at(Step::Kind kind, std::int32_t position) {
    Step step;
    step.kind = kind;
    step.instruction = position;
    return step;
}

}  // namespace

// Gathers the temps that are tested directly, then those whose truth reaches a tested temp through
// copies and negations.
void ConditionTruths::find(const std::vector<nb::handle>& live) {
    std::vector<std::pair<std::int64_t, std::int64_t>> copies;  // destination, source
    for (nb::handle handle : live) {
        for (nb::handle instruction : nb::cast<const BasicBlock&>(handle).instructions) {
            std::optional<Op> op = op_of(instruction);
            if (!op) continue;
            if (*op == Op::JUMP_IF_FALSE || *op == Op::JUMP_IF_TRUE) {
                conditions_.insert(required_int(instruction, keys::temp));
            } else if (*op == Op::ASSERT) {
                conditions_.insert(required_int(instruction, keys::condition_temp));
            } else if (*op == Op::MOVE || *op == Op::MV_TMP || *op == Op::NOT) {
                copies.emplace_back(required_int(instruction, keys::temp),
                                    required_int(instruction, keys::src_temp));
            }
        }
    }
    // Repeats until a pass adds nothing, as copies may be listed in any order. With t2 = t1, t3 =
    // NOT t2 and a jump on t3, the first pass adds t2, the second t1, and the third ends the loop.
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& [destination, source] : copies) {
            if (conditions_.contains(destination) && conditions_.insert(source).second) {
                grown = true;
            }
        }
    }
}

void ConditionTruths::read_end(const BasicBlock& block,
                               const std::unordered_map<std::string, std::int32_t>& index_of_label,
                               PreparedFunction::Block& prepared) const {
    const std::size_t count = nb::len(block.instructions);
    // An empty block has no last instruction, and count - 1 would wrap around.
    if (count == 0) return;
    nb::object last = block.instructions[count - 1];
    std::optional<Op> op = op_of(last);
    if (!op || (*op != Op::JUMP_IF_FALSE && *op != Op::JUMP_IF_TRUE)) return;
    prepared.condition = required_int(last, keys::temp);
    prepared.jumps_when = *op == Op::JUMP_IF_TRUE;
    const std::string target =
        text_of(constants_.get_string(nb::int_(required_int(last, keys::target_label_index))));
    // A label that is not in the index leaves jump_target as it was.
    if (auto found = index_of_label.find(target); found != index_of_label.end()) {
        prepared.jump_target = found->second;
    }
    // The other successor is where the block falls through.
    for (std::int32_t successor : prepared.successors) {
        if (successor != prepared.jump_target) prepared.fall_through = successor;
    }
    // Both successors can be the same block: with a target of 5 and successors {5, 5}, the loop
    // finds no other one, so falling through also leads to 5. A single successor leaves
    // fall_through unset.
    if (prepared.fall_through < 0 && prepared.successors.size() > 1) {
        prepared.fall_through = prepared.jump_target;
    }
}

void ConditionTruths::read_instruction(nb::handle instruction, const OpShape& shape,
                                       std::int32_t position, std::vector<Step>& steps) const {
    if (conditions_.empty()) return;
    // An assert reads its temp instead of writing one, so it is handled before the tests for
    // written temps.
    if (shape.op == Op::ASSERT) {
        Step step = step_at(Step::Kind::assert_true, position);
        step.temp = required_int(instruction, keys::condition_temp);
        steps.push_back(std::move(step));
        return;
    }
    if (shape.defines_no_temp) return;
    if (std::optional<nb::object> results = interpreter::find(instruction, keys::result_temps)) {
        for (nb::handle temp : *results) {
            write_steps(instruction, shape.op, integer_of(temp), position, steps);
        }
    } else if (std::optional<nb::object> temp = interpreter::find(instruction, keys::temp)) {
        write_steps(instruction, shape.op, integer_of(*temp), position, steps);
    }
}

// The step that follows a condition's truth, for an instruction that writes
// `written`: a constant sets it, a copy or negation copies it, anything else
// forgets it.
void ConditionTruths::write_steps(nb::handle instruction, Op op, std::int64_t written,
                                  std::int32_t position, std::vector<Step>& steps) const {
    if (!conditions_.contains(written)) return;
    Step step = step_at(Step::Kind::truth_forget, position);
    step.temp = written;
    // The constant is read as an integer just for a plain Bool temp, where 0 is false and anything
    // else true. A constant of another type leaves the step as a forget.
    if (op == Op::LOAD_CONST && is_bool(written)) {
        step.kind = Step::Kind::truth_set;
        step.truth = integer_of(constants_.get_int(
                         nb::int_(required_int(instruction, keys::const_index)))) != 0;
    } else if (op == Op::MOVE || op == Op::MV_TMP || op == Op::NOT) {
        step.kind = Step::Kind::truth_copy;
        // find() has made the source a condition too, so its truth is followed up to this copy.
        step.source = required_int(instruction, keys::src_temp);
        step.negate = op == Op::NOT;
    }
    steps.push_back(std::move(step));
}

// A temp without type information, or a list of Bool, does not count.
bool ConditionTruths::is_bool(std::int64_t temp) const {
    std::optional<nb::object> type_info = find_entry(temp_types_, nb::int_(temp));
    return type_info && optional_str(*type_info, keys::eo_runtime_type, "") == type_names::Bool &&
           optional_int(*type_info, keys::list_level, 0) == 0;
}

// Finds the conditions whose truth on entry to a block may still be read, there or in a later
// block, by passing needs backwards from successors until nothing changes.
void ConditionTruths::find_live(std::vector<PreparedFunction::Block>& blocks) const {
    std::vector<std::set<std::int64_t>> used(blocks.size()), written(blocks.size()),
        live(blocks.size());
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        auto use = [&](std::int64_t temp) {
            // A read after a write in the same block sees the block's own value, so it asks
            // nothing of the predecessors.
            if (conditions_.contains(temp) && !written[b].contains(temp)) used[b].insert(temp);
        };
        for (const Step& step : blocks[b].steps) {
            switch (step.kind) {
                case Step::Kind::truth_copy:
                    // The source is used before the destination is marked as written, so t1 = NOT
                    // t1 still needs t1 on entry.
                    use(step.source);
                    written[b].insert(step.temp);
                    break;
                case Step::Kind::truth_set:
                case Step::Kind::truth_forget:
                    written[b].insert(step.temp);
                    break;
                case Step::Kind::assert_true:
                    use(step.temp);
                    break;
                default:
                    break;
            }
        }
        // The closing jump reads its condition after all the steps, so a write in the block
        // satisfies it.
        if (blocks[b].condition >= 0) use(blocks[b].condition);
    }
    for (bool changed = true; changed;) {
        changed = false;
        // Going from the last block to the first lets needs travel through forward edges in fewer
        // passes; loops take more.
        for (std::size_t b = blocks.size(); b-- > 0;) {
            std::set<std::int64_t> in = used[b];
            for (std::int32_t successor : blocks[b].successors) {
                if (successor < 0) continue;
                for (std::int64_t temp : live[static_cast<std::size_t>(successor)]) {
                    if (!written[b].contains(temp)) in.insert(temp);
                }
            }
            // The live sets start empty and can only grow, so an equal size means an equal set.
            if (in.size() != live[b].size()) {
                live[b] = std::move(in);
                changed = true;
            }
        }
    }
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // The set gives the temps in ascending order without duplicates.
        blocks[b].live_conditions.assign(live[b].begin(), live[b].end());
    }
}

}  // namespace tarnivex::interpreter

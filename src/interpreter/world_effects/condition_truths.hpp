// The truths of the conditions that a function's blocks test, as the steps of
// the analysis of world effects follow them (function_steps.hpp).
//
// Short-circuit operators, `while True:` and asserts leave paths that the
// blocks have but no run takes: after `x > 0 and flushed()` is false because
// `x > 0` is, the join's jump on the result cannot take the true edge. The
// walk follows the truth of the temporaries that conditions read, through the
// constants, copies and negations they come from, and keeps at each block
// only the truths still to be read, so that paths that differ in no truth
// still needed are joined.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "interpreter/support/instruction_set.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

class BasicBlock;
class ConstantRegistry;

class ConditionTruths {
public:
    ConditionTruths(nb::handle temp_types, const ConstantRegistry& constants)
        : temp_types_(temp_types), constants_(constants) {}

    // Finds the temporaries that the live blocks' conditions read, and those
    // they are copied from.
    void find(const std::vector<nb::handle>& live);
    // Where a block that ends in a conditional jump goes on each truth of its
    // condition.
    void read_end(const BasicBlock& block,
                  const std::unordered_map<std::string, std::int32_t>& index_of_label,
                  PreparedFunction::Block& prepared) const;
    // The truth steps of the instruction at `position`: what it makes true
    // (an assert) or writes into a condition temporary.
    void read_instruction(nb::handle instruction, const OpShape& shape, std::int32_t position,
                          std::vector<Step>& steps) const;
    // Which condition temporaries each block needs from its entry.
    void find_live(std::vector<PreparedFunction::Block>& blocks) const;

private:
    void write_steps(nb::handle instruction, Op op, std::int64_t written, std::int32_t position,
                     std::vector<Step>& steps) const;
    bool is_bool(std::int64_t temp) const;

    nb::handle temp_types_;
    const ConstantRegistry& constants_;
    std::set<std::int64_t> conditions_;
};

}  // namespace tarnivex::interpreter

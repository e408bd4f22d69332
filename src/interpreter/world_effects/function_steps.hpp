// A compiled function's blocks as the analysis of world effects takes them
// (world_effects.hpp): per live block the steps that its instructions take
// in order (touches of world state, calls, crossings, flushes, returns, the
// reads and writes of result variables, the truths of conditions), where
// control goes from it, and per function the links among its temporaries.
// Read once per function, from its blocks, temporary types and compile log.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/world_effects.hpp"

namespace tarnivex::interpreter {

// The blocks that a forward walk of a function's blocks has yet to visit,
// each queued at most once at a time, first come first served; the entry
// block first.
class BlockWorklist {
public:
    explicit BlockWorklist(std::size_t count) : queued_(count, false) {
        if (count > 0) push(0);
    }
    bool empty() const { return work_.empty(); }
    std::size_t pop() {
        const std::size_t block = work_.front();
        work_.pop_front();
        queued_[block] = false;
        return block;
    }
    void push(std::size_t block) {
        if (queued_[block]) return;
        queued_[block] = true;
        work_.push_back(block);
    }

private:
    std::deque<std::size_t> work_;
    std::vector<bool> queued_;
};

// What one instruction does that the analysis follows, in the order it does
// it: its reads of result variables, its touches, the call or crossing it
// makes, its writes of result variables.
struct Step {
    enum class Kind : std::uint8_t {
        flush,
        ret,
        bind_result,
        result_use,
        touch,
        call,
        crossing,
        // The truth of a condition: a constant (`truth`), a copy of another
        // (`source`, negated by `negate`), unknown after any other write, and
        // true past an assert (the run stops where it is false).
        truth_set,
        truth_copy,
        truth_forget,
        assert_true,
        // A value typed const is made (`temp`): from here on no code may
        // change it or what it holds.
        freeze,
    };
    Kind kind = Kind::flush;
    std::int32_t instruction = 0;
    std::int64_t temp = -1;  // touch, bind_result, result_use, freeze
    bool whole = false;      // touch: reads everything the value holds
    bool arrays = false;     // touch: an array's elements count (not only its shape)
    bool written = false;    // touch, result_use
    bool truth = false;      // truth_set
    bool negate = false;     // truth_copy
    std::int64_t source = -1;
    std::int64_t callee = -1;
    std::int32_t crossing = -1;
    std::int32_t site = -1;  // call: its place in `PreparedFunction::calls`
    std::vector<std::int64_t> args;  // call; crossing: the receiver of an asynchronous call
    std::vector<std::int64_t> results;
};

// A call of a compiled function: what its callee's summary relates. For an
// asynchronous world call, an argument copied across the boundary is -1 (it
// relates nothing), `shells` marks the arguments whose shell is copied
// and whose parts are shared (a bundle, a const list), and `deep` those that
// the callee is given a deep copy of (what `clone(x)` crosses as); for any
// other call both are empty.
struct CallSite {
    std::int64_t callee = -1;
    std::int32_t instruction = -1;
    std::vector<std::int64_t> args;
    std::vector<std::int64_t> results;
    std::vector<bool> shells;
    std::vector<bool> deep;
};

// How values of the function may come to be one another or parts of one
// another, among the temporaries that the analysis tracks, as the op table's
// relations say: `same`, the two may be one value; `holds_same`, two values
// that hold the same things (a new list of another's elements, a list
// extended by another's); `part`, the first is, or is put into, the part
// `part` of the second (a field, the elements of a list);
// `contents_part`, a copy of the first's shell that holds what the first
// holds is, or is put into, that part of the second (a bundle that crosses
// into a new world object: its shell is copied, its arrays shared);
// `deep_copy`, the second is, or is overwritten as, a deep copy of the first
// (`clone`, `clone_into`), which holds new copies of what the first holds at
// every depth, one object where their originals are, and shares the objects
// of const classes; `deep_copy_part`, the deep copy that a world boundary
// makes of the first is put into that part of the second (a value that
// crosses into a new world object as `clone(x)` does, but for the arrays of
// its bundles, which cross shared); `unknown`, the value may also be, or
// hold, values that the analysis does not track (it came out of a deeply
// const object, or went into one).
struct PlaceFact {
    enum class Kind : std::uint8_t {
        same,
        holds_same,
        part,
        contents_part,
        deep_copy,
        deep_copy_part,
        unknown
    };
    Kind kind = Kind::same;
    std::vector<std::int64_t> temps;
    PartKey part = kElements;
    std::int32_t instruction = -1;  // the instruction it comes from
};

// A test of two values' identity, as the op table's accesses say (`is`,
// `==` of objects, membership): each side the value of a temporary, or the
// elements of the list in it (`elements`). Only a test whose sides may both
// be values whose shells a world boundary copies is kept; in generated
// equality, only where its class compares by identity, or compares a Float
// field after finding an object equal to itself, as plain Python does, or
// defines its own __eq__, which the equality of lists calls only after
// finding an element equal to itself (elsewhere that shortcut gives what
// comparing the fields gives).
struct IdentityStep {
    struct Side {
        std::int64_t temp = -1;
        bool elements = false;
    };
    std::int32_t instruction = -1;
    std::array<Side, 2> sides;
};

struct PreparedFunction {
    std::vector<nb::handle> instructions;  // held by the block structure
    std::vector<nb::handle> nodes;         // by instruction; held by the log or the tree
    // By instruction, the innermost node whose compile emitted it (the call,
    // not the statement that holds it), where `nodes` has the node that a
    // refusal is located at.
    std::vector<nb::handle> own_nodes;
    struct Block {
        std::vector<Step> steps;
        // Where control goes: to `successors`, or, for a block that ends in
        // a conditional jump on `condition`, to `jump_target` where the
        // condition is `jumps_when` and to `fall_through` where it is not
        // (-1 for a block that is not live).
        std::vector<std::int32_t> successors;
        std::int64_t condition = -1;
        bool jumps_when = false;
        std::int32_t jump_target = -1;
        std::int32_t fall_through = -1;
        // The condition temporaries read before they are written on some
        // path from the block's entry.
        std::vector<std::int64_t> live_conditions;
    };
    std::vector<Block> blocks;  // the live blocks, the entry first
    std::vector<CallSite> calls;
    std::vector<PlaceFact> place_facts;
    std::vector<std::vector<std::int64_t>> returned;  // each RETURN's values
    std::vector<const TypeFacts*> facts;  // by temporary; null for untracked ones
    std::vector<IdentityStep> identity_tests;
    // The temporaries whose values are read out of a const object, or out of
    // a value the analysis does not track (a deeply const list): what they
    // may be, where the object is not one the function made, no place says.
    // Each with the const class of the object read (empty for another kind
    // of value) and the temporary of the object (-1 for one without a
    // place).
    struct ReadOutOfConst {
        std::int64_t temp = -1;
        std::string const_class;
        std::int64_t object = -1;
    };
    std::vector<ReadOutOfConst> reads_out_of_const;
    // Whether an instruction makes the temporary's value itself (a
    // construction, a display, a number), by temporary; a value that a
    // definition only passes on (a move, a read out of another value, a
    // call's result, a parameter) is not one.
    std::vector<bool> made_here;
    // The definitions that pass a value on: a move of one temporary's value
    // into another (destination, source), and the temporaries that take
    // their value out of what their place holds (a read of a part, a call's
    // result).
    std::vector<std::pair<std::int64_t, std::int64_t>> moves;
    std::vector<bool> read_out;
    // The crossings (by instruction) that a loop may run more than once in
    // one run of the function.
    std::vector<std::int32_t> looped_crossings;  // ascending
    // At each crossing (by instruction), the bundles among its arguments
    // that hold one value on every path there, as a move from one to
    // another leaves them until either is assigned again: each argument's
    // temporary with the first of those that holds its value (a copy
    // propagation's "available copies"). Two such arguments are one object,
    // which the boundary copies once.
    std::map<std::int32_t, std::map<std::int64_t, std::int64_t>> same_values;
    // The const classes whose objects the function makes from a bundle or a
    // const list that it did not make in place (which may be a copy that a
    // world boundary made).
    std::vector<std::string> const_classes_given_copies;
    // Each construction of a const object from a value that the analysis
    // tracks: the class (empty where not known) and the temporary given.
    std::vector<std::pair<std::string, std::int64_t>> const_constructions;
    std::vector<std::int64_t> callees;
    std::int64_t temp_count = 0;
};

// Reads the function's blocks into its steps, once.
void prepare(RecordedFunction& function, const ConstantRegistry& constants,
             StateCatalog& catalog);
// The function indices that the prepared function calls, each once.
const std::vector<std::int64_t>& callees_of(const RecordedFunction& function);
// The line of the prepared function's instruction at `instruction`: of the
// innermost node that emitted it, a call's own line in a statement written
// over several lines (0 where its node has none).
std::int64_t line_at(const PreparedFunction& prepared, std::int32_t instruction);

}  // namespace tarnivex::interpreter

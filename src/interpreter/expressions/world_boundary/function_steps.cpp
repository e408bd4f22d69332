// Reads a compiled function's blocks into the steps of the analysis of world
// effects (function_steps.hpp).
#include "interpreter/expressions/world_boundary/function_steps.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/native_builtins.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

RecordedFunction::RecordedFunction() = default;
RecordedFunction::~RecordedFunction() = default;

// Follows `function.prepared` without a check, so `prepare` must have run on this function first.
// The reference points into that prepared data and lives only as long as it does; the list is
// sorted and holds each callee once.
const std::vector<std::int64_t>& callees_of(const RecordedFunction& function) {
    return function.prepared->callees;
}

namespace {

// The CALL_BI names that read no element of their array argument: a shape,
// and the creators that take only the shape and dtype of one.
constexpr std::string_view kShapeGet = "QV!numpy.shape_get";
// `read_builtin` matches these as prefixes, so a name that goes on after `numpy.zeros_like`
// matches too, whereas `kShapeGet` has to equal the whole name.
constexpr std::array<std::string_view, 3> kShapeOfArgument = {
    "QV!numpy.zeros_like", "QV!numpy.ones_like", "QV!numpy.full_like"};

std::string call_bi_name(std::string_view name) {
    return std::string(type_names::ReservedPrefix).append(name);
}

// The copies, as CALL_BI names them: into a new value, and into a given one.
const std::array<std::string, 3>& copy_names() {
    // Built on the first call and shared by later ones, so `read_builtin` can look up each name
    // without joining the prefixes again.
    static const std::array<std::string, 3> names = {
        call_bi_name(native_builtins::CloneList), call_bi_name(native_builtins::CloneObject),
        call_bi_name(native_builtins::CloneArray)};
    return names;
}
const std::array<std::string, 2>& copy_into_names() {
    static const std::array<std::string, 2> names = {
        call_bi_name(native_builtins::CloneIntoList),
        call_bi_name(native_builtins::CloneIntoObject)};
    return names;
}

// Turns one recorded function into a `PreparedFunction`: per live block a list of steps and its
// successors, and for the whole function the links between temporaries, the held values, the
// callees and the returned temporaries. `run` drives it in a fixed order, because type slots,
// crossings and conditions must be known before `read_instruction` uses them, and the liveness of
// conditions is worked out from the finished steps. An object serves for a single run, since `run`
// hands its result away.
class Preparation {
public:
    Preparation(RecordedFunction& function, const ConstantRegistry& constants,
                StateCatalog& catalog)
        : function_(function), constants_(constants), catalog_(catalog) {}

    std::unique_ptr<PreparedFunction> run() {
        prepared_ = std::make_unique<PreparedFunction>();
        read_types();
        // Instructions are looked up by object identity, not by content, so two equal instructions
        // keep separate origins. If one instruction is logged twice, the later origin wins.
        for (const InstructionOrigin& origin : function_.log.origins) {
            origin_of_[origin.instruction.ptr()] = origin.node;
        }
        for (std::size_t i = 0; i < function_.log.crossings.size(); ++i) {
            const BoundaryCrossing& crossing = function_.log.crossings[i];
            crossing_of_[crossing.instruction.ptr()] = static_cast<int>(i);
            // Facts are filled in on demand, and a crossing step carries only its index, not these
            // temporaries. Without reading them here, their slots could stay null for whoever
            // follows the crossing.
            read_facts(crossing.copied);
            read_facts(crossing.shared);
        }
        for (const ResultVariable& variable : function_.log.result_variables) {
            result_variables_.insert(variable.temp);
        }

        // The live blocks, numbered in their order; the entry is the first.
        nb::object blocks = required(function_.block_structure, keys::blocks);
        std::vector<nb::handle> live;
        std::unordered_map<std::string, std::int32_t> index_of_label;
        for (nb::handle handle : blocks) {
            const BasicBlock& block = nb::cast<const BasicBlock&>(handle);
            if (!block.is_live) continue;
            index_of_label.emplace(block.label, static_cast<std::int32_t>(live.size()));
            live.push_back(handle);
        }
        // Has to come before any instruction is read: `truth_steps` and `read_instruction` drop
        // whatever is not yet in `conditions_`.
        find_conditions(live);
        prepared_->blocks.resize(live.size());
        for (std::size_t b = 0; b < live.size(); ++b) {
            const BasicBlock& block = nb::cast<const BasicBlock&>(live[b]);
            PreparedFunction::Block& prepared = prepared_->blocks[b];
            // A label that belongs to no live block is left out. With live blocks A and C numbered
            // 0 and 1 and a dead B, next blocks B and C give the successors {1}.
            for (nb::handle label : block.next_blocks) {
                auto found = index_of_label.find(text_of(label));
                if (found != index_of_label.end()) prepared.successors.push_back(found->second);
            }
            // Works out the fall-through from `prepared.successors`, so the loop above must have
            // filled them.
            read_conditional_end(block, index_of_label, prepared);
            // Each block starts again from the function's definition. An instruction without an
            // origin, or whose origin is None, takes the node of the nearest earlier instruction
            // in the block that has one.
            nb::handle node = function_.definition;
            for (nb::handle instruction : block.instructions) {
                auto origin = origin_of_.find(instruction.ptr());
                if (origin != origin_of_.end() && !origin->second.is_none()) {
                    node = origin->second;
                }
                read_instruction(instruction, node, prepared.steps);
            }
        }
        // `std::unique` removes only neighbouring duplicates, hence the sort first: {7, 3, 7}
        // becomes {3, 7, 7} and then {3, 7}.
        std::sort(prepared_->callees.begin(), prepared_->callees.end());
        prepared_->callees.erase(std::unique(prepared_->callees.begin(), prepared_->callees.end()),
                                 prepared_->callees.end());
        find_live_conditions();
        // The move is needed because `prepared_` is a member, which a return statement would try
        // to copy, and a `unique_ptr` cannot be copied. It leaves `prepared_` null.
        return std::move(prepared_);
    }

private:
    // ---- Conditions ---------------------------------------------------------------
    //
    // Short-circuit operators, `while True:` and asserts leave paths that the
    // blocks have but no run takes: after `x > 0 and flushed()` is false
    // because `x > 0` is, the join's jump on the result cannot take the true
    // edge. The walk follows the truth of the temporaries that conditions
    // read, through the constants, copies and negations they come from.

    static std::optional<Op> op_of(nb::handle instruction) {
        const OpShape* shape = find_op(required(instruction, keys::op));
        return shape ? std::optional<Op>(shape->op) : std::nullopt;
    }

    // Collects the temporaries that jumps and asserts test, then adds the sources they are copied
    // or negated from. Instructions with an operation unknown to `find_op` are skipped.
    void find_conditions(const std::vector<nb::handle>& live) {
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
        // Repeats until nothing is added, since a copy may be listed before the one that makes its
        // destination a condition. With copies (2 from 1) and (3 from 2) and a jump on 3, the
        // first pass adds 2, the second adds 1 and the third adds nothing. Copies that form a
        // cycle end too, because a source counts as growth only when it is new.
        for (bool grown = true; grown;) {
            grown = false;
            for (const auto& [destination, source] : copies) {
                if (conditions_.contains(destination) && conditions_.insert(source).second) {
                    grown = true;
                }
            }
        }
    }

    // Fills in the condition and the two edges of a block whose last instruction is a conditional
    // jump. An empty block, or one that ends in another way, keeps the defaults of these fields,
    // and a negative `condition` is what `find_live_conditions` takes to mean that there is none.
    void read_conditional_end(const BasicBlock& block,
                              const std::unordered_map<std::string, std::int32_t>& index_of_label,
                              PreparedFunction::Block& prepared) {
        const std::size_t count = nb::len(block.instructions);
        if (count == 0) return;
        nb::object last = block.instructions[count - 1];
        std::optional<Op> op = op_of(last);
        if (!op || (*op != Op::JUMP_IF_FALSE && *op != Op::JUMP_IF_TRUE)) return;
        prepared.condition = required_int(last, keys::temp);
        // The truth value that takes the jump: true for JUMP_IF_TRUE, false for JUMP_IF_FALSE. The
        // opposite value falls through.
        prepared.jumps_when = *op == Op::JUMP_IF_TRUE;
        const std::string target = text_of(constants_.get_string(
            nb::int_(required_int(last, keys::target_label_index))));
        // A target that is not a live block has no index, so `jump_target` keeps its default and a
        // remaining successor is taken as the fall-through.
        if (auto found = index_of_label.find(target); found != index_of_label.end()) {
            prepared.jump_target = found->second;
        }
        // The other successor is where the block falls through.
        for (std::int32_t successor : prepared.successors) {
            if (successor != prepared.jump_target) prepared.fall_through = successor;
        }
        // Both edges may lead to the same block. With successors {4, 4} and jump target 4 the loop
        // finds no other successor, so the fall-through becomes 4 as well. With the single
        // successor {4} it stays negative, because the other edge leads to no live block.
        if (prepared.fall_through < 0 && prepared.successors.size() > 1) {
            prepared.fall_through = prepared.jump_target;
        }
    }

    // The steps that follow a condition's truth, for an instruction that
    // writes `written`.
    void truth_steps(nb::handle instruction, Op op, std::int64_t written,
                     std::vector<Step>& steps) {
        if (!conditions_.contains(written)) return;
        // Forgetting is the default: a write whose value is not followed must still clear the old
        // truth, or a later jump on this temporary would be decided by a stale value.
        Step step = step_of(Step::Kind::truth_forget);
        step.temp = written;
        // Only a constant of type Bool is read as a truth here. A condition loaded from any other
        // constant keeps the forget step.
        if (op == Op::LOAD_CONST && is_bool(written)) {
            step.kind = Step::Kind::truth_set;
            step.truth = integer_of(constants_.get_int(
                             nb::int_(required_int(instruction, keys::const_index)))) != 0;
        } else if (op == Op::MOVE || op == Op::MV_TMP || op == Op::NOT) {
            step.kind = Step::Kind::truth_copy;
            step.source = required_int(instruction, keys::src_temp);
            // For `y = not x` with `x` known to be true, the flag makes `y` false; MOVE and MV_TMP
            // pass the truth on as it is.
            step.negate = op == Op::NOT;
        }
        steps.push_back(std::move(step));
    }
    // A list of bools has the same runtime type name, so the list level must be 0 as well; a
    // missing level counts as 0. A temporary without a type entry is not a bool.
    bool is_bool(std::int64_t temp) const {
        std::optional<nb::object> type_info = find_entry(function_.temp_types, nb::int_(temp));
        return type_info && optional_str(*type_info, keys::eo_runtime_type, "") == type_names::Bool &&
               optional_int(*type_info, keys::list_level, 0) == 0;
    }

    // Which condition temporaries each block needs from its entry: a state
    // keeps the truths of those only, so that paths that differ in no
    // truth still needed are joined.
    void find_live_conditions() {
        // A backward liveness analysis. `used` holds the conditions a block reads before writing
        // them, `written` those it writes, and `live` those needed on entry. If block 0 sets 5 and
        // block 1 jumps on 5, then `live` of block 1 is {5}, while that of block 0 stays empty
        // because its own write supplies the value.
        auto& blocks = prepared_->blocks;
        std::vector<std::set<std::int64_t>> used(blocks.size()), written(blocks.size()),
            live(blocks.size());
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            auto use = [&](std::int64_t temp) {
                // A read that follows a write in the same block gets its value from that write, so
                // it asks nothing of the entry. This is why the steps must be visited in order.
                if (conditions_.contains(temp) && !written[b].contains(temp)) used[b].insert(temp);
            };
            for (const Step& step : blocks[b].steps) {
                switch (step.kind) {
                    case Step::Kind::truth_copy:
                        // The source counts as read before the destination counts as written. For
                        // a temporary negated into itself, the reverse order would hide that its
                        // old truth is needed.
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
            // The jump is the block's last instruction, so its condition is counted after all
            // steps; a condition set within the block is then not needed from the entry.
            if (blocks[b].condition >= 0) use(blocks[b].condition);
        }
        for (bool changed = true; changed;) {
            changed = false;
            // Going from the last block to the first lets needs travel through a forward chain in
            // one pass. Edges that lead back to an earlier block may take further passes, which
            // the outer loop makes.
            for (std::size_t b = blocks.size(); b-- > 0;) {
                std::set<std::int64_t> in = used[b];
                auto add_successor = [&](std::int32_t successor) {
                    if (successor < 0) return;
                    for (std::int64_t temp : live[static_cast<std::size_t>(successor)]) {
                        if (!written[b].contains(temp)) in.insert(temp);
                    }
                };
                for (std::int32_t successor : blocks[b].successors) add_successor(successor);
                // Comparing sizes is enough: the `live` sets only grow from pass to pass, so a
                // newly built set contains the old one, and equal size means equal content.
                if (in.size() != live[b].size()) {
                    live[b] = std::move(in);
                    changed = true;
                }
            }
        }
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            blocks[b].live_conditions.assign(live[b].begin(), live[b].end());
        }
    }

    // The temporaries' facts are read when a step or a call needs them: most
    // temporaries are numbers that nothing here asks about.
    void read_types() {
        std::int64_t count = 0;
        for (auto [index, type_info] : nb::borrow<nb::dict>(function_.temp_types)) {
            // The count is the highest index plus one, not the number of entries. Types for 0 and
            // 4 give 5 slots, with 1 to 3 left null; an empty dictionary gives 0.
            count = std::max<std::int64_t>(count, integer_of(index) + 1);
        }
        prepared_->temp_count = count;
        prepared_->facts.assign(static_cast<std::size_t>(count), nullptr);
        facts_read_.assign(static_cast<std::size_t>(count), false);
    }

    // Returns null for an index out of range, for a temporary without a type, and for a type that
    // is untracked and reaches nothing. Callers take null to mean that there is no state to
    // follow.
    const TypeFacts* facts_of(std::int64_t temp) {
        if (temp < 0 || temp >= prepared_->temp_count) return nullptr;
        const auto position = static_cast<std::size_t>(temp);
        // The flag tells a slot not read yet from one that was read and found empty, since both
        // hold null. It saves asking the catalog again.
        if (!facts_read_[position]) {
            facts_read_[position] = true;
            if (std::optional<nb::object> type_info =
                    find_entry(function_.temp_types, nb::int_(temp))) {
                const TypeFacts& facts = catalog_.facts(*type_info);
                if (facts.kind != TypeFacts::Kind::untracked || !facts.reach.empty()) {
                    // Stores the address of the catalog's entry, not a copy, so the catalog must
                    // outlive the prepared function and keep its entries in place.
                    prepared_->facts[position] = &facts;
                }
            }
        }
        return prepared_->facts[position];
    }
    // Reads the facts of temporaries that the walk asks about.
    void read_facts(const std::vector<std::int64_t>& temps) {
        for (std::int64_t temp : temps) facts_of(temp);
    }
    bool is_kind(std::int64_t temp, TypeFacts::Kind kind) {
        const TypeFacts* facts = facts_of(temp);
        return facts != nullptr && facts->kind == kind;
    }

    static std::int64_t temp_at(nb::handle instruction, const Key& key) {
        return required_int(instruction, key);
    }
    static std::vector<std::int64_t> temps_at(nb::handle instruction, const Key& key) {
        std::vector<std::int64_t> temps;
        for (nb::handle temp : required(instruction, key)) temps.push_back(integer_of(temp));
        return temps;
    }

    std::int32_t position() const {
        // The index of the instruction pushed last, counted over the whole function and not per
        // block. It is meaningful only after `read_instruction` has pushed the current
        // instruction.
        return static_cast<std::int32_t>(prepared_->instructions.size() - 1);
    }
    // A step of the instruction being read.
    Step step_of(Step::Kind kind) const {
        Step step;
        step.kind = kind;
        step.instruction = position();
        return step;
    }
    // Adds a read or write of the state behind a temporary, or nothing if it has no facts.
    // `arrays` says that array elements are involved; without it, or `whole`, a touch of an array
    // is dropped. `whole` implies `arrays`, so the step reports both.
    void touch(std::vector<Step>& steps, std::int64_t temp, bool written, bool whole = false,
               bool arrays = false) {
        const TypeFacts* facts = facts_of(temp);
        if (facts == nullptr) return;
        if (facts->kind == TypeFacts::Kind::array && !arrays && !whole) return;
        Step step = step_of(Step::Kind::touch);
        step.temp = temp;
        step.whole = whole;
        step.arrays = arrays || whole;
        step.written = written;
        steps.push_back(std::move(step));
    }
    // Only what holds state of its own is linked: a number read out of a
    // world object, or put into a list, carries nothing with it.
    void link(std::vector<std::int64_t> temps) {
        // Removes the temporaries that are not holders before counting. Taking a number out of a
        // list leaves only the list, and a single temporary makes no link. The callee -1 marks a
        // link that does not come from a call.
        std::erase_if(temps, [&](std::int64_t temp) { return !is_kind(temp, TypeFacts::Kind::holder); });
        if (temps.size() > 1) prepared_->links.push_back({-1, std::move(temps), {}});
    }

    // The reads and writes of result variables among the instruction's
    // operands (the destination of the MOVE_WORLD_RESULT that binds one
    // aside).
    void result_uses(nb::handle instruction, const OpShape& shape, bool writes,
                     std::vector<Step>& steps) {
        if (result_variables_.empty()) return;
        for (const OperandKey* operand : shape.operands()) {
            // The key `temp` serves both directions, so the shape decides: it is a destination
            // unless the operation reads it as a source or defines no temporary. `result_temps` is
            // always a destination. Keys are compared by address, so they must be the shared
            // objects in `keys`.
            const bool destination =
                operand->key == &keys::result_temps ||
                (operand->key == &keys::temp && !shape.temp_is_source && !shape.defines_no_temp);
            if (destination != writes) continue;
            if (operand->kind != OperandKind::temp && operand->kind != OperandKind::temp_list) {
                continue;
            }
            if (writes && shape.op == Op::MOVE_WORLD_RESULT) continue;
            std::optional<nb::object> value = find(instruction, *operand->key);
            if (!value) continue;
            auto use = [&](nb::handle temp) {
                // An operand that is not an integer names no temporary and is passed over.
                if (!PyLong_Check(temp.ptr()) || !result_variables_.contains(integer_of(temp))) {
                    return;
                }
                Step step = step_of(Step::Kind::result_use);
                step.temp = integer_of(temp);
                step.written = writes;
                steps.push_back(std::move(step));
            };
            if (operand->kind == OperandKind::temp) {
                use(*value);
            } else if (PyList_Check(value->ptr())) {
                for (nb::handle temp : *value) use(temp);
            }
        }
    }

    // Keeps the order in which an instruction acts: operands read, then effects, then results
    // written, and last the truths of what it wrote. An unknown operation returns before anything
    // is pushed, so `instructions` and `nodes` stay parallel but skip such entries.
    void read_instruction(nb::handle instruction, nb::handle node, std::vector<Step>& steps) {
        const OpShape* shape = find_op(required(instruction, keys::op));
        if (shape == nullptr) return;
        prepared_->instructions.push_back(instruction);
        prepared_->nodes.push_back(node);
        result_uses(instruction, *shape, false, steps);
        read_effects(instruction, *shape, steps);
        result_uses(instruction, *shape, true, steps);
        // Without any condition in the function no truth can decide an edge, so the truth steps
        // are left out altogether.
        if (conditions_.empty()) return;
        if (shape->op == Op::ASSERT) {
            Step step = step_of(Step::Kind::assert_true);
            step.temp = required_int(instruction, keys::condition_temp);
            steps.push_back(std::move(step));
            // An assert has read its condition and needs no truth step for a result. After it,
            // paths on which the condition is false can be dropped.
            return;
        }
        if (shape->defines_no_temp) return;
        if (std::optional<nb::object> results = find(instruction, keys::result_temps)) {
            for (nb::handle temp : *results) truth_steps(instruction, shape->op, integer_of(temp), steps);
        } else if (std::optional<nb::object> temp = find(instruction, keys::temp)) {
            truth_steps(instruction, shape->op, integer_of(*temp), steps);
        }
    }

    // Maps each operation to what it does with tracked state: a touch where state is read or
    // written, a link where two temporaries may come to share state, and separate steps for calls,
    // crossings, flushes and returns. Operations that are not listed add nothing here, though
    // their result uses and truths are still recorded by `read_instruction`.
    void read_effects(nb::handle instruction, const OpShape& shape, std::vector<Step>& steps) {
        namespace k = keys;
        switch (shape.op) {
            case Op::LOAD_FIELD: {
                const std::int64_t object = temp_at(instruction, k::obj_temp);
                const std::int64_t value = temp_at(instruction, k::temp);
                touch(steps, object, false);
                hold_or_link(object, value);
                break;
            }
            case Op::STORE_FIELD: {
                const std::int64_t object = temp_at(instruction, k::obj_temp);
                const std::int64_t value = temp_at(instruction, k::temp);
                touch(steps, object, true);
                hold_or_link(object, value);
                break;
            }
            case Op::MOVE:
            case Op::MV_TMP:
                // A move hands over a reference and looks at no contents, so there is a link but
                // no touch.
                link({temp_at(instruction, k::src_temp), temp_at(instruction, k::temp)});
                break;
            case Op::MOVE_WORLD_RESULT: {
                Step step = step_of(Step::Kind::bind_result);
                step.temp = temp_at(instruction, k::temp);
                steps.push_back(std::move(step));
                break;
            }
            case Op::LEN:
                touch(steps, temp_at(instruction, k::src_temp), false);
                break;
            case Op::CAST: {
                // The truth of a list is whether it holds elements.
                const std::int64_t source = temp_at(instruction, k::src_temp);
                const TypeFacts* facts = facts_of(source);
                if (facts != nullptr && facts->list) touch(steps, source, false);
                break;
            }
            case Op::LIST_COPY: {
                const std::int64_t source = temp_at(instruction, k::src_temp);
                touch(steps, source, false);
                // The new list still refers to the elements of the old one, so the two are linked,
                // unlike the results of the copying built-ins in `read_builtin`.
                link({source, temp_at(instruction, k::temp)});
                break;
            }
            case Op::LIST_CONCAT: {
                const std::int64_t left = temp_at(instruction, k::left_temp);
                const std::int64_t right = temp_at(instruction, k::right_temp);
                touch(steps, left, false);
                touch(steps, right, false);
                link({left, right, temp_at(instruction, k::temp)});
                break;
            }
            case Op::EQ:
            case Op::NE:
            case Op::LT:
            case Op::LE:
            case Op::GT:
            case Op::GE: {
                // Objects compare by identity (== and !=) or by the leading
                // fields of their order (<, ...); lists element by element.
                const bool ordering = shape.op != Op::EQ && shape.op != Op::NE;
                for (const Key* key : {&k::left_temp, &k::right_temp}) {
                    const std::int64_t operand = temp_at(instruction, *key);
                    // Has to be tested here because the touch below is a whole one, which `touch`
                    // does not drop for arrays.
                    if (is_kind(operand, TypeFacts::Kind::array)) continue;
                    const TypeFacts* facts = facts_of(operand);
                    if (ordering || (facts != nullptr && facts->list)) {
                        touch(steps, operand, false, true);
                    }
                }
                break;
            }
            case Op::CALL:
            case Op::CALL_SELF: {
                // A call logged as a crossing becomes a crossing step and nothing else: it adds no
                // callee and no link, because what it copies and shares is in the log.
                if (read_crossing(instruction, steps)) break;
                Step step = step_of(Step::Kind::call);
                step.callee = required_int(instruction, k::func_index);
                step.args = temps_at(instruction, k::arg_temps);
                step.results = temps_at(instruction, k::result_temps);
                prepared_->callees.push_back(step.callee);
                read_facts(step.args);
                read_facts(step.results);
                // Copies the arguments and results while `step` still owns them; the move on the
                // next line empties it. Unlike `link`, this keeps temporaries that are not
                // holders, so positions still match the callee's parameters and results.
                prepared_->links.push_back({step.callee, step.args, step.results});
                steps.push_back(std::move(step));
                break;
            }
            case Op::NEW: {
                if (read_crossing(instruction, steps)) break;
                std::vector<std::int64_t> linked = temps_at(instruction, k::arg_temps);
                linked.push_back(temp_at(instruction, k::temp));
                link(std::move(linked));
                break;
            }
            case Op::NEW_LIST: {
                std::vector<std::int64_t> linked = temps_at(instruction, k::arg_temps);
                linked.push_back(temp_at(instruction, k::temp));
                link(std::move(linked));
                break;
            }
            case Op::CALL_BI:
                read_builtin(instruction, steps);
                break;
            case Op::RETURN: {
                std::vector<std::int64_t> returned = temps_at(instruction, k::temps);
                // Gathers the temporaries of every RETURN in the live blocks into one list, which
                // may name the same temporary more than once.
                prepared_->returned.insert(prepared_->returned.end(), returned.begin(),
                                           returned.end());
                steps.push_back(step_of(Step::Kind::ret));
                break;
            }
            case Op::SYNC_WORLDS:
                steps.push_back(step_of(Step::Kind::flush));
                break;
            case Op::LIST_APPEND:
            case Op::LIST_SET:
            case Op::LIST_GET:
            case Op::LIST_GET_S:
            case Op::LIST_POP:
            case Op::LIST_REPEAT: {
                // The list and the element or list that goes in or comes out.
                const bool stores = shape.op == Op::LIST_APPEND || shape.op == Op::LIST_SET;
                const std::int64_t list = temp_at(instruction, k::list_temp);
                touch(steps, list, stores || shape.op == Op::LIST_POP);
                // A store carries its element in `value_temp`; the others deliver theirs in
                // `temp`. LIST_POP counts as a write as well, since it removes the element it
                // returns.
                link({list, temp_at(instruction, stores ? k::value_temp : k::temp)});
                break;
            }
            case Op::ARRAY_GET:
            case Op::ARRAY_SET: {
                // A view of the array (fewer indices than its rank) reads no
                // element: its own reads are touches of the same storage.
                const std::int64_t destination =
                    shape.op == Op::ARRAY_GET ? temp_at(instruction, k::temp) : -1;
                // ARRAY_SET has no destination and passes -1, for which `is_kind` is false, so a
                // store is always touched. The final `true` below is needed too, or `touch` would
                // drop the array.
                if (is_kind(destination, TypeFacts::Kind::array)) break;
                touch(steps, temp_at(instruction, k::array_temp), shape.op == Op::ARRAY_SET,
                      false, true);
                break;
            }
            case Op::LIST_CLEAR:
            case Op::LIST_REPEAT_INPLACE:
                touch(steps, temp_at(instruction, k::list_temp), true);
                break;
            case Op::LIST_EXTEND: {
                const std::int64_t list = temp_at(instruction, k::list_temp);
                const std::int64_t other = temp_at(instruction, k::other_temp);
                touch(steps, other, false);
                touch(steps, list, true);
                link({list, other});
                break;
            }
            case Op::LIST_CONTAINS:
            case Op::LIST_NOT_CONTAINS:
                touch(steps, temp_at(instruction, k::list_temp), false);
                break;
            default:
                break;
        }
    }

    // A NEW of a world class or an asynchronous world call, as the compile
    // logged it: a crossing step; false for any other CALL or NEW.
    bool read_crossing(nb::handle instruction, std::vector<Step>& steps) {
        auto crossing = crossing_of_.find(instruction.ptr());
        if (crossing == crossing_of_.end()) return false;
        Step step = step_of(Step::Kind::crossing);
        // The index into the function's log of crossings, where the instruction's copied and
        // shared temporaries are found.
        step.crossing = crossing->second;
        steps.push_back(std::move(step));
        return true;
    }

    // A value read out of a world object's field, or put into one, holds
    // part of that object's state; any other container is linked with what
    // it contains.
    void hold_or_link(std::int64_t object, std::int64_t value) {
        const TypeFacts* facts = facts_of(object);
        if (facts != nullptr && facts->kind == TypeFacts::Kind::world_object) {
            // Pairs the value with the key of the world object's type rather than linking the two
            // temporaries. A value that is not a holder, such as a number, is ignored.
            if (is_kind(value, TypeFacts::Kind::holder)) prepared_->held.emplace_back(value, facts->key);
        } else {
            link({object, value});
        }
    }

    void read_builtin(nb::handle instruction, std::vector<Step>& steps) {
        const std::string name = text_of(
            constants_.get_string(nb::int_(required_int(instruction, keys::builtin_method_name_index))));
        std::vector<std::int64_t> args = temps_at(instruction, keys::arg_temps);
        std::vector<std::int64_t> results = temps_at(instruction, keys::result_temps);
        // A shape does not change.
        if (name == kShapeGet) return;
        if (std::ranges::any_of(kShapeOfArgument,
                                [&](std::string_view prefix) { return name.starts_with(prefix); })) {
            return;
        }
        const bool copies = std::ranges::find(copy_names(), name) != copy_names().end();
        const bool copies_into =
            std::ranges::find(copy_into_names(), name) != copy_into_names().end();
        for (std::size_t i = 0; i < args.size(); ++i) {
            // A copy into a given value takes the source as argument 0 and the destination as
            // argument 1, so only the second is written: {a, b} gives a read of `a` and a write of
            // `b`. The touches are whole because a copy goes through everything the value
            // contains.
            touch(steps, args[i], copies_into && i == 1, true);
        }
        // A copy is a value of its own; any other built-in may hand back
        // what its arguments hold, or put one argument into another.
        if (copies || copies_into) return;
        // Arguments and results go into one link, and `link` then drops those that are not
        // holders.
        args.insert(args.end(), results.begin(), results.end());
        link(std::move(args));
    }

    RecordedFunction& function_;
    const ConstantRegistry& constants_;
    StateCatalog& catalog_;
    std::unique_ptr<PreparedFunction> prepared_;
    // Both maps use borrowed pointers and hold no references, so the instructions and nodes must
    // be kept alive by the function for the whole run.
    std::unordered_map<PyObject*, nb::handle> origin_of_;
    std::unordered_map<PyObject*, int> crossing_of_;
    std::set<std::int64_t> result_variables_;
    std::set<std::int64_t> conditions_;
    std::vector<bool> facts_read_;
};

}  // namespace

void prepare(RecordedFunction& function, const ConstantRegistry& constants,
             StateCatalog& catalog) {
    // Does the work once; later calls return at once and do not see changes made to the function
    // since. The result is assigned only after `run` has finished, so an exception leaves
    // `prepared` null and a later call starts afresh.
    if (!function.prepared) function.prepared = Preparation(function, constants, catalog).run();
}

}  // namespace tarnivex::interpreter

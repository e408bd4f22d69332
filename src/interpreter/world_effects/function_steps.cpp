// Reads a compiled function's blocks into the steps of the analysis of world
// effects (function_steps.hpp).
#include "interpreter/world_effects/function_steps.hpp"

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
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/builtin_effects.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"
#include "interpreter/world_effects/condition_truths.hpp"
#include "interpreter/world_effects/effect_wording.hpp"

namespace tarnivex::interpreter {

RecordedFunction::RecordedFunction() = default;
RecordedFunction::~RecordedFunction() = default;

const std::vector<std::int64_t>& callees_of(const RecordedFunction& function) {
    return function.prepared->callees;
}

std::int64_t line_at(const PreparedFunction& prepared, std::int32_t instruction) {
    const nb::handle node = prepared.own_nodes[static_cast<std::size_t>(instruction)];
    if (!node.is_valid() || node.is_none()) return 0;
    std::optional<nb::object> line = optional_attr(node, ast_fields::lineno);
    return line && PyLong_Check(line->ptr()) ? integer_of(*line) : 0;
}

namespace {

// Which temporaries of a block hold one value: a value numbering of the
// reads that give the same object whenever their operands are the same
// values (a constant, a move, a field or a list element read), until an
// instruction that may change what values hold (the op table's writes, a
// call, a flush) ends what the reads said.
class ValueNumbers {
public:
    explicit ValueNumbers(nb::handle temp_types) : temp_types_(temp_types) {}
    void enter_block() {
        number_of_.clear();
        reads_.clear();
    }
    bool same(std::int64_t first, std::int64_t second) const {
        auto a = number_of_.find(first);
        auto b = number_of_.find(second);
        return a != number_of_.end() && b != number_of_.end() && a->second == b->second;
    }
    void read(nb::handle instruction, const OpShape& shape, bool writes) {
        if (writes) reads_.clear();
        switch (shape.op) {
            case Op::MOVE:
            case Op::MV_TMP: {
                const std::int64_t source = required_int(instruction, keys::src_temp);
                auto found = number_of_.find(source);
                define(required_int(instruction, keys::temp),
                       found != number_of_.end() ? found->second : fresh(source));
                return;
            }
            case Op::LOAD_CONST:
                return by_key(instruction, {0, required_int(instruction, keys::const_index),
                                            float_pool(required_int(instruction, keys::temp))});
            case Op::LOAD_FIELD:
                return by_key(instruction, {1, number(required_int(instruction, keys::obj_temp)),
                                            required_int(instruction, keys::field_index)});
            case Op::LIST_GET:
            case Op::LIST_GET_S:
                return by_key(instruction, {2, number(required_int(instruction, keys::list_temp)),
                                            number(required_int(instruction, keys::index_temp))});
            default:
                break;
        }
        for (const OperandKey* operand : shape.operands()) {
            if (!op_table_detail::holds_values(operand) ||
                !op_table_detail::is_destination(shape, operand)) {
                continue;
            }
            if (operand->is_list()) {
                for (nb::handle temp : required(instruction, *operand->key)) {
                    number_of_.erase(integer_of(temp));
                }
            } else {
                number_of_.erase(required_int(instruction, *operand->key));
            }
        }
    }

private:
    using Key = std::array<std::int64_t, 3>;
    std::int64_t fresh(std::int64_t temp) {
        const std::int64_t made = next_++;
        number_of_[temp] = made;
        return made;
    }
    std::int64_t number(std::int64_t temp) {
        auto found = number_of_.find(temp);
        return found != number_of_.end() ? found->second : fresh(temp);
    }
    void define(std::int64_t temp, std::int64_t value) { number_of_[temp] = value; }
    // A constant is keyed by its index and its pool, which a scalar Float
    // temporary picks.
    std::int64_t float_pool(std::int64_t temp) const {
        std::optional<nb::object> type = find_entry(temp_types_, nb::int_(temp));
        return type && optional_int(*type, keys::list_level, 0) == 0 &&
               optional_str(*type, keys::eo_runtime_type, "") == type_names::Float;
    }
    // A read of the same values as one before it is that one's value.
    void by_key(nb::handle instruction, Key key) {
        const std::int64_t temp = required_int(instruction, keys::temp);
        auto [found, added] = reads_.try_emplace(key, 0);
        if (added) found->second = next_++;
        define(temp, found->second);
    }

    nb::handle temp_types_;
    std::map<std::int64_t, std::int64_t> number_of_;
    std::map<Key, std::int64_t> reads_;
    std::int64_t next_ = 0;
};

class Preparation {
public:
    Preparation(RecordedFunction& function, const ConstantRegistry& constants,
                StateCatalog& catalog)
        : function_(function),
          constants_(constants),
          catalog_(catalog),
          conditions_(function.temp_types, constants) {}

    std::unique_ptr<PreparedFunction> run() {
        prepared_ = std::make_unique<PreparedFunction>();
        read_types();
        find_nones();
        for (const InstructionOrigin& origin : function_.log.origins) {
            origin_of_[origin.instruction.ptr()] = {origin.node, origin.own};
        }
        for (std::size_t i = 0; i < function_.log.crossings.size(); ++i) {
            const BoundaryCrossing& crossing = function_.log.crossings[i];
            crossing_of_[crossing.instruction.ptr()] = static_cast<int>(i);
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
        conditions_.find(live);
        prepared_->blocks.resize(live.size());
        for (std::size_t b = 0; b < live.size(); ++b) {
            const BasicBlock& block = nb::cast<const BasicBlock&>(live[b]);
            PreparedFunction::Block& prepared = prepared_->blocks[b];
            for (nb::handle label : block.next_blocks) {
                auto found = index_of_label.find(text_of(label));
                if (found != index_of_label.end()) prepared.successors.push_back(found->second);
            }
            conditions_.read_end(block, index_of_label, prepared);
            nb::handle node = function_.definition;
            nb::handle own = node;
            values_.enter_block();
            for (nb::handle instruction : block.instructions) {
                auto origin = origin_of_.find(instruction.ptr());
                if (origin != origin_of_.end() && !origin->second.first.is_none()) {
                    node = origin->second.first;
                    own = origin->second.second.is_none() ? node : origin->second.second;
                }
                read_instruction(instruction, node, own, prepared.steps);
            }
        }
        find_looped_crossings();
        find_same_values(live);
        // A const object made from a bundle or a const list that the
        // function made in place holds no copy.
        for (const auto& [class_name, temp] : prepared_->const_constructions) {
            if (!prepared_->facts[static_cast<std::size_t>(temp)]->copied) continue;
            const auto position = static_cast<std::size_t>(temp);
            const bool in_place = prepared_->made_here[position] && !passed_on_[position] &&
                                  temp >= function_.param_count;
            if (!in_place) insert_unique(prepared_->const_classes_given_copies, class_name);
        }
        std::sort(prepared_->callees.begin(), prepared_->callees.end());
        prepared_->callees.erase(std::unique(prepared_->callees.begin(), prepared_->callees.end()),
                                 prepared_->callees.end());
        conditions_.find_live(prepared_->blocks);
        return std::move(prepared_);
    }

private:
    // The temporaries' facts are read when a step or a call needs them: most
    // temporaries are numbers that nothing here asks about.
    //
    // The lazy rule: a temporary's facts are read (`facts_of`) the first time
    // the reading of an instruction names it: in an access or a relation of
    // its op's effects, as a call's argument or result, as a returned value,
    // as a crossing's argument. The walk (function_effects.cpp) sees only the
    // facts read here: to it, a temporary whose facts were never read holds
    // nothing, so every operand whose value matters to it is named here.
    void read_types() {
        std::int64_t count = 0;
        for (auto [index, type_info] : nb::borrow<nb::dict>(function_.temp_types)) {
            count = std::max<std::int64_t>(count, integer_of(index) + 1);
        }
        prepared_->temp_count = count;
        prepared_->facts.assign(static_cast<std::size_t>(count), nullptr);
        facts_read_.assign(static_cast<std::size_t>(count), false);
        prepared_->made_here.assign(static_cast<std::size_t>(count), false);
        prepared_->read_out.assign(static_cast<std::size_t>(count), false);
        passed_on_.assign(static_cast<std::size_t>(count), false);
    }

    static void insert_unique(std::vector<std::string>& names, const std::string& name) {
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    }

    // By bundle temporary, the first temporary that holds its value.
    using SameBundles = std::map<std::int64_t, std::int64_t>;

    // Which bundles hold one value where a crossing copies them: a move of
    // one bundle into another makes the two one value, until either is
    // assigned again; paths that meet keep what both kept. A forward walk
    // over the live blocks, whose facts only shrink.
    void find_same_values(const std::vector<nb::handle>& live) {
        const std::size_t count = live.size();
        std::vector<std::optional<SameBundles>> entries(count);
        if (count == 0) return;
        entries[0] = SameBundles{};
        BlockWorklist work(count);
        while (!work.empty()) {
            const std::size_t block = work.pop();
            SameBundles same = *entries[block];
            for (nb::handle instruction : nb::cast<const BasicBlock&>(live[block]).instructions) {
                step_same_bundles(instruction, same, false);
            }
            for (std::int32_t successor : prepared_->blocks[block].successors) {
                const auto to = static_cast<std::size_t>(successor);
                bool changed = false;
                if (!entries[to]) {
                    entries[to] = same;
                    changed = true;
                } else {
                    const std::size_t before = entries[to]->size();
                    std::erase_if(*entries[to], [&](const auto& entry) {
                        auto found = same.find(entry.first);
                        return found == same.end() || found->second != entry.second;
                    });
                    changed = entries[to]->size() != before;
                }
                if (changed) work.push(to);
            }
        }
        for (std::size_t block = 0; block < count; ++block) {
            if (!entries[block]) continue;
            SameBundles same = *entries[block];
            for (nb::handle instruction : nb::cast<const BasicBlock&>(live[block]).instructions) {
                step_same_bundles(instruction, same, true);
            }
        }
    }

    bool is_bundle(std::int64_t temp) {
        const TypeFacts* facts = facts_of(temp);
        return facts != nullptr && facts->copied && !facts->list;
    }
    static std::int64_t same_root(const SameBundles& same, std::int64_t temp) {
        auto found = same.find(temp);
        return found == same.end() ? temp : found->second;
    }
    // What the instruction leaves of `same`: the bundles it assigns hold
    // their own values, a move of one bundle into another makes the two
    // one; with `record`, at a crossing, the slot of each bundle it copies
    // (`PreparedFunction::same_values`).
    void step_same_bundles(nb::handle instruction, SameBundles& same, bool record) {
        const OpShape* shape = find_op(required(instruction, keys::op));
        if (shape == nullptr) return;
        if (record) {
            if (auto crossing = crossing_of_.find(instruction.ptr());
                crossing != crossing_of_.end()) {
                auto at = position_of_.find(instruction.ptr());
                if (at != position_of_.end()) {
                    std::map<std::int64_t, std::int64_t>& values =
                        prepared_->same_values[at->second];
                    for (std::int64_t arg : temps_at(instruction, keys::arg_temps)) {
                        if (is_bundle(arg)) values[arg] = same_root(same, arg);
                    }
                }
            }
        }
        for (const OperandKey* operand : shape->operands()) {
            if (!op_table_detail::holds_values(operand) ||
                !op_table_detail::is_destination(*shape, operand)) {
                continue;
            }
            for (std::int64_t temp : operand_temps(instruction, *operand)) {
                same.erase(temp);
                std::erase_if(same, [&](const auto& entry) { return entry.second == temp; });
            }
        }
        // A move makes its destination hold what its source holds.
        bool moves = false;
        for (const ValueRelation& relation : shape->effects.relations()) {
            moves = moves || relation.kind == ValueRelation::Kind::same;
        }
        if (moves && shape->effects.kind == EffectKind::plain && shape->operands().size() == 2 &&
            shape->operands()[0]->is(operand_keys::src_temp)) {
            const std::int64_t source = temp_at(instruction, keys::src_temp);
            const std::int64_t target = temp_at(instruction, keys::temp);
            if (source != target && is_bundle(source) && is_bundle(target)) {
                same[target] = same_root(same, source);
            }
        }
    }

    // The crossings in a block that a path from the block reaches again.
    void find_looped_crossings() {
        const std::vector<PreparedFunction::Block>& blocks = prepared_->blocks;
        for (std::size_t start = 0; start < blocks.size(); ++start) {
            const bool crosses = std::ranges::any_of(
                blocks[start].steps, [](const Step& step) { return step.kind == Step::Kind::crossing; });
            if (!crosses) continue;
            std::vector<bool> seen(blocks.size(), false);
            std::vector<std::int32_t> work(blocks[start].successors);
            bool looped = false;
            while (!work.empty() && !looped) {
                const auto block = static_cast<std::size_t>(work.back());
                work.pop_back();
                if (block == start) looped = true;
                if (seen[block]) continue;
                seen[block] = true;
                work.insert(work.end(), blocks[block].successors.begin(),
                            blocks[block].successors.end());
            }
            if (!looped) continue;
            for (const Step& step : blocks[start].steps) {
                if (step.kind == Step::Kind::crossing) {
                    prepared_->looped_crossings.push_back(step.instruction);
                }
            }
        }
        std::sort(prepared_->looped_crossings.begin(), prepared_->looped_crossings.end());
    }

    // Which temporaries the instruction makes a value of its own in
    // (`made_here`), and which it only passes a value on to: a destination
    // that a relation of the op links to another operand is moved into,
    // one that it relates as the part read takes it out of its place, and
    // a call's results are its callee's.
    void note_definitions(nb::handle instruction, const OpShape& shape) {
        const OpEffects& effects = shape.effects;
        if (effects.kind == EffectKind::call || crossing_of_.contains(instruction.ptr())) {
            for (const OperandKey* operand : shape.operands()) {
                if (!op_table_detail::holds_values(operand) ||
                    !op_table_detail::is_destination(shape, operand)) {
                    continue;
                }
                for (std::int64_t temp : operand_temps(instruction, *operand)) {
                    note_defined(temp, false);
                }
            }
            return;
        }
        if (effects.kind == EffectKind::builtin) {
            note_builtin_definitions(instruction);
            return;
        }
        for (const OperandKey* operand : shape.operands()) {
            if (!op_table_detail::holds_values(operand) ||
                !op_table_detail::is_destination(shape, operand)) {
                continue;
            }
            for (std::int64_t temp : operand_temps(instruction, *operand)) {
                bool passed = false;
                for (const ValueRelation& relation : effects.relations()) {
                    if (relation.kind == ValueRelation::Kind::same &&
                        (relation.first->is(*operand) || relation.second->is(*operand))) {
                        note_move(temp, operand_temps(instruction, relation.first->is(*operand)
                                                                       ? *relation.second
                                                                       : *relation.first));
                        passed = true;
                    } else if (relation.kind == ValueRelation::Kind::part &&
                               relation.first->is(*operand)) {
                        note_defined(temp, false);
                        passed = true;
                    }
                }
                // A new list that holds what another holds is made here.
                if (!passed) note_defined(temp, true);
            }
        }
    }

    // The same for a built-in's results, by its entry's relations.
    void note_builtin_definitions(nb::handle instruction) {
        const std::string name = text_of(constants_.get_string(
            nb::int_(required_int(instruction, keys::builtin_method_name_index))));
        const std::vector<std::int64_t> args = temps_at(instruction, keys::arg_temps);
        const BuiltinEffects& builtin = require_builtin_effects(name, args.size());
        auto temps_of = [&](std::int8_t argument) -> std::vector<std::int64_t> {
            if (argument == kEveryArgument) return args;
            const auto position = static_cast<std::size_t>(argument);
            return argument >= 0 && position < args.size()
                       ? std::vector<std::int64_t>{args[position]}
                       : std::vector<std::int64_t>{};
        };
        for (std::int64_t temp : temps_at(instruction, keys::result_temps)) {
            bool passed = false;
            for (const BuiltinRelation& relation : builtin.relations()) {
                if (relation.kind == ValueRelation::Kind::same &&
                    (relation.first == kResult || relation.second == kResult)) {
                    note_move(temp, temps_of(relation.first == kResult ? relation.second
                                                                       : relation.first));
                    passed = true;
                } else if (relation.kind == ValueRelation::Kind::part &&
                           relation.first == kResult) {
                    note_defined(temp, false);
                    passed = true;
                }
            }
            // A new list that holds what another holds is made here.
            if (!passed) note_defined(temp, true);
        }
    }

    // The temporary's value is made here (`made`), or taken out of a place.
    void note_defined(std::int64_t temp, bool made) {
        if (temp < 0 || temp >= prepared_->temp_count) return;
        const auto position = static_cast<std::size_t>(temp);
        if (made) {
            prepared_->made_here[position] = true;
        } else {
            passed_on_[position] = true;
            prepared_->read_out[position] = true;
        }
    }
    // The temporary's value is moved from those of `sources`.
    void note_move(std::int64_t temp, const std::vector<std::int64_t>& sources) {
        if (temp < 0 || temp >= prepared_->temp_count) return;
        passed_on_[static_cast<std::size_t>(temp)] = true;
        for (std::int64_t source : sources) prepared_->moves.emplace_back(temp, source);
    }

    // The temporaries that every instruction defining them sets to None (a
    // None literal, typed as the value it stands for): they hold nothing and
    // are no value that anything else may be, so the analysis tracks none.
    void find_nones() {
        std::vector<std::uint8_t> defined(static_cast<std::size_t>(prepared_->temp_count), 0);
        constexpr std::uint8_t kByNone = 1;
        constexpr std::uint8_t kOtherwise = 2;
        for (nb::handle handle : required(function_.block_structure, keys::blocks)) {
            for (nb::handle instruction : nb::cast<const BasicBlock&>(handle).instructions) {
                const OpShape* shape = find_op(required(instruction, keys::op));
                if (shape == nullptr) continue;
                const std::uint8_t how = shape->op == Op::LOAD_NONE_REF ? kByNone : kOtherwise;
                for (const OperandKey* operand : shape->operands()) {
                    const bool destination =
                        operand->is(operand_keys::result_temps) ||
                        (operand->is(operand_keys::temp) && !shape->defines_no_temp &&
                         !shape->temp_is_source);
                    if (!destination) continue;
                    for (std::int64_t temp : operand_temps(instruction, *operand)) {
                        if (temp >= 0 && temp < prepared_->temp_count) {
                            defined[static_cast<std::size_t>(temp)] |= how;
                        }
                    }
                }
            }
        }
        none_only_.assign(defined.size(), false);
        for (std::size_t temp = 0; temp < defined.size(); ++temp) {
            none_only_[temp] = defined[temp] == kByNone;
        }
    }

    const TypeFacts* facts_of(std::int64_t temp) {
        if (temp < 0 || temp >= prepared_->temp_count) return nullptr;
        const auto position = static_cast<std::size_t>(temp);
        if (none_only_[position]) return nullptr;
        if (!facts_read_[position]) {
            facts_read_[position] = true;
            if (std::optional<nb::object> type_info =
                    find_entry(function_.temp_types, nb::int_(temp))) {
                const TypeFacts& facts = catalog_.facts(*type_info);
                if (facts.kind != TypeFacts::Kind::untracked || !facts.reach.empty() ||
                    facts.copied || facts.const_object) {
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
        return static_cast<std::int32_t>(prepared_->instructions.size() - 1);
    }
    // A step of the instruction being read.
    Step step_of(Step::Kind kind) const {
        Step step;
        step.kind = kind;
        step.instruction = position();
        return step;
    }
    void touch(std::vector<Step>& steps, std::int64_t temp, bool written, bool whole = false,
               bool arrays = false) {
        const TypeFacts* facts = facts_of(temp);
        // A value tracked only for its identity (a const list) holds no state.
        if (facts == nullptr || facts->kind == TypeFacts::Kind::untracked) return;
        if (facts->kind == TypeFacts::Kind::array && !arrays && !whole) return;
        Step step = step_of(Step::Kind::touch);
        step.temp = temp;
        step.whole = whole;
        step.arrays = arrays || whole;
        step.written = written;
        steps.push_back(std::move(step));
    }
    // A place fact among the temporaries that the analysis tracks. A tracked
    // value related to an untracked one that may hold tracked values (a
    // deeply const object or list, which may hold arrays) is one whose place
    // the analysis does not know.
    void place_fact(PlaceFact::Kind kind, std::vector<std::int64_t> temps,
                    PartKey part = kElements) {
        const bool opaque = std::ranges::any_of(temps, [&](std::int64_t temp) { return is_opaque(temp); });
        const bool const_whole = temps.size() == 2 && (is_opaque(temps[1]) || is_const_object(temps[1]));
        if (kind == PlaceFact::Kind::part && constructing_ && const_whole) {
            const TypeFacts* given = facts_of(temps[0]);
            std::string class_name;
            if (std::optional<nb::object> type = find_entry(function_.temp_types, nb::int_(temps[1]))) {
                if (optional_int(*type, keys::list_level, 0) == 0) {
                    class_name = optional_str(*type, keys::instance_type, "");
                }
            }
            if (given != nullptr) prepared_->const_constructions.emplace_back(class_name, temps[0]);
        }
        if (kind == PlaceFact::Kind::part && !constructing_ && const_whole &&
            facts_of(temps[0]) != nullptr) {
            std::string class_name;
            if (std::optional<nb::object> type = find_entry(function_.temp_types, nb::int_(temps[1]))) {
                if (optional_int(*type, keys::list_level, 0) == 0) {
                    class_name = optional_str(*type, keys::instance_type, "");
                }
            }
            prepared_->reads_out_of_const.push_back(
                {temps[0], std::move(class_name), is_const_object(temps[1]) ? temps[1] : -1});
        }
        std::erase_if(temps, [&](std::int64_t temp) { return facts_of(temp) == nullptr; });
        if (temps.empty()) return;
        if (opaque) {
            prepared_->place_facts.push_back({PlaceFact::Kind::unknown, {temps[0]}, kElements, position()});
        }
        if (temps.size() == 2) {
            prepared_->place_facts.push_back({kind, std::move(temps), part, position()});
        }
    }
    // Whether a crossing hands the world the value itself, not a copy of its
    // shell: an array, and an object of a const class.
    bool shared_whole(std::int64_t temp) {
        return is_kind(temp, TypeFacts::Kind::array) || is_const_object(temp);
    }
    bool is_const_object(std::int64_t temp) {
        const TypeFacts* facts = facts_of(temp);
        return facts != nullptr && facts->const_object;
    }
    // An untracked value that may hold tracked ones.
    bool is_opaque(std::int64_t temp) {
        if (facts_of(temp) != nullptr || (temp >= 0 && temp < prepared_->temp_count &&
                                          none_only_[static_cast<std::size_t>(temp)])) {
            return false;
        }
        std::optional<nb::object> type_info = find_entry(function_.temp_types, nb::int_(temp));
        if (!type_info) return false;
        return optional_int(*type_info, keys::list_level, 0) > 0 ||
               (optional_str(*type_info, keys::eo_runtime_type, "") == type_names::Object &&
                optional_str(*type_info, keys::instance_type, "") != type_names::NoneType);
    }

    // The reads and writes of result variables among the instruction's
    // operands (the destination of the MOVE_WORLD_RESULT that binds one
    // aside).
    void result_uses(nb::handle instruction, const OpShape& shape, bool writes,
                     std::vector<Step>& steps) {
        if (result_variables_.empty()) return;
        for (const OperandKey* operand : shape.operands()) {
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

    void read_instruction(nb::handle instruction, nb::handle node, nb::handle own,
                          std::vector<Step>& steps) {
        const OpShape* shape = find_op(required(instruction, keys::op));
        if (shape == nullptr) return;
        prepared_->instructions.push_back(instruction);
        position_of_.emplace(instruction.ptr(), position());
        prepared_->nodes.push_back(node);
        prepared_->own_nodes.push_back(own);
        result_uses(instruction, *shape, false, steps);
        note_definitions(instruction, *shape);
        read_effects(instruction, *shape, steps);
        values_.read(instruction, *shape, writes_anything(instruction, *shape));
        result_uses(instruction, *shape, true, steps);
        freezes(instruction, *shape, steps);
        conditions_.read_instruction(instruction, *shape, position(), steps);
    }

    // The values typed const that the instruction makes: what they hold is
    // const from here on.
    void freezes(nb::handle instruction, const OpShape& shape, std::vector<Step>& steps) {
        for (const OperandKey* operand : shape.operands()) {
            if (!op_table_detail::holds_values(operand) ||
                !op_table_detail::is_destination(shape, operand)) {
                continue;
            }
            for (std::int64_t temp : operand_temps(instruction, *operand)) {
                const TypeFacts* facts = facts_of(temp);
                if (facts == nullptr || !facts->const_list) continue;
                Step step = step_of(Step::Kind::freeze);
                step.temp = temp;
                steps.push_back(std::move(step));
            }
        }
    }

    // What the instruction does to the values it touches, as its op's row
    // of the op table states it (support/instruction_set.hpp): every operand
    // by its access and relations, the operands delegated to the dedicated
    // handling of calls, built-ins and returns by that handling.
    void read_effects(nb::handle instruction, const OpShape& shape, std::vector<Step>& steps) {
        const OpEffects& effects = shape.effects;
        switch (effects.kind) {
            case EffectKind::flush:
                steps.push_back(step_of(Step::Kind::flush));
                return;
            case EffectKind::returns: {
                std::vector<std::int64_t> returned = temps_at(instruction, keys::temps);
                read_facts(returned);
                prepared_->returned.push_back(returned);
                steps.push_back(step_of(Step::Kind::ret));
                return;
            }
            case EffectKind::call: {
                if (read_crossing(instruction, steps)) return;
                Step step = step_of(Step::Kind::call);
                step.callee = required_int(instruction, keys::func_index);
                step.args = temps_at(instruction, keys::arg_temps);
                step.results = temps_at(instruction, keys::result_temps);
                prepared_->callees.push_back(step.callee);
                read_facts(step.args);
                read_facts(step.results);
                // What the callee hands back or stores follows from its
                // summary (places.hpp).
                step.site = static_cast<std::int32_t>(prepared_->calls.size());
                prepared_->calls.push_back({step.callee, step.instruction, step.args, step.results, {}, {}});
                steps.push_back(std::move(step));
                return;
            }
            case EffectKind::builtin:
                read_builtin(instruction, steps);
                return;
            case EffectKind::construct:
                if (read_crossing(instruction, steps)) return;
                break;
            case EffectKind::plain:
            case EffectKind::bind_result:
            case EffectKind::control:
                break;
        }
        for (const OperandAccess& access : effects.accesses()) {
            for (std::int64_t temp : operand_temps(instruction, *access.key)) {
                read_access(steps, temp, access.access, access.writes, makes_view(instruction, shape));
            }
        }
        read_identity_test(instruction, effects);
        // What a construction puts into an untracked object is not read out of it.
        constructing_ = effects.kind == EffectKind::construct;
        for (const ValueRelation& relation : effects.relations()) {
            relate(relation, instruction, operand_temps(instruction, *relation.first),
                   operand_temps(instruction, *relation.second));
        }
        constructing_ = false;
        if (effects.kind == EffectKind::bind_result) {
            Step step = step_of(Step::Kind::bind_result);
            step.temp = temp_at(instruction, keys::temp);
            steps.push_back(std::move(step));
        }
    }

    static std::vector<std::int64_t> operand_temps(nb::handle instruction, const OperandKey& key) {
        if (key.is_list()) return temps_at(instruction, *key.key);
        return {temp_at(instruction, *key.key)};
    }
    // Whether the instruction's result is a view of the array it indexes.
    bool makes_view(nb::handle instruction, const OpShape& shape) {
        return shape.op == Op::ARRAY_GET &&
               is_kind(temp_at(instruction, keys::temp), TypeFacts::Kind::array);
    }

    // How the values of `firsts` come to be, or be part of, those of
    // `seconds`, as the relation of the instruction's op says.
    void relate(const ValueRelation& relation, nb::handle instruction,
                const std::vector<std::int64_t>& firsts, const std::vector<std::int64_t>& seconds) {
        if (relation.kind != ValueRelation::Kind::part) {
            for (std::int64_t first : firsts) {
                for (std::int64_t second : seconds) {
                    place_fact(fact_kind(relation.kind), {first, second});
                }
            }
            return;
        }
        for (std::size_t position = 0; position < firsts.size(); ++position) {
            PartKey part = kElements;
            switch (relation.at) {
                case ValueRelation::PartAt::element:
                    break;
                case ValueRelation::PartAt::named_field:
                    part = static_cast<PartKey>(required_int(instruction, keys::field_index));
                    break;
                case ValueRelation::PartAt::field_by_position:
                    part = static_cast<PartKey>(position);
                    break;
            }
            for (std::int64_t second : seconds) {
                place_fact(PlaceFact::Kind::part, {firsts[position], second}, part);
            }
        }
    }
    // A built-in's relation: a part is an element (of a list, or of what
    // `choice` draws from).
    void relate(const BuiltinRelation& relation, const std::vector<std::int64_t>& firsts,
                const std::vector<std::int64_t>& seconds) {
        for (std::int64_t first : firsts) {
            for (std::int64_t second : seconds) place_fact(fact_kind(relation.kind), {first, second});
        }
    }
    static PlaceFact::Kind fact_kind(ValueRelation::Kind kind) {
        switch (kind) {
            case ValueRelation::Kind::same:
                return PlaceFact::Kind::same;
            case ValueRelation::Kind::part:
                return PlaceFact::Kind::part;
            case ValueRelation::Kind::holds_same:
                return PlaceFact::Kind::holds_same;
            case ValueRelation::Kind::deep_copy:
                return PlaceFact::Kind::deep_copy;
        }
        return PlaceFact::Kind::same;
    }

    // A read or write through the value of `temp`, as deep as `access`
    // says; `view`, for an indexed read whose result is a view of the same
    // storage, which reads no element (its own reads are touches).
    void read_access(std::vector<Step>& steps, std::int64_t temp, Access access, bool writes,
                     bool view) {
        const TypeFacts* facts = facts_of(temp);
        if (facts == nullptr) return;
        const bool array = facts->kind == TypeFacts::Kind::array;
        switch (access) {
            case Access::none:
            case Access::identity:
            case Access::delegated:
                break;
            case Access::length:
                if (facts->list) touch(steps, temp, writes);
                break;
            case Access::held:
                touch(steps, temp, writes);
                break;
            case Access::indexed:
                if (!view) touch(steps, temp, writes, false, true);
                break;
            case Access::elements:
                touch(steps, temp, writes, false, true);
                break;
            case Access::whole:
                touch(steps, temp, writes, true);
                break;
            case Access::compared:
                // Lists element by element, objects and arrays by identity:
                // a flat list is read held, a list of lists as deep as it
                // goes.
                if (!array && facts->list) touch(steps, temp, writes, facts->nested_list);
                break;
            case Access::ordered:
                if (!array) touch(steps, temp, writes, true);
                break;
        }
    }

    // The identity test that an op makes of its two operands compared by
    // identity, or as `==` compares (an object by identity, a list's
    // elements), where a world boundary may copy the shells of both sides.
    void read_identity_test(nb::handle instruction, const OpEffects& effects) {
        IdentityStep test;
        test.instruction = position();
        std::size_t count = 0;
        for (const OperandAccess& access : effects.accesses()) {
            if (access.access != Access::identity && access.access != Access::compared) continue;
            for (std::int64_t temp : operand_temps(instruction, *access.key)) {
                const TypeFacts* facts = facts_of(temp);
                if (facts == nullptr || count == test.sides.size()) return;
                const bool elements = access.access == Access::compared && facts->list;
                const bool copied = elements ? facts->elements_copied : facts->copied;
                if (!copied ||
                    (generated_ && (elements || !(facts->compared_by_identity ||
                                                  facts->compares_floats || facts->user_eq)))) {
                    return;
                }
                test.sides[count++] = {temp, elements};
            }
        }
        // Two reads of one element or field of one value with nothing
        // between them that may change it: one object, in plain Python
        // and in compiled code alike.
        if (count == test.sides.size() && test.sides[0].elements == test.sides[1].elements &&
            values_.same(test.sides[0].temp, test.sides[1].temp)) {
            return;
        }
        if (count == test.sides.size()) prepared_->identity_tests.push_back(test);
    }

    // Whether the instruction may change what a value holds: a write that
    // its row states, a call (its callee may write anything), a built-in
    // whose entry states a write, a flush (the world calls run).
    bool writes_anything(nb::handle instruction, const OpShape& shape) {
        switch (shape.effects.kind) {
            case EffectKind::call:
            case EffectKind::flush:
                return true;
            case EffectKind::builtin: {
                const std::string name = text_of(constants_.get_string(
                    nb::int_(required_int(instruction, keys::builtin_method_name_index))));
                const BuiltinEffects* builtin = find_builtin_effects(name);
                return builtin == nullptr ||
                       std::ranges::any_of(builtin->accesses(),
                                           [](const BuiltinAccess& access) { return access.writes; });
            }
            default:
                return std::ranges::any_of(shape.effects.accesses(),
                                           [](const OperandAccess& access) { return access.writes; });
        }
    }

    // A NEW of a world class or an asynchronous world call, as the compile
    // logged it: a crossing step; false for any other CALL or NEW. An array
    // crosses shared; a bundle's shell, or a const list, is copied, and what
    // it holds (arrays) is shared; every other argument is copied. A new
    // world object holds each shared argument in the field at its position;
    // a world call relates its receiver, its shared arguments and its
    // results as its callee's summary of places says.
    bool read_crossing(nb::handle instruction, std::vector<Step>& steps) {
        auto crossing = crossing_of_.find(instruction.ptr());
        if (crossing == crossing_of_.end()) return false;
        Step step = step_of(Step::Kind::crossing);
        step.crossing = crossing->second;
        const BoundaryCrossing& logged =
            function_.log.crossings[static_cast<std::size_t>(crossing->second)];
        const std::vector<std::int64_t> args = temps_at(instruction, keys::arg_temps);
        auto shared = [&](std::int64_t temp) {
            return std::ranges::find(logged.shared, temp) != logged.shared.end();
        };
        if (std::optional<nb::object> result = find(instruction, keys::temp)) {
            const std::int64_t made = integer_of(*result);
            facts_of(made);
            // Any other argument crosses as the deep copy that `clone`
            // makes (a clone fused into the crossing, or one that stands
            // where it is).
            for (std::size_t position = 0; position < args.size(); ++position) {
                const PlaceFact::Kind kind = !shared(args[position]) ? PlaceFact::Kind::deep_copy_part
                                             : shared_whole(args[position])
                                                 ? PlaceFact::Kind::part
                                                 : PlaceFact::Kind::contents_part;
                place_fact(kind, {args[position], made}, static_cast<PartKey>(position));
            }
        } else {
            CallSite site;
            site.callee = required_int(instruction, keys::func_index);
            site.instruction = step.instruction;
            site.results = temps_at(instruction, keys::result_temps);
            site.shells.assign(args.size(), false);
            site.deep.assign(args.size(), false);
            for (std::size_t position = 0; position < args.size(); ++position) {
                // The receiver crosses as it is; an argument that is not
                // shared, as the deep copy that `clone` makes.
                const bool passed = position == 0 || shared(args[position]);
                site.args.push_back(args[position]);
                site.shells[position] = position > 0 && passed && !shared_whole(args[position]);
                site.deep[position] = !passed;
            }
            read_facts(site.args);
            read_facts(site.results);
            step.args = {args.empty() ? -1 : args[0]};
            prepared_->callees.push_back(site.callee);
            prepared_->calls.push_back(std::move(site));
        }
        read_facts(logged.shared);
        steps.push_back(std::move(step));
        return true;
    }

    // A CALL_BI, as its built-in's entry in the table of built-ins' effects
    // states it (support/builtin_effects.hpp).
    void read_builtin(nb::handle instruction, std::vector<Step>& steps) {
        const std::string name = text_of(
            constants_.get_string(nb::int_(required_int(instruction, keys::builtin_method_name_index))));
        const std::vector<std::int64_t> args = temps_at(instruction, keys::arg_temps);
        const std::vector<std::int64_t> results = temps_at(instruction, keys::result_temps);
        const BuiltinEffects& effects = require_builtin_effects(name, args.size());
        auto temps_of = [&](std::int8_t argument) -> std::vector<std::int64_t> {
            if (argument == kResult) return results;
            if (argument == kEveryArgument) return args;
            const auto position = static_cast<std::size_t>(argument);
            return position < args.size() ? std::vector<std::int64_t>{args[position]}
                                          : std::vector<std::int64_t>{};
        };
        for (const BuiltinAccess& access : effects.accesses()) {
            for (std::int64_t temp : temps_of(access.argument)) {
                read_access(steps, temp, access.access, access.writes, false);
            }
        }
        for (const BuiltinRelation& relation : effects.relations()) {
            relate(relation, temps_of(relation.first), temps_of(relation.second));
        }
    }

    RecordedFunction& function_;
    const ConstantRegistry& constants_;
    StateCatalog& catalog_;
    std::unique_ptr<PreparedFunction> prepared_;
    // By instruction: the node that refusals are located at, and its own.
    std::unordered_map<PyObject*, std::pair<nb::handle, nb::handle>> origin_of_;
    std::unordered_map<PyObject*, int> crossing_of_;
    std::unordered_map<PyObject*, std::int32_t> position_of_;
    std::set<std::int64_t> result_variables_;
    ConditionTruths conditions_;
    std::vector<bool> facts_read_;
    std::vector<bool> none_only_;
    // The temporaries that some definition only passes a value on to.
    std::vector<bool> passed_on_;
    // Whether the function is generated equality or hashing, and whether
    // the relations being read are a construction's.
    bool generated_ = is_generated_name(function_.where.func_name);
    bool constructing_ = false;
    ValueNumbers values_{function_.temp_types};
};

}  // namespace

void prepare(RecordedFunction& function, const ConstantRegistry& constants,
             StateCatalog& catalog) {
    if (!function.prepared) function.prepared = Preparation(function, constants, catalog).run();
}

}  // namespace tarnivex::interpreter

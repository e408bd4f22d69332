// The program's world effects: the records of its compiled functions, the
// classes and state keys, and the order in which the functions are
// summarised (callees before callers, a recursive cycle at once).
#include "interpreter/world_effects.hpp"

#include <algorithm>
#include <format>
#include <limits>
#include <set>
#include <utility>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"
#include "interpreter/world_effects/effect_wording.hpp"
#include "interpreter/world_effects/field_writes.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

bool TouchRoutes::same_routes(const TouchRoutes& other) const {
    return anywhere.has_value() == other.anywhere.has_value() &&
           std::ranges::equal(places, other.places,
                              [](const auto& a, const auto& b) { return a.first == b.first; });
}

bool PassedTouches::holds(StateKey key, const std::vector<int>& held, bool anything) const {
    auto found = while_pending.find(key);
    return found != while_pending.end() &&
           std::ranges::any_of(found->second, [&](const PendingTouch& kept) {
               return kept.anything == anything && kept.held == held;
           });
}

bool PassedTouches::add_pending(StateKey key, PendingTouch touch) {
    if (holds(key, touch.held, touch.anything)) return false;
    while_pending[key].push_back(std::move(touch));
    return true;
}

bool EffectSummary::same_answers(const EffectSummary& other) const {
    auto same_keys = [](const auto& first, const auto& second) {
        return first.size() == second.size() &&
               std::equal(first.begin(), first.end(), second.begin(),
                          [](const auto& a, const auto& b) { return a.first == b.first; });
    };
    if (flushes != other.flushes || !same_keys(touches, other.touches) ||
        !same_keys(leaves_pending, other.leaves_pending) || !same_keys(passed, other.passed) ||
        places != other.places || !same_keys(identities, other.identities) ||
        out_of_const != other.out_of_const || copied_from != other.copied_from ||
        !same_keys(changes, other.changes) || freezes != other.freezes ||
        made_within != other.made_within) {
        return false;
    }
    for (const auto& [key, routes] : touches) {
        if (!routes.same_routes(other.touches.at(key))) return false;
    }
    for (const auto& [reach, touches_of] : passed) {
        const PassedTouches& theirs = other.passed.at(reach);
        if (touches_of.before_flush.has_value() != theirs.before_flush.has_value() ||
            !same_keys(touches_of.while_pending, theirs.while_pending)) {
            return false;
        }
        for (const auto& [key, pending] : touches_of.while_pending) {
            if (!std::ranges::equal(pending, theirs.while_pending.at(key),
                                    [](const PendingTouch& a, const PendingTouch& b) {
                                        return a.same_hold(b);
                                    })) {
                return false;
            }
        }
    }
    return true;
}

// ---- The classes and the state keys ------------------------------------------

StateCatalog::StateCatalog(nb::handle dataclass_registry)
    : registry_(nb::borrow(dataclass_registry)),
      field_writes_(std::make_unique<FieldWrites>(dataclass_registry)) {}

StateCatalog::~StateCatalog() = default;

StateKey StateCatalog::intern(bool world, const std::string& name) {
    auto [found, added] = keys_.try_emplace({world, name}, static_cast<StateKey>(names_.size()));
    if (added) names_.emplace_back(world, name);
    return found->second;
}

StateKey StateCatalog::world_key(const std::string& class_name) { return intern(true, class_name); }

StateKey StateCatalog::array_key(const std::string& dtype) { return intern(false, dtype); }

bool StateCatalog::is_world_class(const std::string& class_name) {
    auto found = world_classes_.find(class_name);
    if (found != world_classes_.end()) return found->second;
    const bool world = truth_of(registry_.attr(members::is_world_class)(host_text(class_name)));
    world_classes_.emplace(class_name, world);
    return world;
}

std::string StateCatalog::field_name(const std::string& class_name, std::int64_t field_index) {
    std::optional<nb::object> index =
        find_entry(registry_.attr(members::_class_name_to_index), host_text(class_name));
    if (!index || index->is_none()) return "?";
    nb::object names = registry_.attr(members::_class_field_names)[*index];
    return field_index >= 0 && field_index < static_cast<std::int64_t>(nb::len(names))
               ? text_of(names[field_index])
               : "?";
}

namespace {

bool is_const_class(nb::handle registry, const std::string& class_name) {
    return truth_of(registry.attr(members::is_class_const)(host_text(class_name)));
}

}  // namespace

int StateCatalog::const_class_id(const std::string& const_class) {
    if (const_class.empty()) return kAnyConstClass;
    return const_ids_.try_emplace(const_class, static_cast<int>(const_ids_.size())).first->second;
}

bool StateCatalog::adopt_made_from_copies() {
    // The classes made from copies, then what the graph reaches from them:
    // a class made from what is read out of one that may hold copies may
    // hold them too, and one made from what is read out of an object of
    // any class may.
    std::set<int> holding = given_copies_;
    holding.insert(made_from_copies_.begin(), made_from_copies_.end());
    std::vector<int> work(holding.begin(), holding.end());
    work.push_back(kAnyConstClass);
    while (!work.empty()) {
        const int from = work.back();
        work.pop_back();
        for (auto edge = made_from_.lower_bound({from, std::numeric_limits<int>::min()});
             edge != made_from_.end() && edge->first == from; ++edge) {
            if (holding.insert(edge->second).second) work.push_back(edge->second);
        }
    }
    made_from_copies_.clear();
    if (holding.size() == given_copies_.size()) return false;
    given_copies_ = std::move(holding);
    return true;
}

StateCatalog::ClassFields StateCatalog::class_fields(const std::string& class_name) {
    // What an object of the class holds itself: its world class, the dtypes
    // of its arrays, and the classes of the objects its fields hold. A const
    // class holds nothing that changes.
    ClassFields fields;
    if (is_const_class(registry_, class_name)) return fields;
    if (is_world_class(class_name)) fields.keys.push_back(world_key(class_name));
    std::optional<nb::object> index =
        find_entry(registry_.attr(members::_class_name_to_index), host_text(class_name));
    if (!index || index->is_none()) return fields;
    for (nb::handle field_type : registry_.attr(members::_class_field_types)[*index]) {
        const std::string instance = optional_str(field_type, keys::instance_type, "");
        if (instance == type_names::NDArray) {
            fields.keys.push_back(array_key(optional_str(field_type, keys::ndarray_dtype, "")));
        } else if (optional_str(field_type, keys::eo_runtime_type, "") == type_names::Object &&
                   is_user_class_name(instance)) {
            fields.held.push_back(instance);
        }
    }
    return fields;
}

const std::vector<StateKey>& StateCatalog::class_reach(const std::string& class_name) {
    if (auto found = class_reach_.find(class_name); found != class_reach_.end()) {
        return found->second;
    }
    // What a whole read of an object of the class reaches: every world
    // class and array dtype that its fields can hold, at any depth. The
    // classes that hold one another (a ring of classes) reach alike: each
    // group of them is worked out once (Tarjan's algorithm over the classes
    // not worked out yet, with a stack of its own), after the groups it
    // holds, so a class's reach costs its own fields.
    struct Frame {
        std::string name;
        ClassFields fields;
        std::size_t next_held = 0;
    };
    std::map<std::string, std::pair<std::size_t, std::size_t>> order;  // name -> (order, low)
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::map<std::string, std::vector<StateKey>> own;  // the keys of each class on the stack
    std::size_t next_order = 0;
    auto enter = [&](const std::string& name, std::vector<Frame>& frames) {
        order[name] = {next_order, next_order};
        ++next_order;
        stack.push_back(name);
        on_stack.insert(name);
        frames.push_back({name, class_fields(name), 0});
        own[name] = frames.back().fields.keys;
    };
    std::vector<Frame> frames;
    enter(class_name, frames);
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next_held < frame.fields.held.size()) {
            const std::string held = frame.fields.held[frame.next_held++];
            if (auto done = class_reach_.find(held); done != class_reach_.end()) {
                std::vector<StateKey>& keys = own[frame.name];
                keys.insert(keys.end(), done->second.begin(), done->second.end());
            } else if (!order.contains(held)) {
                enter(held, frames);
            } else if (on_stack.contains(held)) {
                auto& low = order[frame.name].second;
                low = std::min(low, order[held].first);
            }
            continue;
        }
        const std::string name = frame.name;
        frames.pop_back();
        const auto [name_order, name_low] = order[name];
        if (!frames.empty()) {
            auto& low = order[frames.back().name].second;
            low = std::min(low, name_low);
        }
        if (name_low != name_order) continue;
        // The group whose first class is `name`: its members reach alike.
        std::vector<std::string> group;
        std::vector<StateKey> keys;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            on_stack.erase(member);
            group.push_back(member);
            keys.insert(keys.end(), own[member].begin(), own[member].end());
        } while (member != name);
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::string& in : group) class_reach_[in] = keys;
        // What the group holds reaches the class that holds it.
        if (!frames.empty()) {
            std::vector<StateKey>& holder = own[frames.back().name];
            holder.insert(holder.end(), keys.begin(), keys.end());
        }
    }
    return class_reach_.at(class_name);
}

const TypeFacts& StateCatalog::facts(nb::handle type_info) {
    static const TypeFacts untracked;
    const std::string runtime = optional_str(type_info, keys::eo_runtime_type, "");
    const std::int64_t level = optional_int(type_info, keys::list_level, 0);
    if (level == 0 && runtime != type_names::Object) return untracked;  // a number or a member
    const std::string instance = optional_str(type_info, keys::instance_type, "");
    const std::string dtype = optional_str(type_info, keys::ndarray_dtype, "");
    const std::int64_t rank = optional_int(type_info, keys::ndarray_rank, 1);
    const bool is_const = optional_bool(type_info, keys::is_const, false);
    std::string text = std::format("{}|{}|{}|{}|{}|{}", runtime, instance, level, dtype, rank,
                                   is_const ? 1 : 0);
    if (auto found = facts_.find(text); found != facts_.end()) return *found->second;

    auto facts = std::make_unique<TypeFacts>();
    facts->list = level > 0;
    facts->nested_list = level > 1;
    facts->list_level = level;
    const bool user_class = runtime == type_names::Object && is_user_class_name(instance);
    const bool generator =
        instance == type_names::Generator || instance == type_names::NativeGenerator;
    if (instance == type_names::NDArray) {
        const StateKey key = array_key(dtype);
        if (level == 0) {
            facts->kind = TypeFacts::Kind::array;
            facts->key = key;
        } else {
            facts->kind = TypeFacts::Kind::holder;
        }
        facts->reach = {key};
    } else if (user_class) {
        const bool world = is_world_class(instance);
        const bool constant = !world && is_const_class(registry_, instance);
        if (level == 0 && world) {
            facts->kind = TypeFacts::Kind::world_object;
            facts->key = world_key(instance);
        } else if (!constant || (level > 0 && !is_const)) {
            facts->kind = TypeFacts::Kind::holder;
        }
        if (!constant) facts->reach = class_reach(instance);
        facts->const_object = level == 0 && constant;
    } else if (generator || (level > 0 && !is_const)) {
        facts->kind = TypeFacts::Kind::holder;
    }
    // What a world boundary copies the shell of: a bundle, and a const list
    // (with every list it holds), whose elements cross as they are.
    const bool bundle = user_class && truth_of(registry_.attr(members::is_class_bundle)(
                                          host_text(instance)));
    if (user_class) facts->class_name = instance;
    if (level == 0) {
        facts->copied = bundle;
        const ClassFacts classes(registry_);
        facts->compared_by_identity = user_class && classes.compares_by_identity(instance);
        facts->user_eq = bundle && classes.has_user_eq(instance);
        if (bundle && !facts->compared_by_identity && !classes.has_user_eq(instance)) {
            for (const ClassFacts::Field& field : classes.compared_fields(instance)) {
                if (optional_str(field.type, keys::eo_runtime_type, "") == type_names::Float) {
                    facts->compares_floats = true;
                }
            }
        }
    } else {
        // Any list may be a const list's copy or hold one, whatever its
        // type says: a new list made of a const list's elements (a slice, a
        // sorted copy, a concatenation) holds the very lists that the const
        // list holds, which a world boundary may have copied.
        facts->copied = true;
        facts->elements_copied = level == 1 ? bundle : true;
        facts->innermost_shared =
            instance == type_names::NDArray ||
            (user_class && !is_world_class(instance) && is_const_class(registry_, instance));
        facts->const_list = is_const;
        // A list of Floats, at any depth, that a list's `==` finds equal to
        // itself before it compares its numbers: a NaN makes its copy
        // unequal to it.
        facts->compares_floats = runtime == type_names::Float;
    }
    facts->shown = type_shown(*facts, instance, dtype, rank);
    return *facts_.emplace(std::move(text), std::move(facts)).first->second;
}

// ---- The records and the order of the summaries ------------------------------

WorldEffects::WorldEffects() = default;
WorldEffects::~WorldEffects() = default;

void WorldEffects::record(std::int64_t index, std::unique_ptr<RecordedFunction> function) {
    const auto position = static_cast<std::size_t>(index);
    if (functions_.size() <= position) functions_.resize(position + 1);
    if (!functions_[position]) ++recorded_;
    functions_[position] = std::move(function);
    // Its callers' summaries rest on the same blocks: a compile is
    // deterministic, so they stand.
}

namespace {

bool has_world_classes(nb::handle dataclass_registry) {
    std::optional<nb::object> indices =
        optional_attr(dataclass_registry, members::_world_class_indices);
    return indices && nb::len(*indices) > 0;
}

// Whether a function of the program makes a list typed const (or is given
// one), whose lists no code may change, world or none.
bool has_const_lists(const std::vector<std::unique_ptr<RecordedFunction>>& functions) {
    for (const std::unique_ptr<RecordedFunction>& function : functions) {
        if (!function) continue;
        for (auto [index, type_info] : nb::borrow<nb::dict>(function->temp_types)) {
            if (optional_bool(type_info, keys::is_const, false) &&
                optional_int(type_info, keys::list_level, 0) > 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

void WorldEffects::settle(const ControlFlowContext& compiling) {
    const FunctionRegistry& registry = compiling.functions();
    const ConstantRegistry& constants = compiling.constants();
    // Every call's callee is compiled, so every summary a caller reads can
    // be had; until then nothing is settled. Without a world class nothing
    // is pending anywhere and nothing is copied, and without a const list
    // nothing is const whose change the walks would refuse.
    if (recorded_ < registry.function_count()) return;
    if (!has_world_classes(compiling.dataclass_registry) && !has_const_lists(functions_)) return;
    if (!catalog_) catalog_ = std::make_unique<StateCatalog>(compiling.dataclass_registry);

    // The const classes that compiled code makes from a bundle or a const
    // list that it did not make in place may hold copies, as the walks take
    // them at first.
    for (std::unique_ptr<RecordedFunction>& function : functions_) {
        if (!function) continue;
        prepare(*function, constants, *catalog_);
        catalog_->note_const_classes_given_copies(function->prepared->const_classes_given_copies);
    }
    // What the world classes' code may write lets reads of other fields
    // through while a call is pending; where the functions compiled since the
    // last summaries write more, a summary that let through a read of a
    // field now written rests on what no longer holds: it is made again,
    // and so are its callers', which read it. The others stand.
    const std::set<UnwrittenField> grown = catalog_->field_writes().gather(functions_, *catalog_);
    if (!grown.empty()) withdraw_resting_on(grown);

    // The walks find which const classes compiled code makes from copies,
    // and from what each is made; where the graph of them gives a class
    // that the walks did not take as such, what every walk read out of its
    // objects may have been a copy, and every function is summarised again
    // with the classes the graph gives, which the walks then find again:
    // once, whatever the length of a chain of classes.
    for (;;) {
        summarise_pending(compiling);
        if (!catalog_->adopt_made_from_copies()) break;
        for (std::unique_ptr<RecordedFunction>& function : functions_) {
            if (function) function->summary.reset();
        }
    }
}

void WorldEffects::withdraw_resting_on(const std::set<UnwrittenField>& written) {
    std::vector<std::vector<std::size_t>> callers(functions_.size());
    std::vector<std::size_t> work;
    for (std::size_t index = 0; index < functions_.size(); ++index) {
        const RecordedFunction* function = functions_[index].get();
        if (function == nullptr || !function->prepared) continue;
        for (std::int64_t callee : callees_of(*function)) {
            if (callee >= 0 && static_cast<std::size_t>(callee) < functions_.size()) {
                callers[static_cast<std::size_t>(callee)].push_back(index);
            }
        }
        if (!function->summary) continue;
        const bool rests = std::ranges::any_of(function->unwritten_fields, [&](const auto& field) {
            return written.contains(field) || written.contains({kAnyWorldKey, field.second});
        });
        if (rests) work.push_back(index);
    }
    while (!work.empty()) {
        const std::size_t index = work.back();
        work.pop_back();
        RecordedFunction& function = *functions_[index];
        if (!function.summary) continue;
        function.summary.reset();
        function.unwritten_fields.clear();
        for (std::size_t caller : callers[index]) {
            if (functions_[caller] && functions_[caller]->summary) work.push_back(caller);
        }
    }
}

void WorldEffects::summarise_pending(const ControlFlowContext& compiling) {
    const ConstantRegistry& constants = compiling.constants();
    // The cycles of the call graph among the functions without a summary, a
    // callee's cycle before its callers' (Tarjan's algorithm, with a stack
    // of its own), in ascending index order among unrelated ones.
    const auto count = static_cast<std::int64_t>(functions_.size());
    std::vector<std::int64_t> order(count, -1), low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<std::int64_t> stack;
    std::int64_t next_order = 0;
    struct Frame {
        std::int64_t function;
        std::size_t next_callee;
    };
    auto pending = [&](std::int64_t index) {
        return index >= 0 && index < count && functions_[index] && !functions_[index]->summary;
    };
    for (std::int64_t root = 0; root < count; ++root) {
        if (!pending(root) || order[root] >= 0) continue;
        std::vector<Frame> frames{{root, 0}};
        order[root] = low[root] = next_order++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            RecordedFunction& function = *functions_[frame.function];
            prepare(function, constants, *catalog_);
            const std::vector<std::int64_t>& callees = callees_of(function);
            if (frame.next_callee < callees.size()) {
                const std::int64_t callee = callees[frame.next_callee++];
                if (!pending(callee)) continue;
                if (order[callee] < 0) {
                    order[callee] = low[callee] = next_order++;
                    stack.push_back(callee);
                    on_stack[callee] = true;
                    frames.push_back({callee, 0});
                } else if (on_stack[callee]) {
                    low[frame.function] = std::min(low[frame.function], order[callee]);
                }
                continue;
            }
            const std::int64_t finished = frame.function;
            frames.pop_back();
            if (!frames.empty()) {
                low[frames.back().function] = std::min(low[frames.back().function], low[finished]);
            }
            if (low[finished] != order[finished]) continue;
            std::vector<std::int64_t> cycle;
            std::int64_t member = -1;
            do {
                member = stack.back();
                stack.pop_back();
                on_stack[member] = false;
                cycle.push_back(member);
            } while (member != finished);
            std::sort(cycle.begin(), cycle.end());
            summarised_ += cycle.size();
            summarise_cycle(cycle, functions_, compiling, *catalog_, most_sweeps_, sweep_limit_);
        }
    }
}


std::size_t most_cycle_sweeps(FunctionRegistry& registry) {
    const auto* effects = dynamic_cast<const WorldEffects*>(registry.kept_analysis().get());
    return effects == nullptr ? 0 : effects->most_sweeps();
}

std::size_t functions_summarised(FunctionRegistry& registry) {
    const auto* effects = dynamic_cast<const WorldEffects*>(registry.kept_analysis().get());
    return effects == nullptr ? 0 : effects->summarised();
}

std::size_t identity_walk_work(FunctionRegistry& registry) {
    const auto* effects = dynamic_cast<const WorldEffects*>(registry.kept_analysis().get());
    return effects == nullptr ? 0 : effects->identity_walk_work();
}

void limit_cycle_sweeps(FunctionRegistry& registry, std::size_t sweeps) {
    std::unique_ptr<KeptAnalysis>& kept = registry.kept_analysis();
    if (!kept) kept = std::make_unique<WorldEffects>();
    if (auto* effects = dynamic_cast<WorldEffects*>(kept.get())) effects->limit_sweeps(sweeps);
}

void record_world_effects(ControlFlowContext& ctx, nb::handle block_structure) {
    if (!nb::isinstance<FunctionRegistry>(ctx.function_signatures) ||
        !nb::isinstance<ConstantRegistry>(ctx.const_registry)) {
        return;
    }
    FunctionRegistry& registry = ctx.functions();
    std::optional<std::int64_t> index = registry.index_of_signature(ctx.signature);
    if (!index) return;
    std::unique_ptr<KeptAnalysis>& kept = registry.kept_analysis();
    if (!kept) kept = std::make_unique<WorldEffects>();
    auto* effects = dynamic_cast<WorldEffects*>(kept.get());
    if (effects == nullptr) return;

    effects->record(*index, record_of_compile(ctx, block_structure));
    effects->settle(ctx);
}

std::unique_ptr<RecordedFunction> record_of_compile(ControlFlowContext& ctx,
                                                    nb::handle block_structure) {
    auto function = std::make_unique<RecordedFunction>();
    function->block_structure = nb::borrow(block_structure);
    function->temp_types = ctx.temp_types;
    function->definition = ctx.function_tree;
    function->where = ctx.source_context();
    // The kept analysis is plain C++ that the collector does not see: it
    // holds no reference to the user's function, through which a cycle
    // back to the program would never be collected.
    function->where.func_obj = nb::none();
    function->param_count = ctx.num_params;
    function->log = std::move(ctx.compile_log);
    return function;
}

}  // namespace tarnivex::interpreter

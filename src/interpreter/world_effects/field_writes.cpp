// The fields that the code of a world class may write (field_writes.hpp).
#include "interpreter/world_effects/field_writes.hpp"

#include <algorithm>

#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

// Searches the op's declared accesses for one that looks at what a temp holds and that a `part`
// relation marks as the place of a named field; the first such access gives the answer. An op that
// find_op doesn't know, or one that names no field, gives nothing, and writes_of then falls back
// to a wider answer.
std::optional<NamedFieldAccess> named_field_access(nb::handle instruction) {
    const OpShape* shape = find_op(required(instruction, keys::op));
    if (shape == nullptr) return std::nullopt;
    for (const OperandAccess& access : shape->effects.accesses()) {
        if (access.access != Access::held || access.key->kind != OperandKind::temp) continue;
        const bool names_field =
            std::ranges::any_of(shape->effects.relations(), [&](const ValueRelation& relation) {
                return relation.kind == ValueRelation::Kind::part &&
                       relation.at == ValueRelation::PartAt::named_field &&
                       relation.second->is(*access.key);
            });
        if (!names_field) continue;
        // `writes` is passed on as the op declares it, so a read of a named field is returned too;
        // writes_of tests the flag itself.
        return NamedFieldAccess{required_int(instruction, *access.key->key),
                                required_int(instruction, keys::field_index), access.writes};
    }
    return std::nullopt;
}

// Gives an inherited field one owner, so that a write through a subclass and a write through its
// base end up with the same key in field_key. A class that the registry does not know, or a field
// that no class in the order holds, is put down to `class_name` itself.
std::string FieldWrites::declaring_class(const std::string& class_name, const std::string& field) {
    std::optional<nb::object> index =
        find_entry(registry_.attr(members::_class_name_to_index), host_text(class_name));
    if (!index || index->is_none()) return class_name;
    const nb::object cls = registry_.attr(members::_classes)[*index];
    const nb::object name = host_text(field);
    // The method resolution order from the most basic class: the first that
    // holds the field among its dataclass fields declares it.
    nb::list order = nb::list(nb::getattr(cls, "__mro__"));
    // Walking from the back matters because a dataclass lists its inherited fields as well. For B
    // derived from A, with `n` declared in A, the order is (B, A, object): `object` has no
    // dataclass fields, A holds `n` and is returned, whereas a walk from the front would stop at
    // B. The test comes before the decrement, so the unsigned index ends at 0 without wrapping.
    for (std::size_t at = nb::len(order); at-- > 0;) {
        std::optional<nb::object> fields = optional_attr(order[at], "__dataclass_fields__");
        if (fields && PyDict_Check(fields->ptr()) && find_entry(*fields, name)) {
            return text_of(nb::getattr(order[at], "__name__"));
        }
    }
    return class_name;
}

// Turns a class and a field's position in it into a key that means the same field across the class
// hierarchy. The position alone would not do, since it counts within one class.
std::optional<FieldKey> FieldWrites::field_key(const std::string& class_name,
                                               std::int64_t field_index) {
    // The entry goes in before the registry is asked, so each pair is looked up once, including a
    // pair that turns out to have no field.
    auto [found, added] = by_index_.try_emplace({class_name, field_index});
    if (!added) return found->second;
    std::optional<nb::object> index =
        find_entry(registry_.attr(members::_class_name_to_index), host_text(class_name));
    if (!index || index->is_none()) return std::nullopt;
    nb::object names = registry_.attr(members::_class_field_names)[*index];
    if (field_index < 0 || field_index >= static_cast<std::int64_t>(nb::len(names))) {
        return std::nullopt;
    }
    const std::string field = text_of(names[field_index]);
    // The number offered is the size of the map before the insertion, so keys run 0, 1, 2 without
    // gaps. If the pair is already there, try_emplace keeps its old number: with A.n at 0, asking
    // for `n` through subclass B finds (A, n) and gives 0 again.
    const auto key = keys_.try_emplace({declaring_class(class_name, field), field},
                                       static_cast<FieldKey>(keys_.size()))
                         .first->second;
    found->second = key;
    return key;
}

// The fields of the class that code can rebind, worked out once per class. A const class or an
// unregistered one gets an empty list, which is remembered as well.
const std::vector<FieldKey>& FieldWrites::own_fields(const std::string& class_name) {
    auto [found, added] = own_fields_.try_emplace(class_name);
    if (!added) return found->second;
    std::vector<FieldKey> fields;
    std::optional<nb::object> index =
        find_entry(registry_.attr(members::_class_name_to_index), host_text(class_name));
    if (index && !index->is_none() &&
        !truth_of(registry_.attr(members::is_class_const)(host_text(class_name)))) {
        nb::object names = registry_.attr(members::_class_field_names)[*index];
        const auto count = static_cast<std::int64_t>(nb::len(names));
        for (std::int64_t field = 0; field < count; ++field) {
            // A Final field is never rebound, so it has no key here; changes inside the object it
            // holds are counted by reached_fields, which follows the field's type.
            if (truth_of(registry_.attr(members::field_is_final)(host_text(class_name),
                                                                 names[field]))) {
                continue;
            }
            if (std::optional<FieldKey> key = field_key(class_name, field)) fields.push_back(*key);
        }
    }
    std::vector<FieldKey>& kept = own_fields_[class_name];
    kept = std::move(fields);
    return kept;
}

// Walks the class graph from `class_name` and gathers own_fields of each class met, for a touch
// that may change anything below the object.
const std::vector<FieldKey>& FieldWrites::reached_fields(const std::string& class_name) {
    if (auto found = reached_fields_.find(class_name); found != reached_fields_.end()) {
        return found->second;
    }
    // The classes that an object of the class reaches through its fields
    // (lists of objects too, and Final fields, whose objects change in
    // place), but for const classes, whose objects never change.
    std::set<std::string> met{class_name};
    std::vector<std::string> work{class_name};
    std::set<FieldKey> fields;
    while (!work.empty()) {
        const std::string at = work.back();
        work.pop_back();
        for (FieldKey field : own_fields(at)) fields.insert(field);
        std::optional<nb::object> index =
            find_entry(registry_.attr(members::_class_name_to_index), host_text(at));
        if (!index || index->is_none() ||
            truth_of(registry_.attr(members::is_class_const)(host_text(at)))) {
            continue;
        }
        for (nb::handle field_type : registry_.attr(members::_class_field_types)[*index]) {
            if (optional_str(field_type, keys::eo_runtime_type, "") != type_names::Object) continue;
            const std::string held = optional_str(field_type, keys::instance_type, "");
            // A class is queued only when it is first met, so a class that holds itself, such as a
            // tree node with child nodes, does not keep the walk going.
            if (is_user_class_name(held) && met.insert(held).second) work.push_back(held);
        }
    }
    // Copying out of the set leaves the keys sorted and without duplicates, even where two classes
    // share an inherited field.
    std::vector<FieldKey>& kept = reached_fields_[class_name];
    kept.assign(fields.begin(), fields.end());
    return kept;
}

// Appends what a write through a value of this type may change when no single field is known.
// Values that are not objects of a user class add nothing. `into` may receive duplicates; gather
// removes them by putting the keys into sets.
void FieldWrites::add_written(nb::handle type_info, Access access, std::vector<FieldKey>& into) {
    if (optional_str(type_info, keys::eo_runtime_type, "") != type_names::Object) return;
    const std::string class_name = optional_str(type_info, keys::instance_type, "");
    if (!is_user_class_name(class_name)) return;
    if (access == Access::whole) {
        const std::vector<FieldKey>& reached = reached_fields(class_name);
        into.insert(into.end(), reached.begin(), reached.end());
    } else if (optional_int(type_info, keys::list_level, 0) == 0) {
        // What an object holds directly is its fields; a list's, its
        // elements.
        const std::vector<FieldKey>& fields = own_fields(class_name);
        into.insert(into.end(), fields.begin(), fields.end());
    }
}

// Collects the writes of the function's own steps only; gather adds those of its callees.
// `function.prepared` must be set, which gather checks before calling.
std::vector<FieldKey> FieldWrites::writes_of(const RecordedFunction& function) {
    std::vector<FieldKey> written;
    for (const PreparedFunction::Block& block : function.prepared->blocks) {
        for (const Step& step : block.steps) {
            if (step.kind != Step::Kind::touch || !step.written) continue;
            std::optional<nb::object> type =
                find_entry(function.temp_types, nb::int_(step.temp));
            if (!type) continue;
            if (!step.whole) {
                // A write of one field that the op names.
                std::optional<NamedFieldAccess> access = named_field_access(
                    function.prepared->instructions[static_cast<std::size_t>(step.instruction)]);
                // An op may touch several temps, so the single-field answer counts only when this
                // step's temp is the object whose field is named. Any other written temp goes to
                // add_written, which assumes all the own fields of its class.
                if (access && access->writes && access->object == step.temp) {
                    if (optional_int(*type, keys::list_level, 0) == 0) {
                        const std::string class_name = optional_str(*type, keys::instance_type, "");
                        if (std::optional<FieldKey> field = field_key(class_name, access->field_index)) {
                            written.push_back(*field);
                        }
                    }
                    continue;
                }
            }
            add_written(*type, step.whole ? Access::whole : Access::held, written);
        }
    }
    return written;
}

// Rebuilds the write sets from the functions as they stand and returns what was added since the
// previous call. Own writes come first, then a walk of the call graph per world class, then the
// comparison with the old sets.
std::set<UnwrittenField> FieldWrites::gather(
    const std::vector<std::unique_ptr<RecordedFunction>>& functions, StateCatalog& catalog) {
    // Each function's own writes.
    std::vector<std::vector<FieldKey>> own(functions.size());
    // Null or unprepared functions keep an empty slot, so that an index into `own` is the same as
    // the callee number used in the walk below.
    for (std::size_t index = 0; index < functions.size(); ++index) {
        const RecordedFunction* function = functions[index].get();
        if (function != nullptr && function->prepared) own[index] = writes_of(*function);
    }
    // Per world class, the writes of the functions that its methods reach.
    std::map<StateKey, std::set<FieldKey>> writes;
    std::set<FieldKey> written;
    std::map<std::string, std::vector<std::size_t>> methods;
    for (std::size_t index = 0; index < functions.size(); ++index) {
        if (functions[index] == nullptr) continue;
        const std::string& name = functions[index]->where.func_name;
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) continue;
        const std::string class_name = name.substr(0, dot);
        if (catalog.is_world_class(class_name)) methods[class_name].push_back(index);
    }
    for (const auto& [class_name, starts] : methods) {
        std::set<FieldKey> reached_writes;
        // The marks are fresh for each class, because a helper called from the methods of two
        // world classes has to count for both.
        std::vector<bool> met(functions.size(), false);
        std::vector<std::size_t> work = starts;
        for (std::size_t start : starts) met[start] = true;
        while (!work.empty()) {
            const std::size_t index = work.back();
            work.pop_back();
            reached_writes.insert(own[index].begin(), own[index].end());
            const RecordedFunction* function = functions[index].get();
            if (function == nullptr || !function->prepared) continue;
            for (std::int64_t callee : callees_of(*function)) {
                const auto at = static_cast<std::size_t>(callee);
                // The range is tested before `met[at]` is read; a callee number outside the list
                // has no function here to follow.
                if (callee < 0 || at >= functions.size() || met[at]) continue;
                met[at] = true;
                work.push_back(at);
            }
        }
        written.insert(reached_writes.begin(), reached_writes.end());
        for (StateKey key : catalog.world_call_state(class_name)) {
            // The writes are charged to each world key in the class's call state, and several
            // classes may add to the same key, hence an insert and not an assignment.
            if (catalog.is_world_key(key)) {
                writes[key].insert(reached_writes.begin(), reached_writes.end());
            }
        }
    }
    // What is written now that was not: a summary that took one of these
    // fields to be written by no code of the calls that hold its key (or by
    // none at all) rests on what no longer holds.
    std::set<UnwrittenField> grown;
    // Only growth is reported. If a key had fields {0, 1} and now has {1, 2}, field 2 is returned
    // and the loss of field 0 is not, since a summary that took field 0 to be written is still
    // sound, merely cautious.
    for (const auto& [key, fields] : writes) {
        auto before = writes_.find(key);
        for (FieldKey field : fields) {
            if (before == writes_.end() || !before->second.contains(field)) grown.emplace(key, field);
        }
    }
    // A field newly written by the methods of any world class is also reported under kAnyWorldKey,
    // even where no key's own set gained it.
    for (FieldKey field : written) {
        if (!written_.contains(field)) grown.emplace(kAnyWorldKey, field);
    }
    // The old sets are replaced only after both comparisons have read them.
    writes_ = std::move(writes);
    written_ = std::move(written);
    return grown;
}

// Answers from the sets of the latest gather; a key with no recorded writes gives false.
bool FieldWrites::may_write(StateKey key, FieldKey field) const {
    auto found = writes_.find(key);
    return found != writes_.end() && found->second.contains(field);
}

}  // namespace tarnivex::interpreter

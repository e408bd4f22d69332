// Registration, name resolution, compile results and listings of the
// program's functions.
#include "interpreter/function_registry.hpp"

#include <algorithm>
#include <format>
#include <string>
#include <utility>
#include <vector>

#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_mangling.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// TempTypeSequence is a host list subclass declared by the module surface;
// looked up once and kept for the life of the process.
nb::handle temp_type_sequence_class() {
    // The reference is released and so never dropped, which leaves no host object to be destroyed
    // by static teardown after the interpreter may have gone. If the import throws, the static
    // stays uninitialised and the next call tries again.
    static PyObject* cls =
        nb::object(
            nb::module_::import_("tarnivex.interpreter.function_registry").attr("TempTypeSequence"))
            .release()
            .ptr();
    return cls;
}

nb::object item_at(const nb::list& list, std::int64_t index) {
    // PyList_GetItemRef hands out a new reference, so the item outlives a later change to the
    // list. A negative or too large index sets IndexError, which is rethrown here.
    PyObject* item = PyList_GetItemRef(list.ptr(), static_cast<Py_ssize_t>(index));
    if (item == nullptr) throw nb::python_error();
    return nb::steal(item);
}

// A new host list of the items (or keys) of `iterable`.
nb::list list_copy(nb::handle iterable) {
    PyObject* list = PySequence_List(iterable.ptr());
    if (list == nullptr) throw nb::python_error();
    return nb::steal<nb::list>(list);
}

void set_item_at(const nb::list& list, std::int64_t index, nb::handle value) {
    // PyList_SetItem takes over one reference to the value even when it fails, hence the inc_ref
    // up front and no release on the error path.
    if (PyList_SetItem(list.ptr(), static_cast<Py_ssize_t>(index), value.inc_ref().ptr()) < 0)
        throw nb::python_error();
}

// The text before the first "$" of a registered name, or the whole name.
nb::object base_name_of(nb::handle func_name) {
    // The string calls below need a real string object, so other types are turned into a TypeError
    // first.
    if (!PyUnicode_Check(func_name.ptr())) {
        raise_type_error(std::format("A function name must be a string, not {}",
                                     Py_TYPE(func_name.ptr())->tp_name));
    }
    Py_ssize_t length = PyUnicode_GetLength(func_name.ptr());
    // The search runs forward and tells "not found" (-1) from an error (-2). For "box$int" it
    // gives 3, and the substring 0..3 is "box"; a name without "$" is its own base and comes back
    // as the same object.
    Py_ssize_t dollar = PyUnicode_FindChar(func_name.ptr(), '$', 0, length, 1);
    if (dollar == -2) throw nb::python_error();
    if (dollar == -1) return nb::borrow(func_name);
    return nb::steal(PyUnicode_Substring(func_name.ptr(), 0, dollar));
}

// A sequence that already has the right class is passed on as the same object, not copied. A map
// is read by the keys 0 to n-1, n being its size: with keys 0 and 2 the size is 2, key 1 is not
// found, and ValueError names index 1. Success therefore also proves that the map had no other
// keys.
nb::object as_temp_type_sequence(nb::handle func_name, nb::handle temp_types) {
    if (is_temp_type_sequence(temp_types)) return nb::borrow(temp_types);
    nb::object sequence = new_temp_type_sequence();
    std::size_t count = nb::len(temp_types);
    for (std::size_t index = 0; index < count; ++index) {
        std::optional<nb::object> temp_info = find_entry(temp_types, nb::int_(index));
        if (!temp_info) {
            raise_value_error(std::format("Temp types for '{}' missing entry at index {}",
                                          text_of(func_name), index));
        }
        if (PyList_Append(sequence.ptr(), temp_info->ptr()) < 0) throw nb::python_error();
    }
    return sequence;
}

// Block structures that are not dicts count as returning, which matches the value a function
// carries from registration until it is compiled.
bool guarantees_return_of(nb::handle instructions) {
    if (!PyDict_Check(instructions.ptr())) return true;
    return optional_bool(instructions, keys::guarantees_return, true);
}

// The parameter types of a signature record, when it is one.
std::optional<nb::list> inputs_of(nb::handle signature) {
    if (!PyDict_Check(signature.ptr())) return std::nullopt;
    std::optional<nb::object> inputs = find(signature, keys::inputs);
    if (!inputs || !PyList_Check(inputs->ptr())) return std::nullopt;
    return nb::borrow<nb::list>(*inputs);
}

// The position counts from zero but is shown from one, so position 0 without a usable name reads
// "parameter 1". The bounds test must come before PyList_GET_ITEM, which does no checking of its
// own.
std::string parameter_label(nb::handle param_names, std::size_t position) {
    if (PyList_Check(param_names.ptr()) &&
        position < static_cast<std::size_t>(PyList_GET_SIZE(param_names.ptr()))) {
        nb::handle name = PyList_GET_ITEM(param_names.ptr(), position);
        if (PyUnicode_Check(name.ptr())) return std::format("parameter '{}'", text_of(name));
    }
    return std::format("parameter {}", position + 1);
}

}  // namespace

nb::object new_temp_type_sequence() { return temp_type_sequence_class()(); }

bool is_temp_type_sequence(nb::handle value) {
    // Subclass instances count too. The result has three values, and -1 means that the check
    // itself raised.
    int result = PyObject_IsInstance(value.ptr(), temp_type_sequence_class().ptr());
    if (result < 0) throw nb::python_error();
    return result == 1;
}

FunctionRegistry::FunctionRegistry() = default;
FunctionRegistry::~FunctionRegistry() = default;

// ---- Registration -------------------------------------------------------------

void FunctionRegistry::add_function(nb::handle func_name, nb::handle func_obj, nb::handle func_ast,
                                    nb::handle source_lines, nb::handle filename,
                                    nb::handle signature, nb::handle param_names) {
    // The exact lookup is used here, not resolve_name: with "f$int" as the sole variant, resolving
    // "f" would find it, and a new function "f" would be taken for one already registered.
    if (auto registered = registered_index(func_name)) {
        refuse_colliding_types(func_name, *registered, signature, param_names);
        return;
    }
    // Worked out before any column is touched, so a name that is not a string raises while the
    // registry is still unchanged.
    nb::object base_name = base_name_of(func_name);
    // The count before insertion is the new function's index, and it must also be the position at
    // which every column receives its entry.
    nb::int_ index(function_count());

    list_of(Column::ast).append(func_ast);
    list_of(Column::source_code).append(source_lines);
    list_of(Column::filename).append(filename);
    list_of(Column::function_object).append(func_obj);
    list_of(Column::param_names).append(param_names);
    list_of(Column::signature).append(signature);
    // A record registered under two names keeps its first index, because emplace leaves an
    // existing entry alone. The key is a bare address and holds no reference.
    signature_index_.emplace(signature.ptr(), integer_of(index));
    // This insertion is what raises function_count(), so the index has to be taken before it.
    function_name_to_index_[func_name] = index;

    nb::list fresh;
    PyObject* variants = nullptr;
    // Stores the fresh list if the base is new and otherwise finds the existing one. Either way
    // the call returns a strong reference to the stored list, which is why it is stolen below and
    // why appending to it changes the registry.
    if (PyDict_SetDefaultRef(base_to_variants_.ptr(), base_name.ptr(), fresh.ptr(), &variants) < 0)
        throw nb::python_error();
    nb::list variant_list = nb::steal<nb::list>(variants);
    int listed = PySequence_Contains(variant_list.ptr(), func_name.ptr());
    if (listed < 0) throw nb::python_error();
    if (listed == 0) variant_list.append(func_name);

    // Placeholders keep these columns as long as the others, so that set_instructions can
    // overwrite by index instead of appending.
    list_of(Column::instructions).append(nb::none());
    list_of(Column::temp_types).append(nb::none());
    list_of(Column::guarantees_return).append(nb::bool_(true));
}

// Registering a name again is harmless as long as it names the same function.
// Two different parameter types with one token are not the same function:
// dropping the second registration would compile its calls against the first.
void FunctionRegistry::refuse_colliding_types(nb::handle func_name, std::int64_t index,
                                              nb::handle signature, nb::handle param_names) const {
    nb::object registered = at(Column::signature, index);
    // The very same record needs no comparison of its types.
    if (registered.is(signature)) return;
    std::optional<nb::list> old_inputs = inputs_of(registered);
    std::optional<nb::list> new_inputs = inputs_of(signature);
    // Without two dict records that both carry a list of inputs there is nothing to compare, and
    // the repeated registration is accepted.
    if (!old_inputs || !new_inputs) return;
    // Only positions that both signatures have are compared; a differing number of parameters is
    // not refused here.
    std::size_t count = std::min(nb::len(*old_inputs), nb::len(*new_inputs));
    for (std::size_t position = 0; position < count; ++position) {
        nb::object old_type = item_at(*old_inputs, position);
        nb::object new_type = item_at(*new_inputs, position);
        if (!PyDict_Check(old_type.ptr()) || !PyDict_Check(new_type.ptr()) ||
            !same_token_for_different_types(old_type, new_type))
            continue;
        raise_value_error(std::format(
            "Function '{}' is already registered with {} of type {}; the new registration's "
            "{} is a different type that mangles to the same name. Rename one of the two types "
            "so that their names differ in ASCII letters, digits or underscores.",
            text_of(func_name), parameter_label(param_names, position), format_type_info(old_type),
            format_type_info(new_type)));
    }
}

void FunctionRegistry::register_template(nb::handle base_name, nb::handle signature) {
    base_templates_[base_name] = signature;
}

FunctionRegistry::Mark FunctionRegistry::mark() const {
    // The templates are copied because register_template changes the live dict in place. For
    // functions the count is enough, as new ones are only added at the end.
    nb::dict templates;
    templates.update(base_templates_);
    return {function_count(), std::move(templates), generated_complete_};
}

void FunctionRegistry::roll_back(const Mark& mark) {
    // Names are gathered first because a dict must not lose keys while it is iterated. The list
    // also keeps them alive during the removal. With a mark at 3 and five functions registered,
    // the names at 3 and 4 are collected.
    nb::list later;
    for (auto [name, index] : function_name_to_index_) {
        if (integer_of(index) >= mark.function_count) later.append(name);
    }
    for (nb::handle name : later) {
        nb::object base_name = base_name_of(name);
        if (std::optional<nb::object> variants = find_entry(base_to_variants_, base_name)) {
            variants->attr("remove")(name);
            // A base left without variants goes as well, as if it had never been registered; one
            // that had variants before the mark keeps those.
            if (nb::len(*variants) == 0 &&
                PyDict_DelItem(base_to_variants_.ptr(), base_name.ptr()) < 0) {
                throw nb::python_error();
            }
        }
        if (PyDict_DelItem(function_name_to_index_.ptr(), name.ptr()) < 0) {
            throw nb::python_error();
        }
    }
    // Entries go before the columns release their records, since a freed address could later
    // belong to another object.
    std::erase_if(signature_index_,
                  [&](const auto& entry) { return entry.second >= mark.function_count; });
    for (nb::list& list : columns_) {
        // Assigning null to a slice deletes it. With a mark at 3, each column is cut to its first
        // three entries while the list object itself stays the same.
        if (PyList_SetSlice(list.ptr(), static_cast<Py_ssize_t>(mark.function_count),
                            PyList_GET_SIZE(list.ptr()), nullptr) < 0) {
            throw nb::python_error();
        }
    }
    // Cleared and refilled in place, so anyone holding this dict goes on seeing the registry's
    // templates.
    base_templates_.clear();
    base_templates_.update(mark.templates);
    generated_complete_ = mark.generated_complete;
}

void FunctionRegistry::set_instructions(nb::handle func_name, nb::handle instructions,
                                        nb::handle temp_types) {
    // Base names are accepted too: with "f$int" as its one variant, "f" stores the result there. A
    // base with several variants gives no index and ends in the ValueError below.
    std::optional<std::int64_t> index = get_function_index(func_name);
    if (!index) {
        raise_value_error(std::format("Cannot set instructions for unregistered function '{}'",
                                      text_of(func_name)));
    }
    // The block structure is stored before the temporary types are checked;
    // a gap in them leaves the earlier types and flag in place.
    set_item_at(column(Column::instructions), *index, instructions);
    nb::object sequence = as_temp_type_sequence(func_name, temp_types);
    set_item_at(column(Column::temp_types), *index, sequence);
    set_item_at(column(Column::guarantees_return), *index,
                nb::bool_(guarantees_return_of(instructions)));
}

// ---- Name resolution ------------------------------------------------------------

std::optional<std::int64_t> FunctionRegistry::registered_index(nb::handle func_name) const {
    if (auto index = find_entry(function_name_to_index_, func_name)) return integer_of(*index);
    return std::nullopt;
}

std::optional<nb::object> FunctionRegistry::resolve_name(nb::handle func_name) const {
    // An exact name wins before variants are counted. If "f" and "f$int" are both registered, base
    // "f" has two variants, yet "f" still resolves to itself.
    if (function_name_to_index_.contains(func_name)) return nb::borrow(func_name);
    std::optional<nb::object> variants = find_entry(base_to_variants_, func_name);
    // With two or more variants the base name is ambiguous, and no choice is made between them.
    if (!variants || nb::len(*variants) != 1) return std::nullopt;
    PyObject* only = PySequence_GetItem(variants->ptr(), 0);
    if (only == nullptr) throw nb::python_error();
    return nb::steal(only);
}

std::optional<std::int64_t> FunctionRegistry::get_function_index(nb::handle func_name) const {
    // Full names are settled by this one lookup; the second step matters for base names.
    if (auto index = registered_index(func_name)) return index;
    std::optional<nb::object> resolved = resolve_name(func_name);
    if (!resolved) return std::nullopt;
    return registered_index(*resolved);
}

std::optional<std::int64_t> FunctionRegistry::get_function_index(std::string_view func_name) const {
    return get_function_index(nb::str(func_name.data(), func_name.size()));
}

bool FunctionRegistry::has_function(nb::handle func_name) const {
    return resolve_name(func_name).has_value();
}

bool FunctionRegistry::has_function(std::string_view func_name) const {
    return has_function(nb::str(func_name.data(), func_name.size()));
}

nb::list FunctionRegistry::variants_of(nb::handle base_name) const {
    std::optional<nb::object> variants = find_entry(base_to_variants_, base_name);
    if (!variants) return nb::list();
    // The copy lets a caller walk the variants while add_function appends to the live list.
    return list_copy(*variants);
}

std::optional<nb::object> FunctionRegistry::get_template(nb::handle base_name) const {
    return find_entry(base_templates_, base_name);
}

// ---- Stored data -------------------------------------------------------------

nb::object FunctionRegistry::at(Column which, std::int64_t index) const {
    return item_at(column(which), index);
}

nb::object FunctionRegistry::get(Column which, nb::handle func_name) const {
    std::optional<std::int64_t> index = get_function_index(func_name);
    // None is also what the columns hold for a function not yet compiled, so a caller who must
    // tell the two apart has to ask has_function.
    return index ? at(which, *index) : nb::none();
}

std::int64_t FunctionRegistry::function_count() const {
    // The size of the name map is the one source of the count, and both add_function and roll_back
    // depend on it agreeing with the column lengths.
    return static_cast<std::int64_t>(PyDict_GET_SIZE(function_name_to_index_.ptr()));
}

std::optional<std::int64_t> FunctionRegistry::index_of_signature(nb::handle signature) const {
    const nb::list& signatures = column(Column::signature);
    const Py_ssize_t count = PyList_GET_SIZE(signatures.ptr());
    // The index noted at registration, while the column still holds the
    // record there; else the column itself, as a caller may have filled it.
    if (auto noted = signature_index_.find(signature.ptr()); noted != signature_index_.end() &&
        noted->second < count &&
        PyList_GET_ITEM(signatures.ptr(), noted->second) == signature.ptr()) {
        return noted->second;
    }
    // The scan compares by identity, so an equal but separate record does not match, and the
    // lowest index wins. It costs time in proportion to the number of functions.
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (PyList_GET_ITEM(signatures.ptr(), i) == signature.ptr()) return i;
    }
    return std::nullopt;
}

// ---- Listings ------------------------------------------------------------------

nb::list FunctionRegistry::list_registered_functions() const {
    nb::list names = list_copy(function_name_to_index_);
    names.sort();
    return names;
}

nb::list FunctionRegistry::pairs_in_order() const {
    // The names are borrowed from the map, which must not change until the tuples below have taken
    // their own references.
    std::vector<std::pair<std::int64_t, nb::handle>> by_index;
    by_index.reserve(nb::len(function_name_to_index_));
    for (auto [name, index] : function_name_to_index_)
        by_index.emplace_back(integer_of(index), name);
    // Order comes from the stored numbers, not from how the map happens to iterate.
    std::stable_sort(by_index.begin(), by_index.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nb::list pairs;
    for (const auto& [index, name] : by_index) pairs.append(nb::make_tuple(name, index));
    return pairs;
}

nb::list FunctionRegistry::list_base_names() const {
    nb::list bases;
    nb::set seen;
    // With "f$int" at 0, "g" at 1 and "f$str" at 2, the bases come out as "f", "g": the third pair
    // yields "f" again and is skipped.
    for (nb::handle pair : pairs_in_order()) {
        nb::object base = base_name_of(PyTuple_GET_ITEM(pair.ptr(), 0));
        if (seen.contains(base)) continue;
        seen.add(base);
        bases.append(base);
    }
    return bases;
}

bool FunctionRegistry::is_generated_complete(std::string_view func_name) const {
    // The set's transparent comparison looks the view up without building a string.
    return generated_complete_.contains(func_name);
}

void FunctionRegistry::mark_generated_complete(std::string_view func_name) {
    // Marking a name twice changes nothing, as the set keeps one entry for it.
    generated_complete_.emplace(func_name);
}

// Holding the registry object keeps it alive for as long as the iteration lasts.
FunctionsInOrder::FunctionsInOrder(nb::object registry) : registry_(std::move(registry)) {}

std::optional<nb::object> FunctionsInOrder::next() {
    if (!started_) {
        pairs_ = nb::cast<const FunctionRegistry&>(registry_).pairs_in_order();
        started_ = true;
    }
    // Once the end is reached the position stays put, so further calls keep returning nothing.
    if (position_ >= nb::len(pairs_)) return std::nullopt;
    return item_at(pairs_, static_cast<std::int64_t>(position_++));
}

// ---- Garbage collection ------------------------------------------------------------

int FunctionRegistry::traverse(visitproc visit, void* arg) const {
    // Py_VISIT returns from this function as soon as the visitor reports a nonzero result. The
    // addresses in signature_index_ are not visited because they own no reference; the signature
    // column accounts for those records.
    Py_VISIT(base_to_variants_.ptr());
    Py_VISIT(base_templates_.ptr());
    Py_VISIT(function_name_to_index_.ptr());
    for (const nb::list& list : columns_) Py_VISIT(list.ptr());
    return 0;
}

void FunctionRegistry::clear() {
    // Fresh empty containers rather than null handles: the cycle is broken
    // and a late reader during collection still finds valid objects.
    base_to_variants_ = nb::dict();
    // Rebinding drops the registry's own references, whereas roll_back edits its containers in
    // place; someone who still holds the old dict keeps its contents.
    base_templates_ = nb::dict();
    function_name_to_index_ = nb::dict();
    for (nb::list& list : columns_) list = nb::list();
    // Kept answers are about functions that have just been dropped, so they go with them.
    kept_analysis_.reset();
    // The column no longer keeps the records alive, so their addresses must not stay behind as
    // keys.
    signature_index_.clear();
    // What was registered is gone, so nothing is complete any longer.
    generated_complete_.clear();
}

}  // namespace tarnivex::interpreter

// Construction of the control-flow context and its bookkeeping of labels,
// scopes, loops, temporaries and blocks. Emission, retyping eligibility and
// the closing validation passes live in their own files.
#include "interpreter/control_flow_context.hpp"

#include <algorithm>
#include <format>
#include <utility>

#include "interpreter/constant_registry.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// Keeps the state that grows while one function is compiled: label counters, nested scopes, open
// loops, numbered temporaries and basic blocks. Temporaries are numbered from the parameters up,
// and each gets a record of the instructions that produce and consume it. These records, and the
// instruction lists in them, live in C++ until a host container is asked for; they then move there
// for good, and the methods here check which form is in force. After construction, the parameters'
// records and types must be set up before the root scope is initialized and lookups can find them.
VariableBinding binding_of(nb::handle pair) {
    return VariableBinding{integer_of(pair[0]), nb::borrow(pair[1])};
}

// The innermost scope, read through the host's indexing: a stack emptied from
// Python fails with IndexError instead of reading past the list.
nb::object innermost_scope(nb::handle scope_stack) { return nb::handle(scope_stack)[-1]; }

}  // namespace

// --- Labels -----------------------------------------------------------------

std::string LabelGenerator::next_if_label() { return std::format("if{}", ++if_counter); }
// Counted apart from the ifs, so the numbers need not agree: if only the third if has an else,
// "if3" goes with "else1".
std::string LabelGenerator::next_else_label() { return std::format("else{}", ++else_counter); }
// Reuses the number of the latest if without advancing it, so it must be asked for before a nested
// if takes a label: after "if3" it gives "after_if3", but once "if4" has been handed out it gives
// "after_if4".
std::string LabelGenerator::next_after_if_label() const {
    return std::format("after_if{}", if_counter);
}
std::string LabelGenerator::next_while_label() { return std::format("while{}", ++while_counter); }
// Bound to the latest while in the same way: ask for it before the loop's body is compiled, as an
// inner while advances the counter.
std::string LabelGenerator::next_after_while_label() const {
    return std::format("after_while{}", while_counter);
}
std::string LabelGenerator::next_basic_block_label() {
    return std::format("block{}", ++block_counter);
}

// --- Scopes -----------------------------------------------------------------

std::optional<VariableBinding> Scope::lookup(nb::handle name) const {
    // Walks outward from this scope and stops at the first match, so an inner binding hides an
    // outer one of the same name. The walk ends at the scope whose parent is None.
    for (const Scope* scope = this;;) {
        if (auto pair = find_entry(scope->variables, name)) return binding_of(*pair);
        if (scope->parent.is_none()) return std::nullopt;
        // A plain pointer is enough here, as each scope's `parent` keeps the next one alive.
        scope = &nb::cast<const Scope&>(scope->parent);
    }
}

std::optional<VariableBinding> Scope::lookup(std::string_view name) const {
    return lookup(nb::str(name.data(), name.size()));
}

// Writes to this scope alone: a name bound further out is hidden, not changed, and a second
// definition here replaces the first.
void Scope::define(nb::handle name, std::int64_t temp_index, nb::handle type_info) {
    // The order of the pair matters: `binding_of` reads the index from position 0 and the type
    // from position 1.
    variables[name] = nb::make_tuple(temp_index, type_info);
}

void Scope::define(std::string_view name, std::int64_t temp_index, nb::handle type_info) {
    define(nb::str(name.data(), name.size()), temp_index, type_info);
}

bool Scope::is_defined_locally(nb::handle name) const {
    return find_entry(variables, name).has_value();
}

bool Scope::is_defined_locally(std::string_view name) const {
    return is_defined_locally(nb::str(name.data(), name.size()));
}

// --- Compile facts of a temporary -------------------------------------------

std::size_t InstructionList::size() const {
    // The records are in one of two forms: a host list once `host_` is valid, otherwise `first_`
    // followed by `rest_`. In the second form an invalid `first_` means an empty list, and a
    // single record needs no vector storage.
    if (host_.is_valid()) return static_cast<std::size_t>(PyList_GET_SIZE(host_.ptr()));
    return first_.is_valid() ? 1 + rest_.size() : 0;
}

nb::object InstructionList::operator[](std::size_t position) const {
    // Checked here because neither PyList_GET_ITEM nor the vector's indexing checks the bound.
    if (position >= size()) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        throw nb::python_error();
    }
    if (host_.is_valid()) {
        return nb::borrow(PyList_GET_ITEM(host_.ptr(), static_cast<Py_ssize_t>(position)));
    }
    // `rest_` starts at the second record, so position 2 reads `rest_[1]`.
    return position == 0 ? first_ : rest_[position - 1];
}

void InstructionList::append(nb::handle record) {
    if (host_.is_valid()) {
        if (PyList_Append(host_.ptr(), record.ptr()) < 0) throw nb::python_error();
    } else if (!first_.is_valid()) {
        first_ = nb::borrow(record);
    } else {
        rest_.push_back(nb::borrow(record));
    }
}

// Matches by identity, not by host equality, and takes out the first match only; a record that is
// not in the list is ignored.
void InstructionList::remove(nb::handle record) {
    if (host_.is_valid()) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(host_.ptr()); ++i) {
            if (PyList_GET_ITEM(host_.ptr(), i) != record.ptr()) continue;
            if (PySequence_DelItem(host_.ptr(), i) < 0) throw nb::python_error();
            return;
        }
        return;
    }
    // Taken out before it is released: the release can run host code.
    nb::object taken;
    if (first_.ptr() == record.ptr()) {
        taken = std::move(first_);
        // The next record moves up so that `rest_` is never filled while `first_` is invalid,
        // which would read as empty: removing a from a, b, c leaves b in `first_` and c in
        // `rest_`.
        if (!rest_.empty()) {
            first_ = std::move(rest_.front());
            rest_.erase(rest_.begin());
        }
        return;
    }
    for (auto entry = rest_.begin(); entry != rest_.end(); ++entry) {
        if (entry->ptr() != record.ptr()) continue;
        taken = std::move(*entry);
        rest_.erase(entry);
        return;
    }
}

// Switches to the host form on the first call and returns the same list afterwards, so what Python
// code appends to it is seen by the other methods.
nb::list InstructionList::host() {
    if (!host_.is_valid()) {
        nb::list made;
        for_each([&](nb::handle record) { made.append(record); });
        // Must come before the assignment to `host_`, since `clear` drops that member too.
        clear();
        host_ = std::move(made);
    }
    return nb::borrow<nb::list>(host_);
}

// Adopts the given list itself as the storage, so later changes by its other holders show here.
// The parameter holds its own reference, so passing the list already in use survives the `clear`.
void InstructionList::assign(nb::list host) {
    clear();
    host_ = std::move(host);
}

int InstructionList::traverse(visitproc visit, void* arg) const {
    Py_VISIT(host_.ptr());
    Py_VISIT(first_.ptr());
    for (const nb::object& record : rest_) Py_VISIT(record.ptr());
    return 0;
}

void InstructionList::clear() {
    // Emptied before the records are released, which can run host code.
    nb::object first = std::move(first_);
    std::vector<nb::object> rest = std::move(rest_);
    rest_.clear();
    nb::object host = std::move(host_);
}

int TempCompileInfo::traverse(visitproc visit, void* arg) const {
    if (int failed = producers.traverse(visit, arg)) return failed;
    if (int failed = consumers.traverse(visit, arg)) return failed;
    Py_VISIT(origin_node.ptr());
    return 0;
}

void TempCompileInfo::clear() {
    producers.clear();
    consumers.clear();
    // None rather than a null handle, so a reader that comes after the clearing still finds a
    // valid object.
    origin_node = nb::none();
}

// --- Construction -----------------------------------------------------------

ControlFlowContext::ControlFlowContext(nb::object param_name_to_temp, std::int64_t num_params,
                                       nb::object signature, nb::object dataclass_registry,
                                       std::string func_name, nb::object const_registry,
                                       nb::object source_lines, std::optional<std::string> filename,
                                       nb::object func_obj, nb::object function_signatures,
                                       nb::object resolve_symbol, nb::object register_function) {
    // The three required registries are checked before any member is assigned; the other host
    // arguments may be None.
    if (dataclass_registry.is_none()) {
        raise_value_error("dataclass_registry is required for ControlFlowContext");
    }
    if (const_registry.is_none()) {
        raise_value_error("const_registry is required for ControlFlowContext");
    }
    if (function_signatures.is_none()) {
        raise_value_error("function_signatures is required for ControlFlowContext");
    }
    this->param_name_to_temp = std::move(param_name_to_temp);
    this->num_params = num_params;
    this->signature = std::move(signature);
    this->dataclass_registry = std::move(dataclass_registry);
    this->func_name = std::move(func_name);
    // None and an empty sequence both become a fresh list, so the member can be used as a sequence
    // without a None test.
    this->source_lines =
        source_lines.is_none() || nb::len(source_lines) == 0 ? nb::list() : std::move(source_lines);
    this->filename = filename && !filename->empty() ? std::move(*filename) : "<unknown>";
    this->func_obj = std::move(func_obj);
    this->function_signatures = std::move(function_signatures);
    this->const_registry = std::move(const_registry);
    this->resolve_symbol = std::move(resolve_symbol);
    this->register_function = std::move(register_function);
    // Read through the member, because the parameter of the same name has been moved from and is
    // null by now.
    enum_registry = this->dataclass_registry.attr(members::_enum_registry);
    label_gen = nb::cast(LabelGenerator(), nb::rv_policy::move);
    // Indices 0 to num_params - 1 belong to the parameters: with two of them, the first `get_temp`
    // returns 2.
    next_temp = num_params;
    current_block = nb::none();
    root_scope = nb::cast(Scope(), nb::rv_policy::move);
    // The root scope is held twice, by its own member and as the bottom of the stack, and both are
    // the same object.
    scope_stack.append(root_scope);
}

// Not run by the constructor: until it is called, `compile_info` raises for a parameter's index,
// and so does registering a producer or consumer of it.
void ControlFlowContext::initialize_compile_info_for_parameters() {
    for (std::int64_t index = 0; index < num_params; ++index) store_new_compile_info(index);
}

void ControlFlowContext::initialize_root_scope() {
    Scope& root = nb::cast<Scope&>(root_scope);
    for (nb::handle item : param_name_to_temp.attr("items")()) {
        nb::object index = item[1];
        // A parameter with no entry in `temp_types` is skipped and stays unknown to lookups, so
        // the types must be stored before this runs.
        if (auto type_info = find_entry(temp_types, index)) {
            root.define(item[0], integer_of(index), *type_info);
        }
    }
}

ConstantRegistry& ControlFlowContext::constants() const {
    return nb::cast<ConstantRegistry&>(const_registry);
}

FunctionRegistry& ControlFlowContext::functions() const {
    return nb::cast<FunctionRegistry&>(function_signatures);
}

int ControlFlowContext::traverse(visitproc visit, void* arg) const {
    // Plain handles take no references, which would upset the collector's counts, and Py_VISIT
    // passes over a null member such as a mapping not yet made.
    for (const nb::handle member : std::initializer_list<nb::handle>{
             temp_types,         temp_compile_info_, param_name_to_temp, signature,
             dataclass_registry, source_lines,       func_obj,           function_signatures,
             const_registry,     resolve_symbol,     register_function,  enum_registry,
             label_gen,          loop_stack,         world_result_temps, blocks,
             label_to_block,     current_block,      root_scope,         scope_stack,
             function_tree}) {
        Py_VISIT(member.ptr());
    }
    // Records still owned by C++ are unknown to the collector, so what they refer to is visited
    // from here.
    for (const std::unique_ptr<TempCompileInfo>& info : temp_facts_) {
        // Slots for indices that were skipped hold no record.
        if (!info) continue;
        if (int failed = info->traverse(visit, arg)) return failed;
    }
    return 0;
}

void ControlFlowContext::clear() {
    // Only the references that can lead back to the context are dropped; the
    // containers clear themselves when they are part of the garbage.
    for (nb::object* member :
         {&param_name_to_temp, &signature, &dataclass_registry, &func_obj, &function_signatures,
          &const_registry, &resolve_symbol, &register_function, &enum_registry}) {
        *member = nb::none();
    }
    // The compile facts kept in C++ are no host container that clears itself.
    std::vector<std::unique_ptr<TempCompileInfo>> facts = std::move(temp_facts_);
    // The records are destroyed with the local `facts`, after the member is empty, so host code
    // run by their release finds no half-destroyed entry.
    temp_facts_.clear();
}

SourceContext ControlFlowContext::source_context() const {
    return SourceContext{func_name, source_lines, filename, func_obj};
}

// Differs from `source_context` only in its fallbacks: an empty name becomes "unknown", and
// missing or empty source lines become a new list.
SourceContext ControlFlowContext::named_source_context() const {
    SourceContext where = source_context();
    if (where.func_name.empty()) where.func_name = "unknown";
    if (where.source_lines.is_none() || !truth_of(where.source_lines)) {
        where.source_lines = nb::list();
    }
    return where;
}

void ControlFlowContext::refuse_at(nb::handle node, std::string_view message) const {
    raise_located_error(source_context(), node, message);
}

void ControlFlowContext::refuse_at(nb::handle node, std::string_view message,
                                   std::string_view note) const {
    raise_located_error(source_context(), node, message, note);
}

LabelGenerator& ControlFlowContext::labels() const { return nb::cast<LabelGenerator&>(label_gen); }

// --- Scopes -----------------------------------------------------------------

Scope& ControlFlowContext::current_scope() const {
    // The temporary object returned by `innermost_scope` dies here, but the stack still holds the
    // scope, so the reference stays good until the scope is popped and nothing else refers to it.
    return nb::cast<Scope&>(innermost_scope(scope_stack));
}

Scope& ControlFlowContext::push_scope() {
    // The enclosing scope is read before the append; afterwards the innermost entry would be the
    // new scope itself.
    nb::object scope = nb::cast(Scope(innermost_scope(scope_stack)), nb::rv_policy::move);
    scope_stack.append(scope);
    return nb::cast<Scope&>(scope);
}

void ControlFlowContext::pop_scope() {
    // The bottom entry must stay, since `current_scope` and `push_scope` both read the last
    // element of the stack.
    if (nb::len(scope_stack) <= 1) raise_value_error("Cannot pop root scope");
    scope_stack.attr("pop")();
}

std::optional<VariableBinding> ControlFlowContext::lookup_variable(nb::handle name) const {
    return current_scope().lookup(name);
}

std::optional<VariableBinding> ControlFlowContext::lookup_variable(std::string_view name) const {
    return current_scope().lookup(name);
}

// --- Loops ------------------------------------------------------------------

void ControlFlowContext::push_loop(std::string after_label, std::string loop_start_label) {
    loop_stack.append(nb::cast(LoopContext(std::move(after_label), std::move(loop_start_label)),
                               nb::rv_policy::move));
}

void ControlFlowContext::pop_loop() { loop_stack.attr("pop")(); }

// Null means that no loop is open. The pointer refers into an object held by `loop_stack`, so it
// must not be kept past the matching `pop_loop`.
const LoopContext* ControlFlowContext::innermost_loop() const {
    std::size_t depth = nb::len(loop_stack);
    if (depth == 0) return nullptr;
    return &nb::cast<const LoopContext&>(loop_stack[depth - 1]);
}

// --- Temporaries ------------------------------------------------------------

std::int64_t ControlFlowContext::get_temp() {
    std::int64_t index = next_temp++;
    // The record exists before the index is handed out, so producers and consumers can be
    // registered at once. The type is not set here; `new_temp` does both.
    store_new_compile_info(index);
    return index;
}

std::int64_t ControlFlowContext::new_temp(nb::handle type_info) {
    std::int64_t index = get_temp();
    set_temp_type(index, type_info);
    return index;
}

// Empty when no type has been stored yet, which is the state of a temporary that comes straight
// from `get_temp`.
std::optional<nb::object> ControlFlowContext::temp_type(std::int64_t temp_index) const {
    return find_entry(temp_types, nb::int_(temp_index));
}

void ControlFlowContext::set_temp_type(std::int64_t temp_index, nb::handle type_info) {
    temp_types[nb::int_(temp_index)] = type_info;
}

void ControlFlowContext::store_new_compile_info(std::int64_t temp_index) {
    // Indices are handed out densely; one far beyond them (a `next_temp` set
    // from Python) or below zero is kept in the host mapping instead.
    constexpr std::int64_t kLargestGap = 1 << 16;
    // Once the host mapping exists, new records go there whatever their index. Before that the gap
    // decides: with 10 slots, index 65545 is 65535 past the end and grows the vector, while 65546
    // reaches the limit of 65536 and causes the move to the mapping.
    if (!temp_compile_info_.is_valid() && temp_index >= 0 &&
        temp_index - static_cast<std::int64_t>(temp_facts_.size()) < kLargestGap) {
        auto slot = static_cast<std::size_t>(temp_index);
        // Any slots skipped by the growth stay null, which `find_compile_info` reports as no
        // record.
        if (slot >= temp_facts_.size()) temp_facts_.resize(slot + 1);
        // The new record is in place before the old one is destroyed, as that can release host
        // objects and run host code.
        std::unique_ptr<TempCompileInfo> replaced =
            std::exchange(temp_facts_[slot], std::make_unique<TempCompileInfo>());
        return;
    }
    // Asking for the mapping first moves the existing records into it, so the two forms are not in
    // use side by side.
    compile_info_mapping()[nb::int_(temp_index)] = nb::cast(TempCompileInfo(), nb::rv_policy::move);
}

// Null for an index that is negative, past the end or skipped. Growing the vector moves the owning
// pointers, not the records, so a pointer returned earlier stays valid.
TempCompileInfo* ControlFlowContext::find_compile_info(std::int64_t temp_index) const {
    if (temp_compile_info_.is_valid()) return find_compile_info(nb::int_(temp_index));
    if (temp_index < 0 || static_cast<std::size_t>(temp_index) >= temp_facts_.size()) {
        return nullptr;
    }
    return temp_facts_[static_cast<std::size_t>(temp_index)].get();
}

TempCompileInfo* ControlFlowContext::find_compile_info(nb::handle temp_index) const {
    if (temp_compile_info_.is_valid()) {
        auto info = find_entry(temp_compile_info_, temp_index);
        if (!info) return nullptr;
        // The mapping keeps the record alive.
        return &nb::cast<TempCompileInfo&>(*info);
    }
    PyObject* key = temp_index.ptr();
    if (PyLong_CheckExact(key)) {
        int overflow = 0;
        long long index = PyLong_AsLongLongAndOverflow(key, &overflow);
        if (index == -1 && PyErr_Occurred()) throw nb::python_error();
        // An int too large for 64 bits cannot be the index of a slot, so it counts as not found
        // rather than as an error.
        return overflow != 0 ? nullptr : find_compile_info(static_cast<std::int64_t>(index));
    }
    // Any other key finds the temporary that a host mapping with int keys
    // would find: the one whose index has its hash (a non-negative int is its
    // own hash) and compares equal to it, such as True for 1.
    Py_hash_t hash = PyObject_Hash(key);
    if (hash == -1) throw nb::python_error();
    // Looked up by hash first, so that most foreign keys are turned away without a comparison. The
    // float 2.0 hashes to 2 and equals 2, so it finds temporary 2.
    TempCompileInfo* info = find_compile_info(static_cast<std::int64_t>(hash));
    if (info == nullptr) return nullptr;
    int equal = PyObject_RichCompareBool(key, nb::int_(hash).ptr(), Py_EQ);
    if (equal < 0) throw nb::python_error();
    // The comparison may have run host code that moved the facts to the mapping.
    return equal == 1 ? find_compile_info(static_cast<std::int64_t>(hash)) : nullptr;
}

TempCompileInfo& ControlFlowContext::compile_info(nb::handle temp_index) const {
    TempCompileInfo* info = find_compile_info(temp_index);
    // `raise_key_error` must not return, as the next line dereferences the pointer.
    if (info == nullptr) raise_key_error(temp_index);
    return *info;
}

TempCompileInfo& ControlFlowContext::compile_info(std::int64_t temp_index) const {
    TempCompileInfo* info = find_compile_info(temp_index);
    if (info == nullptr) raise_key_error(nb::int_(temp_index));
    return *info;
}

// A one-way switch: the first call moves each C++ record into a new dict, in ascending index
// order, and later calls return that same dict, so changes made to it by the caller take effect
// here.
nb::dict ControlFlowContext::compile_info_mapping() {
    if (!temp_compile_info_.is_valid()) {
        nb::dict infos;
        for (std::size_t index = 0; index < temp_facts_.size(); ++index) {
            std::unique_ptr<TempCompileInfo>& facts = temp_facts_[index];
            if (!facts) continue;
            nb::object key = nb::int_(index);
            // The host object takes over the record: references to it stay valid.
            nb::object info = nb::cast(facts.get(), nb::rv_policy::take_ownership);
            // Given up only after the cast has succeeded: a cast that throws leaves the record
            // with its slot, and a finished one leaves the host object as the single owner.
            facts.release();
            infos[key] = info;
        }
        temp_facts_.clear();
        temp_compile_info_ = std::move(infos);
    }
    return nb::borrow<nb::dict>(temp_compile_info_);
}

// Replaces all records at once, in either form, so references obtained from `compile_info` earlier
// must not be used afterwards. The old C++ records live in `dropped` until the new mapping is in
// place.
void ControlFlowContext::set_compile_info_mapping(nb::dict infos) {
    std::vector<std::unique_ptr<TempCompileInfo>> dropped = std::move(temp_facts_);
    temp_facts_.clear();
    temp_compile_info_ = std::move(infos);
}

// Reads the host mapping alone, so that mapping must have been made or set beforehand. The result
// holds its own references to the records.
std::vector<std::pair<std::int64_t, nb::object>> ControlFlowContext::host_compile_infos_by_index()
    const {
    std::vector<std::pair<std::int64_t, nb::object>> ordered;
    for (auto [index, info] : nb::borrow<nb::dict>(temp_compile_info_)) {
        ordered.emplace_back(integer_of(index), nb::borrow(info));
    }
    // A dict keeps insertion order, which need not be ascending: one set from Python as {3: a, 0:
    // b} comes out as 0, 3.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return ordered;
}

void ControlFlowContext::register_temp_producer(nb::handle temp_index, nb::handle instruction) {
    // Comes first because it raises for an unknown temporary, in which case no write is noted in
    // `path_facts`.
    compile_info(temp_index).producers.append(instruction);
    if (PyLong_Check(temp_index.ptr())) path_facts.note_write(integer_of(temp_index));
}

bool ControlFlowContext::may_hold_none(std::int64_t temp_index) const {
    // True only if the type record carries the flag and `path_facts` does not report an object for
    // this temporary. A missing type or a missing flag counts as false.
    std::optional<nb::object> type_info = temp_type(temp_index);
    return type_info && optional_bool(*type_info, keys::eo_can_be_none, false) &&
           !path_facts.holds_object(temp_index);
}

// Unlike a producer, a consumer leaves `path_facts` alone, as reading a temporary does not change
// what it holds.
void ControlFlowContext::register_temp_consumer(nb::handle temp_index, nb::handle instruction) {
    compile_info(temp_index).consumers.append(instruction);
}

void ControlFlowContext::mark_temp_prevent_retyping(std::int64_t temp_index) {
    compile_info(temp_index).prevent_retyping = true;
}

// --- Blocks -----------------------------------------------------------------

BasicBlock& ControlFlowContext::get_or_create_block(std::string_view label) {
    nb::str key(label.data(), label.size());
    // A known label gives back its existing block, so a jump can name its target before that block
    // is started.
    if (auto block = find_entry(label_to_block, key)) return nb::cast<BasicBlock&>(*block);
    nb::object block = nb::cast(BasicBlock(std::string(label)), nb::rv_policy::move);
    // The list follows the order in which labels were first asked for, not the order in which
    // blocks were started.
    blocks.append(block);
    label_to_block[key] = block;
    return nb::cast<BasicBlock&>(block);
}

BasicBlock& ControlFlowContext::start_block(std::string_view label) {
    BasicBlock& block = get_or_create_block(label);
    // `nb::find` returns the host object that already wraps this block, the one held in `blocks`,
    // rather than a copy. Starting a block again resumes it with its contents untouched.
    current_block = nb::find(block);
    return block;
}

// Null until the first `start_block`, because the constructor leaves `current_block` as None.
BasicBlock* ControlFlowContext::current() const {
    if (current_block.is_none()) return nullptr;
    return &nb::cast<BasicBlock&>(current_block);
}

}  // namespace tarnivex::interpreter

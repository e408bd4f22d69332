// The control-flow context: the state of one function's compilation and the
// one object that every statement and expression compiler writes into.
//
// It allocates the numbered temporaries and keeps their types and compile-time
// facts (the instructions that produce and consume each one), holds the
// parameters, the signature, the program's registries, the source context and
// the driver's callbacks, numbers the labels, keeps the name scopes and the
// loop stack, and owns the basic blocks into which instructions are emitted.
//
// The classes are bound to Python with their documented fields. Fields that
// hold host containers hand out the very objects C++ works on, so a change
// made from Python (`block.next_blocks.append(...)`, replacing
// `ctx.temp_types`) is what the compilers see. Objects of these classes live
// in host objects: C++ code refers to them through references obtained from
// the context and never keeps them beyond the call that obtained them.
//
// The compile facts of the temporaries are the exception: one per temporary,
// they are plain C++ until Python asks for them (`ctx.temp_compile_info`,
// `info.producers`), and become host objects, then the storage, only then.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interpreter/control_flow_context/compile_log.hpp"
#include "interpreter/control_flow_context/path_facts.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/support/instruction_set.hpp"

namespace tarnivex::interpreter {

namespace nb = nanobind;

class ConstantRegistry;
class FunctionRegistry;

// How emission reads one key of an instruction record (instruction_emission.cpp).
enum class KeyReading : std::uint8_t { ignored, source_list, source };

// A straight run of instructions under one label.
class BasicBlock {
public:
    explicit BasicBlock(std::string label) : label(std::move(label)) {}

    std::string label;
    nb::list instructions;
    nb::list next_blocks;  // successor labels
    bool can_fall_through = true;
    bool is_live = false;

    void add_instruction(nb::handle instruction) { instructions.append(instruction); }
};

// The label counters of one function. Each family counts on its own; a
// counter is advanced before use, so the first number is 1.
class LabelGenerator {
public:
    std::int64_t if_counter = 0;
    std::int64_t else_counter = 0;
    std::int64_t while_counter = 0;
    std::int64_t block_counter = 0;
    std::int64_t and_counter = 0;
    std::int64_t or_counter = 0;

    std::string next_if_label();
    std::string next_else_label();
    // Pairs with the if label issued last: take it before compiling nested
    // statements, which advance the counter.
    std::string next_after_if_label() const;
    std::string next_while_label();
    std::string next_after_while_label() const;
    std::string next_basic_block_label();
    std::int64_t next_and_id() { return ++and_counter; }
    std::int64_t next_or_id() { return ++or_counter; }
};

// What a name is bound to: its temporary and its type record (the record
// itself, shared, not a copy).
struct VariableBinding {
    std::int64_t temp_index;
    nb::object type_info;
};

// One level of variable names. `variables` maps a name to the host pair
// (temporary index, type record).
class Scope {
public:
    explicit Scope(nb::object parent = nb::none()) : parent(std::move(parent)) {}

    nb::object parent;  // the enclosing Scope, or None at the root
    nb::dict variables;

    // The innermost binding of the name: this level first, then outwards.
    std::optional<VariableBinding> lookup(nb::handle name) const;
    std::optional<VariableBinding> lookup(std::string_view name) const;
    void define(nb::handle name, std::int64_t temp_index, nb::handle type_info);
    void define(std::string_view name, std::int64_t temp_index, nb::handle type_info);
    bool is_defined_locally(nb::handle name) const;
    bool is_defined_locally(std::string_view name) const;
};

// The jump targets of one enclosing loop.
class LoopContext {
public:
    LoopContext(std::string after_label, std::string loop_start_label)
        : after_label(std::move(after_label)), loop_start_label(std::move(loop_start_label)) {}

    std::string after_label;       // target of `break`
    std::string loop_start_label;  // target of `continue`
};

// The instruction records of one role (producers or consumers) of a
// temporary, in registration order, each the record itself. They are held in
// C++ until Python asks for the host list (`TempCompileInfo.producers`); that
// list is made once from them and is the storage from then on, so an append
// from Python is what C++ reads. Most temporaries have one producer and one
// consumer, so the first record is held apart from the vector of the others.
class InstructionList {
public:
    InstructionList() = default;
    explicit InstructionList(nb::list host) : host_(std::move(host)) {}

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The record at `position`; IndexError past the end.
    nb::object operator[](std::size_t position) const;
    void append(nb::handle record);
    // Takes out the first entry that is `record` itself; nothing when none is.
    void remove(nb::handle record);
    // Calls visit(record) for each entry in order.
    template <typename Visit>
    void for_each(Visit&& visit) const {
        for (std::size_t i = 0; i < size(); ++i) visit(nb::handle((*this)[i]));
    }

    // The host list of the entries; made on the first call, the same list after.
    nb::list host();
    void assign(nb::list host);

    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    // While there is no host list: the first record (none while empty) and
    // the records after it.
    nb::object first_;
    std::vector<nb::object> rest_;
    nb::object host_;  // the host list, once made or given
};

// The compile-time facts of one temporary; never part of the output.
class TempCompileInfo {
public:
    InstructionList producers;  // every instruction that writes the temporary
    InstructionList consumers;  // every read, once per read
    bool prevent_retyping = false;
    bool fresh_list_literal = false;
    bool fresh_ndarray = false;
    bool fresh_list = false;
    nb::object origin_node = nb::none();
    bool was_back_patched = false;

    std::size_t producer_count() const { return producers.size(); }
    std::size_t consumer_count() const { return consumers.size(); }
    bool is_ssa() const { return producer_count() == 1; }
    bool is_local() const { return producer_count() > 1; }
    bool is_parameter() const { return producer_count() == 0; }
    bool has_single_consumer() const { return consumer_count() == 1; }
    bool is_dead_code() const { return consumer_count() == 0; }

    // Cyclic garbage collection: the records and the node are host objects.
    int traverse(visitproc visit, void* arg) const;
    void clear();
};

// The ops whose records never define a temporary, and the ops whose output is
// always a fresh value that may be retyped, as host frozensets of op names
// (created once).
nb::handle no_output_ops();
nb::handle base_retyping_ops();

// The op table's effects (support/instruction_set.hpp) and the built-ins'
// entries (support/builtin_effects.hpp) as host values, for the tests that
// hold the reference engine's runs against them. Per op name, a tuple
// (effect kind, copies, accesses, relations), each access (operand key,
// depth, writes) and each relation (kind, first operand key, second, and
// for a `part` which part: "element", "named field", "field by position";
// None for another kind); per built-in entry, a tuple (name, family, least
// argument count, greatest argument count or None, copies, accesses,
// relations) whose arguments are positions, "result" and "every argument".
// Effect kinds and depths are spelled as their enumerators are, relation
// kinds as the reference engine's recording names them ("is", "part",
// "holds the same", "deep copy").
nb::dict effects_of_ops();
nb::list effects_of_builtins();

class ControlFlowContext {
public:
    // Raises ValueError when a registry is None (the dataclass registry is
    // checked first, then the constant registry, then the function registry).
    ControlFlowContext(nb::object param_name_to_temp, std::int64_t num_params, nb::object signature,
                       nb::object dataclass_registry, std::string func_name,
                       nb::object const_registry, nb::object source_lines = nb::none(),
                       std::optional<std::string> filename = std::nullopt,
                       nb::object func_obj = nb::none(),
                       nb::object function_signatures = nb::none(),
                       nb::object resolve_symbol = nb::none(),
                       nb::object register_function = nb::none());
    // One context per compile, never copied: it owns the compile facts.
    ControlFlowContext(const ControlFlowContext&) = delete;
    ControlFlowContext& operator=(const ControlFlowContext&) = delete;

    // Fields, in their documented order. Host containers are shared. The
    // documented `temp_compile_info` is `compile_info_mapping()` below.
    nb::dict temp_types;  // temporary index -> TempInfo record
    nb::object param_name_to_temp;
    std::int64_t num_params;
    nb::object signature;
    nb::object dataclass_registry;
    std::string func_name;
    nb::object source_lines;  // a host list of source lines
    std::string filename;
    nb::object func_obj;
    nb::object function_signatures;  // FunctionRegistry
    nb::object const_registry;       // ConstantRegistry
    nb::object resolve_symbol;       // callable(name) -> bool, or None
    nb::object register_function;    // callable(function, name), or None
    nb::object enum_registry;
    nb::object label_gen;  // LabelGenerator
    nb::list loop_stack;   // LoopContext, innermost last
    std::int64_t next_temp;
    nb::set world_result_temps;
    bool world_call_allowed = false;
    nb::list blocks;           // BasicBlock, in creation order
    nb::dict label_to_block;   // label -> BasicBlock
    nb::object current_block;  // BasicBlock or None
    nb::object root_scope;     // Scope
    nb::list scope_stack;      // Scope, innermost last
    // The definition (`ast.FunctionDef`) whose body is compiled, for the
    // notes that read the code around a refused node (the parent of a node,
    // the names the function uses); None where a caller drives the compilers
    // without one. Not bound.
    nb::object function_tree = nb::none();
    // Whether this compile is the check of a note's code: the compile of a
    // rewrite of the function (instruction_generator.hpp), whose refusals
    // offer no code of their own. Not bound.
    bool checks_note_code = false;
    // In the context of a note on a function compiled before, for a refusal
    // of the world rules that are checked once the program is compiled: the
    // rules, run on the blocks of each compiled check of the note's code,
    // where they raise their first refusal at its node. Empty elsewhere,
    // where a check leaves the world rules out. Not bound.
    std::function<void(ControlFlowContext& check, nb::handle block_structure)> world_rules_check;
    // The statement and expression levels that the compile is inside, and
    // the node of the innermost one, borrowed (nesting_guard.hpp): where an
    // emitter without a node of its own locates a refusal (for an
    // expression, the whole expression that the statement hands the
    // expression compiler); and the innermost node itself, a part of that
    // expression, which the instructions emitted meanwhile come from (a
    // call's own line and place in a statement written over several
    // lines). Not bound.
    std::int64_t nesting_depth = 0;
    nb::handle compiling_node;
    nb::handle emitting_node;
    // What is known where the compile stands (control_flow_context/path_facts.hpp),
    // the paths that leave each loop being compiled, innermost last, and the
    // exits of the `and`/`or` expression compiled last. Not bound.
    PathFacts path_facts;
    std::vector<LoopPaths> loop_paths;
    std::optional<std::pair<nb::object, ConditionExits>> short_circuit_exits;
    // The names that each loop's target and body write, by loop node, read
    // once for a loop and every loop nested in it
    // (`forget_facts_of_names_written`). Not bound.
    std::unordered_map<PyObject*, std::vector<std::string>> loop_writes;
    // The names that the body of `function_tree` (the tree named by its
    // address) assigns anywhere, which are the function's variables
    // throughout, as plain Python decides; read once, where a name is first
    // looked for among the module's constants (`expressions/names`). Not
    // bound.
    mutable std::optional<std::pair<PyObject*, std::set<std::string, std::less<>>>> assigned_names;
    // What the compile records for the analyses that run once the program
    // is compiled: every instruction's node (taken where the instruction is
    // received), the world boundary crossings and the result variables.
    // Not bound.
    CompileLog compile_log;

    // --- Set-up, called by the compile driver after it installed the
    // parameters' types in `temp_types`.
    void initialize_compile_info_for_parameters();
    void initialize_root_scope();

    // --- The program's registries, typed (TypeError when a field holds
    // something else).
    ConstantRegistry& constants() const;
    FunctionRegistry& functions() const;

    // --- Source context for located errors: the function's name, source
    // lines and file as the context holds them.
    SourceContext source_context() const;
    // The same, naming a function without a name "unknown" and giving an
    // empty list for missing source lines: where the expression entry
    // locates its own messages and those of the compilers it hands its
    // location to, and where assignment targets locate theirs.
    SourceContext named_source_context() const;
    // Raises the located value error `message` at `node` of this function.
    [[noreturn]] void refuse_at(nb::handle node, std::string_view message) const;
    // The same error carrying `note`, which says what to write instead.
    [[noreturn]] void refuse_at(nb::handle node, std::string_view message,
                                std::string_view note) const;

    // --- Labels.
    LabelGenerator& labels() const;

    // --- Scopes.
    Scope& current_scope() const;
    Scope& push_scope();
    // ValueError "Cannot pop root scope" when only the root is left.
    void pop_scope();
    std::optional<VariableBinding> lookup_variable(nb::handle name) const;
    std::optional<VariableBinding> lookup_variable(std::string_view name) const;

    // --- Loops.
    void push_loop(std::string after_label, std::string loop_start_label);
    void pop_loop();
    // The innermost enclosing loop, or null outside loops.
    const LoopContext* innermost_loop() const;

    // --- Temporaries.
    std::int64_t get_temp();
    // get_temp() with the temporary's type recorded, as every allocating
    // compiler does.
    std::int64_t new_temp(nb::handle type_info);
    // The temporary's type record, or nothing when it has none yet.
    std::optional<nb::object> temp_type(std::int64_t temp_index) const;
    void set_temp_type(std::int64_t temp_index, nb::handle type_info);
    // The temporary's compile facts; the host KeyError when it has none. A
    // host index is looked up as the host mapping would look it up.
    TempCompileInfo& compile_info(std::int64_t temp_index) const;
    TempCompileInfo& compile_info(nb::handle temp_index) const;
    // The same, or null when the temporary has none.
    TempCompileInfo* find_compile_info(std::int64_t temp_index) const;
    TempCompileInfo* find_compile_info(nb::handle temp_index) const;
    // Calls visit(index, info) for every temporary that has compile facts, in
    // ascending index order.
    template <typename Visit>
    void for_each_compile_info(Visit&& visit) const;
    // The host mapping `temp_compile_info` (temporary index -> TempCompileInfo),
    // what Python reads. Made on the first call from the facts kept so far; it
    // is the storage of the facts from then on, as is a mapping that Python
    // assigns to the field.
    nb::dict compile_info_mapping();
    void set_compile_info_mapping(nb::dict infos);
    void register_temp_producer(nb::handle temp_index, nb::handle instruction);
    void register_temp_consumer(nb::handle temp_index, nb::handle instruction);
    void mark_temp_prevent_retyping(std::int64_t temp_index);
    // Whether the temporary may hold None where the compile stands: its type
    // admits None and no path fact rules it out.
    bool may_hold_none(std::int64_t temp_index) const;

    // --- Blocks.
    BasicBlock& get_or_create_block(std::string_view label);
    BasicBlock& start_block(std::string_view label);
    // The block that receives the next instruction, or null.
    BasicBlock* current() const;

    // --- Emission. Every instruction enters the blocks through these.
    void add_instruction(nb::handle instruction);
    // Builds the record of `op` from its operands, given in the order of the
    // op's row (instruction_set.hpp), adds it and returns it.
    nb::dict emit(Op op, std::initializer_list<Operand> operands);
    BasicBlock& ensure_current_block();
    bool has_open_block() const;
    // A JUMP to the label; `jump_type` ("break", "continue") when not empty.
    void add_jump(std::string_view target_label, std::string_view jump_type = {});
    void add_conditional_jump(nb::handle op, std::int64_t temp, std::string_view target_label);
    void add_conditional_jump(Op op, std::int64_t temp, std::string_view target_label);

    // --- Retyping eligibility: whether the temporary's single producer makes
    // a fresh value whose type may still be changed. Never raises.
    bool is_temp_retyping_allowed(std::int64_t temp_index) const;

    // --- Closing validation passes; each raises one ValueError that lists
    // all of its findings.
    void validate_temp_producers() const;
    void validate_no_placeholder_list_types() const;
    void validate_fresh_list_literals() const;
    void validate_single_use_instructions() const;

    // Cyclic garbage collection: the callbacks and the function object can
    // reach back to the context.
    int traverse(visitproc visit, void* arg) const;
    void clear();

private:
    // Emission (instruction_emission.cpp): the block that receives an
    // instruction, the consumer entries of one key's value, and the end of the
    // block after a return, trap or jump.
    BasicBlock& receive(nb::handle instruction);
    void register_reads(KeyReading reading, nb::handle value, nb::handle instruction);
    void end_block(const OpShape& shape, BasicBlock& block, nb::handle instruction);

    // Compile facts: a new record for the index, replacing any; the host
    // mapping's facts in ascending index order.
    void store_new_compile_info(std::int64_t temp_index);
    std::vector<std::pair<std::int64_t, nb::object>> host_compile_infos_by_index() const;

    BasicBlock& start_synthesized_block();
    // The block for a function without a current block: "entry" first, a
    // synthesized label after that.
    BasicBlock& start_block_for_missing();
    std::string heading_suffix() const;

    // The compile facts of the temporaries. Until Python reads or assigns
    // `temp_compile_info`, they are here, indexed by temporary (null for an
    // index never handed out), each record on the heap, so a reference to one
    // stays valid while the vector grows. Then they move into the host
    // mapping, each host object taking over its record, and
    // `temp_compile_info_` holds that mapping, the storage from then on.
    std::vector<std::unique_ptr<TempCompileInfo>> temp_facts_;
    nb::object temp_compile_info_;
};

template <typename Visit>
void ControlFlowContext::for_each_compile_info(Visit&& visit) const {
    if (temp_compile_info_.is_valid()) {
        for (const auto& [index, info] : host_compile_infos_by_index()) {
            visit(index, nb::cast<TempCompileInfo&>(info));
        }
        return;
    }
    for (std::size_t index = 0; index < temp_facts_.size(); ++index) {
        if (TempCompileInfo* info = temp_facts_[index].get()) {
            visit(static_cast<std::int64_t>(index), *info);
        }
    }
}

}  // namespace tarnivex::interpreter

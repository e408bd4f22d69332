// Construction of the control-flow context and its bookkeeping of labels,
// scopes, loops, temporaries and blocks. Emission, retyping eligibility and
// the closing validation passes live in their own files.
#include "interpreter/control_flow_context.hpp"

#include <format>

#include "interpreter/constant_registry.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

// Attribute of the dataclass registry that owns the program's enum registry.
Key enum_registry_attribute{"_enum_registry"};

VariableBinding binding_of(nb::handle pair) {
    return VariableBinding{integer_of(pair[0]), nb::borrow(pair[1])};
}

// The innermost scope, read through the host's indexing: a stack emptied from
// Python fails with IndexError instead of reading past the list.
nb::object innermost_scope(nb::handle scope_stack) { return nb::handle(scope_stack)[-1]; }

}  // namespace

// --- Labels -----------------------------------------------------------------

std::string LabelGenerator::next_if_label() { return std::format("if{}", ++if_counter); }
std::string LabelGenerator::next_else_label() { return std::format("else{}", ++else_counter); }
std::string LabelGenerator::next_after_if_label() const {
    return std::format("after_if{}", if_counter);
}
std::string LabelGenerator::next_while_label() { return std::format("while{}", ++while_counter); }
std::string LabelGenerator::next_after_while_label() const {
    return std::format("after_while{}", while_counter);
}
std::string LabelGenerator::next_basic_block_label() {
    return std::format("block{}", ++block_counter);
}

// --- Scopes -----------------------------------------------------------------

std::optional<VariableBinding> Scope::lookup(nb::handle name) const {
    for (const Scope* scope = this;;) {
        if (auto pair = find_entry(scope->variables, name)) return binding_of(*pair);
        if (scope->parent.is_none()) return std::nullopt;
        scope = &nb::cast<const Scope&>(scope->parent);
    }
}

std::optional<VariableBinding> Scope::lookup(std::string_view name) const {
    return lookup(nb::str(name.data(), name.size()));
}

void Scope::define(nb::handle name, std::int64_t temp_index, nb::handle type_info) {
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

// --- Construction -----------------------------------------------------------

ControlFlowContext::ControlFlowContext(nb::object param_name_to_temp, std::int64_t num_params,
                                       nb::object signature, nb::object dataclass_registry,
                                       std::string func_name, nb::object const_registry,
                                       nb::object source_lines, std::optional<std::string> filename,
                                       nb::object func_obj, nb::object function_signatures,
                                       nb::object resolve_symbol, nb::object register_function) {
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
    this->source_lines =
        source_lines.is_none() || nb::len(source_lines) == 0 ? nb::list() : std::move(source_lines);
    this->filename = filename && !filename->empty() ? std::move(*filename) : "<unknown>";
    this->func_obj = std::move(func_obj);
    this->function_signatures = std::move(function_signatures);
    this->const_registry = std::move(const_registry);
    this->resolve_symbol = std::move(resolve_symbol);
    this->register_function = std::move(register_function);
    enum_registry = nb::getattr(this->dataclass_registry, enum_registry_attribute.handle());
    label_gen = nb::cast(LabelGenerator(), nb::rv_policy::move);
    next_temp = num_params;
    current_block = nb::none();
    root_scope = nb::cast(Scope(), nb::rv_policy::move);
    scope_stack.append(root_scope);
}

void ControlFlowContext::initialize_compile_info_for_parameters() {
    for (std::int64_t index = 0; index < num_params; ++index) {
        temp_compile_info[nb::int_(index)] = nb::cast(TempCompileInfo(), nb::rv_policy::move);
    }
}

void ControlFlowContext::initialize_root_scope() {
    Scope& root = nb::cast<Scope&>(root_scope);
    for (nb::handle item : param_name_to_temp.attr("items")()) {
        nb::object index = item[1];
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
    for (const nb::handle member : std::initializer_list<nb::handle>{
             temp_types,         temp_compile_info, param_name_to_temp, signature,
             dataclass_registry, source_lines,      func_obj,           function_signatures,
             const_registry,     resolve_symbol,    register_function,  enum_registry,
             label_gen,          loop_stack,        world_result_temps, blocks,
             label_to_block,     current_block,     root_scope,         scope_stack}) {
        Py_VISIT(member.ptr());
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
}

SourceContext ControlFlowContext::source_context() const {
    return SourceContext{func_name, source_lines, filename};
}

void ControlFlowContext::refuse_at(nb::handle node, std::string_view message) const {
    raise_located_error(source_context(), node, message);
}

LabelGenerator& ControlFlowContext::labels() const { return nb::cast<LabelGenerator&>(label_gen); }

// --- Scopes -----------------------------------------------------------------

Scope& ControlFlowContext::current_scope() const {
    return nb::cast<Scope&>(innermost_scope(scope_stack));
}

Scope& ControlFlowContext::push_scope() {
    nb::object scope = nb::cast(Scope(innermost_scope(scope_stack)), nb::rv_policy::move);
    scope_stack.append(scope);
    return nb::cast<Scope&>(scope);
}

void ControlFlowContext::pop_scope() {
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

const LoopContext* ControlFlowContext::innermost_loop() const {
    std::size_t depth = nb::len(loop_stack);
    if (depth == 0) return nullptr;
    return &nb::cast<const LoopContext&>(loop_stack[depth - 1]);
}

// --- Temporaries ------------------------------------------------------------

std::int64_t ControlFlowContext::get_temp() {
    std::int64_t index = next_temp++;
    temp_compile_info[nb::int_(index)] = nb::cast(TempCompileInfo(), nb::rv_policy::move);
    return index;
}

std::int64_t ControlFlowContext::new_temp(nb::handle type_info) {
    std::int64_t index = get_temp();
    set_temp_type(index, type_info);
    return index;
}

std::optional<nb::object> ControlFlowContext::temp_type(std::int64_t temp_index) const {
    return find_entry(temp_types, nb::int_(temp_index));
}

void ControlFlowContext::set_temp_type(std::int64_t temp_index, nb::handle type_info) {
    temp_types[nb::int_(temp_index)] = type_info;
}

TempCompileInfo& ControlFlowContext::compile_info(nb::handle temp_index) const {
    auto info = find_entry(temp_compile_info, temp_index);
    if (!info) raise_key_error(temp_index);
    return nb::cast<TempCompileInfo&>(*info);
}

TempCompileInfo& ControlFlowContext::compile_info(std::int64_t temp_index) const {
    return compile_info(nb::int_(temp_index));
}

void ControlFlowContext::register_temp_producer(nb::handle temp_index, nb::handle instruction) {
    compile_info(temp_index).producers.append(instruction);
}

void ControlFlowContext::register_temp_consumer(nb::handle temp_index, nb::handle instruction) {
    compile_info(temp_index).consumers.append(instruction);
}

void ControlFlowContext::mark_temp_prevent_retyping(std::int64_t temp_index) {
    compile_info(temp_index).prevent_retyping = true;
}

// --- Blocks -----------------------------------------------------------------

BasicBlock& ControlFlowContext::get_or_create_block(std::string_view label) {
    nb::str key(label.data(), label.size());
    if (auto block = find_entry(label_to_block, key)) return nb::cast<BasicBlock&>(*block);
    nb::object block = nb::cast(BasicBlock(std::string(label)), nb::rv_policy::move);
    blocks.append(block);
    label_to_block[key] = block;
    return nb::cast<BasicBlock&>(block);
}

BasicBlock& ControlFlowContext::start_block(std::string_view label) {
    BasicBlock& block = get_or_create_block(label);
    current_block = nb::find(block);
    return block;
}

BasicBlock* ControlFlowContext::current() const {
    if (current_block.is_none()) return nullptr;
    return &nb::cast<BasicBlock&>(current_block);
}

}  // namespace tarnivex::interpreter

// The compile driver.
#include "interpreter/instruction_generator.hpp"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <exception>
#include <format>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/enum_registry.hpp"
#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/world_boundary.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/instruction_generator/note_check_callbacks.hpp"
#include "interpreter/operand_converter.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/note_check.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"
#include "interpreter/world_effects.hpp"

namespace tarnivex::interpreter {

namespace {

constexpr std::string_view kEndLabel = "End";
constexpr std::string_view kMissingReturn =
    "Function declares return values but control can reach the end without returning. Add a "
    "return statement on all code paths.";

// `while` with a test that is a true constant (`while True:`, `while 1:`).
bool is_endless_loop(nb::handle statement) {
    if (!is_ast(statement, AstKind::While)) return false;
    nb::object test = statement.attr(ast_fields::test);
    return is_ast(test, AstKind::Constant) && truth_of(test.attr(ast_fields::value));
}

// An endless loop that ends `statements`, directly or as the last statement
// of a branch of the `if` that ends them: the return analysis takes every
// loop as one that can end, so control reaches what follows it.
std::optional<nb::object> endless_loop_at_end(nb::handle statements) {
    const std::size_t count = nb::len(statements);
    if (count == 0) return std::nullopt;
    nb::object last = statements[count - 1];
    if (is_endless_loop(last)) return last;
    if (!is_ast(last, AstKind::If)) return std::nullopt;
    if (auto loop = endless_loop_at_end(last.attr(ast_fields::body))) return loop;
    return endless_loop_at_end(last.attr(ast_fields::orelse));
}

// The note on a function refused for reaching its end after `loop`.
std::string endless_loop_note(nb::handle loop, nb::handle error_node) {
    const std::string after =
        loop.is(error_node) ? "the loop"
                            : std::format("the loop on line {}",
                                          integer_of(loop.attr(ast_fields::lineno)));
    return std::format(
        "Every loop counts as one that can end, 'while True:' too: write a 'return' after {}.",
        after);
}

// The parameters' temporary types: a copy of each declared input marked as a
// parameter, under its position. Fewer inputs than names fail with the host's
// IndexError.
nb::dict parameter_types(nb::handle signature, std::size_t count) {
    nb::dict types;
    if (count == 0) return types;
    nb::object inputs = required(signature, keys::inputs);
    for (std::size_t i = 0; i < count; ++i) {
        nb::object input = nb::steal(PySequence_GetItem(inputs.ptr(), static_cast<Py_ssize_t>(i)));
        if (!input.is_valid()) throw nb::python_error();
        types[nb::int_(i)] = copy_type_info_with_storage(input, type_names::Parameter);
    }
    return types;
}

}  // namespace

namespace {

// What a compile of a function is for: the program, or the check of a
// note's code, which leaves no trace in the program.
enum class CompilePurpose : std::uint8_t { program, note_check };

// A context for the compile of `func_ast`, its parameters numbered and
// typed and its root scope open, nothing of its body compiled yet.
nb::object function_context(nb::handle func_ast, nb::handle signature,
                            nb::handle dataclass_registry, nb::handle func_name,
                            nb::handle const_registry, nb::handle source_lines,
                            std::optional<std::string> filename, nb::handle func_obj,
                            nb::handle function_signatures, nb::handle resolve_symbol,
                            nb::handle param_names, nb::handle register_function) {
    if (param_names.is_none()) {
        raise_value_error("param_names must be provided for function '" + text_of(func_name) + "'");
    }
    nb::dict param_name_to_temp;
    std::size_t num_params = 0;
    for (nb::handle name : param_names) param_name_to_temp[name] = nb::int_(num_params++);
    nb::dict temp_types = parameter_types(signature, num_params);
    nb::object lines = source_lines.is_none() ? nb::list() : nb::borrow(source_lines);

    nb::object ctx_object = nb::type<ControlFlowContext>()(
        nb::arg("param_name_to_temp") = param_name_to_temp, nb::arg("num_params") = num_params,
        nb::arg("signature") = signature, nb::arg("dataclass_registry") = dataclass_registry,
        nb::arg("func_name") = func_name, nb::arg("const_registry") = const_registry,
        nb::arg("source_lines") = lines, nb::arg("filename") = filename,
        nb::arg("func_obj") = func_obj, nb::arg("function_signatures") = function_signatures,
        nb::arg("resolve_symbol") = resolve_symbol,
        nb::arg("register_function") = register_function);
    auto& ctx = nb::cast<ControlFlowContext&>(ctx_object);
    ctx.temp_types = temp_types;
    ctx.initialize_compile_info_for_parameters();
    ctx.initialize_root_scope();
    ctx.function_tree = nb::borrow(func_ast);
    return ctx_object;
}

// `world_rules`: for a check, the world rules that the note's context runs
// on the compiled blocks (none where they are left out).
nb::tuple compile_function(
    nb::handle func_ast, nb::handle signature, nb::handle dataclass_registry, nb::handle func_name,
    nb::handle const_registry, nb::handle source_lines, std::optional<std::string> filename,
    nb::handle func_obj, nb::handle function_signatures, nb::handle resolve_symbol,
    nb::handle param_names, nb::handle register_function, CompilePurpose purpose,
    bool* body_compiled = nullptr,
    const std::function<void(ControlFlowContext&, nb::handle)>* world_rules = nullptr) {
    nb::object ctx_object =
        function_context(func_ast, signature, dataclass_registry, func_name, const_registry,
                         source_lines, std::move(filename), func_obj, function_signatures,
                         resolve_symbol, param_names, register_function);
    auto& ctx = nb::cast<ControlFlowContext&>(ctx_object);
    ctx.checks_note_code = purpose == CompilePurpose::note_check;

    nb::object body = func_ast.attr(ast_fields::body);
    compile_statements(body, ctx);
    if (body_compiled != nullptr) *body_compiled = true;

    if (nb::len(ctx.blocks) == 0) ctx.start_block("entry");
    std::optional<nb::object> declared = find(signature, keys::outputs);
    const bool has_outputs = declared && nb::len(*declared) > 0;

    // The implicit return goes into the block created last, whichever block
    // is current.
    nb::object last_block = ctx.blocks[nb::len(ctx.blocks) - 1];
    if (nb::cast<BasicBlock&>(last_block).can_fall_through && !has_outputs) {
        ctx.current_block = last_block;
        ctx.emit(Op::RETURN, {nb::list()});
    }

    nb::dict block_structure;
    set(block_structure, keys::blocks, ctx.blocks);
    set_bool(block_structure, keys::guarantees_return, true);
    add_operand_lists_to_instructions(block_structure);
    compute_fall_through(ctx.blocks);
    auto [guarantees_return, visited] = analyze_reachability(ctx.blocks, ctx.label_to_block);
    set_bool(block_structure, keys::guarantees_return, guarantees_return);
    for (auto [label, block] : ctx.label_to_block) {
        nb::cast<BasicBlock&>(block).is_live = visited.contains(label);
    }

    if (has_outputs && !guarantees_return) {
        std::size_t statements = nb::len(body);
        nb::object error_node =
            statements > 0 ? nb::object(body[statements - 1]) : nb::borrow(func_ast);
        if (std::optional<nb::object> loop = endless_loop_at_end(body)) {
            ctx.refuse_at(error_node, kMissingReturn, endless_loop_note(*loop, error_node));
        }
        ctx.refuse_at(error_node, kMissingReturn);
    }

    for (auto [temp, type_info] : ctx.temp_types) {
        if (!contains(type_info, keys::storage_class)) {
            set(type_info, keys::storage_class, type_text(type_names::Ssa));
        }
    }
    ctx.validate_temp_producers();
    ctx.validate_single_use_instructions();
    ctx.validate_fresh_list_literals();
    ctx.validate_no_placeholder_list_types();
    check_world_calls_logged(ctx);
    // What world calls hold is checked across the program once every
    // function it registered is compiled; a check's compile is no part of it.
    if (purpose == CompilePurpose::program) record_world_effects(ctx, block_structure);
    if (world_rules != nullptr && *world_rules) {
        // A refusal of the world rules is at a node of the code, as one of
        // the body's is, not of the whole function: a check judges it by
        // its node (a construct of the user's that the original refuses
        // too leaves the note its code).
        if (body_compiled != nullptr) *body_compiled = false;
        (*world_rules)(ctx, block_structure);
        if (body_compiled != nullptr) *body_compiled = true;
    }
    return nb::make_tuple(block_structure, ctx.temp_types);
}

}  // namespace

nb::tuple generate_instructions(nb::handle func_ast, nb::handle signature,
                                nb::handle dataclass_registry, nb::handle func_name,
                                nb::handle const_registry, nb::handle source_lines,
                                std::optional<std::string> filename, nb::handle func_obj,
                                nb::handle function_signatures, nb::handle resolve_symbol,
                                nb::handle param_names, nb::handle register_function) {
    try {
        return compile_function(func_ast, signature, dataclass_registry, func_name,
                                const_registry, source_lines, filename, func_obj,
                                function_signatures, resolve_symbol, param_names,
                                register_function, CompilePurpose::program);
    } catch (nb::python_error& error) {
        // Whatever refused the function, its message may name a type the
        // compiler's way; the user hears what it stands for.
        if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError)) {
            note_reserved_type_names(error.value(), func_obj, func_ast);
        }
        throw;
    }
}

// How many times a note's check registers the classes that its compile
// named and checks again: each round registers at least one class.
constexpr std::size_t kClassRegistrationRounds = 8;

std::optional<nb::object> refusal_of_rewritten_function(const ControlFlowContext& ctx,
                                                        nb::handle tree) {
    // Registries of a caller's own classes cannot be cut back: no check.
    if (!nb::isinstance<ConstantRegistry>(ctx.const_registry) ||
        !nb::isinstance<FunctionRegistry>(ctx.function_signatures) ||
        !nb::isinstance<EnumRegistry>(ctx.enum_registry)) {
        return nb::none();
    }
    ConstantRegistry& constants = nb::cast<ConstantRegistry&>(ctx.const_registry);
    FunctionRegistry& functions = nb::cast<FunctionRegistry&>(ctx.function_signatures);
    EnumRegistry& enums = nb::cast<EnumRegistry&>(ctx.enum_registry);
    // A class that the rewritten function names and the program has not
    // registered yet (one that the function makes after the refused code)
    // is registered as the function's own compile registers the classes it
    // names, and the check made again, so that the note is the same
    // wherever the function makes its objects. A check registers none.
    for (std::size_t round = 0;; ++round) {
        std::vector<std::pair<nb::object, nb::object>> classes;
        const ConstantRegistry::Mark constants_mark = constants.mark();
        const FunctionRegistry::Mark functions_mark = functions.mark();
        const std::size_t enums_mark = enums.mark();
        std::optional<nb::object> refused;
        // An interruption (no Exception of the host's) ends the check and
        // goes on up once the registries are cut back.
        std::exception_ptr interrupted;
        {
            NoteCheckScope check;
            LocatedErrorWatch watch;
            bool body_compiled = false;
            try {
                nb::list param_names;
                for (auto [name, index] : nb::cast<nb::dict>(ctx.param_name_to_temp)) {
                    param_names.append(name);
                }
                NoteCheckCallbacks callbacks = note_check_callbacks(ctx);
                // The context of a note on a refusal of the world rules
                // resolves no name: its rewrite calls only what the
                // function's own compile registered, whose answers its world
                // rules read.
                nb::object resolve_symbol =
                    ctx.world_rules_check ? ctx.resolve_symbol : callbacks.resolve_symbol;
                compile_function(tree, ctx.signature, ctx.dataclass_registry,
                                 nb::str(ctx.func_name.data(), ctx.func_name.size()),
                                 ctx.const_registry, ctx.source_lines, ctx.filename,
                                 ctx.func_obj, ctx.function_signatures, resolve_symbol,
                                 param_names, callbacks.register_function,
                                 CompilePurpose::note_check, &body_compiled,
                                 &ctx.world_rules_check);
            } catch (nb::python_error& error) {
                if (!error.matches(PyExc_Exception)) interrupted = std::current_exception();
                // A refusal of the whole function (its end reached without a
                // return, a closing pass) is at no node of the code.
                refused = body_compiled ? nb::none() : watch.node_of(error).value_or(nb::none());
            } catch (std::exception&) {
                refused = nb::none();
            }
            if (check.gave_up()) {
                refused = nb::none();
                classes = check.classes_to_register();
            }
        }
        functions.roll_back(functions_mark);
        constants.roll_back(constants_mark);
        enums.roll_back(enums_mark);
        if (interrupted) std::rethrow_exception(interrupted);
        if (classes.empty() || round == kClassRegistrationRounds) return refused;
        try {
            for (const auto& [roots, qualified_names] : classes) {
                ctx.dataclass_registry.attr(members::add_dataclasses)(roots, qualified_names);
            }
        } catch (nb::python_error& error) {
            // A class refused at its registration: the note gives words.
            if (!error.matches(PyExc_Exception)) throw;
            return refused;
        }
    }
}

nb::object note_context_of(std::int64_t index, const std::string& display_name,
                           const ControlFlowContext& compiling) {
    using Column = FunctionRegistry::Column;
    const FunctionRegistry& registry = compiling.functions();
    nb::object filename = registry.at(Column::filename, index);
    // Made once and kept for the life of the process.
    static const nb::handle resolves_nothing =
        nb::cpp_function([](nb::handle) { return false; }).release();
    return function_context(
        registry.at(Column::ast, index), registry.at(Column::signature, index),
        compiling.dataclass_registry, host_text(display_name), compiling.const_registry,
        registry.at(Column::source_code, index),
        filename.is_none() ? std::nullopt : std::optional<std::string>(text_of(filename)),
        registry.at(Column::function_object, index), compiling.function_signatures,
        resolves_nothing, registry.at(Column::param_names, index), compiling.register_function);
}

void compute_fall_through(nb::handle blocks) {
    const std::size_t count = nb::len(blocks);
    for (std::size_t i = 0; i < count; ++i) {
        auto& block = nb::cast<BasicBlock&>(blocks[i]);
        if (!block.can_fall_through) continue;
        if (i + 1 < count) {
            block.next_blocks.append(host_text(nb::cast<BasicBlock&>(blocks[i + 1]).label));
        } else {
            block.next_blocks.append(host_text(kEndLabel));
        }
    }
}

std::pair<bool, nb::set> analyze_reachability(nb::handle blocks, nb::handle label_to_block,
                                              std::string_view entry_label) {
    nb::set visited;
    nb::str entry = host_text(entry_label);
    int has_entry = PySequence_Contains(label_to_block.ptr(), entry.ptr());
    if (has_entry < 0) throw nb::python_error();
    if (nb::len(blocks) == 0 || has_entry == 0) return {true, visited};

    nb::str end = host_text(kEndLabel);
    std::vector<nb::object> stack{entry};
    while (!stack.empty()) {
        nb::object label = std::move(stack.back());
        stack.pop_back();
        if (label.equal(end)) return {false, visited};
        if (visited.contains(label)) continue;
        visited.add(label);
        nb::object block = nb::steal(PyObject_GetItem(label_to_block.ptr(), label.ptr()));
        if (!block.is_valid()) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
            PyErr_Clear();
            continue;
        }
        // Pushed in list order, so the fall-through successor is walked first.
        for (nb::handle successor : nb::cast<BasicBlock&>(block).next_blocks) {
            stack.push_back(nb::borrow(successor));
        }
    }
    return {true, visited};
}

}  // namespace tarnivex::interpreter

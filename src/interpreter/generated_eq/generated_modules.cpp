// The synthetic modules of a program's generated functions, the turning of
// generated source text into live functions of those modules, and the batch
// that hands each generated function to the program once.
//
// A generated function reaches the program exactly like a user function: the
// driver reads its source through the host's source inspection (which the
// source-line cache entry made here serves) and resolves its string
// annotations in its globals, the synthetic module's namespace.
#include "interpreter/generated_eq.hpp"

#include <algorithm>
#include <cstdint>
#include <format>
#include <optional>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

nb::object synthetic_module_for(nb::handle registry, const char* cache_attribute,
                                std::string_view name_prefix, std::string_view docstring,
                                const std::vector<std::pair<const char*, nb::handle>>& entries) {
    if (std::optional<nb::object> cached = optional_attr(registry, cache_attribute);
        cached && !cached->is_none()) {
        return *cached;
    }
    const auto identity = reinterpret_cast<std::uintptr_t>(registry.ptr());
    nb::str name = host_text(std::format("{}{:x}", name_prefix, identity));
    nb::object module = nb::steal(PyModule_NewObject(name.ptr()));
    if (!module.is_valid()) throw nb::python_error();
    module.attr("__doc__") = host_text(docstring);
    nb::setattr(registry, cache_attribute, module);
    for (const auto& [entry_name, value] : entries) module.attr(entry_name) = value;

    nb::module_ sys = nb::module_::import_("sys");
    nb::object modules = sys.attr("modules");
    modules[name] = module;
    // The finaliser holds the name, not the module: the module table's entry
    // goes when the registry does, and an entry removed already is no error.
    nb::module_::import_("weakref").attr("finalize")(registry, modules.attr("pop"), name,
                                                     nb::none());
    return module;
}

nb::object generated_eq::module_for(nb::handle registry) {
    // Looked up once: every object comparison asks for the module.
    static const nb::handle guard_enter =
        process_lifetime_attr("tarnivex.interpreter.eq_guard", "eq_guard_enter");
    static const nb::handle guard_leave =
        process_lifetime_attr("tarnivex.interpreter.eq_guard", "eq_guard_leave");
    return synthetic_module_for(
        registry, kEqModuleAttribute, "_qv_generated_eq_",
        "Generated equality functions (tarnivex.interpreter.generated_eq).",
        {{"_qv_eq_guard_enter", guard_enter}, {"_qv_eq_guard_leave", guard_leave}});
}

bool is_generated_function(nb::handle function_object, nb::handle registry) {
    std::optional<nb::object> globals = optional_attr(function_object, "__globals__");
    if (!globals) return false;
    for (const char* cache_attribute : {kEqModuleAttribute, kHashModuleAttribute}) {
        std::optional<nb::object> module = optional_attr(registry, cache_attribute);
        if (module && !module->is_none() && globals->is(module->attr("__dict__"))) return true;
    }
    return false;
}

nb::object materialize(std::string_view source, std::string_view name, nb::handle module) {
    nb::str text = host_text(source);
    nb::str filename = host_text(std::format("<tarnivex-generated-eq:{}>", name));
    nb::object lines = text.attr("splitlines")(true);
    nb::module_ linecache = nb::module_::import_("linecache");
    linecache.attr("cache")[filename] = nb::make_tuple(nb::len(text), nb::none(), lines, filename);

    nb::object builtins = nb::module_::import_("builtins");
    // Compiling is a function of the text and the file name alone, and every
    // program of a process generates the same text for the same class shape:
    // the bytecode is made once per process and executed into each program's
    // module. The texts are few and small, so the cache is never trimmed.
    static const nb::handle code_cache = nb::dict().release();
    nb::object key = nb::make_tuple(filename, text);
    std::optional<nb::object> code = find_entry(code_cache, key);
    if (!code) {
        code = builtins.attr("compile")(text, filename, "exec", 0, true);
        code_cache[key] = *code;
    }
    nb::object globals = module.attr("__dict__");
    builtins.attr("exec")(*code, globals);
    return globals[host_text(name)];
}

GeneratedSource& GeneratedSource::line(int level, std::string_view text) {
    text_.append(static_cast<std::size_t>(level) * 4, ' ').append(text).push_back('\n');
    return *this;
}

GeneratedSource& GeneratedSource::return_guarded(std::string_view call) {
    return line(1, "_qv_eq_guard_enter()")
        .line(1, std::format("result = {}", call))
        .line(1, "_qv_eq_guard_leave()")
        .line(1, "return result");
}

GeneratedFunctionBatch::GeneratedFunctionBatch(ControlFlowContext& ctx, nb::object module,
                                               nb::handle locate_at)
    : ctx_(ctx),
      module_(std::move(module)),
      locate_at_(locate_at),
      namespace_(module_.attr("__dict__")) {}

bool GeneratedFunctionBatch::is_present(std::string_view name) const {
    nb::str key = host_text(name);
    const bool in_module = namespace_.contains(key);
    FunctionRegistry& functions = ctx_.functions();
    if (!functions.has_function(key)) {
        if (in_module && !is_pending(name)) relies_on_unregistered_ = true;
        return in_module;
    }
    nb::object registered = functions.get(FunctionRegistry::Column::function_object, key);
    if (in_module && registered.is(namespace_[key])) return true;
    const std::string message = std::format(
        "the program has a function of its own named '{}', which would be called in place of "
        "the generated function of that name; rename it (names beginning with '_qv_eq' or "
        "'_qv_hash' are reserved for generated functions)",
        name);
    if (locate_at_.is_valid() && !locate_at_.is_none()) {
        ctx_.refuse_at(locate_at_, message);
    }
    raise_value_error(message);
}

bool GeneratedFunctionBatch::is_pending(std::string_view name) const {
    return std::ranges::any_of(pending_, [&](const Pending& entry) { return entry.name == name; });
}

void GeneratedFunctionBatch::materialize(std::string_view name,
                                         const std::function<std::string()>& render) {
    if (is_present(name)) return;
    pending_.push_back({std::string(name), interpreter::materialize(render(), name, module_)});
}

void GeneratedFunctionBatch::materialize_and_register(std::string_view name,
                                                      const std::function<std::string()>& render) {
    materialize(name, render);
    register_pending();
}

void GeneratedFunctionBatch::complete(std::string_view name) { completed_.emplace_back(name); }

void GeneratedFunctionBatch::run(const std::function<void()>& plan) {
    try {
        plan();
        register_pending();
    } catch (...) {
        roll_back();
        throw;
    }
    if (relies_on_unregistered_) return;
    FunctionRegistry& functions = ctx_.functions();
    for (const std::string& name : completed_) functions.mark_generated_complete(name);
}

void GeneratedFunctionBatch::register_pending() {
    for (Pending& entry : pending_) {
        if (entry.registered) continue;
        ctx_.register_function(entry.function, host_text(entry.name));
        entry.registered = true;
    }
}

void GeneratedFunctionBatch::roll_back() noexcept {
    for (const Pending& entry : pending_) {
        if (entry.registered) continue;
        try {
            nb::str key = host_text(entry.name);
            if (!ctx_.functions().has_function(key) && namespace_.contains(key) &&
                namespace_[key].is(entry.function) &&
                PyDict_DelItem(namespace_.ptr(), key.ptr()) < 0) {
                throw nb::python_error();
            }
        } catch (...) {
            // A module that cannot be cleaned keeps the entry: the error that
            // ended the request is the one the caller needs to see.
        }
    }
}

}  // namespace tarnivex::interpreter

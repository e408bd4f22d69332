// Argument binding.
#include "interpreter/argument_binder.hpp"

#include <algorithm>
#include <format>
#include <optional>
#include <vector>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/statements/statement_compiler.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

namespace {

// The type of a loaded number: a copy of the parameter's declared type, so
// that coercion finds nothing to do, or the plain scalar without one.
nb::dict number_type(nb::handle expected_type_info, std::string_view runtime_type) {
    // An invalid handle, None and an empty record all count as having no declared type, and fall
    // through to the plain scalar.
    if (expected_type_info.is_valid() && !expected_type_info.is_none() &&
        truth_of(expected_type_info)) {
        return copy_type_info_with_storage(expected_type_info);
    }
    return make_type_info(runtime_type);
}

// Keeps the place of one call so that every failed check during binding raises an error located
// there. It holds a reference to the SourceContext and a borrowed node, so it must not outlive
// either.
class Binder {
public:
    Binder(const SourceContext& where, nb::handle call_node)
        : where_(where), call_node_(call_node) {}

    // Because this never returns, callers can use it as a guard: single_temp reads the optional
    // right after it, and the binding loop needs no value for its failing branch.
    [[noreturn]] void fail(std::string_view message, std::string_view note = {}) const {
        raise_error_located_if_known(message, call_node_, where_.func_name, where_.source_lines,
                                     where_.filename, note);
    }

    // Tells two failures apart: no list of temps at all, and a list of the wrong length. A list of
    // two temps ends in "got 2", an empty one in "got 0".
    std::int64_t single_temp(const std::optional<TempList>& temps) const {
        if (!temps) fail("Argument must yield exactly one value, got non-list");
        if (temps->size() != 1) {
            fail(std::format("Argument must yield exactly one value, got {}", temps->size()));
        }
        return temps->front();
    }

    // Gives None in place of an invalid handle, so that the result can be passed on as a host
    // object.
    nb::handle call_node() const { return call_node_.is_valid() ? call_node_ : nb::none(); }

private:
    const SourceContext& where_;
    nb::handle call_node_;
};

}  // namespace

std::string argument_context_name(std::string_view name) {
    return std::format("argument '{}'", name);
}

// Only records what it finds and raises nothing; add_note later uses the record to explain an
// error. For parameters (a, b) and a call f(1, a=2), given is 1 and a has position 0, so a is
// recorded with both of its nodes.
ArgumentsGivenTwice::ArgumentsGivenTwice(const ParamSpecs& params, nb::handle positional_nodes,
                                         nb::handle keyword_nodes) {
    const std::size_t given = nb::len(positional_nodes);
    for (auto [keyword, value] : nb::borrow<nb::dict>(keyword_nodes)) {
        const std::string name = text_of(keyword);
        // Plain Python names the first keyword that it cannot bind, in the
        // order they are written: one that no parameter takes, before any
        // given twice, is what it says.
        const auto takes = [&](const ParamSpec& param) { return param.name == name; };
        if (twice_.empty() && unexpected_.empty() && std::ranges::none_of(params, takes)) {
            unexpected_ = name;
        }
        std::size_t position = 0;
        for (const ParamSpec& param : params) {
            // Keyword-only parameters do not advance position, which keeps it usable as an index
            // into positional_nodes.
            if (param.keyword_only) continue;
            // From here on no parameter was filled by position, so a keyword naming one of them is
            // not a duplicate.
            if (position >= given) break;
            if (param.name == name) {
                twice_.push_back({name, position, positional_nodes[position], nb::borrow(value)});
            }
            ++position;
        }
    }
}

// Extends an error that is already on its way rather than raising one. Exceptions other than
// ValueError, and calls where nothing was given twice, are left as they are.
void ArgumentsGivenTwice::add_note(nb::python_error& error, nb::handle call_node,
                                   const ControlFlowContext& ctx) const {
    if (twice_.empty() || !error.matches(PyExc_ValueError)) return;
    if (!call_node.is_valid()) call_node = nb::none();
    const NoteRewrite rewrite(ctx, call_node);
    // An argument as written: where the world gate has taken a `clone(x)`
    // apart, the clone.
    auto written = [&](const nb::object& node) {
        if (!call_node.is_none()) {
            std::optional<nb::object> parent = parent_node(call_node, node);
            // A parent that is the bound call itself means that the argument stands directly in
            // it, so the node is written out as it is.
            if (parent && !parent->is(call_node) && is_ast(*parent, AstKind::Call)) {
                return rewrite.written(*parent);
            }
        }
        return rewrite.written(node);
    };
    std::string note;
    std::vector<std::string> keywords;
    for (const Given& given : twice_) {
        const std::string keyword = std::format("{}={}", given.name, written(given.keyword_value));
        // For f(1, a=2) this adds: 'a' is given twice: by position, as '1', and by name, as 'a=2'.
        note += std::format("'{}' is given twice: by position, as '{}', and by name, as '{}'. ",
                            given.name, written(given.positional), keyword);
        keywords.push_back(keyword);
    }
    // twice_ follows the order of the keywords, so its front is the name that Python complains
    // about, while the advice to pass arguments by name has to start at the lowest position. For
    // f(1, 2, b=3, a=4) with parameters (a, b), first is b but earliest is a, written as '1'.
    const std::string& first = twice_.front().name;
    const Given& earliest = *std::ranges::min_element(twice_, {}, &Given::position);
    note += std::format(
        "Plain Python raises TypeError at this call ({}). "
        "Give {} one value: leave out {}, or pass the arguments from '{}' on by name.",
        unexpected_.empty()
            ? std::format("got multiple values for argument '{}'", first)
            : std::format("got an unexpected keyword argument '{}'", unexpected_),
        twice_.size() == 1 ? std::format("'{}'", first) : "each of them",
        quoted_list(keywords), written(earliest.positional));
    tarnivex::interpreter::add_note(error.value(), note);
}

// Compiles all positional arguments and then all keywords in the order given, and only afterwards
// matches them to parameters. Evaluation thus follows the call, while the result holds one coerced
// temp per parameter in declaration order: f(b=g(), a=h()) compiles g() first, yet the temp for a
// comes first in the result.
TempList bind_arguments(const ParamSpecs& params, nb::handle positional_nodes,
                        nb::handle keyword_nodes, const CompileArgument& compile_expr,
                        ControlFlowContext& ctx, const SourceContext& where,
                        const CoerceValue& cast_value, nb::handle call_node,
                        const MissingArgumentNote& missing_note) {
    CoerceValue coerce = cast_value;
    // An empty cast_value selects the ordinary type-mismatch handling.
    if (!coerce) {
        coerce = [](std::int64_t temp, nb::handle expected, ControlFlowContext& context,
                    nb::handle error_node, DeferredText context_name) {
            return handle_typemismatch_if_needed(temp, expected, context, error_node, context_name);
        };
    }
    Binder binder(where, call_node);

    std::vector<std::optional<TempList>> compiled_positional;
    std::vector<nb::object> positional;
    for (nb::handle node : positional_nodes) {
        positional.push_back(nb::borrow(node));
        compiled_positional.push_back(compile_expr(node));
    }
    struct CompiledKeyword {
        std::string name;
        nb::object node;
        std::optional<TempList> temps;
        bool used = false;
    };
    std::vector<CompiledKeyword> keywords;
    for (auto [name, node] : nb::borrow<nb::dict>(keyword_nodes)) {
        keywords.push_back({text_of(name), nb::borrow(node), {}});
        keywords.back().temps = compile_expr(node);
    }

    const ArgumentsGivenTwice given_twice(params, positional_nodes, keyword_nodes);
    // Wrapped in a lambda so that noted can run it together with the record of duplicates. Errors
    // from compiling the arguments arise earlier, outside it.
    auto bind = [&] {
        TempList arg_temps;
        arg_temps.reserve(params.size());
        std::size_t next_positional = 0;
        for (const ParamSpec& param : params) {
            std::int64_t value_temp = 0;
            nb::handle argument_node;
            // A positional argument wins over a keyword of the same name. For f(1, a=2), a takes
            // the 1 and the keyword stays unused, so it is reported as unknown below.
            if (!param.keyword_only && next_positional < positional.size()) {
                value_temp = binder.single_temp(compiled_positional[next_positional]);
                argument_node = positional[next_positional];
                ++next_positional;
            } else if (auto keyword = std::ranges::find(keywords, param.name,
                                                        &CompiledKeyword::name);
                       keyword != keywords.end()) {
                value_temp = binder.single_temp(keyword->temps);
                keyword->used = true;
                argument_node = keyword->node;
            } else if (param.default_value.has_default) {
                // Reached only when the call gives no value, so the load is emitted after the code
                // of all the written arguments.
                value_temp =
                    load_default(param.default_value.value, param.type_info, ctx, nb::none());
                // A default has no node in the call, so coercion errors point at the whole call
                // instead.
                argument_node = binder.call_node();
            } else {
                // missing_note may be empty, so it is tested first, and it runs only when the
                // error is about to be raised.
                binder.fail(std::format("Missing required argument '{}'. Velquin requires all "
                                        "arguments to be provided explicitly for this call.",
                                        param.name),
                            missing_note ? missing_note(param) : std::string());
            }
            // The name is passed as a lambda so that the text need not be built unless it is asked
            // for. It refers to the loop's param and must not be kept beyond this iteration.
            arg_temps.push_back(coerce(value_temp, param.type_info, ctx, argument_node,
                                       [&] { return argument_context_name(param.name); }));
        }

        // Checked after every parameter is bound, so a missing required argument is reported
        // before an unknown keyword.
        std::vector<std::string> unknown;
        for (const CompiledKeyword& keyword : keywords) {
            if (!keyword.used) unknown.push_back(keyword.name);
        }
        if (!unknown.empty()) {
            // Sorting makes the message independent of the order in the call: f(z=1, y=2) lists
            // "y, z".
            std::ranges::sort(unknown);
            std::string names;
            for (const std::string& name : unknown) {
                if (!names.empty()) names += ", ";
                names += name;
            }
            binder.fail("Unknown keyword arguments: " + names);
        }
        return arg_temps;
    };
    return given_twice.noted(binder.call_node(), ctx, bind);
}

// Takes a fresh temp, emits the load that matches the host type of the default, and records the
// type of the temp. Only None, an empty list, bool, int and float are supported; a list with
// elements falls through to the error.
std::int64_t load_default(nb::handle default_value, nb::handle expected_type_info,
                          ControlFlowContext& ctx, nb::handle) {
    // Tested before a temp is taken or anything is emitted, so this failure leaves the context
    // unchanged.
    if (ctx.dataclass_registry.is_none()) {
        raise_value_error("dataclass_registry is required for loading default values");
    }
    std::int64_t temp = ctx.get_temp();
    nb::object type;
    if (default_value.is_none()) {
        ctx.emit(Op::LOAD_NONE_REF, {temp});
        type = ctx.dataclass_registry.attr(members::make_special_object_type)(
            host_text(type_names::NoneType), 0, false);
    } else if (PyList_Check(default_value.ptr()) && nb::len(default_value) == 0) {
        ctx.emit(Op::LOAD_EMPTY_LIST, {temp});
        type = ctx.dataclass_registry.attr(members::make_special_object_type)(
            host_text(type_names::EmptyList), 0, false);
    } else if (PyBool_Check(default_value.ptr())) {
        // The bool test has to come before the int test, because Python's bool is a subclass of
        // int and True would otherwise be typed as an int. True is stored as the integer constant
        // 1, and only the recorded type marks it as a bool.
        std::int64_t index = ctx.constants().register_int(truth_of(default_value) ? 1 : 0);
        ctx.emit(Op::LOAD_CONST, {index, temp});
        type = number_type(expected_type_info, type_names::Bool);
    } else if (PyLong_Check(default_value.ptr())) {
        std::int64_t index = ctx.constants().register_int(default_value);
        ctx.emit(Op::LOAD_CONST, {index, temp});
        type = number_type(expected_type_info, type_names::Int);
    } else if (PyFloat_Check(default_value.ptr())) {
        std::int64_t index = ctx.constants().register_float(default_value);
        ctx.emit(Op::LOAD_CONST, {index, temp});
        type = number_type(expected_type_info, type_names::Float);
    } else {
        raise_value_error("Unsupported default value type for argument binding");
    }
    // Every branch that gets here has set type, so the temp is never returned without one.
    ctx.set_temp_type(temp, type);
    return temp;
}

}  // namespace tarnivex::interpreter

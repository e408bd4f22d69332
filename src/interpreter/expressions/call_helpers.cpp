// Parameter specs, argument splitting and the emitters of user calls.
#include "interpreter/expressions/call_helpers.hpp"

#include <algorithm>
#include <format>
#include <iterator>
#include <set>
#include <string>

#include "interpreter/constant_registry.hpp"
#include "interpreter/control_flow_context.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/function_registry.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The entry of a signature record, or an empty list when it is absent.
nb::list signature_list(nb::handle signature, const Key& key) {
    // A signature of None, a missing entry and an entry of None all end as an empty list, so
    // callers can loop over the result or take its length without a test of their own.
    if (signature.is_none()) return nb::list();
    std::optional<nb::object> found = find(signature, key);
    if (!found || found->is_none()) return nb::list();
    return nb::list(*found);
}

// The ParamSpec of a parameter whose validated default is `declared_default`: a
// host DefaultValue, kept as it is, or anything else for none.
ParamSpec param_spec(std::string name, nb::handle type_info, nb::handle declared_default) {
    DefaultValue default_value;
    // When the cast succeeds the spec holds the default twice, as the C++ value and as the host
    // object it came from. Otherwise it gets a default-constructed `DefaultValue` and no host
    // object.
    if (nb::try_cast<DefaultValue>(declared_default, default_value)) {
        return {std::move(name), nb::borrow(type_info), std::move(default_value),
                nb::borrow(declared_default)};
    }
    return {std::move(name), nb::borrow(type_info), DefaultValue{}};
}

}  // namespace

// The signature's inputs decide how many parameters there are; names and defaults are matched to
// them by position, and either list may be shorter. A signature of None gives no parameters and no
// outputs.
FunctionParamSpecs build_function_param_specs(std::string_view function_name,
                                              const FunctionRegistry& registry) {
    nb::str name = host_text(function_name);
    nb::object signature = registry.get(FunctionRegistry::Column::signature, name);
    nb::list inputs = signature_list(signature, keys::inputs);
    nb::list defaults = signature_list(signature, keys::validated_defaults);
    nb::object param_names = registry.get(FunctionRegistry::Column::param_names, name);
    std::size_t name_count = param_names.is_none() ? 0 : nb::len(param_names);

    FunctionParamSpecs specs{{}, signature_list(signature, keys::outputs)};
    std::size_t i = 0;
    for (nb::handle input : inputs) {
        // An input beyond the known names gets a made-up one counted from 1: the third input, with
        // `i` equal to 2, becomes "arg3".
        std::string param_name =
            i < name_count ? text_of(param_names[i]) : std::format("arg{}", i + 1);
        // An input past the end of the defaults is passed None, which `param_spec` turns into a
        // parameter without a default.
        specs.params.push_back(param_spec(std::move(param_name), input,
                                          i < nb::len(defaults) ? defaults[i] : nb::none()));
        ++i;
    }
    return specs;
}

namespace {

// The names of the class's keyword-only fields (declared `field(kw_only=True)`,
// after a `KW_ONLY` marker, or of a class whose `@dataclass` says
// `kw_only=True`), as the host's dataclasses read them; none for a class
// that is no host dataclass.
std::set<std::string> keyword_only_fields(nb::handle dataclass_type) {
    // These handles are fetched once, on the first call, and reused from then on.
    static const nb::handle is_dataclass = process_lifetime_attr("dataclasses", "is_dataclass");
    static const nb::handle dataclass_fields = process_lifetime_attr("dataclasses", "fields");
    std::set<std::string> names;
    // The host's `dataclasses.fields` raises a TypeError for a class that is no dataclass, so this
    // test has to come first.
    if (!truth_of(is_dataclass(dataclass_type))) return names;
    for (nb::handle field : dataclass_fields(dataclass_type)) {
        // Only the object True counts. A field without the attribute, or with another value in it,
        // is treated as an ordinary positional field.
        if (nb::getattr(field, "kw_only", nb::none()).is(Py_True)) {
            names.insert(text_of(field.attr("name")));
        }
    }
    return names;
}

}  // namespace

// The registry is asked in two ways: the class index finds the field names, while the canonical
// name finds the type and default of each field.
ParamSpecs build_dataclass_param_specs(nb::handle dataclass_type, nb::handle dataclass_registry) {
    nb::object index = dataclass_registry.attr(members::get_class_index_by_type)(dataclass_type);
    nb::object class_name = dataclass_registry.attr(members::get_canonical_name)(dataclass_type);
    nb::object field_names = dataclass_registry.attr(members::_class_field_names)[index];
    const std::set<std::string> keyword_only = keyword_only_fields(dataclass_type);
    // The host's `__init__` takes the keyword-only fields after the others.
    ParamSpecs params;
    ParamSpecs by_name_only;
    for (nb::handle field_name : field_names) {
        nb::object field_type = dataclass_registry.attr(members::get_field_type)(class_name, field_name);
        nb::object field_default =
            dataclass_registry.attr(members::get_field_default)(class_name, field_name);
        ParamSpec param = param_spec(text_of(field_name), field_type, field_default);
        // The flag is set from `param.name`, as the original string has been moved into the spec.
        // It then picks the list that the spec goes to.
        param.keyword_only = keyword_only.contains(param.name);
        (param.keyword_only ? by_name_only : params).push_back(std::move(param));
    }
    // Each group keeps its declaration order. Fields `a`, `b` (keyword-only) and `c` come out as
    // `a`, `c`, `b`, so the second positional argument of a call belongs to `c`.
    params.insert(params.end(), std::make_move_iterator(by_name_only.begin()),
                  std::make_move_iterator(by_name_only.end()));
    return params;
}

CallArguments parse_call_arguments(nb::handle node, const SourceContext& where,
                                   DeferredText target_name) {
    // A list of our own: callers rewrite it (clone fusion), never the tree.
    PyObject* positional = PySequence_List(node.attr(ast_fields::args).ptr());
    // A null result means that the host has already set an exception, which is passed on here.
    // Otherwise the new list is owned by the `steal` below. A starred argument stays in it as one
    // node and is not expanded.
    if (positional == nullptr) throw nb::python_error();
    CallArguments arguments{nb::steal<nb::list>(positional), nb::dict()};
    // In the host's syntax tree a `**` argument is a keyword whose name is None. The loop only
    // notes it, and the refusal follows once the loop is done.
    bool unpacks_mapping = false;
    for (nb::handle keyword : node.attr(ast_fields::keywords)) {
        nb::object name = keyword.attr(ast_fields::arg);
        if (name.is_none()) {
            unpacks_mapping = true;
            continue;
        }
        // The name is the key, so a name that occurs twice would keep its last value.
        arguments.keyword_nodes[name] = keyword.attr(ast_fields::value);
    }
    if (unpacks_mapping) {
        // The display name goes in unchanged, between quotes of the message's
        // own, even where it carries quotes itself ("'Function 'g'' ...").
        raise_located_error(where, node,
                            std::format("'{}' does not support **kwargs", target_name.str()));
    }
    return arguments;
}

// Only a surplus is refused: with 2 parameters, 3 arguments fail, while 2 or fewer pass. Missing
// arguments are left to the caller. The display name and the note are turned into text only on
// failure.
void refuse_surplus_positional_arguments(std::size_t parameter_count, nb::handle positional_nodes,
                                         DeferredText target_name, nb::handle node,
                                         const SourceContext& where, DeferredText note) {
    std::size_t given = nb::len(positional_nodes);
    if (given <= parameter_count) return;
    raise_located_error(where, node,
                        std::format("{} takes {} positional argument(s), but {} were given",
                                    target_name.str(), parameter_count, given),
                        note.str());
}

// The names keep the order given, so a caller that wants them sorted sorts them first. One name
// gives "'a'", two give "'a' and 'b'", three give "'a', 'b', and 'c'", and no names give an empty
// text.
std::string format_allowed_keyword_names(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const std::string& name : names) quoted.push_back(std::format("'{}'", name));
    switch (quoted.size()) {
        case 0:
            return "";
        case 1:
            return quoted[0];
        case 2:
            return quoted[0] + " and " + quoted[1];
        default: {
            std::string text;
            for (std::size_t i = 0; i + 1 < quoted.size(); ++i) text += quoted[i] + ", ";
            return text + "and " + quoted.back();
        }
    }
}

// The checks run in a fixed order and the first failure is the one reported: keywords not allowed,
// too many positional arguments, unknown keywords, a parameter given twice, a required one left
// out. The mapping relies on `fail` not returning.
NamedCallArguments resolve_named_call_arguments(nb::handle node, const SourceContext& where,
                                                DeferredText target_name,
                                                const NamedParameterRules& rules) {
    CallArguments arguments = parse_call_arguments(node, where, target_name);
    auto fail = [&](std::string_view message) { raise_located_error(where, node, message); };
    // A custom text that comes out empty means that the rules supply none, and the general message
    // is used.
    auto custom_or = [](const DeferredText& custom, std::string fallback) {
        std::string text = custom.str();
        return text.empty() ? fallback : text;
    };

    if (!rules.allow_keywords && nb::len(arguments.keyword_nodes) != 0) {
        fail(custom_or(
            rules.keyword_error,
            std::format("Built-in '{}' does not support keyword arguments", target_name.str())));
    }
    const std::size_t positional_count = nb::len(arguments.positional_nodes);
    // Without a maximum, arguments beyond `param_order` are not refused. They get no name in the
    // mapping below and can be reached only through the positional list that the result carries
    // along.
    if (rules.max_positional &&
        static_cast<std::int64_t>(positional_count) > *rules.max_positional) {
        fail(
            custom_or(rules.positional_count_error,
                      std::format("Built-in '{}' expects at most {} positional argument(s), got {}",
                                  target_name.str(), *rules.max_positional, positional_count)));
    }
    // All unknown keywords are gathered first, so that the message can name the alphabetically
    // smallest one, whatever their order in the call.
    std::vector<std::string> extra;
    for (auto [name, value] : arguments.keyword_nodes) {
        std::string keyword = text_of(name);
        if (std::ranges::find(rules.param_order, keyword) == rules.param_order.end()) {
            extra.push_back(std::move(keyword));
        }
    }
    if (!extra.empty()) {
        // A copy is sorted, because the order in `rules.param_order` is what assigns positional
        // arguments to names.
        std::vector<std::string> allowed = rules.param_order;
        std::ranges::sort(allowed);
        fail(std::format(
            "Built-in '{}' got unexpected keyword argument '{}'. Only {} are supported.",
            target_name.str(), std::ranges::min(extra), format_allowed_keyword_names(allowed)));
    }

    // Each name in `param_order` gets an entry in both dictionaries, so callers can look one up
    // without testing for it. With the order `x`, `key`, the call `f(v, key=k)` maps `x` to `v` as
    // "pos" and `key` to `k` as "kw"; `f(v)` maps `key` to None as "none".
    NamedCallArguments named{nb::dict(), nb::dict(), arguments.positional_nodes};
    for (std::size_t i = 0; i < rules.param_order.size(); ++i) {
        nb::str name = host_text(rules.param_order[i]);
        std::optional<nb::object> keyword = find_entry(arguments.keyword_nodes, name);
        if (i < positional_count) {
            if (keyword) {
                fail(std::format("Built-in '{}' got multiple values for argument '{}'",
                                 target_name.str(), rules.param_order[i]));
            }
            named.arg_nodes[name] = arguments.positional_nodes[i];
            named.arg_sources[name] = "pos";
        } else if (keyword) {
            named.arg_nodes[name] = *keyword;
            named.arg_sources[name] = "kw";
        } else {
            named.arg_nodes[name] = nb::none();
            named.arg_sources[name] = "none";
        }
    }
    // None here means that nothing was written. An explicit `x=None` is a syntax tree node, so it
    // counts as given. A required name that `param_order` lacks has no entry and fails as well.
    for (const std::string& required : rules.required_params) {
        std::optional<nb::object> given = find_entry(named.arg_nodes, host_text(required));
        if (!given || given->is_none()) {
            fail(std::format("Built-in '{}' missing required argument: '{}'", target_name.str(),
                             required));
        }
    }
    return named;
}

// Builds the call `f(x, ...)` anew as `x.method(...)` for use in a note. `parameter_names` must
// include the parameter for `x` itself at index 0, because it is indexed with the number of
// positional arguments, `x` among them.
std::optional<std::string> method_call_on_first_argument(nb::handle node,
                                                         std::string_view method_name,
                                                         nb::handle parameter_names,
                                                         const ControlFlowContext& ctx) {
    static const nb::handle call = process_lifetime_attr("ast", "Call");
    static const nb::handle attribute = process_lifetime_attr("ast", "Attribute");
    static const nb::handle starred = process_lifetime_attr("ast", "Starred");
    static const nb::handle load = process_lifetime_attr("ast", "Load");
    static const nb::handle deepcopy = process_lifetime_attr("copy", "deepcopy");
    nb::list positional(node.attr(ast_fields::args));
    // The first argument becomes the receiver, so a call that has none, or that starts with a
    // starred one, cannot be rewritten.
    if (nb::len(positional) == 0 || nb::isinstance(positional[0], starred)) return std::nullopt;
    nb::list arguments;
    // The rewritten call is made from deep copies, so it shares no argument nodes with the
    // program's own tree.
    for (std::size_t i = 1; i < nb::len(positional); ++i) arguments.append(deepcopy(positional[i]));
    nb::list keywords(deepcopy(node.attr(ast_fields::keywords)));
    // Keywords that name the next parameters in turn become positional. With the names `x`, `lo`,
    // `hi`, the call `f(v, hi=2, lo=1)` turns into `v.method(1, 2)`. The loop stops at the first
    // parameter not written, so `f(v, hi=2)` keeps `hi=2` as a keyword.
    for (std::size_t next = nb::len(positional); next < nb::len(parameter_names); ++next) {
        nb::object name = parameter_names[next];
        std::size_t found = 0;
        while (found < nb::len(keywords) && !keywords[found].attr(ast_fields::arg).equal(name)) {
            ++found;
        }
        if (found == nb::len(keywords)) break;
        arguments.append(keywords[found].attr(ast_fields::value));
        // A keyword that has been moved must leave the list, or the new call would pass its value
        // twice. The search starts again from index 0 for the next name, so the shifted positions
        // do no harm.
        keywords.attr("pop")(found);
    }
    nb::object callee = attribute(deepcopy(positional[0]), host_text(method_name), load());
    std::optional<PlacedCode> placed =
        NoteRewrite(ctx, node).replace(call(callee, arguments, keywords));
    // A rewrite that cannot be placed gives no suggestion; it is not an error.
    if (!placed) return std::nullopt;
    return placed->use_sentence();
}

// The resolver runs only when there is one and the name is neither registered nor known as a
// template. Its return value is dropped, so a caller that needs the method has to look in the
// registry afterwards.
void resolve_method_on_demand(std::string_view qualified, ControlFlowContext& ctx) {
    FunctionRegistry& registry = ctx.functions();
    if (ctx.resolve_symbol.is_none() || registry.has_function(qualified)) return;
    nb::str name = host_text(qualified);
    if (!registry.get_template(name)) ctx.resolve_symbol(name);
}

// The function must be in the registry by now. The argument temporaries go into the instruction as
// they are, so matching, defaults and conversions have to be finished before this call.
TempList generate_call_instruction(std::string_view function_name, const TempList& arg_temps,
                                   nb::handle node, ControlFlowContext& ctx, Op op) {
    FunctionRegistry& registry = ctx.functions();
    nb::str name = host_text(function_name);
    std::optional<std::int64_t> func_index = registry.get_function_index(name);
    if (!func_index) {
        ctx.refuse_at(node,
                      std::format("Function '{}' not found in function registry", function_name));
    }
    nb::object signature = registry.at(FunctionRegistry::Column::signature, *func_index);
    TempList result_temps;
    // Each output of the signature gets one new temporary, in order. A function without outputs is
    // still called and returns an empty list.
    for (nb::handle output : signature_list(signature, keys::outputs)) {
        result_temps.push_back(ctx.new_temp(copy_type_info_with_storage(output)));
    }
    ctx.emit(op, {*func_index, arg_temps, result_temps});
    // A call of a world class's method is a world call by its callee,
    // whatever compiler emitted it.
    if (op == Op::CALL) {
        // The class is the part before the first dot: "Grid.step" asks about "Grid". A name
        // without a dot, or a registry without `is_world_class`, skips the logging.
        const std::size_t dot = function_name.find('.');
        std::optional<nb::object> is_world_class =
            dot == std::string_view::npos
                ? std::nullopt
                : optional_attr(ctx.dataclass_registry, members::is_world_class);
        if (is_world_class &&
            truth_of((*is_world_class)(host_text(function_name.substr(0, dot))))) {
            // The last origin is taken to be that of the call emitted above, so this must stay
            // after `ctx.emit`, with no other instruction emitted in between.
            ctx.compile_log.world_method_calls.push_back(
                {ctx.compile_log.origins.back().instruction, nb::borrow(node)});
        }
    }
    return result_temps;
}

// The class goes into the instruction as the index of its canonical name among the constants,
// while the result's type is built from the class object itself. The arguments are not checked
// here.
TempList generate_new_instruction(nb::handle dataclass_type, const TempList& arg_temps,
                                  ControlFlowContext& ctx) {
    nb::object class_name = ctx.dataclass_registry.attr(members::get_canonical_name)(dataclass_type);
    std::int64_t class_name_index = ctx.constants().register_string(class_name);
    std::int64_t temp =
        ctx.new_temp(ctx.dataclass_registry.attr(members::make_object_type)(dataclass_type, 0, false));
    // Unlike the call instructions, which take a list of results, this one takes its single result
    // temporary directly.
    ctx.emit(Op::NEW, {class_name_index, arg_temps, temp});
    return {temp};
}

}  // namespace tarnivex::interpreter

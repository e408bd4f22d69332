// The pieces that notes share: the code of syntax nodes as the host prints
// it, expressions put together with the parentheses they need, blocks of
// lines, and names for the variables that a note's code adds (the code
// itself is a rewrite of the function, which also says where it goes:
// note_rewrite.hpp). Used only on the way to a refusal.
#include "interpreter/error_helpers.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <format>
#include <functional>
#include <set>
#include <string>

#include "interpreter/control_flow_context.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_errors.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/support/typing_objects.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/types.hpp"

namespace tarnivex::interpreter {

std::string code_of(nb::handle node) {
    static const nb::handle unparse = process_lifetime_attr("ast", "unparse");
    return text_of(unparse(node));
}

std::string tidy_code(std::string_view code) {
    static const nb::handle parse = process_lifetime_attr("ast", "parse");
    return code_of(parse(host_text(code), nb::arg("mode") = "eval").attr(ast_fields::body));
}

std::string code_block(std::initializer_list<std::string_view> lines) {
    std::string block;
    for (std::string_view line : lines) block += std::format("\n    {}", line);
    return block;
}

std::string code_block(const std::vector<std::string>& lines) {
    std::string block;
    for (const std::string& line : lines) block += std::format("\n    {}", line);
    return block;
}

std::string word_list(const std::vector<std::string>& texts) {
    std::string listed;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        listed += (i == 0 ? "" : (i + 1 == texts.size() ? " and " : ", ")) + texts[i];
    }
    return listed;
}

std::string quoted_list(const std::vector<std::string>& texts) {
    std::vector<std::string> quoted;
    for (const std::string& text : texts) quoted.push_back(std::format("'{}'", text));
    return word_list(quoted);
}

std::string bound_first_advice(const std::vector<nb::object>& parts, std::string_view evaluator) {
    // Each part up to the last one that does more than read, but a name or
    // a constant: a field read before a call may read what the call changes.
    std::size_t through = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!reads_without_effects(parts[i])) through = i + 1;
    }
    std::vector<std::string> bound;
    for (std::size_t i = 0; i < through; ++i) {
        const bool plain =
            is_ast(parts[i], AstKind::Name) || is_ast(parts[i], AstKind::Constant) ||
            (is_ast(parts[i], AstKind::UnaryOp) &&
             is_ast(parts[i].attr(ast_fields::operand), AstKind::Constant));
        if (!plain) bound.push_back(code_of(parts[i]));
    }
    return bound_where_evaluated_advice(bound, evaluator);
}

std::string bound_where_evaluated_advice(const std::vector<std::string>& bound,
                                         std::string_view evaluator) {
    if (bound.empty()) return "";
    if (bound.size() == 1) {
        return std::format(
            " Since {0} evaluates '{1}' once, bind it to a variable where {0} evaluates it: after "
            "what the statement evaluates before it, and only where the statement reaches it.",
            evaluator, bound[0]);
    }
    return std::format(
        " Since {0} evaluates each of {1} once, bind them to variables, in this order, where {0} "
        "evaluates them: after what the statement evaluates before them, and only where the "
        "statement reaches them.",
        evaluator, quoted_list(bound));
}

FreshNames::FreshNames(nb::handle function_tree, nb::handle node, nb::handle kept_out) {
    nb::handle searched = function_tree.is_none() ? node : function_tree;
    std::vector<nb::object> pending{nb::borrow(searched)};
    while (!pending.empty()) {
        nb::object each = std::move(pending.back());
        pending.pop_back();
        if (kept_out.is_valid() && each.is(kept_out)) continue;
        if (is_ast(each, AstKind::Name)) used_.insert(text_of(each.attr(ast_fields::id)));
        if (is_ast(each, AstKind::arg)) used_.insert(text_of(each.attr(ast_fields::arg)));
        for_each_child_node(each, [&](nb::handle child) { pending.push_back(nb::borrow(child)); });
    }
}

bool FreshNames::is_used(std::string_view name) const { return used_.contains(name); }

std::string FreshNames::claim(std::string_view name) {
    used_.emplace(name);
    return std::string(name);
}

std::string FreshNames::take(std::initializer_list<std::string_view> candidates) {
    std::string chosen;
    for (std::string_view candidate : candidates) {
        if (!is_used(candidate)) {
            chosen = candidate;
            break;
        }
    }
    for (int suffix = 2; chosen.empty(); ++suffix) {
        std::string candidate = std::format("{}{}", *candidates.begin(), suffix);
        if (!is_used(candidate)) chosen = std::move(candidate);
    }
    used_.insert(chosen);
    return chosen;
}

namespace {

// The type of `type_info` as an annotation writes it, and the noun that a
// sentence names its values by.
struct WrittenType {
    std::string annotation;
    std::string noun;
};

WrittenType written_type(nb::handle type_info, const NumpyName& numpy) {
    const std::string runtime = optional_str(type_info, keys::eo_runtime_type, "");
    const std::string instance = optional_str(type_info, keys::instance_type, "");
    const std::int64_t level = optional_int(type_info, keys::list_level, 0);
    const bool noneable = optional_bool(type_info, keys::eo_can_be_none, false);
    WrittenType written;
    if (runtime == type_names::Int || runtime == type_names::Float || runtime == type_names::Bool) {
        written.annotation = runtime == type_names::Int     ? "int"
                             : runtime == type_names::Float ? "float"
                                                            : "bool";
        written.noun = written.annotation;
    } else if (runtime == type_names::Enum) {
        written.annotation = instance;
        written.noun = std::format("member of the enum '{}'", instance);
    } else if (instance == type_names::NDArray) {
        std::string dtype = optional_str(type_info, keys::ndarray_dtype, "float64");
        if (dtype == "bool") dtype = "bool_";
        const std::int64_t rank = optional_int(type_info, keys::ndarray_rank, 1);
        written.annotation = numpy.array_annotation(dtype, rank);
        written.noun = "array";
    } else if (instance == type_names::Generator || instance == type_names::NativeGenerator) {
        // The modelling package's own generator is its `Generator`.
        written.annotation = instance == type_names::Generator
                                 ? std::format("{}.random.Generator", numpy.name)
                                 : "Generator";
        written.noun = "random generator";
    } else if (instance == type_names::NoneType) {
        written.annotation = "None";
    } else if (instance == type_names::EmptyList) {
        written.annotation = "[]";
        written.noun = "empty list";
    } else {
        written.annotation =
            instance.substr(instance.rfind('.') == std::string::npos ? 0 : instance.rfind('.') + 1);
        written.noun = std::format("object of the class '{}'", written.annotation);
    }
    if (noneable && level == 0) written.annotation = std::format("{} | None", written.annotation);
    if (level > 0) {
        for (std::int64_t i = 0; i < level; ++i) {
            written.annotation = std::format("list[{}]", written.annotation);
        }
        written.noun = "list";
    }
    return written;
}

// The names that the function `function_tree` binds itself: its
// parameters, the targets of its assignments and loops.
std::set<std::string, std::less<>> names_bound_in(nb::handle function_tree) {
    std::set<std::string, std::less<>> bound;
    if (function_tree.is_none()) return bound;
    for_each_node(function_tree, [&](nb::handle node) {
        if (is_ast(node, AstKind::arg)) bound.insert(text_of(node.attr(ast_fields::arg)));
        if (is_ast(node, AstKind::Name) && !is_ast(node.attr(ast_fields::ctx), AstKind::Load)) {
            bound.insert(text_of(node.attr(ast_fields::id)));
        }
    });
    return bound;
}

// Whether `value` is the NumPy module itself, by its name (no attribute of
// the user's runs: a module's `__name__` is its own).
bool is_numpy(nb::handle value) {
    return value.is_valid() && PyModule_Check(value.ptr()) &&
           text_attr(value, "__name__") == "numpy";
}

// The names that code of a module binds (`globals`, less the names
// `hidden` that the code binds itself), and those that a note's imports
// take.
class ModuleNames {
public:
    ModuleNames(const nb::dict& globals, const std::set<std::string, std::less<>>& hidden)
        : globals_(globals), hidden_(hidden) {}

    nb::handle bound_to(const std::string& name) const {
        PyObject* value = PyDict_GetItemWithError(globals_.ptr(), host_text(name).ptr());
        if (value == nullptr && PyErr_Occurred()) throw nb::python_error();
        return value;
    }
    // The name that reaches `value`: `preferred` first, else the first such
    // name in the order of the namespace; nothing where none does.
    std::optional<std::string> naming(const std::function<bool(nb::handle)>& is_it,
                                      std::initializer_list<std::string_view> preferred) const {
        for (std::string_view each : preferred) {
            const std::string name(each);
            if (!hidden_.contains(name) && is_it(bound_to(name))) return name;
        }
        for (auto [key, value] : globals_) {
            if (!is_it(value) || !PyUnicode_Check(key.ptr())) continue;
            std::string name = text_of(key);
            if (!hidden_.contains(name)) return name;
        }
        return std::nullopt;
    }
    // `name`, or `stem` with 2, 3, ... after it, the first that neither the
    // module, the host's built-ins, the code nor an import taken before
    // binds; taken from now on.
    std::string free(const std::string& name, const std::string& stem) {
        static const nb::handle builtins = process_lifetime_attr("builtins", "__dict__");
        auto is_free = [&](const std::string& each) {
            return !hidden_.contains(each) && !taken_.contains(each) &&
                   !bound_to(each).is_valid() &&
                   !nb::borrow<nb::dict>(builtins).contains(host_text(each));
        };
        std::string chosen = name;
        if (!is_free(chosen)) {
            chosen = stem;
            for (int suffix = 2; !is_free(chosen); ++suffix) {
                chosen = std::format("{}{}", stem, suffix);
            }
        }
        taken_.insert(chosen);
        return chosen;
    }

private:
    const nb::dict& globals_;
    const std::set<std::string, std::less<>>& hidden_;
    std::set<std::string, std::less<>> taken_;
};

// `attribute` of the module `module` (`object`) as code of the module names
// it: by a name bound to it, through a name bound to its module, or by the
// name that 'from <module> import <attribute>' binds, that import to add.
NamedInModule named_in_module(ModuleNames& names, nb::handle object, const char* module,
                              const char* attribute) {
    if (object.is_valid() && !object.is_none()) {
        if (std::optional<std::string> name =
                names.naming([&](nb::handle value) { return value.is(object); }, {attribute})) {
            return {*name, ""};
        }
    }
    const nb::module_ module_object = nb::module_::import_(module);
    if (std::optional<std::string> name =
            names.naming([&](nb::handle value) { return value.is(module_object); }, {})) {
        return {std::format("{}.{}", *name, attribute), ""};
    }
    const std::string name = names.free(attribute, attribute);
    return {name, name == attribute
                      ? std::format("from {} import {}", module, attribute)
                      : std::format("from {} import {} as {}", module, attribute, name)};
}

// NumPy as code of the module that defined `owner` names it, where the code
// binds the names `hidden` itself (`NumpyName`); `reason` says, in the words
// that ask for the import, why it is needed.
NumpyName numpy_name_among(nb::handle owner, const std::set<std::string, std::less<>>& hidden,
                           std::string_view reason) {
    std::optional<nb::object> found;
    if (owner.is_valid() && !owner.is_none()) found = defining_module_namespace(owner);
    const nb::dict globals =
        found && PyDict_Check(found->ptr()) ? nb::borrow<nb::dict>(*found) : nb::dict();
    ModuleNames names(globals, hidden);
    NumpyName numpy;
    if (std::optional<std::string> name = names.naming(is_numpy, {"np", "numpy"})) {
        numpy.name = *name;
    } else {
        numpy.name = names.free("numpy", "np");
        numpy.import =
            numpy.name == "numpy" ? "import numpy" : std::format("import numpy as {}", numpy.name);
        numpy.import_words =
            std::format(" (with '{}' at the top of the module: {})", numpy.import, reason);
    }
    static const nb::handle rank = process_lifetime_attr("tarnivex.modelling", "Rank");
    numpy.ndarray =
        named_in_module(names, typing_objects().ndarray_alias, "numpy.typing", "NDArray");
    numpy.annotated =
        named_in_module(names, typing_objects().annotated_form, "typing", "Annotated");
    numpy.rank = named_in_module(names, rank, "tarnivex.modelling", "Rank");
    static const std::array<nb::handle, 3> arrays = {
        process_lifetime_attr("tarnivex.modelling", "Array1D"),
        process_lifetime_attr("tarnivex.modelling", "Array2D"),
        process_lifetime_attr("tarnivex.modelling", "Array3D")};
    for (std::size_t at = 0; at < arrays.size(); ++at) {
        const std::string alias = std::format("Array{}D", at + 1);
        numpy.arrays[at] = named_in_module(names, arrays[at], "tarnivex.modelling", alias.c_str());
    }
    return numpy;
}

}  // namespace

NumpyName numpy_name(const ControlFlowContext& ctx) {
    return numpy_name_among(ctx.func_obj, names_bound_in(ctx.function_tree),
                            "the function reaches NumPy by no name");
}

NumpyName numpy_name_in_module_of(nb::handle owner) {
    return numpy_name_among(owner, {}, "the module binds no name to NumPy");
}

NamedInModule attribute_named_in_module_of(nb::handle owner, const char* module,
                                           const char* attribute) {
    std::optional<nb::object> found;
    if (owner.is_valid() && !owner.is_none()) found = defining_module_namespace(owner);
    const nb::dict globals =
        found && PyDict_Check(found->ptr()) ? nb::borrow<nb::dict>(*found) : nb::dict();
    const std::set<std::string, std::less<>> hidden;
    ModuleNames names(globals, hidden);
    const nb::object object = nb::module_::import_(module).attr(attribute);
    return named_in_module(names, object, module, attribute);
}

std::string NumpyName::array_annotation(std::string_view dtype, std::int64_t rank) const {
    const std::string element = std::format("{}.{}", name, dtype);
    const Named* alias = rank >= 1 && rank <= static_cast<std::int64_t>(arrays.size())
                             ? &arrays[static_cast<std::size_t>(rank - 1)]
                             : nullptr;
    const bool array_bound = ndarray.import.empty();
    const bool annotated_bound =
        array_bound && annotated.import.empty() && this->rank.import.empty();
    // The alias where the module binds it and not what the longer form
    // needs, or where it needs one import where that form needs more.
    if (alias != nullptr &&
        (alias->import.empty() ? !(rank == 1 && array_bound) : rank > 1 && !annotated_bound)) {
        return std::format("{}[{}]", alias->name, element);
    }
    const std::string array = std::format("{}[{}]", ndarray.name, element);
    if (rank == 1) return array;
    return std::format("{}[{}, {}({})]", annotated.name, array, this->rank.name, rank);
}

std::string NumpyName::imports_for(std::string_view annotation) const {
    // A name stands in the annotation where what follows it is its use: a
    // module's attribute, a subscript or a call.
    auto names = [&](const std::string& written, char next) {
        for (std::size_t at = annotation.find(written); at != std::string_view::npos;
             at = annotation.find(written, at + 1)) {
            const bool starts =
                at == 0 || !(std::isalnum(static_cast<unsigned char>(annotation[at - 1])) ||
                             annotation[at - 1] == '_' || annotation[at - 1] == '.');
            const std::size_t end = at + written.size();
            if (starts && end < annotation.size() && annotation[end] == next) return true;
        }
        return false;
    };
    std::vector<std::string> imports;
    if (!import.empty() && names(name, '.')) imports.push_back(std::format("'{}'", import));
    for (const auto& [named, next] : {std::pair<const Named*, char>{&ndarray, '['},
                                      {&annotated, '['},
                                      {&rank, '('},
                                      {&arrays[0], '['},
                                      {&arrays[1], '['},
                                      {&arrays[2], '['}}) {
        if (!named->import.empty() && names(named->name, next)) {
            imports.push_back(std::format("'{}'", named->import));
        }
    }
    return word_list(imports);
}

std::string type_in_words(nb::handle type_info, const NumpyName& numpy) {
    const WrittenType written = written_type(type_info, numpy);
    if (written.noun.empty()) return written.annotation;
    const char first = written.noun.front();
    const std::string_view article =
        first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u' ? "an" : "a";
    // A scalar's or a class's name says it all; an array's, a list's or a
    // generator's annotation is added.
    if (written.noun == "array" || written.noun == "list" || written.noun == "random generator" ||
        optional_bool(type_info, keys::eo_can_be_none, false)) {
        // The annotation names NumPy and its typing where it holds an
        // array or NumPy's generator; only then does it need the imports.
        const std::string imports = numpy.imports_for(written.annotation);
        return std::format(
            "{} {} ('{}'{})", article, written.noun, written.annotation,
            imports.empty() ? "" : std::format(", with {} at the top of the module", imports));
    }
    return std::format("{} {}", article, written.noun);
}

namespace {

// A type that the compiler's rendering (`format_type_info`) names by a
// reserved name, found in a message: the rendering as it stands there, and
// the value it stands for in the user's words.
struct ReservedTypeText {
    std::string rendered;
    std::string words;
};

bool starts_at(std::string_view text, std::size_t at, std::string_view part) {
    return at <= text.size() && text.substr(at).starts_with(part);
}

bool ends_at(std::string_view text, std::size_t at, std::string_view part) {
    return at >= part.size() && text.substr(at - part.size(), part.size()) == part;
}

// The rendering of an object type that begins at `at` in `text`, where
// "Object(" stands: "Object(QV!NDArray[float64, rank=1]?)" or
// "Object(Slot)", in lists and with "const" as `format_type_info` writes
// them, read back into a record; or, at a reserved name that no "Object("
// holds, the name alone, where a message quotes an instance type as it is.
// Nothing where the text around it is no rendering.
std::optional<ReservedTypeText> rendered_type_at(std::string_view text, std::size_t at,
                                                 nb::handle func_obj, const NumpyName& numpy) {
    constexpr std::string_view object = "Object(";
    const bool bare = !starts_at(text, at, object);
    std::size_t end = bare ? at + type_names::ReservedPrefix.size() : at + object.size();
    const std::size_t name_start = bare ? at : end;
    if (!bare && starts_at(text, end, type_names::ReservedPrefix)) {
        end += type_names::ReservedPrefix.size();
    }
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
            text[end] == '.')) {
        ++end;
    }
    const std::string instance(text.substr(name_start, end - name_start));
    if (instance.empty() || (!bare && instance == type_names::ReservedPrefix)) return std::nullopt;
    if (bare) {
        // Alone, an array's name says nothing of its elements or rank.
        if (instance == type_names::NDArray) return ReservedTypeText{instance, "an array"};
        return ReservedTypeText{instance,
                                type_in_words(make_type_info(type_names::Object, instance), numpy)};
    }
    std::size_t begin = at;
    std::optional<std::string> dtype;
    std::optional<std::int64_t> rank;
    if (starts_at(text, end, "[")) {
        const std::size_t close = text.find(']', end);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view qualifiers = text.substr(end + 1, close - end - 1);
        while (!qualifiers.empty()) {
            const std::size_t comma = qualifiers.find(", ");
            const std::string_view part = qualifiers.substr(0, comma);
            if (part.starts_with("rank=")) {
                std::int64_t number = 0;
                const std::string_view digits = part.substr(5);
                if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec !=
                    std::errc()) {
                    return std::nullopt;
                }
                rank = number;
            } else {
                dtype = std::string(part);
            }
            qualifiers = comma == std::string_view::npos ? std::string_view()
                                                         : qualifiers.substr(comma + 2);
        }
        end = close + 1;
    }
    const bool noneable = starts_at(text, end, "?");
    if (noneable) ++end;
    if (!starts_at(text, end, ")")) return std::nullopt;
    ++end;
    std::int64_t level = 0;
    while (ends_at(text, begin, "list[") && starts_at(text, end, "]")) {
        begin -= std::string_view("list[").size();
        ++end;
        ++level;
    }
    const bool is_const = ends_at(text, begin, "const ");
    if (is_const) begin -= std::string_view("const ").size();
    nb::dict record = make_type_info(type_names::Object, instance, level, noneable,
                                     dtype ? std::optional<std::string_view>(*dtype) : std::nullopt,
                                     rank);
    std::string words = type_in_words(record, numpy);
    // A const list as the module declares one.
    if (is_const && level > 0) {
        const std::size_t quote = words.find("('list[");
        if (quote != std::string::npos) {
            const NamedInModule named =
                attribute_named_in_module_of(func_obj, "tarnivex.modelling", "ConstList");
            words = std::format("a const {}{}{}", words.substr(words.find(' ') + 1,
                                                               quote - words.find(' ') - 1),
                                std::format("('{}", named.name), words.substr(quote + 6));
            if (!named.import.empty()) {
                words.insert(words.size() - 1,
                             std::format(", with '{}' at the top of the module", named.import));
            }
        }
    }
    return ReservedTypeText{std::string(text.substr(begin, end - begin)), words};
}

}  // namespace

void note_reserved_type_names(nb::handle error, nb::handle func_obj, nb::handle function_tree) {
    std::string message = text_of(nb::str(error));
    // The message only, not the quoted source lines below it.
    if (const std::size_t quoted = message.find("\n  Line "); quoted != std::string::npos) {
        message.resize(quoted);
    }
    std::vector<std::string> notes;
    for (nb::handle note : notes_of(error)) notes.push_back(text_of(note));
    auto told = [&](std::string_view text) {
        return std::ranges::any_of(
            notes, [&](const std::string& note) { return note.find(text) != std::string::npos; });
    };
    // Where each rendering begins: at "Object(", or at a reserved name that
    // none holds.
    std::vector<std::size_t> starts;
    for (std::size_t at = message.find("Object("); at != std::string::npos;
         at = message.find("Object(", at + 1)) {
        if (at == 0 || !std::isalnum(static_cast<unsigned char>(message[at - 1]))) {
            starts.push_back(at);
        }
    }
    for (std::size_t at = message.find(type_names::ReservedPrefix); at != std::string::npos;
         at = message.find(type_names::ReservedPrefix, at + 1)) {
        if (!ends_at(message, at, "Object(")) starts.push_back(at);
    }
    std::ranges::sort(starts);
    std::vector<std::string> sentences;
    std::vector<std::string> rendered;
    std::optional<NumpyName> numpy;
    for (std::size_t at : starts) {
        if (!numpy) {
            numpy = numpy_name_among(func_obj, names_bound_in(function_tree),
                                     "the function reaches NumPy by no name");
        }
        const std::optional<ReservedTypeText> found =
            rendered_type_at(message, at, func_obj, *numpy);
        if (!found || std::ranges::find(rendered, found->rendered) != rendered.end()) continue;
        rendered.push_back(found->rendered);
        // A note that names it already, or the value in the same words.
        if (told(found->rendered) || told(found->words)) continue;
        sentences.push_back(std::format("'{}' is the compiler's name of the type of {}.",
                                        found->rendered, found->words));
    }
    if (sentences.empty()) return;
    std::string note;
    for (const std::string& sentence : sentences) note += (note.empty() ? "" : " ") + sentence;
    add_note(error, note);
}

}  // namespace tarnivex::interpreter

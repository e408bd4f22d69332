// The words of a refused identity test and the note that says what tells
// the values apart instead, dispatched by what the test compares
// (identity_notes.hpp).
#include "interpreter/world_effects/identity_notes.hpp"

#include <algorithm>
#include <array>
#include <format>

#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/members.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

namespace {

// The test that an op makes, as the words name it.
std::string test_text(nb::handle instruction) {
    const std::string op = text_of(required(instruction, keys::op));
    if (op == name_of(Op::IS)) return "'is'";
    if (op == name_of(Op::ISNOT)) return "'is not'";
    if (op == name_of(Op::EQ)) return "'=='";
    if (op == name_of(Op::NE)) return "'!='";
    if (op == name_of(Op::LIST_CONTAINS)) return "'in'";
    if (op == name_of(Op::LIST_NOT_CONTAINS)) return "'not in'";
    return std::format("'{}'", op);
}

}  // namespace

IdentityWords::IdentityWords(const RecordedFunction& function, StateCatalog& catalog,
                             const EffectWording& wording, const SummaryOf& summary_of)
    : function_(function),
      prepared_(*function.prepared),
      catalog_(catalog),
      wording_(wording),
      summary_of_(summary_of),
      generated_(is_generated_name(function.where.func_name)) {}

// ---- The refusal -------------------------------------------------------------------

std::pair<Words, std::optional<IdentityCode>> IdentityWords::refusal(
    std::size_t at, const CopyReason& reason, std::int32_t instruction, const IdentitySite& site,
    const IdentityStep* local, std::optional<std::size_t> callee, bool across_crossing,
    bool certain) const {
    // Plain Python finds one object where the two are, or are copies of,
    // one object the function knows; where one may be any object, it may.
    const std::string_view finds = certain ? "finds" : "may find";
    std::string message;
    const std::string callee_name =
        callee ? wording_.callee_name(prepared_.calls[*callee].callee) : std::string();
    if (local != nullptr) {
        message = std::format(
            "{} may be a copy that a world boundary made: {}, and a world boundary copies "
            "{} as it crosses. {} here would tell the copy apart from the value it was made "
            "from, where plain Python {} one object.",
            capitalised(operand_text(instruction, at)), why(reason), what_crosses(*local, at),
            site.test, finds);
    } else if (across_crossing) {
        message = std::format(
            "The call of '{}' here passes values to an identity test ({}, line {} of '{}') that "
            "compares one of them, or what it holds, with a copy of the other that a world "
            "boundary made there: it would tell the copy apart from the value it was made from, "
            "where plain Python {} one object.",
            callee_name, site.test, site.line, site.function, finds);
    } else if (site.generated && !is_generated_name(callee_name)) {
        // A user's helper that compares the values: the comparison is
        // its own, not one written here.
        message = std::format(
            "The call of '{}' here passes a value that may be a copy that a world boundary "
            "made ({}) to a comparison (line {} of '{}') that compares {}, and would tell the "
            "copy apart from the value it was made from, where plain Python {} one object.",
            callee_name, why(reason), site.line, site.function, site.test, finds);
    } else if (site.generated) {
        message = std::format(
            "The comparison here compares {}, and a value it compares may be a copy that a "
            "world boundary made: {}. It would tell the copy apart from the value it was made "
            "from, where plain Python {} one object.",
            site.test, why(reason), finds);
    } else if (is_generated_name(callee_name)) {
        // Generated code that calls a class's own __eq__: the comparison
        // that the user wrote.
        message = std::format(
            "The comparison here of {} passes a value that may be a copy that a world boundary "
            "made ({}) to an identity test in their __eq__ ({}, line {} of '{}'), which would "
            "tell the copy apart from the value it was made from, where plain Python {} one "
            "object.",
            compared_objects(*callee), why(reason), site.test, site.line, site.function, finds);
    } else {
        message = std::format(
            "The call of '{}' here passes a value that may be a copy that a world boundary "
            "made ({}) to an identity test ({}, line {} of '{}'), which would tell the copy "
            "apart from the value it was made from, where plain Python {} one object.",
            callee_name, why(reason), site.test, site.line, site.function, finds);
    }
    if (callee) {
        // A recursion whose answers did not settle is summarised as a
        // whole: say so, as what the test may compare then rests on it.
        const EffectSummary& summary = summary_of_(prepared_.calls[*callee].callee);
        if (std::ranges::any_of(summary.places.classes, [](const PlaceSummary::Class& facts) {
                return (facts.merged & kMergedUnsettled) != 0;
            })) {
            message += std::format(
                " The recursion of '{}' does not settle within its bound of sweeps, so its "
                "summary, taken as a whole, does not tell apart the values that it reaches.",
                callee_name);
        }
    }
    auto [note_words, code] = note(reason, instruction, site, local, callee, certain);
    return {Words{std::move(message), std::move(note_words)}, std::move(code)};
}

std::string IdentityWords::compared_objects(std::size_t site) const {
    // The objects that the generated equality of the call compares, as the
    // arguments' types name them.
    for (std::int64_t arg : prepared_.calls[site].args) {
        if (arg < 0 || arg >= prepared_.temp_count) continue;
        const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(arg)];
        if (facts == nullptr || facts->class_name.empty()) continue;
        const std::string simple = facts->class_name.substr(facts->class_name.rfind('.') + 1);
        return facts->list ? std::format("two lists of '{}' objects", simple)
                           : std::format("two '{}' objects", simple);
    }
    return "two objects";
}

// ---- Words -------------------------------------------------------------------------

std::int64_t IdentityWords::line_at(std::int32_t instruction) const {
    return tarnivex::interpreter::line_at(prepared_, instruction);
}

IdentitySite IdentityWords::local_site(const IdentityStep& test) const {
    const nb::handle instruction =
        prepared_.instructions[static_cast<std::size_t>(test.instruction)];
    IdentitySite site;
    site.function = function_.where.func_name;
    site.line = line_at(test.instruction);
    site.test = test_text(instruction);
    site.generated = generated_;
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(test.sides[0].temp)];
    if (facts != nullptr) site.class_name = facts->class_name;
    const std::string op = text_of(required(instruction, keys::op));
    if (op == name_of(Op::LIST_CONTAINS) || op == name_of(Op::LIST_NOT_CONTAINS)) {
        site.compares = IdentitySite::Compares::membership;
    } else if (test.sides[0].elements) {
        site.compares = IdentitySite::Compares::elements;
    } else if (facts != nullptr && facts->list) {
        site.compares = IdentitySite::Compares::lists;
        if (std::optional<nb::object> type =
                find_entry(function_.temp_types, nb::int_(test.sides[0].temp))) {
            site.floats = optional_str(*type, keys::eo_runtime_type, "") == type_names::Float;
        }
    }
    if (generated_ && facts != nullptr && facts->list) {
        // Generated equality of lists of lists tests the identity of the
        // lists they hold, which hold Floats.
        site.test =
            "lists of lists element by element, each two lists that they hold by identity "
            "first (plain Python finds a list equal to itself before it compares its elements, "
            "so one that holds NaN equals itself but not a copy of itself)";
    } else if (generated_) {
        // Generated equality tests the identity of objects of a class that
        // compares by identity; the words name the class.
        const std::string class_name = facts != nullptr ? facts->class_name : "?";
        site.test =
            facts != nullptr && facts->user_eq
                ? std::format(
                      "objects of class '{}' by identity first (plain Python finds an element "
                      "equal to itself before it calls the class's __eq__, which need not find "
                      "a copy of it equal to it)",
                      class_name)
            : facts != nullptr && facts->compares_floats
                ? std::format(
                      "objects of class '{}' by identity first (plain Python "
                      "finds an object equal to itself before it compares its "
                      "fields, so one whose float field holds NaN equals itself "
                      "but not a copy of itself)",
                      class_name)
                : std::format("objects of class '{}' (declared eq=False) by identity", class_name);
    }
    return site;
}

nb::handle IdentityWords::compared_node(std::int32_t instruction) const {
    // The instruction's node is what the user wrote around the comparison
    // where it is negated with `not`, or an argument of a call (whose node
    // the call of generated equality that makes the comparison takes): the
    // one comparison among its arguments.
    const nb::handle written = prepared_.nodes[static_cast<std::size_t>(instruction)];
    if (!written.is_valid() || written.is_none()) return written;
    auto unwrapped = [](nb::handle node) {
        if (is_ast(node, AstKind::keyword)) node = node.attr(ast_fields::value);
        while (is_ast(node, AstKind::UnaryOp) && is_ast(node.attr(ast_fields::op), AstKind::Not)) {
            node = node.attr(ast_fields::operand);
        }
        return node;
    };
    nb::handle node = unwrapped(written);
    if (is_ast(node, AstKind::Call)) {
        nb::handle found;
        int count = 0;
        auto consider = [&](nb::handle argument) {
            if (nb::handle candidate = unwrapped(argument); is_ast(candidate, AstKind::Compare)) {
                found = candidate;
                ++count;
            }
        };
        for (nb::handle argument : node.attr(ast_fields::args)) consider(argument);
        for (nb::handle keyword : node.attr(ast_fields::keywords)) consider(keyword);
        if (count == 1) node = found;
    }
    return is_ast(node, AstKind::Compare) ? node : written;
}

// The operand of the comparison at `instruction` on side `side`, as the
// user wrote it.
std::string IdentityWords::operand_text(std::int32_t instruction, std::size_t side) const {
    const nb::handle node = compared_node(instruction);
    std::string text = "a value";
    if (node.is_valid() && is_ast(node, AstKind::Compare)) {
        nb::object operand = side == 0 ? node.attr(ast_fields::left)
                                       : nb::object(node.attr(ast_fields::comparators)[0]);
        text = std::format("'{}'", code_of(operand));
    }
    const nb::handle instruction_record =
        prepared_.instructions[static_cast<std::size_t>(instruction)];
    const std::string op = text_of(required(instruction_record, keys::op));
    const bool membership =
        op == name_of(Op::LIST_CONTAINS) || op == name_of(Op::LIST_NOT_CONTAINS);
    return membership && side == 1 ? "each element of " + text : text;
}

std::string IdentityWords::why(const CopyReason& reason) const {
    switch (reason.kind) {
        case CopyReason::Kind::world_state:
            return std::format("it is part of what a @separate_world_class object ('{}') holds",
                               catalog_.name_of(reason.key));
        case CopyReason::Kind::crossing:
            return std::format("it was copied as it crossed into a world on line {}",
                               line_at(reason.site));
        case CopyReason::Kind::copy_of_copy:
            return std::format("it is a copy, made as it crossed into a world on line {}, of {}{}",
                               line_at(reason.site),
                               reason.key >= 0
                                   ? std::format("what a @separate_world_class object ('{}') holds",
                                                 catalog_.name_of(reason.key))
                                   : std::string("a copy that a world boundary made"),
                               reason.anew ? ", which a loop may copy anew in each round" : "");
        case CopyReason::Kind::read_out_of_const:
            return "it is read out of an object of a const class, which may hold such a copy";
        case CopyReason::Kind::read_out_of_const_by_call: {
            const CallSite& call = prepared_.calls[static_cast<std::size_t>(reason.site)];
            return std::format(
                "the call of '{}' (line {}) may have read it out of an object of a const class, "
                "which may hold such a copy",
                wording_.callee_name(call.callee), line_at(call.instruction));
        }
        case CopyReason::Kind::made_by_call: {
            const CallSite& call = prepared_.calls[static_cast<std::size_t>(reason.site)];
            return std::format(
                "the call of '{}' (line {}) may hand it over as a copy that a world "
                "boundary made there",
                wording_.callee_name(call.callee), line_at(call.instruction));
        }
    }
    return "";
}

// What a world boundary copies of the values on a side of a test: a
// bundle's shell, or a const list with every list it holds.
std::string IdentityWords::what_crosses(const IdentityStep& test, std::size_t side) const {
    const IdentityStep::Side& compared = test.sides[side];
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(compared.temp)];
    const bool bundle =
        facts != nullptr && (compared.elements ? !facts->nested_list : !facts->list);
    if (!bundle) return "a const list, with every list it holds,";
    return std::format("the shell of a bundle ({} of class '{}')",
                       compared.elements ? "each object" : "an object", facts->class_name);
}

// ---- The note ----------------------------------------------------------------------

namespace {

using identity_words_detail::TellingFields;

// The fields that tell two objects of a class apart: those that its `==`
// compares (or would, for a class declared eq=False), by how compiled code
// compares each.
TellingFields telling_fields(nb::handle registry, const std::string& class_name) {
    TellingFields fields;
    if (class_name.empty()) return fields;
    for (const ClassFacts::Field& field : ClassFacts(registry).compared_fields(class_name)) {
        if (is_scalar_numeric(field.type) || is_scalar_enum(field.type)) {
            fields.scalars.push_back(field.name);
            if (is_scalar_float(field.type)) fields.floats.push_back(field.name);
        } else if (is_scalar_ndarray(field.type)) {
            fields.arrays.push_back(field.name);
            fields.float_arrays =
                fields.float_arrays || ndarray_dtype(field.type).starts_with("float");
        } else {
            fields.others.push_back(field.name);
        }
    }
    return fields;
}

std::string fields_named(const std::vector<std::string>& names) {
    return std::format("{} {}", names.size() == 1 ? "field" : "fields", quoted_list(names));
}

// How two Floats are compared where an object and its copy must pass for
// one: NaN, which alone is unequal to itself, counts as equal to NaN.
constexpr std::string_view kNanEqual =
    "'u == v or (u != u and v != v)', as u != u holds only for NaN";

// "what tells two objects of class 'Spec' apart is their field 'rate',
// compared with ==", each kind of field with how to compare it (a Float
// counted as equal where both hold NaN).
std::string what_tells_apart(const std::string& class_name, const TellingFields& fields) {
    std::vector<std::string> parts;
    if (!fields.scalars.empty()) {
        std::string nan;
        if (fields.floats.size() == fields.scalars.size()) {
            nan = std::format(" and counted as equal where both hold NaN too ({})", kNanEqual);
        } else if (!fields.floats.empty()) {
            nan = std::format(", the float {} counted as equal where both hold NaN too ({})",
                              fields_named(fields.floats), kNanEqual);
        }
        parts.push_back(
            std::format("their {}, compared with =={}", fields_named(fields.scalars), nan));
    }
    if (!fields.arrays.empty()) {
        const bool one = fields.arrays.size() == 1;
        parts.push_back(std::format(
            "their {}, {} compared element by element in a loop over its indices once the "
            "lengths agree{} (compiled code compares no array with ==)",
            fields_named(fields.arrays), one ? "an array," : "arrays, each",
            fields.float_arrays ? ", a float counted as equal where both hold NaN too" : ""));
    }
    if (!fields.others.empty()) {
        parts.push_back(std::format("their {}, each compared by what tells its values apart",
                                    fields_named(fields.others)));
    }
    std::string listed;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        listed += (at == 0 ? "" : (at + 1 == parts.size() ? ", and " : ", ")) + parts[at];
    }
    return std::format("what tells two objects of class '{}' apart is {}", class_name, listed);
}

// Whether `class_name`'s `==` finds an object equal to itself before it
// compares its fields (a bundle's generated `==`), rather than comparing
// identity alone (a class declared eq=False).
bool equal_to_itself_first(nb::handle registry, const std::string& class_name) {
    return !ClassFacts(registry).compares_by_identity(class_name);
}

// Why NaN counts as equal to NaN in the fields' comparison, and, for a
// bundle's ==, which compares the fields of two objects with == alone,
// where that comparison then differs from it.
std::string nan_sentence(const TellingFields& fields, bool equality_of_objects) {
    if (!fields.nan()) return "";
    return equality_of_objects
               ? " Counting NaN as equal makes an object and its copy pass for equal whatever "
                 "they hold, as '==' of the objects finds an object equal to itself before it "
                 "compares its fields; two objects whose fields are equal but for a NaN on both "
                 "sides then pass for equal, where that '==' finds them unequal."
               : " Counting NaN as equal makes an object and its copy pass for one whatever they "
                 "hold, as plain Python finds one object there.";
}

// "(NaN counting as equal to NaN)" after "whose fields are equal", where a
// field may hold NaN.
std::string nan_counted(const TellingFields& fields) {
    return fields.nan() ? " (NaN counting as equal to NaN)" : "";
}

// What comparing two lists of Floats element by element, NaN counted as
// equal to NaN, tells apart, against `test` of the lists and their ==.
std::string lists_of_floats_apart(const std::string& test) {
    return std::format(
        "That compares what tells two such lists apart. Counting NaN as equal makes a list and "
        "its copy pass for one whatever they hold, as plain Python finds one list there; two "
        "lists whose elements are equal (NaN counting as equal to NaN) then pass for one too, "
        "where {} finds two lists. (Compiled, == of the two lists compares the numbers and finds "
        "an element that holds NaN unequal to itself, where plain Python finds the same float "
        "object in both lists equal to itself.)",
        test);
}

bool is_negated(const nb::handle comparison) {
    nb::handle op = comparison.attr(ast_fields::ops)[0];
    return is_ast(op, AstKind::IsNot) || is_ast(op, AstKind::NotEq);
}

}  // namespace

std::optional<std::string> fields_telling_copies_apart(nb::handle registry,
                                                       const std::string& class_name) {
    const ClassFacts classes(registry);
    if (!truth_of(registry.attr(members::is_class_bundle)(host_text(class_name))) ||
        classes.compares_by_identity(class_name) || classes.has_user_eq(class_name)) {
        return std::nullopt;
    }
    const TellingFields fields = telling_fields(registry, class_name);
    if (fields.floats.empty()) return std::nullopt;
    return what_tells_apart(class_name, fields);
}

std::optional<nb::object> IdentityWords::plain_comparison(std::int32_t instruction,
                                                          const std::string& class_name,
                                                          std::optional<std::size_t> callee) const {
    const nb::handle node = compared_node(instruction);
    if (!node.is_valid() || !is_ast(node, AstKind::Compare) ||
        nb::len(nb::object(node.attr(ast_fields::ops))) != 1) {
        return std::nullopt;
    }
    nb::handle op = node.attr(ast_fields::ops)[0];
    if (!is_ast(op, AstKind::Is) && !is_ast(op, AstKind::IsNot) && !is_ast(op, AstKind::Eq) &&
        !is_ast(op, AstKind::NotEq)) {
        return std::nullopt;
    }
    if (callee) {
        // The callee compares the objects themselves where it is the
        // generated equality that the comparison calls on them.
        const CallSite& call = prepared_.calls[*callee];
        if (!is_generated_name(wording_.callee_name(call.callee)) || call.args.size() != 2) {
            return std::nullopt;
        }
        for (std::int64_t arg : call.args) {
            const TypeFacts* facts = arg >= 0 && arg < prepared_.temp_count
                                         ? prepared_.facts[static_cast<std::size_t>(arg)]
                                         : nullptr;
            if (facts == nullptr || facts->list || facts->class_name != class_name) {
                return std::nullopt;
            }
        }
    }
    return nb::borrow(node);
}

IdentityWords::NoteFrame IdentityWords::frame_of(const CopyReason& reason,
                                                 std::int32_t instruction,
                                                 const IdentitySite& site,
                                                 const IdentityStep* local,
                                                 std::optional<std::size_t> callee) const {
    using Compares = IdentitySite::Compares;
    NoteFrame frame{site, local, callee, instruction, {}, {}, false, {}, false, {}, {}, {}, {}};
    // Only a value that a world object holds, or that a world method is
    // passed, has an original outside to test instead.
    if (reason.kind == CopyReason::Kind::world_state || reason.kind == CopyReason::Kind::crossing ||
        reason.kind == CopyReason::Kind::copy_of_copy) {
        frame.tail =
            " Or keep the value outside the world and test it there: a @separate_world_class "
            "object holds, and its methods receive, their own copy of each bundle and const "
            "list that crosses into its world.";
    }
    const nb::handle registry = catalog_.dataclass_registry();
    frame.fields = telling_fields(registry, site.class_name);
    // A bundle's generated == finds an object equal to itself before it
    // compares the fields; a class declared eq=False compares identity alone.
    frame.by_equality = site.generated && site.compares == Compares::objects &&
                        equal_to_itself_first(registry, site.class_name);
    frame.nan = nan_sentence(frame.fields, frame.by_equality);

    // Where the test stands: here, in a callee of the user's at its line,
    // or, for generated equality that such a callee calls, at that call.
    // Generated equality that the call here makes is the user's own
    // comparison. A class's own __eq__ that generated code calls holds the
    // test as a helper of the user's would.
    frame.generated_callee =
        callee && is_generated_name(wording_.callee_name(prepared_.calls[*callee].callee)) &&
        site.generated;
    if (local != nullptr) {
        frame.place = std::format("{} here", site.test);
    } else if (!frame.generated_callee) {
        frame.place =
            site.generated
                ? std::format("the comparison of {} on line {} of '{}'",
                              site.compares == Compares::lists
                                  ? std::string("lists of lists")
                                  : std::format("objects of class '{}'", site.class_name),
                              site.line, site.function)
                : std::format("{} on line {} of '{}'", site.test, site.line, site.function);
    }
    if ((local != nullptr || frame.generated_callee) &&
        (site.compares == Compares::objects || site.compares == Compares::lists)) {
        frame.comparison =
            plain_comparison(instruction, local != nullptr ? "" : site.class_name, callee);
    }
    // The operands as the user wrote them, where the test is the user's
    // comparison of two values.
    if (local != nullptr || frame.comparison) {
        const nb::handle node =
            frame.comparison ? frame.comparison->ptr() : compared_node(instruction);
        if (node.is_valid() && is_ast(node, AstKind::Compare) &&
            nb::len(nb::object(node.attr(ast_fields::ops))) == 1) {
            frame.operands = {code_of(node.attr(ast_fields::left)),
                              code_of(node.attr(ast_fields::comparators)[0])};
        }
    }
    // Which operands of the user's comparison of two objects may be None
    // (the temporaries that the test, or the generated equality that the
    // comparison calls, takes them in, left first).
    if (frame.comparison) {
        const std::vector<std::int64_t> temps =
            local != nullptr ? std::vector<std::int64_t>{local->sides[0].temp, local->sides[1].temp}
                             : prepared_.calls[*callee].args;
        for (std::size_t at = 0; at < 2 && at < temps.size(); ++at) {
            if (std::optional<nb::object> type =
                    find_entry(function_.temp_types, nb::int_(temps[at]))) {
                frame.may_be_none[at] = optional_bool(*type, keys::eo_can_be_none, false);
            }
        }
    }
    return frame;
}

std::string IdentityWords::NoteFrame::both(std::string_view otherwise) const {
    return operands ? std::format("'{}' and '{}'", operands->first, operands->second)
                    : std::string(otherwise);
}

std::pair<std::string, std::optional<IdentityCode>> IdentityWords::note(
    const CopyReason& reason, std::int32_t instruction, const IdentitySite& site,
    const IdentityStep* local, std::optional<std::size_t> callee, bool certain) const {
    using Compares = IdentitySite::Compares;
    NoteFrame frame = frame_of(reason, instruction, site, local, callee);
    frame.certain = certain;
    // What tells the values apart instead, by what the test compares: two
    // lists; objects whose own __eq__ the equality of lists calls; objects
    // of a class that compares no fields; a value with a list's elements;
    // the elements of two lists; the parts of what holds the objects; two
    // objects.
    if (site.compares == Compares::lists) return note_on_lists(frame);
    if (site.generated && ClassFacts(catalog_.dataclass_registry()).has_user_eq(site.class_name)) {
        return {note_on_own_equality(frame), std::nullopt};
    }
    if (frame.fields.empty()) {
        return {std::format("Nothing but identity tells two objects of class '{}' apart: the "
                            "class compares no fields.{}",
                            site.class_name, frame.tail),
                std::nullopt};
    }
    switch (site.compares) {
        case Compares::membership:
            return {note_on_membership(frame), std::nullopt};
        case Compares::elements:
            return {note_on_elements(frame), std::nullopt};
        case Compares::objects:
        case Compares::lists:
            break;
    }
    if (frame.generated_callee && !frame.comparison) return {note_on_holders(frame), std::nullopt};
    return note_on_objects(frame);
}

std::pair<std::string, std::optional<IdentityCode>> IdentityWords::note_on_lists(
    const NoteFrame& frame) const {
    const IdentitySite& site = frame.site;
    if (site.generated) {
        // The == of two lists of lists of Floats, which finds a list equal
        // to itself before it compares its numbers.
        return {std::format(
                    "In place of {}, compare the two lists of lists element by element, in a "
                    "loop over their indices at each depth once the lengths agree, a number "
                    "counted as equal where both hold NaN too ({}). Counting NaN as equal makes "
                    "a list and its copy pass for equal whatever they hold, as '==' of the lists "
                    "finds a list equal to itself before it compares its elements; two lists "
                    "whose numbers are equal but for a NaN on both sides then pass for equal, "
                    "where that '==' finds them unequal unless the NaN on both sides is one "
                    "float object.{}",
                    frame.place.empty() ? "this comparison" : frame.place, kNanEqual,
                    frame.tail),
                std::nullopt};
    }
    const TypeFacts* compared =
        frame.local != nullptr
            ? prepared_.facts[static_cast<std::size_t>(frame.local->sides[0].temp)]
            : nullptr;
    if (site.floats && frame.comparison && compared != nullptr && !compared->nested_list) {
        // A flat list of Floats: its elements one by one, as code.
        const std::string lead =
            "Compare the lists' lengths, then their elements one by one in a loop, instead "
            "of their identity.";
        const std::string after =
            std::format("{}{}", lists_of_floats_apart(site.test), frame.tail);
        IdentityCode code{*frame.comparison, {}, {}, is_negated(*frame.comparison), -1, lead,
                          after};
        code.elements_loop = true;
        return {std::format("In place of {}, compare the lengths of {}, then their elements one "
                            "by one in a loop over their indices, an element counted as equal "
                            "where both hold NaN too ({}). {}",
                            frame.place, frame.both("the two lists"), kNanEqual, after),
                std::move(code)};
    }
    if (site.floats) {
        return {std::format("In place of {}, compare the lengths of {}, then their elements one "
                            "by one with == in a loop over their indices (at each depth of a "
                            "list of lists), an element counted as equal where both hold NaN too "
                            "({}). {}{}",
                            frame.place, frame.both("the two lists"), kNanEqual,
                            lists_of_floats_apart(site.test), frame.tail),
                std::nullopt};
    }
    // Where the two may be lists apart in plain Python too, == answers
    // otherwise for two of them whose elements are equal: said so.
    const std::string contrast =
        frame.certain ? ""
                      : std::format(" Two lists apart whose elements are equal then pass for one, "
                                    "where {} finds two lists.",
                                    site.test);
    if (!frame.comparison) {
        return {std::format("In place of {}, compare the lists with ==, which compares their "
                            "elements: that is what tells two such lists apart.{}{}",
                            frame.place, contrast, frame.tail),
                std::nullopt};
    }
    const bool negated = is_negated(*frame.comparison);
    const std::string lead =
        "Compare the lists with == instead of their identity: == compares their elements, "
        "which is what tells two such lists apart.";
    const std::string after = contrast + frame.tail;
    return {std::format("Compare the lists with == instead of their identity: '{} {} {}' "
                        "compares their elements, which is what tells two such lists "
                        "apart.{}",
                        frame.operands->first, negated ? "!=" : "==", frame.operands->second,
                        after),
            IdentityCode{*frame.comparison, {}, {}, negated, -1, lead,
                         after.empty() ? "" : after.substr(1)}};
}

std::string IdentityWords::note_on_own_equality(const NoteFrame& frame) const {
    // Only the equality of lists tests these objects' identity: their own
    // == is the class's __eq__, which a loop calls as plain Python's == of
    // the lists does past that test.
    return std::format("In place of {0}, compare each two lists of objects of class '{1}' "
                       "that it compares (the values themselves, their elements or their "
                       "fields) by their lengths, then their elements one by one with == in "
                       "a loop over their indices: == of two objects of class '{1}' calls "
                       "its __eq__, as == of the lists does once it finds two elements that "
                       "are not one object. An element that __eq__ finds unequal to itself "
                       "is then unequal to itself, where == of the lists finds it equal to "
                       "itself.{2}",
                       frame.place.empty() ? "this comparison" : frame.place,
                       frame.site.class_name, frame.tail);
}

std::string IdentityWords::note_on_membership(const NoteFrame& frame) const {
    return std::format(
        "In place of {}, compare the fields of {} with those of each element of {} one by one, "
        "in a loop over the elements: {}. An element whose fields are equal{} then passes for "
        "the value, where {} finds two objects.{}{}",
        frame.place, frame.operands ? std::format("'{}'", frame.operands->first) : "the value",
        frame.operands ? std::format("'{}'", frame.operands->second) : "the list",
        what_tells_apart(frame.site.class_name, frame.fields), nan_counted(frame.fields),
        frame.site.test, frame.nan, frame.tail);
}

std::string IdentityWords::note_on_elements(const NoteFrame& frame) const {
    return std::format(
        "In place of {}, compare the lengths of {}, then the fields of their elements one by "
        "one in a loop over their indices: {}. Elements whose fields are equal{} then pass for "
        "one, where {} of the lists finds two objects.{}{}",
        frame.place, frame.both("the two lists"),
        what_tells_apart(frame.site.class_name, frame.fields), nan_counted(frame.fields),
        frame.site.test, frame.nan, frame.tail);
}

std::string IdentityWords::note_on_holders(const NoteFrame& frame) const {
    // The generated equality of what holds the objects compares them.
    return std::format(
        "In place of this comparison, compare the two values part by part: each object of "
        "class '{}' among their parts (the value of a field, or an element of a list), which it "
        "compares by identity{}, by that object's fields one by one, and every other part with "
        "==: {}.{}{}",
        frame.site.class_name, frame.by_equality ? " first" : " (declared eq=False)",
        what_tells_apart(frame.site.class_name, frame.fields), frame.nan, frame.tail);
}

std::pair<std::string, std::optional<IdentityCode>> IdentityWords::note_on_objects(
    const NoteFrame& frame) const {
    const IdentitySite& site = frame.site;
    const TellingFields& fields = frame.fields;
    const std::string apart = what_tells_apart(site.class_name, fields);
    // What their test tells apart that their fields do not.
    std::string contrast;
    if (frame.by_equality) {
        contrast =
            " The == of the objects compares the same fields, once it finds that they are "
            "two objects.";
    } else if (site.generated) {
        contrast = std::format(
            " Two objects whose fields are equal{} then pass for one, where {} of class '{}' "
            "(declared eq=False) finds two objects.",
            nan_counted(fields),
            frame.comparison && is_negated(*frame.comparison) ? "'!='" : "'=='",
            site.class_name);
    } else {
        contrast = std::format(
            " Two objects whose fields are equal{} then pass for one, where {} finds two "
            "objects.",
            nan_counted(fields), site.test);
    }
    const std::string after =
        std::format("{}.{}{}{}", capitalised(apart), contrast, frame.nan, frame.tail);
    if (!frame.comparison) {
        return {std::format("In place of {}, compare the fields of the two objects one by one: "
                            "{}.{}{}{}",
                            frame.place, apart, contrast, frame.nan, frame.tail),
                std::nullopt};
    }
    const nb::object& comparison = *frame.comparison;
    const auto& [left, right] = *frame.operands;
    // An operand that may be None has no fields to read: it is tested
    // first, which reads it once more.
    std::string none;
    if (frame.may_be_none[0] && frame.may_be_none[1]) {
        none = std::format(
            " '{}' and '{}' may be None, whose fields cannot be read: test them with 'is None' "
            "first (two Nones are one object to 'is').",
            left, right);
    } else if (frame.may_be_none[0] || frame.may_be_none[1]) {
        const std::string& operand = frame.may_be_none[0] ? left : right;
        none = std::format(
            " '{0}' may be None, whose fields cannot be read: test '{0} is not "
            "None' first.",
            operand);
    }
    std::optional<IdentityCode> code;
    if (fields.arrays.empty() && fields.others.empty() &&
        !(frame.may_be_none[0] && frame.may_be_none[1])) {
        code = IdentityCode{comparison,
                            fields.scalars,
                            fields.floats,
                            is_negated(comparison),
                            frame.may_be_none[0] ? 0 : (frame.may_be_none[1] ? 1 : -1),
                            "Compare the fields of the two objects instead of their identity.",
                            after};
    }
    // Each operand is read once per field, and an array's at each index.
    std::string bind;
    if (fields.scalars.size() + fields.arrays.size() + fields.others.size() > 1 ||
        !fields.arrays.empty() || !fields.floats.empty() || !none.empty()) {
        bind = bound_first_advice(
            {comparison.attr(ast_fields::left), comparison.attr(ast_fields::comparators)[0]},
            std::format("'{}'", code_of(comparison)));
    }
    return {std::format("Compare the fields of {} one by one instead of their identity.{}{} {}",
                        frame.both("the two objects"), none, bind, after),
            std::move(code)};
}

// ---- The code ----------------------------------------------------------------------

std::optional<std::string> identity_note_with_code(const ControlFlowContext& ctx,
                                                   const IdentityCode& code) {
    NoteRewrite rewrite(ctx, code.comparison);
    if (!rewrite.possible()) return std::nullopt;
    nb::object left = code.comparison.attr(ast_fields::left);
    nb::object right = code.comparison.attr(ast_fields::comparators)[0];
    // Each operand is read once per field: where one may do more than read,
    // each that is more than a name or a constant is bound to a variable
    // first, in Python's order (no call rebinds a name of the function).
    nb::list lines;
    const std::size_t reads = code.elements_loop ? 2
                                                 : code.fields.size() + code.floats.size() +
                                                       (code.none_side >= 0 ? 1 : 0);
    if (reads > 1 && !(reads_without_effects(left) && reads_without_effects(right))) {
        auto bind = [&](nb::object& operand, std::initializer_list<std::string_view> candidates) {
            if (is_ast(operand, AstKind::Name) || is_ast(operand, AstKind::Constant)) return;
            const std::string name = rewrite.names().take(candidates);
            lines.append(
                NoteRewrite::statements(std::format("{} = VALUE", name), {{"VALUE", operand}})[0]);
            operand = NoteRewrite::name(name);
        };
        bind(left, {"left", "first"});
        bind(right, {"right", "second"});
    }
    // Two Floats unequal, NaN counted as equal to NaN (which alone is
    // unequal to itself), or, negated, equal so.
    auto floats_unequal = [](const std::string& first, const std::string& second) {
        return std::format("{0} != {1} and ({0} == {0} or {1} == {1})", first, second);
    };
    auto floats_equal = [](const std::string& first, const std::string& second) {
        return std::format("{0} == {1} or ({0} != {0} and {1} != {1})", first, second);
    };
    std::string template_text;
    if (code.elements_loop) {
        // The lengths, then each element: the flag that says they agree.
        const std::string same = rewrite.names().take({"same", "equal", "alike"});
        const std::string index = rewrite.names().take({"k", "i", "index"});
        nb::list loop = NoteRewrite::statements(
            std::format(
                "{0} = len(LEFT) == len(RIGHT)\n"
                "if {0}:\n"
                "    for {1} in range(len(LEFT)):\n"
                "        if {2}:\n"
                "            {0} = False\n"
                "            break\n",
                same, index,
                floats_unequal(std::format("LEFT[{}]", index), std::format("RIGHT[{}]", index))),
            {{"LEFT", left}, {"RIGHT", right}});
        for (nb::handle line : loop) lines.append(line);
        template_text = code.negated ? std::format("not {}", same) : same;
    } else if (code.fields.empty()) {
        template_text = code.negated ? "LEFT != RIGHT" : "LEFT == RIGHT";
    } else {
        if (code.none_side >= 0) {
            template_text = std::format("{} {}", code.none_side == 0 ? "LEFT" : "RIGHT",
                                        code.negated ? "is None" : "is not None");
        }
        for (const std::string& field : code.fields) {
            if (!template_text.empty()) template_text += code.negated ? " or " : " and ";
            const std::string first = std::format("LEFT.{}", field);
            const std::string second = std::format("RIGHT.{}", field);
            if (std::ranges::find(code.floats, field) == code.floats.end()) {
                template_text += std::format("{} {} {}", first, code.negated ? "!=" : "==", second);
            } else {
                template_text += std::format("({})", code.negated ? floats_unequal(first, second)
                                                                  : floats_equal(first, second));
            }
        }
    }
    const nb::object replacement =
        NoteRewrite::expression(template_text, {{"LEFT", left}, {"RIGHT", right}});
    std::optional<PlacedCode> placed = rewrite.replace(replacement, lines);
    if (!placed) return std::nullopt;
    if (code.after.empty()) return std::format("{} {}", code.lead, placed->text());
    return std::format("{} {}\n{}", code.lead, placed->text(), code.after);
}

}  // namespace tarnivex::interpreter

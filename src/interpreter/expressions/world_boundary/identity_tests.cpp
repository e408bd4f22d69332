// Identity tests against the copies that a world boundary makes
// (identity_tests.hpp).
#include "interpreter/expressions/world_boundary/identity_tests.hpp"

#include <algorithm>
#include <array>
#include <format>

#include "interpreter/error_helpers.hpp"
#include "interpreter/error_helpers/note_rewrite.hpp"
#include "interpreter/expressions/world_boundary/function_steps.hpp"
#include "interpreter/generated_eq.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/type_utils.hpp"

namespace tarnivex::interpreter {

namespace {

// The class is the text before the first dot: 'Grid.step' asks the catalog about 'Grid'. A name
// without a dot is no method, so it answers false without a lookup.
bool is_world_method_name(const std::string& name, StateCatalog& catalog) {
    const std::size_t dot = name.find('.');
    return dot != std::string::npos && catalog.is_world_class(name.substr(0, dot));
}

// The test that an op makes, as the words name it.
std::string test_text(nb::handle instruction) {
    // Reads the op from the recorded instruction, not from the user's syntax, so it also has words
    // where no Compare node was recorded. An op outside the six below is quoted under its own
    // name.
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

// `function.prepared` is dereferenced here, so it must be set before this object is built.
// `world_method_` and `generated_` depend on the function's name alone and are settled once for
// all its tests.
IdentityTests::IdentityTests(const RecordedFunction& function, Places& places,
                             const SummaryOf& summary_of, StateCatalog& catalog,
                             const EffectWording& wording)
    : function_(function),
      prepared_(*function.prepared),
      places_(places),
      summary_of_(summary_of),
      catalog_(catalog),
      wording_(wording),
      world_method_(is_world_method_name(function.where.func_name, catalog)),
      generated_(is_generated_name(function.where.func_name)) {}

// ---- Where a value may be a copy ---------------------------------------------------

void IdentityTests::find_copies() {
    // Values read out of what the analysis does not track, here or, as a
    // callee's summary says, in a call; and all they hold. Each walk starts
    // from all the places of one reason at once, so it costs what it reaches.
    auto mark = [&](const std::vector<int>& starts, const CopyReason& reason) {
        // try_emplace keeps the first reason given for a place. As the untracked reads are marked
        // before the calls, and the calls in site order, a place reached from several starts is
        // explained by the earliest of them.
        for (int place : places_.reach_from(starts)) copies_.try_emplace(place, reason);
    };
    std::vector<int> read_out;
    for (std::int64_t temp : prepared_.out_of_untracked) {
        // A negative place means that the temporary has no place to follow, so it starts no walk.
        if (const int place = places_.place_of(temp); place >= 0) read_out.push_back(place);
    }
    mark(read_out, CopyReason{CopyReason::Kind::out_of_untracked});
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        std::vector<int> handed;
        // The callee lists its copies as classes of its own summary. call_places turns each class
        // into the places that it stands for at this call, which is what lets a copy found deep in
        // a callee be seen here.
        for (int summary_class : summary_of_(prepared_.calls[site].callee).copies) {
            const CallPlaces& at =
                places_.call_places(site, static_cast<std::size_t>(summary_class));
            handed.insert(handed.end(), at.places.begin(), at.places.end());
        }
        // The reason carries the call site so that why() can name the callee and its line. That is
        // why each site gets a walk of its own instead of sharing one with the other calls.
        CopyReason reason{CopyReason::Kind::from_call};
        reason.site = static_cast<std::int32_t>(site);
        if (!handed.empty()) mark(handed, reason);
    }
}

// Finds why the value at a place may be a copy, or nothing. The order sets which explanation the
// user reads when several hold: state of a world object first, then what find_copies recorded,
// then a parameter of a world method. It reads `copies_`, so find_copies must have run.
std::optional<IdentityTests::CopyReason> IdentityTests::copy_reason(int place) {
    place = places_.find(place);
    for (StateKey key : places_.keys(place)) {
        // This reason and the parameter one are worked out on demand and are not stored in
        // `copies_`, so summarise does not pass them on to callers as copies.
        if (catalog_.is_world_key(key)) return CopyReason{CopyReason::Kind::world_state, key};
    }
    if (auto found = copies_.find(place); found != copies_.end()) return found->second;
    if (world_method_) {
        for (int parameter : places_.parameters(place)) {
            // Parameter 0, the first that the definition declares, is left out; those from 1 on
            // count as copies that the world method received. The -1 stands in the key's slot,
            // which this reason does not use.
            if (parameter >= 1) return CopyReason{CopyReason::Kind::parameter, -1, parameter};
        }
    }
    return std::nullopt;
}

// Takes the first place, in the side's order, that has a reason; one is enough to refuse the test.
// A side that has only `own` set has no place to ask about and so gives nothing.
std::optional<std::pair<int, IdentityTests::CopyReason>> IdentityTests::copy_in(const Side& side) {
    for (const auto& [place, elements] : side.places) {
        if (std::optional<CopyReason> reason = copy_reason(place)) return std::pair{place, *reason};
    }
    return std::nullopt;
}

// ---- The sides of a test -----------------------------------------------------------

IdentityTests::Side IdentityTests::local_side(const IdentityStep::Side& side) {
    Side values;
    // A temporary without a place leaves the side with no places, and judge may then find nothing
    // on that side to compare a copy with.
    const int place = places_.place_of(side.temp);
    if (place < 0) return values;
    if (!side.elements) {
        values.places.emplace_back(place, false);
        return values;
    }
    // The elements' place where the function relates one; else the list's
    // own, whose facts its elements share.
    const std::vector<int> parts = places_.parts(place);
    // The flag says that the elements of the place are meant, not the place itself. It is set only
    // where no part is known; a part is already an element, so it goes in with false. A list with
    // two parts gives two entries with false, and a list with none gives one entry with true.
    if (parts.empty()) values.places.emplace_back(place, true);
    for (int part : parts) values.places.emplace_back(part, false);
    return values;
}

// Restates one side of a callee's test in the places of this function, so that judge can treat it
// like a local one. `own` is taken over as it is: a value that the callee supplies itself is there
// whatever this call passes.
IdentityTests::Side IdentityTests::call_side(std::size_t site, const IdentitySide& side) {
    Side values;
    values.own = side.own;
    for (const auto& [summary_class, elements] : side.classes) {
        const CallPlaces& at = places_.call_places(site, static_cast<std::size_t>(summary_class));
        // With `below` set, the class stands for everything reachable from the places as well, so
        // the walk is needed to find a copy held inside an argument; otherwise the places
        // themselves are the whole answer.
        const std::vector<int> reached = at.below ? places_.reach_from(at.places) : at.places;
        for (int place : reached) {
            // Parts are asked for only where the callee compared elements. The outcome follows
            // local_side: known parts replace the list, and a list without parts stays with its
            // flag set.
            const std::vector<int> parts = elements ? places_.parts(place) : std::vector<int>{};
            if (parts.empty()) values.places.emplace_back(place, elements);
            for (int part : parts) values.places.emplace_back(part, false);
        }
    }
    return values;
}

// Decides one test, with one of two outcomes. Where a copy can meet another value, the refusal is
// written and the function ends. Otherwise the test is kept in `passed_`, for callers who may pass
// a copy to it. Exactly one of `local` and `callee` must be given, as check does: the messages
// without `local` dereference `callee`.
void IdentityTests::judge(const std::array<Side, 2>& sides, std::int32_t instruction,
                          const IdentitySite& site, const IdentityStep* local,
                          std::optional<std::size_t> callee) {
    // A side counts as present if it has a place or a value of the function's own. A test needs
    // both sides to tell anything apart.
    const bool present[2] = {sides[0].own || !sides[0].places.empty(),
                             sides[1].own || !sides[1].places.empty()};
    // Generated equality reads only what its callers pass: its callers
    // judge its tests at the user's comparison.
    for (std::size_t at = 0; at < 2 && !generated_; ++at) {
        // A copy on one side matters only if the other side holds something. With world state on
        // side 0 and nothing on side 1, no refusal is made for side 0.
        if (!present[1 - at]) continue;
        std::optional<std::pair<int, CopyReason>> copy = copy_in(sides[at]);
        if (!copy) continue;
        // The refusal for the lowest instruction is kept. With one at instruction 12, a test at 12
        // or 15 changes nothing, while one at 7 replaces it. On a tie the first judged stays, so a
        // local test wins over a callee's at the same instruction.
        if (refusal_ && refusal_->instruction <= instruction) return;
        const CopyReason& reason = copy->second;
        std::string message;
        // Four wordings follow: a test written in this function, a user's helper that ends in
        // generated equality, generated equality called directly by the comparison here, and an
        // identity test on a line of some callee. `site.test` is phrased to fit each of them.
        if (local != nullptr) {
            message = std::format(
                "{} may be a copy that a world boundary made: {}, and a world boundary copies "
                "{} as it crosses. {} here would tell the copy apart from the value it was made "
                "from, where plain Python finds one object.",
                capitalised(operand_text(instruction, at)), why(reason), what_crosses(*local, at),
                site.test);
        } else if (site.generated &&
                   !is_generated_name(
                       wording_.callee_name(prepared_.calls[*callee].callee))) {
            // A user's helper that compares the values: the comparison is
            // its own, not one written here.
            message = std::format(
                "The call of '{}' here passes a value that may be a copy that a world boundary "
                "made ({}) to a comparison that it makes, which compares {}, and would tell the "
                "copy apart from the value it was made from, where plain Python finds one object.",
                wording_.callee_name(prepared_.calls[*callee].callee), why(reason), site.test);
        } else if (site.generated) {
            message = std::format(
                "The comparison here compares {}, and a value it compares may be a copy that a "
                "world boundary made: {}. It would tell the copy apart from the value it was made "
                "from, where plain Python finds one object.",
                site.test, why(reason));
        } else {
            message = std::format(
                "The call of '{}' here passes a value that may be a copy that a world boundary "
                "made ({}) to an identity test ({}, line {} of '{}'), which would tell the copy "
                "apart from the value it was made from, where plain Python finds one object.",
                wording_.callee_name(prepared_.calls[*callee].callee), why(reason), site.test,
                site.line, site.function);
        }
        // The note is built while `site`, `reason` and the instruction are at hand; message,
        // advice and code then travel together in the refusal.
        auto [words, code] = note(reason, instruction, site, local, callee);
        refusal_ =
            IdentityRefusal{instruction, {std::move(message), std::move(words)}, std::move(code)};
        return;
    }
    // The sides that this function's callers pass, for its summary.
    std::array<Side, 2> passed;
    // A place that no parameter reaches means nothing to a caller, so it is reduced to `own`:
    // something is there, but not from outside. If neither side has a place tied to a parameter,
    // `any` stays false and the test is dropped, since no caller could change its outcome.
    bool any = false;
    for (std::size_t at = 0; at < 2; ++at) {
        passed[at].own = sides[at].own;
        for (const auto& entry : sides[at].places) {
            if (places_.parameters(entry.first).empty()) {
                passed[at].own = true;
            } else {
                passed[at].places.push_back(entry);
                any = true;
            }
        }
    }
    // The original site goes along unchanged, so a caller several calls up can still name the
    // function and line where the test stands.
    if (any) passed_.push_back({std::move(passed), site});
}

// ---- The analysis ------------------------------------------------------------------

std::optional<IdentityRefusal> IdentityTests::check() {
    // This must come first: judge asks copy_reason, which looks in `copies_`, and an empty table
    // would let tests on such values pass.
    find_copies();
    for (const IdentityStep& test : prepared_.identity_tests) {
        judge({local_side(test.sides[0]), local_side(test.sides[1])}, test.instruction,
              local_site(test), &test, std::nullopt);
    }
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        const CallSite& call = prepared_.calls[site];
        // Each test that a callee handed up is judged again with what this call passes. If it is
        // not refused here it can go into `passed_` and on into this function's summary, so a test
        // climbs the call chain until some caller supplies a copy.
        for (const auto& [sides, where] : summary_of_(call.callee).identities) {
            judge({call_side(site, sides[0]), call_side(site, sides[1])}, call.instruction, where,
                  nullptr, site);
        }
    }
    return refusal_;
}

// Writes what callers need into the summary: the tests that their arguments can reach, and the
// classes whose values may be copies. It reads `passed_` and `copies_`, so check must have run
// before it.
void IdentityTests::summarise(const std::map<int, int>& class_of, EffectSummary& summary) {
    auto class_for = [&](int place) -> std::optional<int> {
        // `class_of` is keyed by the place that places_.find returns, so each place is put in that
        // form before the lookup. A place without a class is not visible to callers and is left
        // out.
        auto found = class_of.find(places_.find(place));
        if (found == class_of.end()) return std::nullopt;
        return found->second;
    };
    for (const Passed& test : passed_) {
        IdentitySides sides;
        for (std::size_t at = 0; at < 2; ++at) {
            sides[at].own = test.sides[at].own;
            for (const auto& [place, elements] : test.sides[at].places) {
                if (std::optional<int> summary_class = class_for(place)) {
                    // The classes are inserted in order because the two sides together form a key
                    // below: the same classes met in another order must give the same key.
                    insert_sorted(sides[at].classes, std::pair{*summary_class, elements});
                }
            }
        }
        // With no class on either side, nothing that a caller passes takes part in the test, so
        // there is nothing for it to judge.
        if (sides[0].classes.empty() && sides[1].classes.empty()) continue;
        // Tests with equal sides share one entry, and the first site stays. Local tests enter
        // `passed_` before those of callees, so the line named is the one nearest to the caller.
        summary.identities.try_emplace(std::move(sides), test.site);
    }
    for (const auto& [place, reason] : copies_) {
        // Only the class is handed up, not the reason. The caller's find_copies gives its own
        // reason, naming its call of this function.
        if (std::optional<int> summary_class = class_for(place)) {
            insert_sorted(summary.copies, *summary_class);
        }
    }
}

// ---- Words -------------------------------------------------------------------------

std::int64_t IdentityTests::line_at(std::int32_t instruction) const {
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function, and an unqualified call would not reach it.
    return tarnivex::interpreter::line_at(prepared_, instruction);
}

// Describes a test of this function in terms that do not depend on it, since the same site is
// shown to callers too. Class and list facts are taken from the left operand alone.
IdentitySite IdentityTests::local_site(const IdentityStep& test) const {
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
    // The order matters. Membership is known by its op, whatever the operands are; next come tests
    // of a list's elements, then of whole lists. If none applies, `compares` keeps its initial
    // value.
    if (op == name_of(Op::LIST_CONTAINS) || op == name_of(Op::LIST_NOT_CONTAINS)) {
        site.compares = IdentitySite::Compares::membership;
    } else if (test.sides[0].elements) {
        site.compares = IdentitySite::Compares::elements;
    } else if (facts != nullptr && facts->list) {
        site.compares = IdentitySite::Compares::lists;
        if (std::optional<nb::object> type =
                find_entry(function_.temp_types, nb::int_(test.sides[0].temp))) {
            // Floats are noted for whole lists alone, because there the advice changes: note then
            // proposes a loop instead of == of the lists. Without a recorded runtime type the
            // default '' is not Float, and the flag is false.
            site.floats = optional_str(*type, keys::eo_runtime_type, "") == type_names::Float;
        }
    }
    if (generated_) {
        // Generated equality tests the identity of objects of a class that
        // compares by identity; the words name the class.
        const std::string class_name = facts != nullptr ? facts->class_name : "?";
        // Replaces the words of test_text, since the user wrote no such test. Each form starts
        // with 'objects of class' so that it reads on after 'compares' in judge. A class with its
        // own __eq__ is picked before the Float case, and without facts the last form is used with
        // '?' as the class.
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
                      "fields, so one whose Float field holds NaN equals itself "
                      "but not a copy of itself)",
                      class_name)
                : std::format("objects of class '{}' (declared eq=False) by identity", class_name);
    }
    return site;
}

// The operand of the comparison at `instruction` on side `side`, as the
// user wrote it.
std::string IdentityTests::operand_text(std::int32_t instruction, std::size_t side) const {
    const nb::handle node = prepared_.nodes[static_cast<std::size_t>(instruction)];
    std::string text = "a value";
    // Without a Compare node the words stay 'a value'. For 'a is b', side 0 gives 'a' and side 1
    // gives 'b', the first comparator.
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
    // In a membership test the right side is a list whose elements are compared, so for 'a in b'
    // side 1 reads "each element of 'b'".
    return membership && side == 1 ? "each element of " + text : text;
}

// Counts positional-only, then ordinary, then keyword-only parameters from 0. For 'def f(a, /, b,
// *, c)', parameter 2 is 'c'. Starred parameters are not counted, and without a definition, or
// past its end, the answer is '?'.
std::string IdentityTests::parameter_name(int parameter) const {
    nb::handle definition = function_.definition;
    if (definition.is_valid() && !definition.is_none()) {
        nb::object arguments = definition.attr(ast_fields::args);
        int at = 0;
        for (const AttributeName* field :
             {&ast_fields::posonlyargs, &ast_fields::args, &ast_fields::kwonlyargs}) {
            for (nb::handle argument : arguments.attr(*field)) {
                if (at++ == parameter) return text_of(argument.attr(ast_fields::arg));
            }
        }
    }
    return "?";
}

// Gives a clause without a capital or a full stop, because judge sets it after a colon or inside
// parentheses. Only the field of `reason` that belongs to its kind is read.
std::string IdentityTests::why(const CopyReason& reason) const {
    switch (reason.kind) {
        case CopyReason::Kind::world_state:
            return std::format("it is part of what a @separate_world_class object ('{}') holds",
                               catalog_.name_of(reason.key));
        case CopyReason::Kind::parameter:
            return std::format(
                "it is, or is part of, parameter '{}' of '{}', a method of a "
                "@separate_world_class, which receives its own copy of what its caller passes",
                parameter_name(reason.parameter), function_.where.func_name);
        case CopyReason::Kind::out_of_untracked:
            return "it is read out of an object of a const class, which may hold such a copy";
        case CopyReason::Kind::from_call: {
            const CallSite& call = prepared_.calls[static_cast<std::size_t>(reason.site)];
            return std::format(
                "the call of '{}' (line {}) may have read it out of an object of a const class, "
                "which may hold such a copy",
                wording_.callee_name(call.callee), line_at(call.instruction));
        }
    }
    return "";
}

// What a world boundary copies of the values on a side of a test: a
// bundle's shell, or a const list with every list it holds.
std::string IdentityTests::what_crosses(const IdentityStep& test, std::size_t side) const {
    const IdentityStep::Side& compared = test.sides[side];
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(compared.temp)];
    // When elements are compared, the elements are bundles unless the list is nested; otherwise
    // the value itself is a bundle unless it is a list. For elements of a list of lists the answer
    // is thus the const list. A temporary without facts is described as a const list too.
    const bool bundle =
        facts != nullptr && (compared.elements ? !facts->nested_list : !facts->list);
    if (!bundle) return "a const list, with every list it holds,";
    return std::format("the shell of a bundle ({} of class '{}')",
                       compared.elements ? "each object" : "an object", facts->class_name);
}

// ---- The note ----------------------------------------------------------------------

namespace {

// The fields that tell two objects of a class apart: those that its `==`
// compares (or would, for a class declared eq=False), by how compiled code
// compares each.
struct TellingFields {
    std::vector<std::string> scalars;  // numbers, bools and enum members: with ==
    std::vector<std::string> arrays;   // element by element
    // What is neither a scalar nor an array. One such field is enough to keep note from offering
    // ready code.
    std::vector<std::string> others;
    // Set by a scalar Float field alone; an array of floats does not set it. It decides whether
    // the sentence on NaN is added.
    bool floats = false;

    bool empty() const { return scalars.empty() && arrays.empty() && others.empty(); }
};

// Sorts the compared fields into the three kinds and keeps their order within each, which becomes
// the order of the comparisons in the suggested code. An empty class name gives no fields and
// skips the registry.
TellingFields telling_fields(nb::handle registry, const std::string& class_name) {
    TellingFields fields;
    if (class_name.empty()) return fields;
    for (const ClassFacts::Field& field : ClassFacts(registry).compared_fields(class_name)) {
        if (is_scalar_numeric(field.type) || is_scalar_enum(field.type)) {
            fields.scalars.push_back(field.name);
            fields.floats = fields.floats || is_scalar_float(field.type);
        } else if (is_scalar_ndarray(field.type)) {
            fields.arrays.push_back(field.name);
        } else {
            fields.others.push_back(field.name);
        }
    }
    return fields;
}

std::string fields_named(const std::vector<std::string>& names) {
    return std::format("{} {}", names.size() == 1 ? "field" : "fields", quoted_list(names));
}

// "what tells two objects of class 'Spec' apart is their field 'rate',
// compared with ==", each kind of field with how to compare it.
std::string what_tells_apart(const std::string& class_name, const TellingFields& fields) {
    // At least one kind must have a field, or the sentence would end after 'is'. note makes sure
    // of that by returning before this call when there are no fields.
    std::vector<std::string> parts;
    if (!fields.scalars.empty()) {
        parts.push_back(std::format("their {}, compared with ==", fields_named(fields.scalars)));
    }
    if (!fields.arrays.empty()) {
        const bool one = fields.arrays.size() == 1;
        parts.push_back(std::format(
            "their {}, {} compared element by element in a loop over its indices once the "
            "lengths agree (compiled code compares no array with ==)",
            fields_named(fields.arrays), one ? "an array," : "arrays, each"));
    }
    if (!fields.others.empty()) {
        parts.push_back(std::format("their {}, each compared by what tells its values apart",
                                    fields_named(fields.others)));
    }
    std::string listed;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        // One part stands alone, two are joined as 'A, and B', three as 'A, B, and C'. The comma
        // before 'and' is kept because a part has commas of its own.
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

std::string nan_sentence(const TellingFields& fields, bool equality_of_objects) {
    // Both sentences start with a space, and the empty result has none, so callers can append the
    // outcome without looking at it.
    if (!fields.floats) return "";
    return equality_of_objects
               ? " A Float field that holds NaN is unequal to itself here, as in plain Python, "
                 "where '==' of the objects finds an object equal to itself before it compares "
                 "its fields."
               : " A Float field that holds NaN is unequal to itself here, as in plain Python.";
}

bool is_negated(const nb::handle comparison) {
    // Looks at the first operator alone, which is enough for comparisons that plain_comparison let
    // through: they have exactly one.
    nb::handle op = comparison.attr(ast_fields::ops)[0];
    return is_ast(op, AstKind::IsNot) || is_ast(op, AstKind::NotEq);
}

// The operand of the comparison `comparison` that makes a new object of
// the class named `class_name` there (its constructor called in place),
// as the user wrote it; nothing where neither does.
std::optional<std::string> new_object_operand(const nb::handle comparison,
                                              std::string_view class_name) {
    // Cuts a dotted class name to its last part: 'shapes.Spec' becomes 'Spec'. Without a dot rfind
    // returns npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string_view simple = class_name.substr(class_name.rfind('.') + 1);
    const nb::object operands[] = {comparison.attr(ast_fields::left),
                                   comparison.attr(ast_fields::comparators)[0]};
    for (const nb::object& operand : operands) {
        if (!is_ast(operand, AstKind::Call)) continue;
        nb::object callee = operand.attr(ast_fields::func);
        // Both 'Spec(1)' and 'shapes.Spec(1)' give 'Spec' here. A callee of any other form, such
        // as a call's result, gives an empty name.
        const std::string name = is_ast(callee, AstKind::Name) ? text_of(callee.attr(ast_fields::id))
                                 : is_ast(callee, AstKind::Attribute)
                                     ? text_of(callee.attr(ast_fields::attr))
                                     : std::string();
        if (name == simple) return code_of(operand);
    }
    return std::nullopt;
}

}  // namespace

// Returns the user's comparison if a single expression may take its place: one operator, and that
// one of 'is', 'is not', '==' and '!='. A chain like 'a is b is c', or an 'in', gives nothing.
// `class_name` is read only when `callee` is given, which is why a local test may pass an empty
// one.
std::optional<nb::object> IdentityTests::plain_comparison(std::int32_t instruction,
                                                          const std::string& class_name,
                                                          std::optional<std::size_t> callee) const {
    const nb::handle node = prepared_.nodes[static_cast<std::size_t>(instruction)];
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
        // A user's helper, or a call without exactly two arguments, is not the comparison itself,
        // so rewriting the node here would not replace the test.
        if (!is_generated_name(wording_.callee_name(call.callee)) || call.args.size() != 2) {
            return std::nullopt;
        }
        for (std::int64_t arg : call.args) {
            const TypeFacts* facts = arg >= 0 && arg < prepared_.temp_count
                                         ? prepared_.facts[static_cast<std::size_t>(arg)]
                                         : nullptr;
            // Both arguments must be objects of the very class that is tested. If they are lists
            // or another class that holds such objects, the fields named in the advice would not
            // be theirs. The range check keeps a temporary outside the table from indexing
            // `facts`.
            if (facts == nullptr || facts->list || facts->class_name != class_name) {
                return std::nullopt;
            }
        }
    }
    return nb::borrow(node);
}

// Picks the advice that goes with a refusal. The cases run from special to general and each
// returns, so a later one may rely on the earlier having failed: the last part deals with two
// objects of a class that has fields. Ready code comes back for whole lists and for two objects;
// the other cases need a loop or a decision by the user and return words alone.
std::pair<std::string, std::optional<IdentityCode>> IdentityTests::note(
    const CopyReason& reason, std::int32_t instruction, const IdentitySite& site,
    const IdentityStep* local, std::optional<std::size_t> callee) const {
    using Compares = IdentitySite::Compares;
    // Only a value that a world object holds, or that a world method is
    // passed, has an original outside to test instead.
    const std::string tail =
        reason.kind == CopyReason::Kind::world_state || reason.kind == CopyReason::Kind::parameter
            ? " Or keep the value outside the world and test it there: a @separate_world_class "
              "object holds, and its methods receive, their own copy of each bundle and const "
              "list that crosses into its world."
            : "";
    const nb::handle registry = catalog_.dataclass_registry();
    // Looked up by the class in the site, which for a callee's test is the class compared there,
    // not that of the values passed here.
    const TellingFields fields = telling_fields(registry, site.class_name);
    // A bundle's generated == finds an object equal to itself before it
    // compares the fields; a class declared eq=False compares identity alone.
    const bool by_equality = site.generated && site.compares == Compares::objects &&
                             equal_to_itself_first(registry, site.class_name);
    const std::string nan = nan_sentence(fields, by_equality);

    // Where the test stands: here, in a callee of the user's at its line,
    // or, for generated equality that such a callee calls, at that call.
    // Generated equality that the call here makes is the user's own
    // comparison.
    const bool generated_callee =
        callee && is_generated_name(wording_.callee_name(prepared_.calls[*callee].callee));
    // Stays empty where the call here runs generated equality; the case for a class with its own
    // __eq__ then says 'this comparison' in its stead.
    std::string place;
    if (local != nullptr) {
        place = std::format("{} here", site.test);
    } else if (!generated_callee) {
        place = site.generated
                    ? std::format(
                          "the comparison of objects of class '{}' that the call of '{}' "
                          "makes",
                          site.class_name, wording_.callee_name(prepared_.calls[*callee].callee))
                    : std::format("{} on line {} of '{}'", site.test, site.line, site.function);
    }
    std::optional<nb::object> comparison;
    // Looked for only where the comparison at this instruction is the test itself, and where
    // objects or whole lists are compared. Membership and elements need a loop, which no single
    // expression can replace.
    if ((local != nullptr || generated_callee) &&
        (site.compares == Compares::objects || site.compares == Compares::lists)) {
        comparison = plain_comparison(instruction, local != nullptr ? "" : site.class_name, callee);
    }
    // The operands as the user wrote them, where the test is the user's
    // comparison of two values.
    std::optional<std::pair<std::string, std::string>> operands;
    // A local test gives its operands even when it is no plain comparison, so 'a in b' is still
    // quoted. Whenever `comparison` is set, this condition holds and `operands` is set too; the
    // code below relies on that when it dereferences `operands`.
    if (local != nullptr || comparison) {
        const nb::handle node =
            comparison ? comparison->ptr() : prepared_.nodes[static_cast<std::size_t>(instruction)];
        if (node.is_valid() && is_ast(node, AstKind::Compare) &&
            nb::len(nb::object(node.attr(ast_fields::ops))) == 1) {
            operands = {code_of(node.attr(ast_fields::left)),
                        code_of(node.attr(ast_fields::comparators)[0])};
        }
    }
    // Which operands of the user's comparison of two objects may be None
    // (the temporaries that the test, or the generated equality that the
    // comparison calls, takes them in, left first).
    std::array<bool, 2> may_be_none{false, false};
    if (comparison) {
        const std::vector<std::int64_t> temps =
            local != nullptr ? std::vector<std::int64_t>{local->sides[0].temp, local->sides[1].temp}
                             : prepared_.calls[*callee].args;
        // The bound on temps.size() covers a call with fewer than two arguments. A temporary
        // without a recorded type counts as one that cannot be None.
        for (std::size_t at = 0; at < 2 && at < temps.size(); ++at) {
            if (std::optional<nb::object> type =
                    find_entry(function_.temp_types, nb::int_(temps[at]))) {
                may_be_none[at] = optional_bool(*type, keys::eo_can_be_none, false);
            }
        }
    }
    auto both = [&](std::string_view otherwise) {
        return operands ? std::format("'{}' and '{}'", operands->first, operands->second)
                        : std::string(otherwise);
    };

    if (site.compares == Compares::lists) {
        // Tested before `comparison`, so lists of floats get no ready code: == of the lists would
        // treat a shared NaN differently from plain Python, and the loop advised instead is no
        // expression.
        if (site.floats) {
            return {
                std::format("In place of {}, compare the lengths of {}, then their elements one by "
                            "one with == in a loop over their indices (at each depth of a list of "
                            "lists): that compares what tells two such lists apart, and an element "
                            "that holds NaN is unequal to itself there, as in plain Python. (== of "
                            "the two lists would find such an element unequal to itself too, where "
                            "plain Python finds the same float object in both lists equal to "
                            "itself.){}",
                            place, both("the two lists"), tail),
                std::nullopt};
        }
        if (!comparison) {
            return {std::format("In place of {}, compare the lists with ==, which compares their "
                                "elements: that is what tells two such lists apart.{}",
                                place, tail),
                    std::nullopt};
        }
        const bool negated = is_negated(*comparison);
        // The lead stands without the operands because the code that follows it shows them; the
        // words in the pair below quote them instead.
        const std::string lead =
            "Compare the lists with == instead of their identity: == compares their elements, "
            "which is what tells two such lists apart.";
        // The empty field list tells identity_note_with_code to compare the operands whole, and -1
        // asks for no None test. `tail` starts with a space to follow a sentence; as `after` it
        // opens a line of its own, so substr(1) drops that space.
        return {
            std::format("Compare the lists with == instead of their identity: '{} {} {}' "
                        "compares their elements, which is what tells two such lists "
                        "apart.{}",
                        operands->first, negated ? "!=" : "==", operands->second, tail),
            IdentityCode{*comparison, {}, negated, -1, lead, tail.empty() ? "" : tail.substr(1)}};
    }
    // Comes before the check for fields: for a class with its own __eq__, the fields do not decide
    // what is equal, so neither their list nor their absence should shape the advice.
    if (site.generated && ClassFacts(registry).has_user_eq(site.class_name)) {
        // Only the equality of lists tests these objects' identity: their
        // own == is the class's __eq__, which a loop calls as plain Python's
        // == of the lists does past that test.
        return {std::format("In place of {0}, compare each two lists of objects of class '{1}' "
                            "that it compares (the values themselves, their elements or their "
                            "fields) by their lengths, then their elements one by one with == in "
                            "a loop over their indices: == of two objects of class '{1}' calls "
                            "its __eq__, as == of the lists does once it finds two elements that "
                            "are not one object. An element that __eq__ finds unequal to itself "
                            "is then unequal to itself, where == of the lists finds it equal to "
                            "itself.{2}",
                            place.empty() ? "this comparison" : place, site.class_name, tail),
                std::nullopt};
    }
    // Must come before what_tells_apart, which needs at least one field to name.
    if (fields.empty()) {
        return {std::format("Nothing but identity tells two objects of class '{}' apart: the "
                            "class compares no fields.{}",
                            site.class_name, tail),
                std::nullopt};
    }
    const std::string apart = what_tells_apart(site.class_name, fields);
    if (site.compares == Compares::membership) {
        return {std::format("In place of {}, compare the fields of {} with those of each element "
                            "of {} one by one, in a loop over the elements: {}. An element whose "
                            "fields are equal then passes for the value, where {} finds two "
                            "objects.{}{}",
                            place, operands ? std::format("'{}'", operands->first) : "the value",
                            operands ? std::format("'{}'", operands->second) : "the list", apart,
                            site.test, nan, tail),
                std::nullopt};
    }
    // Here lists are compared by the identity of what they hold, so the advice goes through the
    // indices and compares fields at each, after the lengths are found to agree.
    if (site.compares == Compares::elements) {
        return {std::format("In place of {}, compare the lengths of {}, then the fields of their "
                            "elements one by one in a loop over their indices: {}. Elements "
                            "whose fields are equal then pass for one, where {} of the lists "
                            "finds two objects.{}{}",
                            place, both("the two lists"), apart, site.test, nan, tail),
                std::nullopt};
    }
    // Without a plain comparison, the arguments are not the two objects themselves but values that
    // hold them, so the advice has to go through the parts.
    if (generated_callee && !comparison) {
        // The generated equality of what holds the objects compares them.
        return {std::format("In place of this comparison, compare the two values part by part: "
                            "each object of class '{}' among their parts (the value of a field, "
                            "or an element of a list), which it compares by identity{}, by that "
                            "object's fields one by one, and every other part with ==: {}.{}{}",
                            site.class_name, by_equality ? " first" : " (declared eq=False)", apart,
                            nan, tail),
                std::nullopt};
    }

    // A test of identity against an object made in place has one answer in
    // plain Python, whatever the fields hold: no other value is that object.
    if (comparison && !by_equality) {
        // For 'Spec(1) is x' the answer is False, and for 'Spec(1) is not x' it is True. Equality
        // that goes on to compare fields is kept out by the condition above, because its answer
        // does depend on what they hold.
        if (std::optional<std::string> made = new_object_operand(*comparison, site.class_name)) {
            const char* answer = is_negated(*comparison) ? "True" : "False";
            return {std::format("'{}' makes a new object, which no other value is: in plain "
                                "Python '{}' is {} whatever the fields hold. Write {} in its "
                                "place (keep the arguments' calls where they have effects), or "
                                "compare the fields if they are what tells the objects apart.",
                                made.value(), code_of(*comparison), answer, answer),
                    std::nullopt};
        }
    }

    // Two objects: what their test tells apart that their fields do not.
    std::string contrast;
    // Says what changes for the user if fields are compared. Generated == already compares them
    // once identity fails, so two equal objects stay equal; the other two wordings warn that such
    // objects would now pass for one.
    if (by_equality) {
        contrast =
            " The == of the objects compares the same fields, once it finds that they are "
            "two objects.";
    } else if (site.generated) {
        contrast = std::format(
            " Two objects whose fields are equal then pass for one, where {} of class '{}' "
            "(declared eq=False) finds two objects.",
            comparison && is_negated(*comparison) ? "'!='" : "'=='", site.class_name);
    } else {
        contrast = std::format(
            " Two objects whose fields are equal then pass for one, where {} finds two objects.",
            site.test);
    }
    // Capitalised because it stands as a sentence of its own. The words for a test without a
    // comparison put `apart` after a colon and use it in lower case.
    const std::string after = std::format("{}.{}{}{}", capitalised(apart), contrast, nan, tail);
    if (!comparison) {
        return {std::format("In place of {}, compare the fields of the two objects one by one: "
                            "{}.{}{}{}",
                            place, apart, contrast, nan, tail),
                std::nullopt};
    }
    // An operand that may be None has no fields to read: it is tested
    // first, which reads it once more.
    std::string none;
    // Both names are given, as reading a field of either could fail. The hint on two Nones is
    // there because a plain 'is not None' on both would not say what to answer when neither has a
    // value.
    if (may_be_none[0] && may_be_none[1]) {
        none = std::format(
            " '{}' and '{}' may be None, whose fields cannot be read: test them with 'is None' "
            "first (two Nones are one object to 'is').",
            operands->first, operands->second);
    } else if (may_be_none[0] || may_be_none[1]) {
        const std::string& operand = may_be_none[0] ? operands->first : operands->second;
        none = std::format(
            " '{0}' may be None, whose fields cannot be read: test '{0} is not "
            "None' first.",
            operand);
    }
    std::optional<IdentityCode> code;
    // Code is offered only if every field is a scalar, since arrays and other kinds do not fit in
    // a chain of ==. Two operands that may be None are left out as well: `none_side` names one, 0
    // for left, 1 for right, -1 for neither. As some field exists here, the scalars are not empty,
    // and the code compares fields rather than whole operands.
    if (fields.arrays.empty() && fields.others.empty() && !(may_be_none[0] && may_be_none[1])) {
        code = IdentityCode{*comparison,
                            fields.scalars,
                            is_negated(*comparison),
                            may_be_none[0] ? 0 : (may_be_none[1] ? 1 : -1),
                            "Compare the fields of the two objects instead of their identity.",
                            after};
    }
    // Each operand is read once per field, and an array's at each index.
    std::string bind;
    // With one scalar field and no None test each operand is read once, and there is nothing to
    // bind. Two fields, one array or a None test make it several reads, so an operand that is a
    // call would run again for each.
    if (fields.scalars.size() + fields.arrays.size() + fields.others.size() > 1 ||
        !fields.arrays.empty() || !none.empty()) {
        bind = bound_first_advice(
            {comparison->attr(ast_fields::left), comparison->attr(ast_fields::comparators)[0]},
            std::format("'{}'", code_of(*comparison)));
    }
    return {std::format("Compare the fields of {} one by one instead of their identity.{}{} {}",
                        both("the two objects"), none, bind, after),
            std::move(code)};
}

// ---- The code ----------------------------------------------------------------------

std::optional<std::string> identity_note_with_code(const ControlFlowContext& ctx,
                                                   const IdentityCode& code) {
    // Builds the final note from its code, or returns nothing if the rewrite is not possible or
    // finds no spot for the result. The operands are taken from the recorded comparison, which
    // must have a single operator, as plain_comparison ensures.
    NoteRewrite rewrite(ctx, code.comparison);
    if (!rewrite.possible()) return std::nullopt;
    nb::object left = code.comparison.attr(ast_fields::left);
    nb::object right = code.comparison.attr(ast_fields::comparators)[0];
    // Each operand is read once per field: where one may do more than read,
    // each that is more than a name or a constant is bound to a variable
    // first, in Python's order (no call rebinds a name of the function).
    nb::list lines;
    // Counts how often the expression reads an operand: two fields and a None test make 3. Whole
    // lists have no fields and no None test, so the count is 0 and nothing is bound, as each
    // operand appears once.
    const std::size_t reads = code.fields.size() + (code.none_side >= 0 ? 1 : 0);
    // If either operand may have effects, both are considered for binding. Binding only the one
    // with effects would move it ahead of the other and change the order in which they run.
    if (reads > 1 && !(reads_without_effects(left) && reads_without_effects(right))) {
        auto bind = [&](nb::object& operand, std::initializer_list<std::string_view> candidates) {
            // A name or a constant can be repeated as it is, so it needs no variable.
            if (is_ast(operand, AstKind::Name) || is_ast(operand, AstKind::Constant)) return;
            const std::string name = rewrite.names().take(candidates);
            lines.append(
                NoteRewrite::statements(std::format("{} = VALUE", name), {{"VALUE", operand}})[0]);
            // `operand` is a reference to `left` or `right`, so the template below uses the
            // variable. The statement above must be built first, while it still holds the user's
            // expression.
            operand = NoteRewrite::name(name);
        };
        // Left is bound before right, so the added lines run in the order in which Python
        // evaluates the operands.
        bind(left, {"left", "first"});
        bind(right, {"right", "second"});
    }
    std::string template_text;
    // For fields a and b with `none_side` 0 this gives 'LEFT is not None and LEFT.a == RIGHT.a and
    // LEFT.b == RIGHT.b'. Negated, it is 'LEFT is None or LEFT.a != RIGHT.a or LEFT.b != RIGHT.b',
    // the exact opposite.
    if (code.fields.empty()) {
        template_text = code.negated ? "LEFT != RIGHT" : "LEFT == RIGHT";
    } else {
        // The None test has to stand first: 'and' and 'or' stop at it when the operand is None, so
        // no field of None is read.
        if (code.none_side >= 0) {
            template_text = std::format("{} {}", code.none_side == 0 ? "LEFT" : "RIGHT",
                                        code.negated ? "is None" : "is not None");
        }
        for (const std::string& field : code.fields) {
            // The joining word goes in before each term but the first, which may be the None test
            // or the first field.
            if (!template_text.empty()) template_text += code.negated ? " or " : " and ";
            template_text +=
                std::format("LEFT.{0} {1} RIGHT.{0}", field, code.negated ? "!=" : "==");
        }
    }
    // LEFT and RIGHT are filled in as syntax nodes rather than pasted as text, so an operand such
    // as 'a or b' stays one operand of the new expression.
    const nb::object replacement =
        NoteRewrite::expression(template_text, {{"LEFT", left}, {"RIGHT", right}});
    // The bound lines go along with the replacement, because the expression uses the variables
    // that they set.
    std::optional<PlacedCode> placed = rewrite.replace(replacement, lines);
    if (!placed) return std::nullopt;
    // Without closing words the note ends at the code, with no empty line after it.
    if (code.after.empty()) return std::format("{} {}", code.lead, placed->text());
    return std::format("{} {}\n{}", code.lead, placed->text(), code.after);
}

}  // namespace tarnivex::interpreter

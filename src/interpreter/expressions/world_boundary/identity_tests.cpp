// Identity tests against the copies that a world boundary makes
// (identity_tests.hpp).
#include "interpreter/expressions/world_boundary/identity_tests.hpp"

#include <algorithm>
#include <cctype>
#include <format>

#include "interpreter/error_helpers.hpp"
#include "interpreter/expressions/world_boundary/function_steps.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"

namespace tarnivex::interpreter {

namespace {

bool is_world_method_name(const std::string& name, StateCatalog& catalog) {
    const std::size_t dot = name.find('.');
    return dot != std::string::npos && catalog.is_world_class(name.substr(0, dot));
}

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

std::string capitalised(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace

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
        for (int place : places_.reach_from(starts)) copies_.try_emplace(place, reason);
    };
    std::vector<int> read_out;
    for (std::int64_t temp : prepared_.out_of_untracked) {
        if (const int place = places_.place_of(temp); place >= 0) read_out.push_back(place);
    }
    mark(read_out, CopyReason{CopyReason::Kind::out_of_untracked});
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        std::vector<int> handed;
        for (int summary_class : summary_of_(prepared_.calls[site].callee).copies) {
            const CallPlaces& at =
                places_.call_places(site, static_cast<std::size_t>(summary_class));
            handed.insert(handed.end(), at.places.begin(), at.places.end());
        }
        CopyReason reason{CopyReason::Kind::from_call};
        reason.site = static_cast<std::int32_t>(site);
        if (!handed.empty()) mark(handed, reason);
    }
}

std::optional<IdentityTests::CopyReason> IdentityTests::copy_reason(int place) {
    place = places_.find(place);
    for (StateKey key : places_.keys(place)) {
        if (catalog_.is_world_key(key)) return CopyReason{CopyReason::Kind::world_state, key};
    }
    if (auto found = copies_.find(place); found != copies_.end()) return found->second;
    if (world_method_) {
        for (int parameter : places_.parameters(place)) {
            if (parameter >= 1) return CopyReason{CopyReason::Kind::parameter, -1, parameter};
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int, IdentityTests::CopyReason>> IdentityTests::copy_in(const Side& side) {
    for (const auto& [place, elements] : side.places) {
        if (std::optional<CopyReason> reason = copy_reason(place)) return std::pair{place, *reason};
    }
    return std::nullopt;
}

// ---- The sides of a test -----------------------------------------------------------

IdentityTests::Side IdentityTests::local_side(const IdentityStep::Side& side) {
    Side values;
    const int place = places_.place_of(side.temp);
    if (place < 0) return values;
    if (!side.elements) {
        values.places.emplace_back(place, false);
        return values;
    }
    // The elements' place where the function relates one; else the list's
    // own, whose facts its elements share.
    const std::vector<int> parts = places_.parts(place);
    if (parts.empty()) values.places.emplace_back(place, true);
    for (int part : parts) values.places.emplace_back(part, false);
    return values;
}

IdentityTests::Side IdentityTests::call_side(std::size_t site, const IdentitySide& side) {
    Side values;
    values.own = side.own;
    for (const auto& [summary_class, elements] : side.classes) {
        const CallPlaces& at = places_.call_places(site, static_cast<std::size_t>(summary_class));
        const std::vector<int> reached = at.below ? places_.reach_from(at.places) : at.places;
        for (int place : reached) {
            const std::vector<int> parts = elements ? places_.parts(place) : std::vector<int>{};
            if (parts.empty()) values.places.emplace_back(place, elements);
            for (int part : parts) values.places.emplace_back(part, false);
        }
    }
    return values;
}

void IdentityTests::judge(const std::array<Side, 2>& sides, std::int32_t instruction,
                          const IdentitySite& site, const IdentityStep* local,
                          std::optional<std::size_t> callee) {
    const bool present[2] = {sides[0].own || !sides[0].places.empty(),
                             sides[1].own || !sides[1].places.empty()};
    // Generated equality reads only what its callers pass: its callers
    // judge its tests at the user's comparison.
    for (std::size_t at = 0; at < 2 && !generated_; ++at) {
        if (!present[1 - at]) continue;
        std::optional<std::pair<int, CopyReason>> copy = copy_in(sides[at]);
        if (!copy) continue;
        if (refusal_ && refusal_->instruction <= instruction) return;
        const CopyReason& reason = copy->second;
        std::string message;
        if (local != nullptr) {
            message = std::format(
                "{} may be a copy that a world boundary made: {}, and a world boundary copies "
                "{} as it crosses. {} here would tell the copy apart from the value it was made "
                "from, where plain Python finds one object.",
                capitalised(operand_text(instruction, at)), why(reason), what_crosses(*local, at),
                site.test);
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
        refusal_ = IdentityRefusal{instruction, {std::move(message), note(reason)}};
        return;
    }
    // The sides that this function's callers pass, for its summary.
    std::array<Side, 2> passed;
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
    if (any) passed_.push_back({std::move(passed), site});
}

// ---- The analysis ------------------------------------------------------------------

std::optional<IdentityRefusal> IdentityTests::check() {
    find_copies();
    for (const IdentityStep& test : prepared_.identity_tests) {
        judge({local_side(test.sides[0]), local_side(test.sides[1])}, test.instruction,
              local_site(test), &test, std::nullopt);
    }
    for (std::size_t site = 0; site < prepared_.calls.size(); ++site) {
        const CallSite& call = prepared_.calls[site];
        for (const auto& [sides, where] : summary_of_(call.callee).identities) {
            judge({call_side(site, sides[0]), call_side(site, sides[1])}, call.instruction, where,
                  nullptr, site);
        }
    }
    return refusal_;
}

void IdentityTests::summarise(const std::map<int, int>& class_of, EffectSummary& summary) {
    auto class_for = [&](int place) -> std::optional<int> {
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
                    insert_sorted(sides[at].classes, std::pair{*summary_class, elements});
                }
            }
        }
        if (sides[0].classes.empty() && sides[1].classes.empty()) continue;
        summary.identities.try_emplace(std::move(sides), test.site);
    }
    for (const auto& [place, reason] : copies_) {
        if (std::optional<int> summary_class = class_for(place)) {
            insert_sorted(summary.copies, *summary_class);
        }
    }
}

// ---- Words -------------------------------------------------------------------------

std::int64_t IdentityTests::line_at(std::int32_t instruction) const {
    const nb::handle node = prepared_.nodes[static_cast<std::size_t>(instruction)];
    if (!node.is_valid() || node.is_none()) return 0;
    std::optional<nb::object> line = optional_attr(node, ast_fields::lineno);
    return line && PyLong_Check(line->ptr()) ? integer_of(*line) : 0;
}

IdentitySite IdentityTests::local_site(const IdentityStep& test) const {
    IdentitySite site{function_.where.func_name, line_at(test.instruction),
                      test_text(prepared_.instructions[static_cast<std::size_t>(test.instruction)]),
                      generated_};
    if (generated_) {
        // Generated equality tests the identity of objects of a class that
        // compares by identity; the words name the class.
        const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(test.sides[0].temp)];
        const std::string class_name = facts != nullptr ? facts->class_name : "?";
        site.test =
            facts != nullptr && facts->compares_floats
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
    const bool bundle =
        facts != nullptr && (compared.elements ? !facts->nested_list : !facts->list);
    if (!bundle) return "a const list, with every list it holds,";
    return std::format("the shell of a bundle ({} of class '{}')",
                       compared.elements ? "each object" : "an object", facts->class_name);
}

std::string IdentityTests::note(const CopyReason& reason) const {
    const std::string compare =
        "Compare what tells the values apart with == instead of their identity (the fields of "
        "two objects, the elements of two lists)";
    if (reason.kind == CopyReason::Kind::world_state ||
        reason.kind == CopyReason::Kind::parameter) {
        return compare +
               ", or keep the value outside the world and test it there: a "
               "@separate_world_class object holds, and its methods receive, their own copy of "
               "each bundle and const list that crosses into its world.";
    }
    return compare +
           ": this compile does not tell the value apart from a copy that a world "
           "boundary made.";
}

}  // namespace tarnivex::interpreter

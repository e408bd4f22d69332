// Changes of what a const list holds (const_writes.hpp).
#include "interpreter/world_effects/const_writes.hpp"

#include <algorithm>
#include <format>
#include <string>
#include <utility>

#include "interpreter/error_helpers.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

namespace {

// What made a place const, where no instruction did: parameter `p` is
// `kByParameter - p`.
constexpr std::int32_t kByParameter = -2;

constexpr std::string_view kWhy =
    "A new list made of a const list's elements (a slice, sorted(), .copy(), + or *) holds the "
    "very lists that the const list holds, and a world boundary copies a const list with every "
    "list it holds as it crosses, so that a change of one of them would tell the copy apart "
    "from the list it was made from. To change a list of your own, copy it first with [:], "
    "which leaves the const list as it is; or declare as a list that code may change the list "
    "that is declared const.";

}  // namespace

ConstWrites::ConstWrites(const RecordedFunction& function, Places& places,
                         const SummaryOf& summary_of, const EffectWording& wording)
    : function_(function),
      prepared_(*function.prepared),
      places_(places),
      summary_of_(summary_of),
      wording_(wording) {}

std::optional<ConstWriteRefusal> ConstWrites::check() {
    const std::size_t count = prepared_.blocks.size();
    if (count == 0) return refusal_;
    // What is const only grows along a path, and a join takes what either
    // path made const: the walk settles once no block's entry grows, within
    // the blocks times the places.
    std::vector<Frozen> entries(count);
    std::vector<bool> reached(count, false);
    Frozen start;
    for (std::int64_t p = 0; p < function_.param_count && p < prepared_.temp_count; ++p) {
        const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(p)];
        const int place = places_.place_of(p);
        if (facts != nullptr && facts->const_list && place >= 0) {
            freeze(start, {place}, kByParameter - static_cast<std::int32_t>(p));
        }
    }
    entries[0] = std::move(start);
    reached[0] = true;
    BlockWorklist work(count);
    while (!work.empty()) {
        const std::size_t block = work.pop();
        Frozen frozen = entries[block];
        const PreparedFunction::Block& prepared = prepared_.blocks[block];
        run(prepared, frozen);
        std::vector<std::int32_t> next = prepared.successors;
        if (prepared.condition >= 0) next = {prepared.jump_target, prepared.fall_through};
        for (std::int32_t successor : next) {
            if (successor < 0) continue;
            const auto to = static_cast<std::size_t>(successor);
            bool grew = !reached[to];
            reached[to] = true;
            for (const auto& [place, made] : frozen) {
                grew = entries[to].try_emplace(place, made).second || grew;
            }
            if (grew) work.push(to);
        }
    }
    return refusal_;
}

void ConstWrites::run(const PreparedFunction::Block& block, Frozen& frozen) {
    for (const Step& step : block.steps) {
        switch (step.kind) {
            case Step::Kind::freeze:
                if (const int place = places_.place_of(step.temp); place >= 0) {
                    freeze(frozen, {place}, step.instruction);
                }
                break;
            case Step::Kind::touch:
                if (step.written) change(step, frozen);
                break;
            case Step::Kind::call:
                call(step, frozen);
                break;
            case Step::Kind::ret:
                for (const auto& [place, made] : frozen) frozen_at_return_.insert(place);
                break;
            default:
                break;
        }
    }
}

void ConstWrites::freeze(Frozen& frozen, const std::vector<int>& places, std::int32_t by) {
    // A const list and the lists it holds, at any depth of lists: the
    // boundary copies them. Its arrays and objects it shares, and an
    // object's fields (a const list of a class whose objects change) are
    // the object's to change.
    std::vector<std::pair<int, bool>> work;
    for (int place : places) work.emplace_back(place, true);
    std::set<int> seen;
    while (!work.empty()) {
        const auto [at, itself] = work.back();
        const int place = places_.find(at);
        work.pop_back();
        const TypeFacts* type = places_.type_of(place);
        if ((type != nullptr && !type->list) || !seen.insert(place).second) continue;
        frozen.try_emplace(place, MadeConst{by, itself});
        for (int part : places_.parts(place)) work.emplace_back(part, false);
    }
}

std::optional<ConstWrites::MadeConst> ConstWrites::const_among(const Frozen& frozen,
                                                               const std::vector<int>& places) {
    for (int place : places) {
        auto found = frozen.find(places_.find(place));
        if (found != frozen.end()) return found->second;
    }
    return std::nullopt;
}

std::string ConstWrites::changed_const(const MadeConst& made) const {
    return made.itself ? made_const_by(made.by)
                       : std::format("a list that {} may hold", made_const_by(made.by));
}

void ConstWrites::change(const Step& step, const Frozen& frozen) {
    // A list's shell is what a world boundary copies: the arrays and the
    // objects that a const list holds are shared, and change as they may.
    const TypeFacts* facts = prepared_.facts[static_cast<std::size_t>(step.temp)];
    const int place = places_.place_of(step.temp);
    if (facts == nullptr || !facts->list || place < 0) return;
    // A variable that may be one of several places changes the one it is.
    const std::vector<int> changed = step.whole ? places_.reach(place) : places_.may_be(place);
    if (const auto made = const_among(frozen, changed)) {
        refuse(step.instruction,
               {std::format("'{}' changes {}, and no code may change a const list or what it "
                            "holds.",
                            code_at(step.instruction), changed_const(*made)),
                std::string(kWhy)});
    }
    for (int at : places_.may_be(place)) {
        if (places_.parameters(at).empty()) continue;
        changes_.try_emplace(
            PlaceReach{places_.find(at), step.whole},
            TouchSite{function_.where.func_name, line_at(prepared_, step.instruction),
                      code_at(step.instruction), true,
                      is_generated_name(function_.where.func_name), step.instruction});
    }
}

void ConstWrites::call(const Step& step, Frozen& frozen) {
    const EffectSummary& callee = summary_of_(step.callee);
    const auto site = static_cast<std::size_t>(step.site);
    auto places_of = [&](int summary_class, bool whole) {
        const CallPlaces& at = places_.call_places(site, static_cast<std::size_t>(summary_class));
        return at.below || whole ? places_.reach_from(at.places) : at.places;
    };
    for (const auto& [reach, touched] : callee.changes) {
        const std::vector<int> changed = places_of(reach.place, reach.whole);
        if (const auto made = const_among(frozen, changed)) {
            refuse(step.instruction,
                   {std::format("'{}' passes '{}' {}, and '{}' changes it ('{}', line {} of "
                                "'{}'): no code may change a const list or what it holds.",
                                code_at(step.instruction), wording_.callee_name(step.callee),
                                changed_const(*made), wording_.callee_name(step.callee),
                                touched.subject, touched.line, touched.function),
                    std::string(kWhy)});
        }
        for (int place : changed) {
            if (!places_.parameters(place).empty()) {
                changes_.try_emplace(PlaceReach{places_.find(place), reach.whole}, touched);
            }
        }
    }
    for (int summary_class : callee.freezes) {
        freeze(frozen, places_of(summary_class, false), step.instruction);
    }
}

void ConstWrites::refuse(std::int32_t instruction, Words words) {
    if (refusal_ && refusal_->instruction <= instruction) return;
    refusal_ = ConstWriteRefusal{instruction, std::move(words)};
}

std::string ConstWrites::made_const_by(std::int32_t by) const {
    if (by <= kByParameter) {
        const auto parameter = static_cast<std::size_t>(kByParameter - by);
        nb::object names = function_.definition.attr(ast_fields::args).attr(ast_fields::args);
        if (parameter < nb::len(names)) {
            return std::format("the const list '{}'",
                               text_of(names[parameter].attr(ast_fields::arg)));
        }
        return "a const list that the function is given";
    }
    return std::format("the const list '{}' (line {})", const_list_at(by), line_at(prepared_, by));
}

std::string ConstWrites::code_at(std::int32_t instruction) const {
    const nb::handle node = prepared_.own_nodes[static_cast<std::size_t>(instruction)];
    if (!node.is_valid() || node.is_none()) return "?";
    return code_of(node);
}

std::string ConstWrites::const_list_at(std::int32_t instruction) const {
    // A const list made by the value of an assignment to a variable is
    // named as the user names it: the variable.
    const nb::handle node = prepared_.own_nodes[static_cast<std::size_t>(instruction)];
    if (!node.is_valid() || node.is_none()) return "?";
    static const nb::handle walk = process_lifetime_attr("ast", "walk");
    for (nb::handle statement : walk(function_.definition)) {
        const bool annotated = is_ast(statement, AstKind::AnnAssign);
        if (!annotated && !is_ast(statement, AstKind::Assign)) continue;
        if (!statement.attr(ast_fields::value).is(node)) continue;
        nb::object target;
        if (annotated) {
            target = statement.attr(ast_fields::target);
        } else if (nb::object targets = statement.attr(ast_fields::targets); nb::len(targets) == 1) {
            target = targets[0];
        }
        if (target.is_valid() && is_ast(target, AstKind::Name)) {
            return text_of(target.attr(ast_fields::id));
        }
        break;
    }
    return code_of(node);
}

void ConstWrites::summarise(const std::map<int, int>& class_of, EffectSummary& summary) const {
    auto class_at = [&](int place) {
        auto found = class_of.find(places_.find(place));
        return found == class_of.end() ? -1 : found->second;
    };
    for (const auto& [reach, touched] : changes_) {
        const int summary_class = class_at(reach.place);
        if (summary_class >= 0) {
            summary.changes.try_emplace(PlaceReach{summary_class, reach.whole}, touched);
        }
    }
    for (int place : frozen_at_return_) {
        if (places_.parameters(place).empty()) continue;
        if (const int summary_class = class_at(place); summary_class >= 0) {
            insert_sorted(summary.freezes, summary_class);
        }
    }
}

}  // namespace tarnivex::interpreter

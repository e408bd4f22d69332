// The words of the world effects' refusals (effect_wording.hpp).
#include "interpreter/world_effects/effect_wording.hpp"

#include <algorithm>
#include <cctype>
#include <format>
#include <iterator>
#include <utility>

#include "interpreter/generated_eq.hpp"
#include "interpreter/generated_hash.hpp"
#include "interpreter/support/ast_nodes.hpp"
#include "interpreter/support/host_lookup.hpp"
#include "interpreter/support/instruction_set.hpp"
#include "interpreter/support/records.hpp"
#include "interpreter/types.hpp"
#include "interpreter/world_effects/flush_places.hpp"
#include "interpreter/world_effects/function_steps.hpp"

namespace tarnivex::interpreter {

std::string capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

std::string in_function(const std::string& function, const std::string& placed) {
    return std::format("In '{}', w{}", function, placed.substr(1));
}

std::string type_shown(const TypeFacts& facts, const std::string& instance,
                       const std::string& dtype, std::int64_t rank) {
    if (instance == type_names::NDArray) {
        return facts.list ? std::format("a list of arrays of {}", dtype)
                          : std::format("an array of {} (rank {})", dtype, rank);
    }
    if (facts.kind == TypeFacts::Kind::world_object) {
        return std::format("a @separate_world_class object ('{}')", instance);
    }
    if (facts.kind == TypeFacts::Kind::holder) {
        if (!facts.class_name.empty()) {
            return facts.list ? std::format("a list of '{}' objects", instance)
                              : std::format("an object of class '{}'", instance);
        }
        return facts.list ? "a list" : "a random generator";
    }
    return facts.copied ? "a const list" : "";
}

namespace {

std::string site_text(const TouchSite& site) {
    if (site.generated) return "";
    return std::format(" (line {} of '{}')", site.line, site.function);
}

// The line of a call, as a refusal in the function or in its caller names it.
std::string call_line(std::int64_t line, const NotToldApart& told) {
    return told.in_function.empty() ? std::format("line {}", line)
                                    : std::format("line {} of '{}'", line, told.in_function);
}

// Who does not tell values apart: this compile, or the summary of a call.
std::string teller(const NotToldApart& told) {
    if (told.this_call) return "its summary";
    if (told.by.empty()) return "this compile";
    return std::format("the summary of the call of '{}' ({})", told.by,
                       call_line(told.by_line, told));
}

// What a summary's bounds made one with a value, as the words say it.
std::string merged_with(const NotToldApart& told) {
    const std::string reacher = told.by.empty() ? std::string("a call") : std::format("'{}'", told.by);
    std::vector<std::string> parts;
    if ((told.merged & kMergedByType) != 0) {
        parts.push_back(std::format("the other values of its type that {} reaches", reacher));
    }
    if ((told.merged & kMergedFold) != 0) {
        parts.push_back(std::format("the other values of its type that the recursion of {} reaches",
                                    reacher));
    }
    if ((told.merged & kMergedBelow) != 0) {
        parts.emplace_back("the values that hold it or that it holds, nested deeper than that "
                           "summary keeps apart");
    }
    if ((told.merged & kMergedUnsettled) != 0) {
        parts.push_back(
            std::format("any other value that the recursion of {} reaches, as a "
                        "recursion that does not settle within its bound of sweeps "
                        "is summarised as a whole",
                        reacher));
    }
    std::string text;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        if (at > 0) text += at + 1 == parts.size() ? " or " : ", ";
        text += parts[at];
    }
    return text;
}

// ", which the summary of the call of 'f' (line 3) does not tell apart from
// the other values of its type that it reaches," for a merged value; the
// list that holds it, whose elements the compile does not tell apart; or
// the call that made it one with another value.
std::string apart_clause(const NotToldApart& told) {
    if (told.list_line) {
        // The list may hold no other element: the value read may be the
        // one that the pending call holds itself.
        return *told.list_line > 0
                   ? std::format(", an element of the list at line {}, whose elements this "
                                 "compile does not tell apart,",
                                 *told.list_line)
                   : ", an element of a list that holds it, whose elements this compile does not "
                     "tell apart,";
    }
    if (told.merged != 0) {
        return std::format(", which {} does not tell apart from {},", teller(told),
                           merged_with(told));
    }
    if (told.as_passed) {
        return ", which may be the same object as another value that the callers pass and the "
               "pending call holds,";
    }
    if (!told.joined_by.empty()) {
        return std::format(", which may be the same object as another since the call of '{}' ({}),",
                           told.joined_by, call_line(told.joined_line, told));
    }
    return "";
}

// "its summary does not tell apart from what " before what a value may be
// part of, where a summary made it one with others; what a recursion
// summarised as a whole leaves untold is said with why.
std::string teller_text(const NotToldApart& told) {
    if (told.merged == 0) return "";
    if ((told.merged & kMergedUnsettled) != 0) {
        return std::format(
            "{}, as a recursion that does not settle within its bound of sweeps "
            "is summarised as a whole, does not tell apart from what ",
            teller(told));
    }
    return std::format("{} does not tell apart from what ", teller(told));
}

// "line 3", "lines 2 and 3", "lines 2, 3 and 5".
std::string lines_text(const std::vector<std::int64_t>& lines) {
    if (lines.size() == 1) return std::format("line {}", lines.front());
    std::string text = "lines ";
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (at > 0) text += at + 1 == lines.size() ? " and " : ", ";
        text += std::to_string(lines[at]);
    }
    return text;
}

// The calls of a statement that a flush must follow, as the words name
// them: "its call of 'touch' (its line 3)", "its calls of 'touch' (its line
// 2)", "its calls of 'touch' (its lines 2 and 3) and 'poke' (its line 4)";
// in the function whose refusal the words are (`here`), "the call of
// 'touch' (line 3)".
std::string calls_text(const std::vector<StatementCall>& calls, bool here) {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> by_function;
    for (const StatementCall& call : calls) {
        auto found = std::ranges::find(by_function, call.through,
                                       &std::pair<std::string, std::vector<std::int64_t>>::first);
        if (found == by_function.end()) {
            by_function.push_back({call.through, {}});
            found = std::prev(by_function.end());
        }
        auto at = std::ranges::lower_bound(found->second, call.line);
        if (at == found->second.end() || *at != call.line) found->second.insert(at, call.line);
    }
    std::string text =
        std::format("{} {} of ", here ? "the" : "its", calls.size() == 1 ? "call" : "calls");
    for (std::size_t at = 0; at < by_function.size(); ++at) {
        if (at > 0) text += at + 1 == by_function.size() ? " and " : ", ";
        text += std::format("'{}' ({}{})", by_function[at].first, here ? "" : "its ",
                            lines_text(by_function[at].second));
    }
    return text;
}

// What to write, in words, where no code puts the flush between the calls
// of a statement (`one`: a single call) and what follows them in it: each
// call bound where it runs, the parts that Python evaluates before it read
// ahead, the flush after the last.
std::string bound_calls_words(bool one) {
    return one ? "Bind the call's result to a new variable by a statement of its own that runs "
                 "exactly where the call runs (the parts of the statement that Python evaluates "
                 "before the call bound to variables of their own ahead of it; for a call in a "
                 "branch of a conditional expression, an 'if' statement on the conditional's "
                 "test, the variable given a value before it; for a loop's test, the body of "
                 "'while True:'), call sync_worlds() after it, and use the variable in the call's "
                 "place."
               : "Bind each call's result to a new variable by a statement of its own that runs "
                 "exactly where the call runs, in the order in which Python makes the calls (the "
                 "parts of the statement that Python evaluates before a call bound to variables "
                 "of their own ahead of it; for a call in a branch of a conditional expression, "
                 "an 'if' statement on the conditional's test, the variable given a value before "
                 "it; for a loop's test, the body of 'while True:'), call sync_worlds() after the "
                 "last of them, and use each variable in its call's place.";
}

// The note on a touch or a call (`what`, "this read", "the call of 'f'
// here") refused in its own function, as `at` places the flush: between the
// calls of its statement and it (with `code` where it is given); else where
// `base` says ("Call sync_worlds() before calling 'f'"), and for the head of
// a loop, also at the end of the loop's body, after the calls of the round
// that the head's next run follows.
std::string flush_note(const std::string& base, std::string_view what, const FlushPlace& at,
                       const std::string& code) {
    if (!at.calls.empty()) {
        const bool one = at.calls.size() == 1;
        return std::format(
            "Call sync_worlds() between {} and {} (line {}): {} parts of the statement that "
            "begins on line {}, so a sync_worlds() before that statement would come before {} "
            "too. {}",
            calls_text(at.calls, true), what, at.line, one ? "both are" : "all are", at.place.line,
            one ? "the call" : "the calls", code.empty() ? bound_calls_words(one) : code);
    }
    if (at.place.loop_head) {
        return std::format(
            "{}: before line {}, and again as the last statement of the body of the loop that "
            "begins there (and before each 'continue' in it), since the loop's head runs again "
            "after the body in each later round.",
            base, at.place.line);
    }
    return base + ".";
}

std::string origin_text(const CallOrigin& origin) {
    if (origin.through.empty()) return std::format(" (line {})", origin.line);
    return std::format(" (made by '{}', called on line {})", origin.through, origin.line);
}

}  // namespace

bool is_generated_name(std::string_view name) { return name.starts_with(kGeneratedPrefix); }

std::string EffectWording::callee_name(std::int64_t callee) const {
    const auto index = static_cast<std::size_t>(callee);
    return index < functions_.size() && functions_[index] ? functions_[index]->where.func_name
                                                          : std::string("?");
}

nb::handle EffectWording::definition_of(const std::string& function) const {
    for (const std::unique_ptr<RecordedFunction>& each : functions_) {
        if (each && each->where.func_name == function) return each->definition;
    }
    return nb::handle();
}

std::optional<std::int64_t> EffectWording::index_of(const std::string& function) const {
    for (std::size_t at = 0; at < functions_.size(); ++at) {
        if (functions_[at] && functions_[at]->where.func_name == function) {
            return static_cast<std::int64_t>(at);
        }
    }
    return std::nullopt;
}

NotToldApart EffectWording::told_apart(const PreparedFunction& prepared, const MergedBy& merged,
                                       std::int32_t joined, std::int32_t refused,
                                       const std::string& function) const {
    NotToldApart told;
    told.in_function = function;
    if (joined >= 0 && joined != refused) {
        const CallSite& call = prepared.calls[static_cast<std::size_t>(joined)];
        told.joined_by = callee_name(call.callee);
        told.joined_line = line_at(prepared, call.instruction);
    }
    if (merged.how == 0) return told;
    told.merged = merged.how;
    told.this_call = merged.site >= 0 && merged.site == refused;
    if (merged.site >= 0) {
        const CallSite& call = prepared.calls[static_cast<std::size_t>(merged.site)];
        told.by = callee_name(call.callee);
        told.by_line = line_at(prepared, call.instruction);
    }
    return told;
}

std::string EffectWording::parameter_name(std::int64_t callee, std::size_t parameter) const {
    nb::object names = registry_.at(FunctionRegistry::Column::param_names, callee);
    if (names.is_none() || parameter >= nb::len(names)) return "?";
    return text_of(names[parameter]);
}

// How a refusal names the call: the comparison and the hash by what the
// user wrote, a function by its name.
std::string EffectWording::call_phrase(std::int64_t callee) const {
    const std::string name = callee_name(callee);
    if (name.starts_with(kEqFamilyPrefix)) return "The comparison here";
    if (name.starts_with(kHashFamilyPrefix)) return "The deep_hash() here";
    return std::format("The call of '{}' here", name);
}

// The way out of a call whose callee touches what a pending call may hold:
// a flush before it, after every call that may leave that call pending. The
// call made before the first such call would run before what it follows in
// plain Python, where that call would change what it reads, so it is not
// offered.
std::string EffectWording::call_note(std::int64_t callee, const FlushPlace& at,
                                     const std::string& code) const {
    const std::string name = callee_name(callee);
    std::string phrase = call_phrase(callee);
    phrase[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(phrase[0])));
    const std::string base = name.starts_with(kEqFamilyPrefix)
                                 ? "Call sync_worlds() before comparing them"
                             : name.starts_with(kHashFamilyPrefix)
                                 ? "Call sync_worlds() before hashing them"
                                 : std::format("Call sync_worlds() before calling '{}'", name);
    return flush_note(base, phrase, at, code);
}

std::string EffectWording::argument_text(std::int64_t callee, std::size_t parameter) const {
    if (is_generated_name(callee_name(callee))) return "";
    return std::format(", through its argument '{}',", parameter_name(callee, parameter));
}

std::string EffectWording::method_call_of(StateKey key, const CallOrigin& origin) const {
    // The class whose method the call calls: what it holds may be objects
    // of another world class.
    const std::string& name =
        origin.world_class.empty() ? catalog_.name_of(key) : origin.world_class;
    return std::format("a call of a method of '{}'", name);
}

std::string EffectWording::pending_phrase(StateKey key, const CallOrigin& origin) const {
    if (catalog_.is_world_key(key)) {
        return std::format("{}{} may not have run yet", method_call_of(key, origin),
                           origin_text(origin));
    }
    return std::format("a @separate_world_class method call{} that may share the array may "
                       "not have run yet",
                       origin_text(origin));
}

std::string EffectWording::reason(StateKey key, bool call) const {
    const char* what = call ? "this call" : "this";
    if (catalog_.is_world_key(key)) {
        return std::format("world calls run at sync_worlds(), and {} can be reached from that "
                           "call without passing sync_worlds().",
                           what);
    }
    return std::format("world calls run at sync_worlds() and share arrays with the caller, "
                       "and {} can be reached from that call without passing sync_worlds().",
                       what);
}

// The way out: a flush before the touch, after every call that may leave
// the pending call on it. A read moved before the first such call would
// run before the call that plain Python runs first, and miss what it
// changes, so it is not offered.
std::string EffectWording::local_note(const TypeFacts& facts, StateKey key, bool written,
                                      const FlushPlace& at, const std::string& code) const {
    const char* what = written ? "this write" : "this read";
    if (!catalog_.is_world_key(key)) {
        return flush_note("Call sync_worlds() before reading or writing the array", what, at, code);
    }
    const std::string& name = catalog_.name_of(key);
    if (facts.kind == TypeFacts::Kind::holder &&
        std::find(facts.reach.begin(), facts.reach.end(), key) == facts.reach.end()) {
        return flush_note(
            std::format("Call sync_worlds() before using what '{}' objects hold", name), what, at,
            code);
    }
    return flush_note(
        std::format("Call sync_worlds() before reading or writing the fields of '{}' objects",
                    name),
        what, at, code);
}

std::string EffectWording::subject(nb::handle instruction, const TypeFacts& facts, StateKey key,
                                   bool whole, const NotToldApart& told) const {
    // A value whose place is one with other values' is not said to be held:
    // only that it is not told apart from them. A world object among a
    // list's elements is told apart from none of them.
    const bool world_object = facts.key == key && facts.kind == TypeFacts::Kind::world_object;
    NotToldApart said = told;
    if (!world_object) {
        said.list_line.reset();
        said.as_passed = false;
    }
    const std::string apart = apart_clause(said);
    const std::string& name = catalog_.name_of(key);
    if (world_object) {
        const std::string op = text_of(required(instruction, keys::op));
        if (!whole && (op == name_of(Op::LOAD_FIELD) || op == name_of(Op::STORE_FIELD))) {
            return std::format("field '{}' of a @separate_world_class object ('{}'){}",
                               catalog_.field_name(name, required_int(instruction, keys::field_index)),
                               name, apart);
        }
        return facts.shown + apart;
    }
    if (facts.key == key && facts.kind == TypeFacts::Kind::array) return facts.shown + apart;
    const std::string held = catalog_.is_world_key(key)
                                 ? std::format("a @separate_world_class object ('{}')", name)
                                 : std::format("an array of {}", name);
    // An array holds numbers only: a value linked with one holds the array,
    // as does a value whose type reaches it in a whole read.
    const bool reached_by_type =
        whole && std::find(facts.reach.begin(), facts.reach.end(), key) != facts.reach.end();
    if (reached_by_type || !catalog_.is_world_key(key)) {
        return std::format("{} that {} holds", held, facts.shown);
    }
    if (told.merged != 0) {
        return std::format("{}, which {} does not tell apart from {}, among them what {} holds,",
                           facts.shown, teller(told), merged_with(told), held);
    }
    return std::format("{} that {} holds", facts.shown, held);
}

Words EffectWording::touch(const std::string& subject, bool written, const TypeFacts& facts,
                           StateKey key, const CallOrigin& pending, const FlushPlace& at,
                           const std::string& code, bool copied) const {
    if (copied) {
        // The way out: the flush before the crossing, which then copies
        // what the pending call left.
        const std::string base = "Call sync_worlds() before it is copied into the world";
        return {std::format("{} is read here, where it is copied into a world, while {}: {}",
                            capitalised(subject), pending_phrase(key, pending), reason(key, false)),
                at.calls.empty() && !at.place.loop_head && !code.empty()
                    ? std::format("{}. {}", base, code)
                    : flush_note(base, "this copy", at, code)};
    }
    return {
        std::format("{} is {} here while {}: {}", capitalised(subject),
                    written ? "written" : "read", pending_phrase(key, pending), reason(key, false)),
        local_note(facts, key, written, at, code)};
}

Words EffectWording::call_touch(std::int64_t callee, const TouchSite& touched, StateKey key,
                                const CallOrigin& pending, const NotToldApart& told,
                                const FlushPlace& at, const std::string& code) const {
    return {std::format("{} {} {}{}{} while {}: {}", call_phrase(callee),
                        touched.written ? "writes" : "reads", touched.subject, site_text(touched),
                        apart_clause(told), pending_phrase(key, pending), reason(key, true)),
            call_note(callee, at, code)};
}

Words EffectWording::call_argument(std::int64_t callee, std::size_t parameter,
                                   const TouchSite& touched, StateKey key,
                                   const CallOrigin& pending, const NotToldApart& told,
                                   const FlushPlace& at, const std::string& code) const {
    const bool whole = (told.merged & kMergedUnsettled) != 0;
    return {std::format("{} {}{} a value that {}a @separate_world_class object ('{}') holds{} "
                        "while {}: {}",
                        call_phrase(callee), touched.written ? "writes" : "reads",
                        whole ? "" : argument_text(callee, parameter), teller_text(told),
                        catalog_.name_of(key), site_text(touched), pending_phrase(key, pending),
                        reason(key, true)),
            call_note(callee, at, code)};
}

namespace {

// Where sync_worlds() goes so that the touch of what `callee` is given as
// `parameter` no longer meets the pending call: in the function whose line
// touches it, which may be a helper of the callee's, before the statement
// that holds that line (`definition`: that function's `def`); or, where that
// statement makes calls that the touch must follow (`calls`,
// `calls_before_touch`), between them and the touch, which no flush before
// the statement is. Generated code is no place of the user's: the note then
// names the callee.
std::string sync_before_touch_note(const std::string& callee, const std::string& parameter,
                                   const TouchSite& touched,
                                   const std::vector<StatementCall>& calls,
                                   const std::string& class_name, nb::handle definition,
                                   const std::string& code) {
    const char* verb = touched.written ? "writes" : "reads";
    // No parameter: what a recursion summarised as a whole is given.
    const std::string argument = parameter.empty() ? std::string("what it is given")
                                                   : std::format("its argument '{}'", parameter);
    if (touched.generated || touched.function.empty() || touched.line <= 0) {
        return std::format(
            "Call sync_worlds() in '{}' before it {} {}, or pass a value that no '{}' object "
            "holds.",
            callee, verb, argument, class_name);
    }
    const SyncPlace place = sync_place(definition, touched.line);
    const std::string what =
        touched.function == callee ? argument
        : parameter.empty()
            ? std::format("what '{}' is given", callee)
            : std::format("what '{}' is given as its argument '{}'", callee, parameter);
    if (!calls.empty()) {
        const bool one = calls.size() == 1;
        return std::format(
            "Call sync_worlds() in '{0}' between {1} and the {2} of {3} (its line {4}), or pass "
            "a value that no '{5}' object holds: {6} parts of the statement that begins on its "
            "line {7}, so a sync_worlds() before that statement would come before {8} too. {9}",
            touched.function, calls_text(calls, false), touched.written ? "write" : "read", what,
            touched.line, class_name, one ? "both are" : "all are", place.line,
            one ? "the call" : "the calls", !code.empty() ? code : bound_calls_words(one));
    }
    const std::string line =
        place.line == touched.line
            ? std::format("its line {}, which {} {}", place.line, verb, what)
            : std::format("its line {}, the first line of the statement whose line {} {} {}",
                          place.line, touched.line, verb, what);
    const std::string loop =
        place.loop_head
            ? ", and again as the last statement of the body of the loop that begins there "
              "(and before each 'continue' in it), since the loop's head runs again after "
              "the body in each later round"
            : "";
    return std::format("Call sync_worlds() in '{}' before {}{}, or pass a value that no '{}' "
                       "object holds.",
                       touched.function, line, loop, class_name);
}

}  // namespace

Words EffectWording::call_argument_while_pending(std::int64_t callee, std::size_t parameter,
                                                 const PendingTouch& pending, StateKey key,
                                                 const NotToldApart& told,
                                                 const std::vector<StatementCall>& calls,
                                                 const std::string& code) const {
    const std::string name = callee_name(callee);
    const std::string& class_name = catalog_.name_of(key);
    const TouchSite& touched = pending.touched;
    const bool whole = (told.merged & kMergedUnsettled) != 0;
    return {std::format("{} {}{} a value that {}a @separate_world_class object ('{}') holds{} "
                        "while {} that '{}' makes{} may not have run yet: world calls run at "
                        "sync_worlds().",
                        call_phrase(callee), touched.written ? "writes" : "reads",
                        whole ? "" : argument_text(callee, parameter), teller_text(told),
                        class_name, site_text(touched), method_call_of(key, pending.origin), name,
                        origin_text(pending.origin)),
            sync_before_touch_note(name, whole ? "" : parameter_name(callee, parameter), touched,
                                   calls, class_name, definition_of(touched.function), code)};
}

Words EffectWording::result_use(const std::string& variable, std::int64_t bound, bool written) {
    const std::string call = bound > 0 ? std::format(" (line {})", bound) : "";
    if (!written) {
        return {std::format("Variable '{}' holds the result of a @separate_world_class method "
                            "call{}, which is delivered only at sync_worlds(); this read can be "
                            "reached from that call without passing sync_worlds(). Call "
                            "sync_worlds() before using it.",
                            variable, call),
                ""};
    }
    return {std::format("Variable '{}' holds the result of a @separate_world_class method "
                        "call{}, which is delivered only at sync_worlds(); this assignment can "
                        "be reached from that call without passing sync_worlds(), so the "
                        "delivery and the assignment would both write it.",
                        variable, call),
            std::format("Call sync_worlds() before assigning to '{}', or assign the new value "
                        "to another variable.",
                        variable)};
}

}  // namespace tarnivex::interpreter

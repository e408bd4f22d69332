// The words of the world effects' refusals (world_effects.hpp): what a touch,
// a call or a read of a world call's result is, why it may not stand where it
// does, and the way out that keeps plain Python's answer: a flush after the
// call that may hold what it looks at and before the look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/world_effects.hpp"
#include "interpreter/world_effects/flush_places.hpp"

namespace tarnivex::interpreter {

struct PreparedFunction;

// What this compile does not tell apart from a value that a touch reaches:
// values that a callee's summary made one with it (`merged`, `Merge` bits:
// the other values of its type, what it holds or what holds it past the depth
// the summary keeps apart, the values of its type in a recursive call's
// reach), with the call whose callee's summary did it (`by`, its line
// `by_line`, in `in_function` for a caller's refusal; `this_call`: the call
// that the refusal is about); or the other elements of a list that holds it
// (`list_line`: the line where the function first puts a value into that list
// or takes one out, 0 where it does neither). Or, where its places are told
// apart, the call whose callee made it one with another value exactly
// (`joined_by`, at `joined_line`: it stores one into the other, or hands back
// what it is passed). Or, for an element of a list that the callers pass, of
// which no pending call holds one, that it may be the same object as another
// value that they pass and the pending call holds (`as_passed`).
struct NotToldApart {
    std::uint8_t merged = 0;
    std::string by;
    std::int64_t by_line = 0;
    std::string in_function;
    bool this_call = false;
    std::optional<std::int64_t> list_line;
    bool as_passed = false;
    std::string joined_by;
    std::int64_t joined_line = 0;
};

// Where sync_worlds() goes in a function so that its touch or call on
// `line` (the touch's or the call's own line) follows a pending call: before
// the statement of `place` (and at the end of the body of a loop whose head
// it is); or, where that statement makes calls that may leave the call
// pending before it (`calls`: `calls_before_touch`), between those and it,
// which no flush before the statement is.
struct FlushPlace {
    SyncPlace place;
    std::vector<StatementCall> calls;
    std::int64_t line = 0;
};

// A refusal's first line and its note (none where `note` is empty).
struct Words {
    std::string message;
    std::string note;
};

// `text` with its first letter upper-case, to begin a sentence.
std::string capitalised(std::string text);

// A note's code whose lead ("Write these lines before line 3 (...)") speaks
// of another function than the one the refusal stands in: said of that
// function ("In 'f', write these lines before line 3 (...)").
std::string in_function(const std::string& function, const std::string& placed);

// A type as the words of a refusal name it ("an array of float64 (rank 1)",
// "a list of 'P' objects"), by what the catalog found it to be (`facts`),
// its instance type (`instance`), and an array's dtype and rank; empty for
// a value that no refusal names.
std::string type_shown(const TypeFacts& facts, const std::string& instance,
                       const std::string& dtype, std::int64_t rank);

// Whether `name` is a generated function's.
bool is_generated_name(std::string_view name);

class EffectWording {
public:
    EffectWording(const std::vector<std::unique_ptr<RecordedFunction>>& functions,
                  const FunctionRegistry& registry, StateCatalog& catalog)
        : functions_(functions), registry_(registry), catalog_(catalog) {}

    // What a touch by `instruction` of a value of `facts` reaches of `key`,
    // as the subject of a sentence: "field 'n' of a @separate_world_class
    // object ('Plant')", "an array of float64 that a list holds". What the
    // analysis does not tell apart from the value is said, and the value is
    // then not said to be held.
    std::string subject(nb::handle instruction, const TypeFacts& facts, StateKey key, bool whole,
                        const NotToldApart& told) const;
    // The subject of a touch as a caller's refusal names it, after the
    // touching function's line: the value alone, since the caller then says
    // once what its own places do not tell apart from it.
    std::string site_subject(nb::handle instruction, const TypeFacts& facts, StateKey key,
                             bool whole) const {
        return subject(instruction, facts, key, whole, NotToldApart{});
    }

    // A touch that a pending call may hold; `at`, where the flush goes in
    // this function so that the touch follows the call, and `code`, the
    // code that puts it there (`flush_between_code`, or for `copied`
    // `flush_before_code`), where it is given. `copied`: the touch is a
    // world boundary's copy of a shell that crosses.
    Words touch(const std::string& subject, bool written, const TypeFacts& facts, StateKey key,
                const CallOrigin& pending, const FlushPlace& at, const std::string& code = "",
                bool copied = false) const;
    // A call whose callee touches state that a pending call may hold
    // (`told`: what this compile does not tell apart from what it touches).
    Words call_touch(std::int64_t callee, const TouchSite& touched, StateKey key,
                     const CallOrigin& pending, const NotToldApart& told, const FlushPlace& at,
                     const std::string& code = "") const;
    // A call whose callee touches, before its first flush, what argument
    // `parameter` holds, which is part of world state a pending call may hold
    // (`told`: what this compile does not tell apart from such state).
    Words call_argument(std::int64_t callee, std::size_t parameter, const TouchSite& touched,
                        StateKey key, const CallOrigin& pending, const NotToldApart& told,
                        const FlushPlace& at, const std::string& code = "") const;
    // A call whose callee touches what argument `parameter` holds while a
    // world call of its own on `key`'s class may be pending (`pending`);
    // `told`, what the caller's places do not tell apart from the value.
    // Where the statement of the touch makes calls that it must follow
    // (`calls`: `calls_before_touch`), the note says how to put the flush
    // between them and the touch: with `code` where it is given
    // (`flush_between_code`), in words elsewhere.
    Words call_argument_while_pending(std::int64_t callee, std::size_t parameter,
                                      const PendingTouch& pending, StateKey key,
                                      const NotToldApart& told,
                                      const std::vector<StatementCall>& calls,
                                      const std::string& code = "") const;
    // The index of the function named `function` among the program's
    // functions; nothing where none is recorded.
    std::optional<std::int64_t> index_of(const std::string& function) const;
    // A read (or an assignment) of a variable whose world call result may
    // not be delivered yet; `bound`, the line of its call (0 if unknown).
    static Words result_use(const std::string& variable, std::int64_t bound, bool written);

    // The name of the function at registry index `callee`.
    std::string callee_name(std::int64_t callee) const;
    // The `def` node of the function named `function`; nothing where none
    // is recorded.
    nb::handle definition_of(const std::string& function) const;

    // What the words say of a value of `prepared`'s function that a summary
    // made one with others (`merged`): how, and the call whose callee's
    // summary did it (`refused`: the call site that a refusal is about;
    // `function`, for a caller's refusal, empty for the function's own); and
    // the call site whose callee made it one with another value exactly
    // (`joined`, -1 for none).
    NotToldApart told_apart(const PreparedFunction& prepared, const MergedBy& merged,
                            std::int32_t joined, std::int32_t refused = -1,
                            const std::string& function = "") const;

private:
    std::string parameter_name(std::int64_t callee, std::size_t parameter) const;
    std::string call_phrase(std::int64_t callee) const;
    std::string call_note(std::int64_t callee, const FlushPlace& at, const std::string& code) const;
    std::string argument_text(std::int64_t callee, std::size_t parameter) const;
    std::string pending_phrase(StateKey key, const CallOrigin& origin) const;
    std::string reason(StateKey key, bool call) const;
    std::string local_note(const TypeFacts& facts, StateKey key, bool written, const FlushPlace& at,
                           const std::string& code) const;
    std::string method_call_of(StateKey key, const CallOrigin& origin) const;

    const std::vector<std::unique_ptr<RecordedFunction>>& functions_;
    const FunctionRegistry& registry_;
    StateCatalog& catalog_;
};

}  // namespace tarnivex::interpreter

// The words of the note on a read refused in a loop that dispatches to its
// elements (dispatch_loop_wording.hpp).
#include "interpreter/world_effects/dispatch_loop_wording.hpp"

#include <format>

#include "interpreter/error_helpers.hpp"

namespace tarnivex::interpreter {

std::string dispatch_loop_reason(const std::string& list_code, const std::string& call_code,
                                 bool synced) {
    // The placeholders are numbered because the import hint, argument 2, lands in the text before
    // the call, argument 1. The hint brings its own leading space, so an empty one leaves
    // "sync_worlds() after" evenly spaced.
    return std::format(
        "'{0}' may hold one object twice, and the call that one round makes runs only at "
        "sync_worlds(), where plain Python runs it before the next round's reads: call "
        "sync_worlds(){2} after '{1}' in each round, which keeps plain Python's result.",
        list_code, call_code, synced ? "" : " (imported from tarnivex.modelling)");
}

std::string two_loops_words(const std::string& list_code, const std::string& call_code,
                            const std::string& first_header, const std::string& second_header,
                            const std::vector<std::string>& moved, const std::string& index_name) {
    // Holds a fragment with no capital or full stop, since the return below sets it between a
    // colon and a period.
    std::string loops;
    if (moved.empty()) {
        // With nothing to keep in lists, the second loop runs the call as written, and
        // `index_name` goes unused.
        loops = std::format(
            "the first loop, '{}', runs the lines before '{}'; the second, '{}', "
            "runs '{}'",
            first_header, call_code, second_header, call_code);
    } else {
        // Named twice below: as what the first loop appends, and as what the second loop's call
        // replaces.
        const std::string listed = quoted_list(moved);
        // One moved argument gives "a list" and "the list's element"; two give "a list each" and
        // "each list's element".
        loops = std::format(
            "the first loop, '{}', runs the lines before '{}' and then appends {} to {}; the "
            "second, '{}', runs '{}' with {} '{}' in place of {}",
            first_header, call_code, listed, moved.size() == 1 ? "a list" : "a list each",
            second_header, call_code,
            moved.size() == 1 ? "the list's element" : "each list's element", index_name, listed);
    }
    return std::format(
        "Where '{0}' holds each object once, and no round reads what another round's call "
        "changes or changes what it reads, the reads can instead run in a first loop and the "
        "calls in a second, with one sync_worlds() after it, so that the calls run together: "
        "{1}. Where '{0}' holds one object twice, the two loops change the result: a later "
        "round's reads no longer see what an earlier round's call did.",
        list_code, loops);
}

// Absence is told in two ways: `code` by an empty optional, `alternative` by an empty string. With
// neither, the reason stands alone.
std::string dispatch_loop_words(const std::string& reason, const std::optional<std::string>& code,
                                const std::string& alternative) {
    if (!code) return alternative.empty() ? reason : std::format("{} {}", reason, alternative);
    if (alternative.empty()) return std::format("{} {}", reason, *code);
    // The alternative starts on a new line here, so that its words do not run on from the end of
    // the code; without code it follows the reason after a space.
    return std::format("{} {}\n{}", reason, *code, alternative);
}

}  // namespace tarnivex::interpreter

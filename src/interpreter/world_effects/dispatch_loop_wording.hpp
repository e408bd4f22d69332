// The words of the note on a read refused in a loop that calls a world
// class's method on each element of a list (dispatch_loop_note.hpp): why a
// sync_worlds() after the call in each round keeps plain Python's result,
// and the two loops that let the calls run together instead, with what they
// change where the list holds one object twice.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnivex::interpreter {

// Why the flush goes after the call `call_code` in each round of the loop
// over `list_code`; `synced`, whether the module binds sync_worlds() (else
// the words say where it is imported from).
std::string dispatch_loop_reason(const std::string& list_code, const std::string& call_code,
                                 bool synced);

// The two loops that run the calls together at one sync_worlds(): the first,
// headed `first_header`, runs the lines before `call_code` and keeps in a
// list each of `moved` (the arguments the body computes, none for none); the
// second, headed `second_header`, runs the call, with each list's element at
// `index_name` in place of what it keeps.
std::string two_loops_words(const std::string& list_code, const std::string& call_code,
                            const std::string& first_header, const std::string& second_header,
                            const std::vector<std::string>& moved, const std::string& index_name);

// The note: the reason, then the code that puts the flush in each round
// (`code`, none where it is not given), then the two loops' words
// (`alternative`, none where the split would not do what the loop does).
std::string dispatch_loop_words(const std::string& reason, const std::optional<std::string>& code,
                                const std::string& alternative);

}  // namespace tarnivex::interpreter

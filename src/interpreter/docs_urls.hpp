// Documentation addresses used in messages, and the note that points a failed
// compilation at them.
#pragma once

#include <nanobind/nanobind.h>

#include <string_view>

namespace tarnivex::interpreter {

namespace nb = nanobind;

inline constexpr std::string_view DOCS_BASE = "https://docs.tarnivex.example";
inline constexpr std::string_view VELQUIN_REFERENCE =
    "https://docs.tarnivex.example/reference/language-reference/";
inline constexpr std::string_view TROUBLESHOOTING =
    "https://docs.tarnivex.example/reference/troubleshooting/";

// Appends "Velquin compilation failed. ... see " + url to the exception's
// notes unless that exact note is already there.
void add_docs_note(nb::handle exception, std::string_view url = VELQUIN_REFERENCE);

}  // namespace tarnivex::interpreter

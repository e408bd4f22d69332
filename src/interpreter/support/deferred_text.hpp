// Message parts that are worded only when an error is raised.
//
// The checks that may refuse a value name it in their message ("argument 2
// to max()", "variable 'x'", "Binary operation left operand"), yet nearly
// every call passes and never reads the name. Such checks take a
// `DeferredText`: either a ready text or a callable that makes the text, so
// a caller whose name needs formatting passes the formatting itself and it
// runs only on the error path:
//
//     single_argument_value(temps, node, [&] { return std::format("Argument {} to '{}'", i, f); },
//                           where);
//
// It borrows what it is made from and owns nothing: make it in a call's
// argument list (the text or the callable then outlives the call) and never
// keep it past the call that received it.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnivex::interpreter {

class DeferredText {
public:
    // The empty text: the checks' "not named" (they say so where it matters).
    DeferredText() = default;
    DeferredText(std::string_view text) : ready_(text) {}
    DeferredText(const char* text) : ready_(text) {}
    DeferredText(const std::string& text) : ready_(text) {}
    template <typename Make>
    requires(!std::convertible_to<const Make&, std::string_view> &&
             !std::same_as<std::remove_cvref_t<Make>, DeferredText> &&
             std::is_invocable_r_v<std::string, const Make&>) DeferredText(const Make& make)
        : maker_(&make), make_([](const void* maker) -> std::string {
              return (*static_cast<const Make*>(maker))();
          }) {}

    // The text itself, made now when it was deferred.
    std::string str() const { return make_ != nullptr ? make_(maker_) : std::string(ready_); }

private:
    std::string_view ready_;
    const void* maker_ = nullptr;
    std::string (*make_)(const void*) = nullptr;
};

}  // namespace tarnivex::interpreter

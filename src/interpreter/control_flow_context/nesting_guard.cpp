// The nesting bound's stack check and refusal.
#include "interpreter/control_flow_context/nesting_guard.hpp"

#if defined(__GLIBC__)
#include <pthread.h>
#endif

#include <cstddef>
#include <format>

#include "interpreter/control_flow_context.hpp"

namespace tarnivex::interpreter {

namespace {

// The stack kept free below the deepest level entered: room for one more
// level's frames, the host calls it makes and the refusal itself.
constexpr std::uintptr_t kStackReserve = 256 * 1024;

// The lowest address of the calling thread's stack; 0 where it is not known,
// and then only the depth bound applies.
std::uintptr_t stack_floor() {
#if defined(__GLIBC__)
    thread_local const std::uintptr_t floor = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::uintptr_t{0};
        void* base = nullptr;
        std::size_t size = 0;
        int failed = pthread_attr_getstack(&attributes, &base, &size);
        pthread_attr_destroy(&attributes);
        return failed != 0 ? std::uintptr_t{0} : reinterpret_cast<std::uintptr_t>(base);
    }();
    return floor;
#else
    return 0;
#endif
}

}  // namespace

bool NestingGuard::stack_is_short() {
    std::uintptr_t floor = stack_floor();
    if (floor == 0) return false;
    // The frame itself, not a local: a sanitizer may move locals elsewhere.
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < floor + kStackReserve;
}

void NestingGuard::refuse(const ControlFlowContext& ctx, nb::handle node) {
    ctx.refuse_at(
        node,
        std::format("Code is nested too deeply to compile (at most {} levels of blocks and "
                    "subexpressions, fewer where the stack is small). Split long expressions "
                    "into parts assigned to local variables, and move deep blocks or long elif "
                    "chains into functions of their own.",
                    kMaxNestingDepth));
}

}  // namespace tarnivex::interpreter

// The words of a refused change of what a const list holds
// (const_writes.hpp): the change, the const list that it changes or that
// may hold what it changes, as the user names it, and why no code may
// change it.
#pragma once

#include <cstdint>
#include <string>

#include "interpreter/world_effects.hpp"
#include "interpreter/world_effects/effect_wording.hpp"

namespace tarnivex::interpreter {

struct PreparedFunction;

// What made a place const: the instruction that makes the value typed const
// (`by`), or, where no instruction did, the parameter typed const
// (parameter `p` is `kByParameter - p`); and whether the place is that const
// value itself rather than a list it holds.
struct MadeConst {
    std::int32_t by = -1;
    bool itself = false;
};
inline constexpr std::int32_t kByParameter = -2;

class ConstWriteWording {
public:
    ConstWriteWording(const RecordedFunction& function, const EffectWording& wording);

    // The change by `instruction` of a const list or of what it holds
    // (`made`).
    Words change(std::int32_t instruction, const MadeConst& made) const;
    // A call at `instruction` whose callee changes, as `touched` says,
    // what the call passes it, a const list or what it holds (`made`).
    Words call_change(std::int32_t instruction, std::int64_t callee, const MadeConst& made,
                      const TouchSite& touched) const;
    // The code of the instruction as the user wrote it, which names a change
    // in a summary's site too ("?" where it has none).
    std::string code_at(std::int32_t instruction) const;

private:
    // The const list that a change changes, or that may hold what it
    // changes.
    std::string changed_const(const MadeConst& made) const;
    // What made a place const: the value typed const and its line, or the
    // parameter.
    std::string made_const_by(std::int32_t by) const;
    // The const list made at `instruction` as the user names it.
    std::string const_list_at(std::int32_t instruction) const;

    const RecordedFunction& function_;
    const PreparedFunction& prepared_;
    const EffectWording& wording_;
};

}  // namespace tarnivex::interpreter

#pragma once

#include <cstdint>

#include "platform/windows_model.hpp"

namespace gw {

// How long moves of the popover after a programmatic move are taken as the program's own.
inline constexpr std::int64_t kOwnMoveMs = 800;
// How long after a focus-loss hide a click that would show the panel is taken as the same
// gesture and ignored.
inline constexpr std::int64_t kHideGraceMs = 400;

// Marks the moves of the next moment as the program's own, so they are not saved as the
// user's.
inline void ignore_own_moves(std::int64_t now_ms) {
    panel_state().move_ignore_until_ms = now_ms + kOwnMoveMs;
}

inline bool within_hide_grace(std::int64_t now_ms) {
    return now_ms - panel_state().last_hide_ms < kHideGraceMs;
}

}  // namespace gw

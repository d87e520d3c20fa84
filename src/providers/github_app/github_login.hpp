#pragma once

#include <cstdint>
#include <string>

namespace gw {

// Where the GitHub device sign-in stands, as the panel shows it.
struct DeviceFlow {
    enum class State : std::uint8_t { idle, waiting, done, denied, expired, failed };

    State state = State::idle;
    std::string user_code;        // while waiting, upper case
    std::int64_t expires_at = 0;  // while waiting, ms since the epoch
    std::string why;              // when failed

    bool operator==(const DeviceFlow&) const = default;
};

// A copy of the current flow.
DeviceFlow github_flow_snapshot();

// The sign-in generation: every start, cancel and sign-out moves it on, so that a poll of an
// older generation stops without touching the state.
std::uint64_t github_login_generation();

// Moves the generation on and sets the flow back to idle; a poll still running stops at its
// next check.
void github_reset_login();

}  // namespace gw

#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace gw {

// Where the GitHub device sign-in stands, as the panel shows it.
struct DeviceFlow {
    enum class State : std::uint8_t { idle, waiting, done, denied, expired, failed };

    State state = State::idle;
    std::string user_code{};      // while waiting, upper case
    std::int64_t expires_at = 0;  // while waiting, ms since the epoch
    std::string why{};            // when failed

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

// Starts a new sign-in: moves the generation on and sets the flow waiting. Answers the new
// generation, which the sign-in's poll belongs to.
std::uint64_t github_begin_waiting(std::string user_code, std::int64_t expires_at);

// Sets the flow to `outcome` when `generation` is still the current one; false (nothing
// changed) when a start, cancel or sign-out moved it on.
bool github_finish_login(std::uint64_t generation, DeviceFlow outcome);

// Runs `change` (a write or removal of the stored tokens) unless `generation` has been moved
// on, and answers whether it ran. Writes and removals of the tokens take one lock and look at
// the generation under it, so a sign-in that ends while a sign-out runs cannot store tokens
// after the sign-out removed them.
bool github_tokens_change(std::optional<std::uint64_t> generation,
                          const std::function<void()>& change);

// The flow as the pages read it: {"state"} followed by "userCode" and "expiresAt" while waiting
// and by "why" when failed.
nlohmann::ordered_json device_flow_json(const DeviceFlow& flow);

}  // namespace gw

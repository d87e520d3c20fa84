#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.hpp"
#include "providers/github_app/github_client.hpp"

namespace gw {

// What the GitHub device sign-in runs on; the program's own by default, tests swap parts.
struct DeviceSignInServices {
    // The GitHub app client id; none switches the sign-in off.
    std::optional<std::string> client_id{};
    std::function<std::variant<GithubClient, std::string>()> new_client{};
    const Clock* clock = &system_clock();
    // Waits between two token requests.
    std::function<void(std::chrono::seconds)> sleep{};
    // Starts the background poll of a sign-in.
    std::function<void(std::function<void()>)> start_poll{};
    // Told when tokens were stored or removed: the Copilot source starts afresh, detection runs
    // again and a refresh follows.
    std::function<void()> signed_in_changed{};
};

// {"available", "signedIn", "flow"}, keys in that order: whether a client id is configured,
// whether usable tokens are stored, and where the device sign-in stands.
nlohmann::ordered_json github_device_state(const DeviceSignInServices& services);

// Starts a device sign-in: asks GitHub for a device and user code, sets the flow waiting and
// starts its poll. A flow still waiting for more than 30 seconds is answered as it is. Answers
// the flow, or "GitHub sign-in is not available" without a client id, or GitHub's refusal.
std::variant<nlohmann::ordered_json, std::string> github_device_start(
    const DeviceSignInServices& services);

// Forgets the sign-in: the flow goes back to idle and the stored tokens are removed. Answers the
// key store's error text when the removal failed.
std::optional<std::string> github_sign_out(const DeviceSignInServices& services);

// The OAuth error code of an answer: its "error" text when it is 1 to 40 lower-case ASCII
// letters or "_", "unknown" for another text, none without one.
std::optional<std::string> oauth_error_code(const nlohmann::json& body);

// One device sign-in being polled.
struct DevicePoll {
    GithubClient client;
    std::string client_id;
    std::string device_code;
    std::chrono::seconds interval;
    std::chrono::seconds lifetime;
    std::uint64_t generation;
};

// Asks GitHub for the sign-in's tokens every interval until the user approved or refused, the
// code expired or three requests in a row failed; stores the tokens and sets the flow's outcome,
// unless a newer start, a cancel or a sign-out moved the generation on.
void github_device_poll(const DevicePoll& poll, const DeviceSignInServices& services);

}  // namespace gw

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace gw {

// What the last sign-in check of the default Claude Code account found.
enum class ClaudeSignIn : std::uint8_t { unknown = 0, not_subscription = 1, subscription = 2 };

// The state of the default Claude Code account's reads. Each lock guards only its own fields and
// is never held across a wait or together with another.
struct ClaudeReadState {
    std::mutex reading_mutex;
    std::optional<nlohmann::json> reading;  // the last good reading
    std::int64_t at = 0;                    // its wall-clock time in ms

    std::mutex error_mutex;
    std::optional<std::string> error;  // the last read error, or "not signed in"

    std::mutex attempt_mutex;
    std::optional<Instant> last_attempt;  // a failed read or a detected sign-out

    std::atomic<std::uint32_t> failures = 0;
    std::atomic<bool> read_request = false;  // read at the next run whatever the schedule says
    std::atomic<bool> in_flight = false;
    std::atomic<ClaudeSignIn> signed_in = ClaudeSignIn::unknown;
    std::atomic<bool> kick_in_flight = false;
    std::atomic<bool> identity_check_in_flight = false;
    std::atomic<std::int64_t> auth_checked_ms = 0;  // the last run that reached the sign-in check

    std::optional<std::string> error_copy() {
        std::lock_guard lock(error_mutex);
        return error;
    }
    void set_error(std::optional<std::string> text) {
        std::lock_guard lock(error_mutex);
        error = std::move(text);
    }
    std::optional<Instant> last_attempt_copy() {
        std::lock_guard lock(attempt_mutex);
        return last_attempt;
    }
    void set_last_attempt(Instant when) {
        std::lock_guard lock(attempt_mutex);
        last_attempt = when;
    }
};

}  // namespace gw

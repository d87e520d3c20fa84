#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/clock.hpp"

namespace gw {

// What the last sign-in check of an extra Claude Code account found.
enum class AccountAuth : std::uint8_t {
    unchecked = 0,         // no check since the last good read
    not_subscription = 1,  // signed out, signed in another way, or a sign-in was opened since
    subscription = 2,      // signed in through the subscription sign-in
};

// The refresh's state of one extra account. Lives in memory only.
struct AccountReadState {
    std::optional<std::string> error;     // the last read error
    std::optional<Instant> last_attempt;  // monotonic time of the last failed read
    std::int64_t at = 0;                  // wall-clock ms of the reading
    std::optional<nlohmann::json> reading;
    std::uint32_t failures = 0;
    bool in_flight = false;  // a read task of the account exists
    bool stale = false;      // the `refresh` command asked for a read
    bool signin_check_in_flight = false;
    bool loaded = false;  // the account's cache file has been read once
    AccountAuth auth = AccountAuth::unchecked;
};

// The states of all extra accounts by account id, behind one lock. Never held together with the
// accounts lock of accounts.json.
struct AccountStates {
    std::mutex mutex;
    std::map<std::string, AccountReadState, std::less<>> entries;
};

}  // namespace gw

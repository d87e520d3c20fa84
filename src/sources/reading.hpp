#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The length class of a limit window, or the period of a spend or used line.
enum class PeriodKind : std::uint8_t {
    short_window = 0,  // "s": a window of a few hours, up to 12
    day = 1,           // "d"
    week = 2,          // "w"
    month = 3,         // "mo"
};

// "s", "d", "w" or "mo".
std::string_view period_text(PeriodKind kind);

// One limit window of a source: how much of it is left and when it resets.
struct ReadingWindow {
    std::string id{};
    PeriodKind kind = PeriodKind::short_window;
    std::uint32_t left_pct = 0;          // whole percent left, 0 to 100
    std::optional<double> resets_at{};   // ms since the epoch
    std::optional<std::string> group{};  // display label of the window's group
    std::optional<double> mins{};        // the window's length in minutes
    std::string group_id{};              // windows shown together share it, e.g. "c:main"

    bool operator==(const ReadingWindow&) const = default;
};

// Money or credits still available.
struct ReadingBalance {
    std::string id{};
    double amount = 0;
    std::string unit{};                     // "money", "credits" or "resets"
    std::optional<std::string> currency{};  // three letters

    bool operator==(const ReadingBalance&) const = default;
};

// Money spent.
struct ReadingSpend {
    std::string id{};
    double amount = 0;
    std::string currency{};
    std::optional<PeriodKind> period{};

    bool operator==(const ReadingSpend&) const = default;
};

// A count used in a period.
struct ReadingUsed {
    std::string id{};
    double amount = 0;
    std::string unit{};  // "credits", "ai_credits" or "premium_requests"
    std::optional<PeriodKind> period{};

    bool operator==(const ReadingUsed&) const = default;
};

// One source's reading in the shape every page understands, whatever the source answered.
// Lists keep the order in which the normaliser appended to them.
struct ProviderReading {
    std::optional<double> renews_at{};  // ms since the epoch: when the plan or period renews
    std::vector<ReadingWindow> windows{};
    std::vector<ReadingBalance> balances{};
    std::vector<ReadingSpend> spend{};
    std::vector<ReadingUsed> used{};
    std::vector<std::string> detail{};  // machine-readable flags such as "credits_depleted"
    std::optional<std::string> plan{};  // the plan's display name

    bool operator==(const ProviderReading&) const = default;
};

}  // namespace gw

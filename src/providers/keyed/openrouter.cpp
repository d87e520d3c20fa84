/*
 * Turns OpenRouter's key information into a limit window or a money balance, plus the amount
 * spent. openrouter_parse reduces the answer to normalised fields, with the reset period as
 * lower-case text and the reset time in milliseconds. openrouter_build then chooses the form: a
 * limit with a known period becomes a window, another limit becomes the money left.
 */
#include <optional>

#include "base/time_text.hpp"
#include "base/unicode.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_readings.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::string_view kName = "OpenRouter";

// The reset time of the key's own limit: the first budget scoped to it decides alone.
json key_limit_reset(const json& budgets) {
    if (!budgets.is_array()) return nullptr;
    for (const json& budget : budgets) {
        if (!budget.is_object() || !is_text(json_member(budget, "scope"), "key_limit")) continue;
        const json& resets = json_member(budget, "resets_at");
        if (!resets.is_string()) return nullptr;
        const auto ms = parse_time_ms(resets.get_ref<const std::string&>());
        return ms ? json(*ms) : json(nullptr);
    }
    return nullptr;
}

// Trimming and lower-casing let " Monthly " match in limit_window. An unknown period is kept as
// text here and only later yields no window.
json reset_period(const json& value) {
    if (!value.is_string()) return nullptr;
    return ascii_lower(trim_white_space(value.get_ref<const std::string&>()));
}

// `mins` stays empty for a month, which has no fixed length.
struct LimitWindow {
    PeriodKind kind;
    std::optional<double> mins;
};

std::optional<LimitWindow> limit_window(const json& period) {
    if (is_text(period, "daily")) return LimitWindow{PeriodKind::day, 1440};
    if (is_text(period, "weekly")) return LimitWindow{PeriodKind::week, 10080};
    if (is_text(period, "monthly")) return LimitWindow{PeriodKind::month, std::nullopt};
    return std::nullopt;
}

}  // namespace

ReadOutcome openrouter_parse(const KeyedAnswer& answer, std::string_view /*region*/) {
    if (auto error = keyed_status_error(kName, answer)) return *error;
    const json& data = json_member(answer.body, "data");
    const json& usage = json_member(data, "usage");
    const json& limit = json_member(data, "limit");
    // Either figure is enough, so a key without a limit still reports its usage.
    if (!data.is_object() || (!finite_number(usage) && !finite_number(limit)))
        return keyed_unexpected_answer(kName, answer.body);
    return json{
        {"limit", finite_or_null(limit)},
        {"limit_remaining", finite_or_null(json_member(data, "limit_remaining"))},
        {"limit_reset", reset_period(json_member(data, "limit_reset"))},
        {"resets_at", key_limit_reset(json_member(data, "budgets"))},
        {"usage", finite_or_null(usage)},
        {"usage_monthly", finite_or_null(json_member(data, "usage_monthly"))},
    };
}

ProviderReading openrouter_build(const json& raw, double now_ms) {
    ProviderReading reading;
    // Requiring a positive limit also keeps the division below from having a zero divisor.
    const auto limit = positive_number(json_member(raw, "limit"));
    const auto left = finite_number(json_member(raw, "limit_remaining"));
    if (limit && left) {
        // With a limit of 20 and 5 remaining, left_pct receives 25. Without a known period there
        // is no window to fill, so the 5 is shown as a USD balance instead.
        if (const auto window = limit_window(json_member(raw, "limit_reset")))
            push_window(reading.windows,
                        {.id = "openrouter:key",
                         .kind = window->kind,
                         .left_pct = left_pct(*left / *limit * 100),
                         .resets_at = finite_number(json_member(raw, "resets_at")),
                         .mins = window->mins,
                         .group_id = "openrouter:main"},
                        now_ms);
        else
            reading.balances.push_back(
                {.id = "openrouter:key-left", .amount = *left, .unit = "money", .currency = "USD"});
        // Applies to the window and the balance alike, and covers an overdrawn key as well as an
        // empty one.
        if (*left <= 0) reading.detail.emplace_back("credits_depleted");
    }
    // Stands outside the limit branch so that a key without a limit still shows what it has used.
    if (const auto usage = finite_number(json_member(raw, "usage")))
        reading.spend.push_back({.id = "openrouter:usage", .amount = *usage, .currency = "USD"});
    return reading;
}

}  // namespace gw

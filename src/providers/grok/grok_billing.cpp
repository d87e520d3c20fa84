/*
 * Turns the JSON of a billing answer into one flat reading, or into an error text when the
 * answer's shape is not recognised. Lookups go through `member`, which gives JSON null for
 * whatever is absent, so helpers can chain them without checks and end in an empty optional or
 * null. `grok_billing_parse` works out the period's times and the used share first, since these
 * decide whether there is a reading at all; after that, an unusable value costs only its own
 * field.
 */
#include "providers/grok/grok_billing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "providers/grok/grok_values.hpp"
#include "providers/mod/answer_shape.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::size_t kTierChars = 40;
constexpr std::string_view kPeriodTypePrefix = "USAGE_PERIOD_TYPE_";
constexpr std::int64_t kDaySecs = 86'400;
constexpr std::int64_t kWeekSecs = 7 * kDaySecs;
constexpr std::int64_t kHourSecs = 3'600;

// Answers a reference into `object`, or to one shared null when `object` is not an object or lacks
// the key. The reference is good only while `object` lives, so the argument must outlast its use.
const json& member(const json& object, std::string_view key) {
    static const json missing;
    if (!object.is_object()) return missing;
    const auto found = object.find(key);
    return found == object.end() ? missing : *found;
}

// A time of the current period's object, else of the flat billing-period member.
std::optional<std::int64_t> period_time(const json& config, std::string_view period_key,
                                        std::string_view flat_key) {
    // The flat member is also tried when the period object has the key but its value is
    // unreadable. Start and end are looked up separately, so each may come from a different place.
    if (const auto secs = grok_time_secs(member(member(config, "currentPeriod"), period_key)))
        return secs;
    return grok_time_secs(member(config, flat_key));
}

// A stated percentage wins; otherwise 5 used of a limit of 20 gives 25. The limit must be above 0,
// which keeps the division from dividing by zero. The share is not bounded here: `used_percent`
// does that.
std::optional<double> used_share(const json& config) {
    if (const auto percent = grok_number(member(config, "creditUsagePercent"))) return percent;
    const auto limit = grok_number(member(config, "monthlyLimit"));
    const auto used = grok_number(member(config, "used"));
    if (limit && used && *limit > 0) return *used / *limit * 100;
    return std::nullopt;
}

// The CLI's own period type without its "USAGE_PERIOD_TYPE_" prefixes, lower-cased; nothing
// when it gives none or leaves it unspecified.
std::optional<std::string> stated_period(const json& config) {
    const json& type = member(member(config, "currentPeriod"), "type");
    if (!type.is_string()) return std::nullopt;
    std::string_view rest = type.get_ref<const std::string&>();
    // A loop, because the prefix may be repeated: with two of them in front of "WEEKLY" the result
    // is still "weekly".
    while (rest.starts_with(kPeriodTypePrefix))
        rest.remove_prefix(kPeriodTypePrefix.size());
    std::string kind(rest);
    std::transform(kind.begin(), kind.end(), kind.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // Giving nothing here makes `grok_billing_parse` name the period from its length instead.
    if (kind.empty() || kind == "unspecified") return std::nullopt;
    return kind;
}

// The period's kind from its length: a week or a day, each within an hour, or 28 to 31 days.
std::string period_from_span(std::optional<std::int64_t> start, std::optional<std::int64_t> end) {
    if (!start || !end) return "unknown";
    // Widened, so that times at the ends of the range cannot overflow.
    const __int128 span = static_cast<__int128>(*end) - *start;
    // The bound itself still counts: 601,200 seconds, a week less one hour, is weekly.
    const auto near = [span](std::int64_t target) {
        const __int128 off = span - target;
        return (off < 0 ? -off : off) <= kHourSecs;
    };
    if (near(kWeekSecs)) return "weekly";
    if (near(kDaySecs)) return "daily";
    // There is no hour of leeway here: the span must be 2,419,200 to 2,678,400 seconds. An end
    // before the start gives a negative span, which matches no kind.
    if (span >= 28 * kDaySecs && span <= 31 * kDaySecs) return "monthly";
    return "unknown";
}

// `grok_number` passes on infinities and NaN spelled out in a text, and JSON has no number for
// those.
json finite_or_null(std::optional<double> number) {
    return number && std::isfinite(*number) ? json(*number) : json(nullptr);
}

json time_or_null(std::optional<std::int64_t> secs) {
    return secs ? json(*secs) : json(nullptr);
}

json tier_of(const json& result) {
    // "subscription_tier" wins whenever it is present: if it is not a text the tier is null, and
    // "subscriptionTier" is not tried. The `contains` test must come first, as `[]` on a constant
    // object requires the key to exist.
    const json& tier = result.contains("subscription_tier") ? result["subscription_tier"]
                                                            : member(result, "subscriptionTier");
    if (!tier.is_string()) return nullptr;
    return visible_prefix(tier.get_ref<const std::string&>(), kTierChars);
}

json used_percent(std::optional<double> share) {
    // NaN is sorted out first because clamping would let it through. Infinities do clamp, to 0 or
    // 100, and a share of 130 is reported as 100.
    if (!share || std::isnan(*share)) return nullptr;
    return std::clamp(*share, 0.0, 100.0);
}

}  // namespace

std::string grok_answer_fields(const json& result) {
    std::string fields = object_keys_joined(result);
    if (const json& config = member(result, "config"); config.is_object())
        fields += " / config: " + object_keys_joined(config);
    return fields;
}

ReadOutcome grok_billing_parse(const json& result) {
    const json& config = member(result, "config");
    const auto format_changed = [&] {
        return ReadOutcome("grok: format changed, fields " + grok_answer_fields(result));
    };
    if (!config.is_object()) return format_changed();

    const auto start = period_time(config, "start", "billingPeriodStart");
    const auto end = period_time(config, "end", "billingPeriodEnd");
    const auto share = used_share(config);
    // A reading needs a used share or the period's end.
    if (!share && !end) return format_changed();

    const json& unified = member(config, "isUnifiedBillingUser");
    return json{
        {"onDemandCap", finite_or_null(grok_number(member(config, "onDemandCap")))},
        {"onDemandUsed", finite_or_null(grok_number(member(config, "onDemandUsed")))},
        {"period", stated_period(config).value_or(period_from_span(start, end))},
        {"periodEnd", time_or_null(end)},
        {"periodStart", time_or_null(start)},
        {"prepaidBalance", finite_or_null(grok_number(member(config, "prepaidBalance")))},
        {"tier", tier_of(result)},
        {"unified", unified.is_boolean() ? unified : json(nullptr)},
        {"usedPercent", used_percent(share)},
    };
}

}  // namespace gw

/*
 * Turns MiniMax's token-plan answer into windows of percent left, up to two for each model group.
 * minimax_parse looks at the code inside a 200 body, then at the HTTP status, and reduces the
 * entries of model_remains to buckets through model_bucket. minimax_build later works from those
 * buckets alone and lets push_bucket_windows add the interval and the week. Times in the buckets
 * are in milliseconds, window lengths in minutes.
 */
#include <cmath>
#include <optional>

#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_readings.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::string_view kName = "MiniMax";

// Codes of a 200 answer that mean the key itself was refused.
bool is_key_refusal(std::int64_t code) {
    return code == 1004 || code == 2049;
}

// An unreadable time becomes null instead of spoiling the bucket, so the percentage can still be
// shown without a reset time.
json time_or_null(const json& value) {
    const auto ms = time_ms_from_number(value);
    return ms ? json(*ms) : json(nullptr);
}

// One model group of the plan; none without a name or without either percentage.
std::optional<json> model_bucket(const json& remains) {
    const auto name = clean_label(json_member(remains, "model_name"));
    const json five = finite_or_null(json_member(remains, "current_interval_remaining_percent"));
    const json week = finite_or_null(json_member(remains, "current_weekly_remaining_percent"));
    if (!name || (five.is_null() && week.is_null())) return std::nullopt;
    // Both ends of the interval are kept because interval_mins derives its length from them. The
    // week needs only its end, as its length is fixed.
    return json{
        {"five", five},
        {"five_end", time_or_null(json_member(remains, "end_time"))},
        {"five_start", time_or_null(json_member(remains, "start_time"))},
        {"name", *name},
        {"week", week},
        {"week_end", time_or_null(json_member(remains, "weekly_end_time"))},
    };
}

json plan_name(const json& answer) {
    // The order is the preference: the first member that gives a usable label wins and later ones
    // are not looked at.
    for (const std::string_view key : {"current_subscribe_title", "plan_name", "plan"})
        if (auto label = clean_label(json_member(answer, key))) return *label;
    return nullptr;
}

// The interval's length in minutes as the answer gives it, else the nominal five hours.
double interval_mins(const json& bucket) {
    const auto start = finite_number(json_member(bucket, "five_start"));
    const auto end = finite_number(json_member(bucket, "five_end"));
    // A start of 0 and an end of 14400000 give 240 minutes. A missing time, or an end that is not
    // after the start, falls through to 300.
    if (start && end && *end > *start) return std::round((*end - *start) / 60000);
    return 300;
}

void push_bucket_windows(ProviderReading& reading, const json& bucket, double now_ms) {
    const std::string& name = json_member(bucket, "name").get_ref<const std::string&>();
    // The general group is the plan itself and needs no label of its own.
    const std::optional<std::string> group =
        ascii_lower(name) == "general" ? std::nullopt : clean_label(json(name));
    // Built from the stored name and not from the label, so the general group still has an id,
    // such as "minimax:general:5h", although its label is empty.
    const std::string group_id = "minimax:" + name;
    if (const auto five = finite_number(json_member(bucket, "five")))
        push_window(reading.windows,
                    {.id = group_id + ":5h",
                     .kind = PeriodKind::short_window,
                     .left_pct = left_pct(*five),
                     .resets_at = finite_number(json_member(bucket, "five_end")),
                     .group = group,
                     .mins = interval_mins(bucket),
                     .group_id = group_id},
                    now_ms);
    // Independent of the interval above: a group with only a weekly percentage gets only this
    // window. Its 10080 minutes are 7 x 24 x 60.
    if (const auto week = finite_number(json_member(bucket, "week")))
        push_window(reading.windows,
                    {.id = group_id + ":w",
                     .kind = PeriodKind::week,
                     .left_pct = left_pct(*week),
                     .resets_at = finite_number(json_member(bucket, "week_end")),
                     .group = group,
                     .mins = 10080,
                     .group_id = group_id},
                    now_ms);
}

}  // namespace

ReadOutcome minimax_parse(const KeyedAnswer& answer, std::string_view /*region*/) {
    // MiniMax reports failures, a refused key among them, as a code in a 200 answer.
    if (answer.status == 200) {
        const json& status = json_member(json_member(answer.body, "base_resp"), "status_code");
        // A refusal gets the shared "key not accepted" text, which keyed_trial recognises as a
        // rejection; other codes count as ordinary failures and outrank it.
        if (const auto code = nonzero_code(status)) {
            return is_key_refusal(*code) ? keyed_key_not_accepted(kName)
                                         : keyed_code_error(kName, *code);
        }
    }
    if (auto error = keyed_status_error(kName, answer)) return *error;
    auto buckets = usable_entries(answer.body, "model_remains", model_bucket);
    if (!buckets) return keyed_unexpected_answer(kName, answer.body);
    return json{{"buckets", std::move(*buckets)}, {"plan", plan_name(answer.body)}};
}

ProviderReading minimax_build(const json& raw, double now_ms) {
    ProviderReading reading;
    reading.plan = clean_label(json_member(raw, "plan"));
    const json& buckets = json_member(raw, "buckets");
    if (!buckets.is_array()) return reading;
    // The name check must come before the call, because push_bucket_windows takes the name by
    // reference as a string and get_ref throws on another type.
    for (const json& bucket : buckets)
        if (json_member(bucket, "name").is_string()) push_bucket_windows(reading, bucket, now_ms);
    return reading;
}

}  // namespace gw

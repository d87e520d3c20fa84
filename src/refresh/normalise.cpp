/*
 * Turns the raw JSON answer of one provider into a ProviderReading: usage windows with the
 * percentage left, balances, amounts used, plan name and renewal time. reading_from_raw picks a
 * builder by the source's label and falls back to the registry of API-key providers. The builders
 * share no state; they fetch values as optionals and test them before use, so one broken field
 * costs only what is built from it. Windows go through push_window together with now_ms, and their
 * ids are made from fixed prefixes and the source's own names, so the same window gets the same id
 * in the next reading.
 */
#include "refresh/normalise.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "base/time_text.hpp"
#include "providers/keyed/keyed_providers.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Joins the parts into one string. The views need to live only until the call returns, so
// temporaries built in the argument list are fine.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (const std::string_view part : parts)
        text += part;
    return text;
}

// The length class of a window of `mins` minutes (bounds inclusive).
PeriodKind kind_for_minutes(double mins) {
    // The limits of 12 hours, 2 days and 10 days sit between the usual lengths, so a period
    // slightly off its nominal length keeps its class: 300 minutes is short, 1440 a day, 10080 a
    // week and 43200 a month.
    if (mins <= 720) return PeriodKind::short_window;
    if (mins <= 2880) return PeriodKind::day;
    if (mins <= 14400) return PeriodKind::week;
    return PeriodKind::month;
}

// Keeps a time only when it lies strictly after now; an empty value, a past one or one equal to
// now gives empty.
std::optional<double> later_than(std::optional<double> ms, double now_ms) {
    return ms && *ms > now_ms ? ms : std::nullopt;
}

// Adds a flag once and keeps the order of first appearance. Codex needs this because several of
// its limits can raise the same flag in one reading.
void add_detail(ProviderReading& reading, std::string_view flag) {
    if (std::find(reading.detail.begin(), reading.detail.end(), flag) == reading.detail.end())
        reading.detail.emplace_back(flag);
}

// ---- Claude Code ----

void push_claude_window(ProviderReading& reading, double now_ms, const json& limit,
                        ReadingWindow window) {
    // The percentage is required: without a finite one the window is dropped, while a missing
    // reset time further down only leaves resets_at empty.
    const auto used = finite_number(json_member(limit, "used_percentage"));
    if (!limit.is_object() || !used) return;
    // The source counts what is used and the reading what is left, so 30 used becomes 70 left.
    window.left_pct = left_pct(100 - *used);
    // The reset time comes as date text or as a number of seconds; the number is scaled to the
    // milliseconds of now_ms, so 1700000000 becomes 1700000000000.
    const json& resets = json_member(limit, "resets_at");
    if (resets.is_string())
        window.resets_at = parse_time_ms(resets.get_ref<const std::string&>());
    else if (const auto secs = number_of(resets))
        window.resets_at = *secs * 1000;
    push_window(reading.windows, std::move(window), now_ms);
}

// The five-hour and seven-day windows share the group id c:main, while a model gets a group of its
// own. A missing models array ends the reading with the windows found so far.
ProviderReading claude_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    push_claude_window(
        reading, now_ms, json_member(raw, "fiveHour"),
        {.id = "c:5h", .kind = PeriodKind::short_window, .mins = 300, .group_id = "c:main"});
    push_claude_window(
        reading, now_ms, json_member(raw, "sevenDay"),
        {.id = "c:w", .kind = PeriodKind::week, .mins = 10080, .group_id = "c:main"});
    const json& models = json_member(raw, "models");
    if (!models.is_array()) return reading;
    for (const json& model : models) {
        const json& name = json_member(model, "name");
        // The name is part of the window id and the group id, so an entry without a text name
        // cannot be identified and is skipped.
        if (!name.is_string()) continue;
        const std::string& text = name.get_ref<const std::string&>();
        // The ids use the raw name and the visible group the cleaned one: a model called opus gets
        // the window c:m:opus:w in the group c:m:opus.
        push_claude_window(reading, now_ms, model,
                           {.id = cat({"c:m:", text, ":w"}),
                            .kind = PeriodKind::week,
                            .group = clean_label(name),
                            .mins = 10080,
                            .group_id = cat({"c:m:", text})});
    }
    return reading;
}

// ---- Antigravity ----

std::string antigravity_group_label(const json& name) {
    // JSON true becomes the text true; false, zero, an empty text and a missing name become a
    // dash. The label is never empty, which matters because the group id and the ids of unnamed
    // buckets are built from it.
    if (name.is_boolean()) return name.get<bool>() ? "true" : "\u2014";
    if (const auto number = number_of(name); number && *number != 0) return number_label(name);
    if (name.is_string() && !name.get_ref<const std::string&>().empty())
        return name.get<std::string>();
    return "\u2014";
}

// Gives a pointer into the caller's JSON, valid as long as that value lives, or null when buckets
// is no array or nothing matches. With several matches the first one wins.
const json* first_bucket(const json& buckets, auto&& accepts) {
    if (!buckets.is_array()) return nullptr;
    for (const json& bucket : buckets)
        if (bucket.is_object() && accepts(bucket)) return &bucket;
    return nullptr;
}

void push_antigravity_window(ProviderReading& reading, double now_ms, const json& bucket,
                             const std::string& label, std::string_view part, PeriodKind kind,
                             double mins) {
    const json& reset = json_member(bucket, "resetTime");
    const auto reset_ms =
        reset.is_string() ? parse_time_ms(reset.get_ref<const std::string&>()) : std::nullopt;
    std::optional<double> fraction = number_of(json_member(bucket, "remainingFraction"));
    // A bucket that has no remainingFraction member but a readable reset time counts as used up,
    // so its window shows 0 percent left. A fraction that is present but unreadable does not get
    // this treatment and drops the window.
    if (!bucket.contains("remainingFraction") && reset_ms) fraction = 0;
    if (!fraction) return;
    const json& bucket_id = json_member(bucket, "bucketId");
    // A bucket id of b1 gives the window id a:b1; an unnamed bucket gets its id from label and
    // part, such as a:Pro:5h for the label Pro.
    const bool named = bucket_id.is_string() && !bucket_id.get_ref<const std::string&>().empty();
    // The fraction is scaled to a percentage, so 0.25 becomes 25.
    push_window(reading.windows,
                {.id = named ? cat({"a:", bucket_id.get_ref<const std::string&>()})
                             : cat({"a:", label, ":", part}),
                 .kind = kind,
                 .left_pct = left_pct(*fraction * 100),
                 .resets_at = reset_ms,
                 .group = clean_label(label),
                 .mins = mins,
                 .group_id = cat({"a:", label})},
                now_ms);
}

// A group yields at most two windows, five-hour before weekly, both under one group label. The
// plan comes from a separate part of the answer, so it survives missing quota groups.
ProviderReading antigravity_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    const json& groups = json_member(json_member(raw, "quotaSummary"), "groups");
    if (groups.is_array()) {
        for (const json& group : groups) {
            if (!group.is_object()) continue;
            const std::string label = antigravity_group_label(json_member(group, "displayName"));
            const json& buckets = json_member(group, "buckets");
            const json* weekly = first_bucket(
                buckets, [](const json& b) { return is_text(json_member(b, "window"), "weekly"); });
            // Only a bucket without a window member stands in for a missing weekly one; a bucket
            // with some other window value is passed over.
            if (!weekly)
                weekly = first_bucket(buckets, [](const json& b) { return !b.contains("window"); });
            const json* five_hour = first_bucket(
                buckets, [](const json& b) { return is_text(json_member(b, "window"), "5h"); });
            if (five_hour)
                push_antigravity_window(reading, now_ms, *five_hour, label, "5h",
                                        PeriodKind::short_window, 300);
            if (weekly)
                push_antigravity_window(reading, now_ms, *weekly, label, "w", PeriodKind::week,
                                        10080);
        }
    }
    const json& status = json_member(raw, "userStatus");
    reading.plan = clean_label(json_member(json_member(status, "userTier"), "name"));
    // The tier name has precedence; the plan name in planInfo is used only when the tier gives no
    // label.
    if (!reading.plan)
        reading.plan = clean_label(
            json_member(json_member(json_member(status, "planStatus"), "planInfo"), "planName"));
    return reading;
}

// ---- Codex ----

json codex_limits(const json& raw) {
    // Brings both answer shapes to one map from limit id to limit. The per-id object wins even
    // when it is empty; a single rateLimits object is wrapped under the key codex, and with
    // neither the empty object makes the loops of codex_reading do nothing.
    const json& by_id = json_member(raw, "rateLimitsByLimitId");
    if (by_id.is_object()) return by_id;
    const json& single = json_member(raw, "rateLimits");
    if (single.is_object()) return json{{"codex", single}};
    return json::object();
}

void push_codex_window(ProviderReading& reading, double now_ms, const json& limit,
                       const std::string& limit_id, const std::optional<std::string>& group) {
    const auto used = finite_number(json_member(limit, "usedPercent"));
    // The duration goes into the id and decides the class, so a limit without a positive one is
    // dropped. The limit codex with 300 minutes becomes x:codex:300, a short window.
    const auto mins = positive_number(json_member(limit, "windowDurationMins"));
    if (!limit.is_object() || !used || !mins) return;
    const auto resets = epoch_ms_from_number(json_member(limit, "resetsAt"));
    push_window(
        reading.windows,
        {.id = cat({"x:", limit_id, ":", number_label(json_member(limit, "windowDurationMins"))}),
         .kind = kind_for_minutes(*mins),
         .left_pct = left_pct(100 - *used),
         .resets_at = resets && std::isfinite(*resets) ? resets : std::nullopt,
         .group = group,
         .mins = mins,
         .group_id = cat({"x:", limit_id})},
        now_ms);
}

void add_codex_detail(ProviderReading& reading, const json& limit) {
    const json& reached = json_member(limit, "rateLimitReachedType");
    // The exact name is tested first, then two endings, so a longer type that ends in
    // credits_depleted still gives the plain flag. Other types add nothing.
    if (reached.is_string()) {
        const std::string& type = reached.get_ref<const std::string&>();
        if (type == "rate_limit_reached")
            add_detail(reading, "rate_limit_reached");
        else if (type.ends_with("credits_depleted"))
            add_detail(reading, "credits_depleted");
        else if (type.ends_with("usage_limit_reached"))
            add_detail(reading, "usage_limit_reached");
    }
    // Only the JSON value true counts; comparing as JSON lets the number 1 or the text "true" fall
    // through without a type error.
    if (json_member(limit, "spendControlReached") == json(true))
        add_detail(reading, "spend_control_reached");
}

ProviderReading codex_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    // Held in a local because items() refers to the object it walks and would dangle on a
    // temporary.
    const json limits = codex_limits(raw);
    reading.plan = clean_label(json_member(json_member(raw, "rateLimits"), "planType"));
    // The plan named by rateLimits wins; otherwise it comes from the first limit, in the sorted
    // key order of nlohmann::json, that has a usable plan type.
    for (const auto& [limit_id, limit] : limits.items())
        if (!reading.plan) reading.plan = clean_label(json_member(limit, "planType"));
    for (const auto& [limit_id, limit] : limits.items()) {
        std::optional<std::string> group;
        // The limit called codex stays without a group label. Other limits show their own name, or
        // their id when no usable name is given.
        if (limit_id != "codex") {
            group = clean_label(json_member(limit, "limitName"));
            if (!group) group = clean_label(json(limit_id));
        }
        push_codex_window(reading, now_ms, json_member(limit, "primary"), limit_id, group);
        push_codex_window(reading, now_ms, json_member(limit, "secondary"), limit_id, group);
        add_codex_detail(reading, limit);
    }
    // Only a positive count gives a balance, so zero available resets are left out rather than
    // shown as 0.
    if (const auto resets = positive_number(
            json_member(json_member(raw, "rateLimitResetCredits"), "availableCount")))
        reading.balances.push_back({.id = "x:resets", .amount = *resets, .unit = "resets"});
    return reading;
}

// ---- Grok ----

struct GrokPeriod {
    PeriodKind kind;
    // Empty for a monthly period whose span is unknown, as months have no fixed number of minutes.
    std::optional<double> mins;
    // The last part of the window id, such as w in g:w.
    std::string part;
};

std::optional<GrokPeriod> grok_period(const json& period, std::optional<double> span) {
    // A named period decides class and id, and the span only refines the minutes: weekly with a
    // span of 10020 gives a week of 10020 minutes. A missing, zero or negative span is ignored,
    // which leaves an unnamed period without a result.
    const std::optional<double> usable = span && *span > 0 ? span : std::nullopt;
    if (is_text(period, "weekly")) return GrokPeriod{PeriodKind::week, usable.value_or(10080), "w"};
    if (is_text(period, "daily")) return GrokPeriod{PeriodKind::day, usable.value_or(1440), "d"};
    if (is_text(period, "monthly")) return GrokPeriod{PeriodKind::month, usable, "mo"};
    if (!usable) return std::nullopt;
    // The clamp keeps the value inside the range of a 64-bit integer, since converting a double
    // beyond it is undefined. A span of 300 gives 5h and 10080 gives w; 4320 gives the id part
    // 4320 and, through kind_for_minutes, the class week.
    const auto whole = static_cast<std::int64_t>(std::clamp(*usable, -9.2e18, 9.2e18));
    const std::string part = whole == 300 ? "5h" : whole == 10080 ? "w" : std::to_string(whole);
    return GrokPeriod{kind_for_minutes(*usable), usable, part};
}

// ---- Manus ----

ProviderReading manus_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    const auto refresh_left = finite_number(json_member(raw, "refresh_credits"));
    // A time of 0 counts as not set, so it does not turn into a date in 1970.
    const auto time_of = [&](std::string_view key) {
        const auto ms = epoch_ms_from_number(json_member(raw, key));
        return ms && std::isfinite(*ms) && *ms != 0 ? ms : std::nullopt;
    };
    // The maximum must be positive because it is the divisor: 75 left of 300 gives 25 percent.
    if (const auto max = positive_number(json_member(raw, "max_refresh_credits"));
        max && refresh_left) {
        // An interval other than weekly, including a missing one, is treated as daily.
        const bool weekly = is_text(json_member(raw, "refresh_interval"), "weekly");
        push_window(reading.windows,
                    {.id = "m:refresh",
                     .kind = weekly ? PeriodKind::week : PeriodKind::day,
                     .left_pct = left_pct(*refresh_left / *max * 100),
                     .resets_at = time_of("next_refresh_time"),
                     .mins = weekly ? 10080 : 1440,
                     .group_id = "m:main"},
                    now_ms);
    }
    const auto monthly_left = finite_number(json_member(raw, "periodic_credits"));
    if (const auto monthly = positive_number(json_member(raw, "pro_monthly_credits"));
        monthly && monthly_left) {
        push_window(reading.windows,
                    {.id = "m:month",
                     .kind = PeriodKind::month,
                     .left_pct = left_pct(*monthly_left / *monthly * 100),
                     .resets_at = time_of("current_period_end"),
                     .group_id = "m:main"},
                    now_ms);
    }
    if (const auto total = finite_number(json_member(raw, "total_credits"))) {
        // Refresh credits that fit into the total are taken out of it: a total of 1000 with 300
        // refresh credits shows 700. When they exceed the total, as 1200 against 1000, they cannot
        // be part of it and the 1000 stays as it is.
        const bool part_of_total = refresh_left && *refresh_left <= *total;
        reading.balances.push_back({.id = "m:credits",
                                    .amount = part_of_total ? *total - *refresh_left : *total,
                                    .unit = "credits"});
    }
    reading.renews_at = later_than(time_of("current_period_end"), now_ms);
    return reading;
}

// ---- Kiro ----

ProviderReading kiro_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    reading.plan = clean_label(json_member(raw, "plan"));
    // Taken as milliseconds without scaling, since it is compared with now_ms further down.
    const auto resets = finite_number(json_member(raw, "resets_at"));
    std::optional<double> percent;
    const auto limit = positive_number(json_member(raw, "limit"));
    const auto used = finite_number(json_member(raw, "used"));
    // Limit and usage are preferred, with 20 used of 50 giving 60 percent left. The gauge, which
    // counts what is used, is the fallback, where 40 also gives 60.
    if (limit && used)
        percent = (*limit - *used) / *limit * 100;
    else if (const auto gauge = finite_number(json_member(raw, "gauge_pct")))
        percent = 100 - *gauge;
    if (percent) {
        // The whole number is kept so that the depleted flag and the window agree on what counts
        // as 0.
        const std::uint32_t left = left_pct(*percent);
        push_window(reading.windows,
                    {.id = "kiro:credits",
                     .kind = PeriodKind::month,
                     .left_pct = left,
                     .resets_at = resets,
                     .group_id = "kiro:main"},
                    now_ms);
        if (left == 0) add_detail(reading, "credits_depleted");
    }
    const auto bonus_used = finite_number(json_member(raw, "bonus_used"));
    const auto bonus_limit = finite_number(json_member(raw, "bonus_limit"));
    if (bonus_used && bonus_limit) {
        // Rounding to four places removes binary noise, so 10 - 9.9 gives 0.1 and not
        // 0.0999999999999996. Use beyond the bonus limit shows as 0 instead of a negative balance.
        const double left = round_half_away(*bonus_limit - *bonus_used, 4);
        reading.balances.push_back(
            {.id = "kiro:bonus", .amount = left > 0 ? left : 0, .unit = "credits"});
    }
    if (const auto overage = finite_number(json_member(raw, "overage_used")))
        reading.used.push_back({.id = "kiro:overage",
                                .amount = *overage,
                                .unit = "credits",
                                .period = PeriodKind::month});
    reading.renews_at = later_than(resets, now_ms);
    return reading;
}

// ---- Copilot ----

ProviderReading copilot_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    // Counters of another month say nothing about the current one, so they give an empty reading
    // with no renewal date.
    if (!is_text(json_member(raw, "month"), month_key(now_ms))) return reading;
    const json& credits = json_member(raw, "ai_credits");
    if (const auto used =
            credits.is_object() ? json_number(json_member(credits, "used")) : std::nullopt)
        reading.used.push_back({.id = "copilot:ai-credits",
                                .amount = *used,
                                .unit = "ai_credits",
                                .period = PeriodKind::month});
    const json& premium = json_member(raw, "premium_requests");
    const auto requests =
        premium.is_object() ? json_number(json_member(premium, "used")) : std::nullopt;
    // Zero premium requests are shown only when no AI credits were read: 5 credits with 0 requests
    // give one row, while 0 requests alone still give a row with 0.
    if (requests && (*requests > 0 || reading.used.empty()))
        reading.used.push_back({.id = "copilot:premium-requests",
                                .amount = *requests,
                                .unit = "premium_requests",
                                .period = PeriodKind::month});
    if (reading.used.empty()) return reading;
    // 32 days after the first of this month always lands in the next one.
    const double next_month_day =
        static_cast<double>(month_start_secs(now_ms)) * 1000 + 2764800000.0;
    // month_start_secs takes milliseconds and gives seconds, hence the factor. For a day in
    // January the start is 1 January, 32 days on is 2 February, and the start of that month is 1
    // February.
    const double next_month_ms = static_cast<double>(month_start_secs(next_month_day)) * 1000;
    reading.renews_at = later_than(next_month_ms, now_ms);
    return reading;
}

// ---- JetBrains AI ----

ProviderReading jetbrains_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    const auto resets = finite_number(json_member(raw, "resets_at"));
    const auto limit = positive_number(json_member(raw, "limit"));
    const auto left = finite_number(json_member(raw, "left"));
    if (limit && left) {
        const std::uint32_t pct = left_pct(*left / *limit * 100);
        push_window(reading.windows,
                    {.id = "jetbrains:monthly",
                     .kind = PeriodKind::month,
                     .left_pct = pct,
                     .resets_at = resets,
                     .mins = finite_number(json_member(raw, "mins")),
                     .group_id = "jetbrains:main"},
                    now_ms);
        // The flag is set only when a window remains after push_window, so a used-up quota that
        // has already reset does not mark the new period as depleted.
        if (pct == 0 && !reading.windows.empty()) add_detail(reading, "credits_depleted");
    }
    if (const auto topup = positive_number(json_member(raw, "topup_left")))
        reading.balances.push_back(
            {.id = "jetbrains:topup", .amount = round_half_away(*topup, 2), .unit = "credits"});
    reading.renews_at = later_than(resets, now_ms);
    return reading;
}

}  // namespace

ProviderReading grok_reading(const json& raw, double now_ms) {
    ProviderReading reading;
    const auto end = epoch_ms_from_number(json_member(raw, "periodEnd"));
    const auto finite_end = end && std::isfinite(*end) ? end : std::nullopt;
    const auto start_secs = finite_number(json_member(raw, "periodStart"));
    const auto end_secs = finite_number(json_member(raw, "periodEnd"));
    std::optional<double> span;
    // Start and end are in seconds, so 18000 apart gives 300 minutes. Rounding comes before
    // grok_period compares the span with 300 and 10080. The end is also read in milliseconds
    // above, for the reset time.
    if (start_secs && end_secs) span = std::round((*end_secs - *start_secs) / 60);
    const auto period = grok_period(json_member(raw, "period"), span);
    const auto used = finite_number(json_member(raw, "usedPercent"));
    // Plan and renewal date below do not depend on this window, so they are filled even when usage
    // or period is unreadable.
    if (used && period) {
        push_window(reading.windows,
                    {.id = cat({"g:", period->part}),
                     .kind = period->kind,
                     .left_pct = left_pct(100 - *used),
                     .resets_at = finite_end,
                     .mins = period->mins,
                     .group_id = "g:main"},
                    now_ms);
    }
    reading.plan = clean_label(json_member(raw, "tier"));
    reading.renews_at = later_than(finite_end, now_ms);
    return reading;
}

std::optional<ProviderReading> reading_from_raw(std::string_view label, double now_ms,
                                                const json& raw) {
    // Refused here so that the builders can count on an object at the top level.
    if (!raw.is_object()) return std::nullopt;
    using Builder = ProviderReading (*)(const json&, double);
    // The builders share one signature, so one row ties a label to its function; labels must match
    // exactly.
    static constexpr std::pair<std::string_view, Builder> kBuilders[] = {
        {"c", claude_reading},        {"a", antigravity_reading},
        {"m", manus_reading},         {"g", grok_reading},
        {"x", codex_reading},         {"kiro", kiro_reading},
        {"copilot", copilot_reading}, {"jetbrains", jetbrains_reading},
    };
    for (const auto& [name, build] : kBuilders)
        if (name == label) return build(raw, now_ms);
    // The API-key providers' readings are built by their own registry entries.
    if (const KeyedProviderSpec* spec = keyed_provider(label)) return spec->build(raw, now_ms);
    return std::nullopt;
}

}  // namespace gw

/*
 * Turns raw JSON from many sources into readings with reading_from_raw and compares each with a
 * short text table. A Case holds the raw input and the expected lines; check runs reading_from_raw
 * at kNow and passes the result through describe, which writes the reading out in a fixed order.
 * The comparison is by position, so the order of windows, balances and flags is tested along with
 * their values. The tests share nothing but constants and helpers, so they can run in any order.
 */
#include "refresh/normalise.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "sources/normalise_values.hpp"

namespace gw {
namespace {

using nlohmann::json;

// Milliseconds, as reading_from_raw takes them. The tables' reset times count as past or future
// against this value and not the machine's clock, so a case that needs a future time must lie
// above it. Whole numbers of this size are exact in a double, which keeps the equality checks
// reliable.
constexpr double kNow = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
// The same moment in seconds, 1'700'000'000, for the sources whose raw times are given in seconds.
// The readings hold milliseconds, so expected times built from it are multiplied by 1000.
constexpr double kNowSecs = kNow / 1000;

// A missing value prints as "-", which keeps "no reset time" apart from a reset time of 0. Passing
// through number_label prints whole numbers without decimals and keeps fractions, as in 300 and
// 2880.5.
std::string optional_number(const std::optional<double>& value) {
    return value ? number_label(json(*value)) : "-";
}

// One line per item of the reading, so that a case reads as a short table.
std::vector<std::string> describe(const ProviderReading& r) {
    // The blocks below fix the order of the expected lines: plan, windows, balances, spend, used,
    // renewal, detail. Within a block the reading's own order is kept, so a source that emits its
    // windows in another order fails its case.
    std::vector<std::string> lines;
    // Absent fields add no line at all, so an unwanted plan or renewal shows up as an extra line
    // in the comparison.
    if (r.plan) lines.push_back("plan " + *r.plan);
    for (const auto& w : r.windows) {
        std::ostringstream line;
        // The percentage is what is left, not what was used: 10 used prints as 90%. After it come
        // the reset time in milliseconds, the length in minutes, the group's label in brackets and
        // the group's id.
        line << "W " << w.id << ' ' << period_text(w.kind) << ' ' << w.left_pct << "% @"
             << optional_number(w.resets_at) << " mins " << optional_number(w.mins) << " ["
             << w.group.value_or("-") << "] " << w.group_id;
        lines.push_back(line.str());
    }
    // Money carries a currency after its unit, as in "12.3 money CNY"; credits and resets end with
    // the unit.
    for (const auto& b : r.balances)
        lines.push_back("B " + b.id + ' ' + number_label(json(b.amount)) + ' ' + b.unit +
                        (b.currency ? ' ' + *b.currency : ""));
    for (const auto& x : r.spend)
        lines.push_back("S " + x.id + ' ' + number_label(json(x.amount)) + ' ' + x.currency + ' ' +
                        (x.period ? std::string(period_text(*x.period)) : "-"));
    for (const auto& u : r.used)
        lines.push_back("U " + u.id + ' ' + number_label(json(u.amount)) + ' ' + u.unit + ' ' +
                        (u.period ? std::string(period_text(*u.period)) : "-"));
    if (r.renews_at) lines.push_back("renews " + optional_number(r.renews_at));
    for (const auto& d : r.detail)
        lines.push_back("detail " + d);
    return lines;
}

// The raw values rely on how nlohmann::json reads braces: a list whose items are all pairs
// starting with a string becomes an object, and other lists become arrays. One more pair of braces
// around an object therefore makes an array holding that object, which is how the one-entry lists
// of groups and buckets are written.
struct Case {
    const char* name;
    json raw;
    // An empty list means a reading with nothing to show. It does not mean that there is no
    // reading, since check demands one in every case.
    std::vector<std::string> expected;
};

// Fits only inputs that must give a reading at kNow. Refused inputs and other times of day need a
// direct call to reading_from_raw.
void check(std::string_view label, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto reading = reading_from_raw(label, kNow, c.raw);
        // Stops before the empty optional is dereferenced. The failure returns from check alone,
        // so the later cases of this table are skipped while the calling test goes on.
        ASSERT_TRUE(reading.has_value()) << c.name;
        // A mismatch is reported with the case's name and the loop carries on, so one run shows
        // all the wrong cases of a table.
        EXPECT_EQ(describe(*reading), c.expected) << c.name;
    }
}

// Writes an expected time with the same number_label that describe uses, so that a case can fail
// over the value but not over its formatting. The argument must already be in milliseconds.
std::string ms(double value) {
    return number_label(json(value));
}

// The raw value has to be an object even for a known label, and the label has to be known even for
// an object. Only the first four calls break one of these rules; the last one meets both and gives
// an empty reading.
TEST(ReadingFromRaw, NoReadingForNonObjectsOrUnknownLabels) {
    EXPECT_FALSE(reading_from_raw("c", kNow, json(nullptr)));
    EXPECT_FALSE(reading_from_raw("x", kNow, json::array()));
    EXPECT_FALSE(reading_from_raw("g", kNow, json("text")));
    EXPECT_FALSE(reading_from_raw("nosuch", kNow, json::object()));
    const auto empty = reading_from_raw("c", kNow, json::object());
    ASSERT_TRUE(empty);
    // Compares the readings themselves instead of their text, so no default value can hide behind
    // a line that describe leaves out.
    EXPECT_EQ(*empty, ProviderReading{});
}

// Used percentages are turned into what is left and cut to 0 to 100: 42.5 used leaves 57.5 and
// shows 57, 150 gives 0 and -5 gives 100. A reset in the past removes the window, because its
// percentage no longer holds, whereas a reset text that can't be parsed only loses the time.
TEST(ReadingFromRaw, ClaudeCode) {
    // Seconds, while the other reset is given as ISO text; both forms must end up in milliseconds.
    const double in_an_hour = kNowSecs + 3600;
    // The model's label is trimmed to "Opus" but its id keeps the raw spaces and tab, so ids stay
    // tied to the name as the source sent it. Entries without a text name are skipped.
    check(
        "c",
        {
            {"five hour and week",
             {{"fiveHour", {{"used_percentage", 42.5}, {"resets_at", in_an_hour}}},
              {"sevenDay", {{"used_percentage", 10}, {"resets_at", "2023-11-20T00:00:00Z"}}}},
             {"W c:5h s 57% @" + ms(in_an_hour * 1000) + " mins 300 [-] c:main",
              "W c:w w 90% @1700438400000 mins 10080 [-] c:main"}},
            {"reset in the past drops the window; unparsable reset text keeps it without time",
             {{"fiveHour", {{"used_percentage", 1}, {"resets_at", kNowSecs - 1}}},
              {"sevenDay", {{"used_percentage", 150}, {"resets_at", "next week"}}}},
             {"W c:w w 0% @- mins 10080 [-] c:main"}},
            {"used percentage missing or not a number: no window",
             {{"fiveHour", {{"resets_at", in_an_hour}}}, {"sevenDay", {{"used_percentage", "5"}}}},
             {}},
            {"models: named ones only, label cleaned, id from the raw name",
             {{"models",
               {{{"name", " Opus\t"}, {"used_percentage", -5}},
                {{"used_percentage", 5}},
                {{"name", 7}, {"used_percentage", 5}},
                "not an object"}}},
             {"W c:m: Opus\t:w w 100% @- mins 10080 [Opus] c:m: Opus\t"}},
        });
}

// The fractions say what remains, so 0.58 is 58%. In floating point 0.58 * 100 falls just below
// 58, and plain truncation would show 57. A group gives at most a five-hour and a weekly window
// here. A bucket marked weekly wins over an earlier one without a window (0.75 over 0.2); without
// such a mark, the first bucket lacking a window is taken, and one marked "daily" is passed over.
TEST(ReadingFromRaw, Antigravity) {
    // A json value, so that it can stand directly in the brace lists. It lies 6400 seconds after
    // kNow and so counts as a future reset.
    const json later = "2023-11-15T00:00:00Z";  // 1700006400000
    // Names that aren't text are still usable: 2 and true become "2" and "true", while 0 becomes a
    // dash. A missing fraction counts as 0% only if a reset time is there to show that the bucket
    // is real; an explicit null gives no window. The plan comes from the user tier's name or else
    // from the plan info, and a number is not accepted as a name.
    check("a", {
                   {"fraction rounding and bucket choice",
                    {{"quotaSummary",
                      {{"groups",
                        {{{"displayName", "Gemini"},
                          {"buckets",
                           {{{"window", "5h"}, {"remainingFraction", 0.58}, {"resetTime", later}},
                            {{"remainingFraction", 0.2}, {"bucketId", "first-plain"}},
                            {{"remainingFraction", 0.9}},
                            {{"window", "weekly"}, {"remainingFraction", 0.75}}}}}}}}},
                     {"userStatus", {{"userTier", {{"name", "Ultra"}}}}}},
                    {"plan Ultra", "W a:Gemini:5h s 58% @1700006400000 mins 300 [Gemini] a:Gemini",
                     "W a:Gemini:w w 75% @- mins 10080 [Gemini] a:Gemini"}},
                   {"first bucket without window is the weekly one when none says weekly",
                    {{"quotaSummary",
                      {{"groups",
                        {{{"displayName", 2},
                          {"buckets",
                           {{{"window", "daily"}, {"remainingFraction", 0.1}},
                            {{"remainingFraction", 0.2}, {"bucketId", "b1"}},
                            {{"remainingFraction", 0.9}}}}}}}}}},
                    {"W a:b1 w 20% @- mins 10080 [2] a:2"}},
                   {"missing fraction with a reset time is 0; null fraction gives nothing",
                    {{"quotaSummary",
                      {{"groups",
                        {{{"displayName", 0},
                          {"buckets",
                           {{{"window", "5h"}, {"resetTime", later}},
                            {{"remainingFraction", nullptr}, {"resetTime", later}}}}},
                         {{"displayName", ""}, {"buckets", {{{"window", "5h"}}}}},
                         {{"displayName", true}, {"buckets", {{{"remainingFraction", 1}}}}}}}}},
                     {"userStatus", {{"planStatus", {{"planInfo", {{"planName", "Pro"}}}}}}}},
                    {"plan Pro", "W a:\u2014:5h s 0% @1700006400000 mins 300 [\u2014] a:\u2014",
                     "W a:true:w w 100% @- mins 10080 [true] a:true"}},
                   {"quota summary null or groups not a list",
                    {{"quotaSummary", nullptr}, {"userStatus", {{"userTier", {{"name", 5}}}}}},
                    {}},
               });
}

// The length in minutes picks the period: 720 is still s, 721 is d, 2880.5 and 14400 are w, and
// 43200 is mo. Entries come out in key order because the JSON object sorts its keys, so alpha
// precedes zeta although it is written second. Within an entry primary stays ahead of secondary,
// whatever their lengths.
TEST(ReadingFromRaw, Codex) {
    // Ten minutes ahead, in seconds. The first case gives it once as it is and once times 1000,
    // and expects the same reset time for both windows.
    const double reset_secs = kNowSecs + 600;
    // A reset equal to now already counts as past, so "other" gives no window. Flags keep the
    // order in which they first appear: entries a and b both reduce to credits_depleted, which is
    // listed once, and e adds nothing to c's rate_limit_reached. The text "true" doesn't count as
    // a reached spend control; only the boolean does.
    check(
        "x",
        {
            {"single rate limit object: limit id codex, no group label",
             {{"rateLimits",
               {{"planType", "plus"},
                {"primary",
                 {{"usedPercent", 12}, {"windowDurationMins", 300}, {"resetsAt", reset_secs}}},
                {"secondary",
                 {{"usedPercent", 40.5},
                  {"windowDurationMins", 10080},
                  {"resetsAt", reset_secs * 1000}}}}}},
             {"plan plus",
              "W x:codex:300 s 88% @" + ms(reset_secs * 1000) + " mins 300 [-] x:codex",
              "W x:codex:10080 w 59% @" + ms(reset_secs * 1000) + " mins 10080 [-] x:codex"}},
            {"windows by length; entries in key order; plan from the first entry that has one",
             {{"rateLimits", {{"planType", 3}}},
              {"rateLimitsByLimitId",
               {{"zeta",
                 {{"planType", "late"},
                  {"primary", {{"usedPercent", 0}, {"windowDurationMins", 43200}}},
                  {"secondary", {{"usedPercent", 0}, {"windowDurationMins", 14400}}}}},
                {"alpha",
                 {{"limitName", " Spark "},
                  {"planType", "pro"},
                  {"primary", {{"usedPercent", 0}, {"windowDurationMins", 720}}},
                  {"secondary", {{"usedPercent", 0}, {"windowDurationMins", 721}}}}},
                {"codex", {{"primary", {{"usedPercent", 0}, {"windowDurationMins", 2880.5}}}}}}}},
             {"plan pro", "W x:alpha:720 s 100% @- mins 720 [Spark] x:alpha",
              "W x:alpha:721 d 100% @- mins 721 [Spark] x:alpha",
              "W x:codex:2880.5 w 100% @- mins 2880.5 [-] x:codex",
              "W x:zeta:43200 mo 100% @- mins 43200 [zeta] x:zeta",
              "W x:zeta:14400 w 100% @- mins 14400 [zeta] x:zeta"}},
            {"unusable windows and a past reset",
             {{"rateLimits",
               {{"primary", {{"usedPercent", "5"}, {"windowDurationMins", 300}}},
                {"secondary",
                 {{"usedPercent", 5}, {"windowDurationMins", 0}, {"resetsAt", reset_secs}}}}},
              {"rateLimitsByLimitId",
               {{"other",
                 {{"primary",
                   {{"usedPercent", 5}, {"windowDurationMins", 60}, {"resetsAt", kNowSecs}}},
                  {"secondary", "x"}}}}}},
             {}},
            {"detail flags deduplicated, reset credits as a balance",
             {{"rateLimitsByLimitId",
               {{"a", {{"rateLimitReachedType", "workspace_credits_depleted"}}},
                {"b",
                 {{"rateLimitReachedType", "org_credits_depleted"}, {"spendControlReached", true}}},
                {"c",
                 {{"rateLimitReachedType", "rate_limit_reached"}, {"spendControlReached", "true"}}},
                {"d", {{"rateLimitReachedType", "daily_usage_limit_reached"}}},
                {"e", {{"rateLimitReachedType", "x_rate_limit_reached"}}}}},
              {"rateLimitResetCredits", {{"availableCount", 2}}}},
             {"B x:resets 2 resets", "detail credits_depleted", "detail spend_control_reached",
              "detail rate_limit_reached", "detail usage_limit_reached"}},
            {"no reset credits left: no balance",
             {{"rateLimitResetCredits", {{"availableCount", 0}}}},
             {}},
        });
}

TEST(ReadingFromRaw, CodexResetGivenInSecondsOrMillisecondsAgrees) {
    // Varies nothing but the reset value, so a difference between the two readings can only come
    // from its unit.
    const auto with_reset = [](json resets) {
        return reading_from_raw(
            "x", kNow,
            {{"rateLimits",
              {{"primary",
                {{"usedPercent", 1}, {"windowDurationMins", 300}, {"resetsAt", resets}}}}}});
    };
    const auto secs = with_reset(1'700'000'600);
    const auto millis = with_reset(1'700'000'600'000);
    ASSERT_TRUE(secs && millis);
    // Checked before the first window is indexed.
    ASSERT_EQ(secs->windows.size(), 1u);
    // Needed beside the comparison below, which would also pass if both readings held the same
    // wrong time.
    EXPECT_EQ(secs->windows[0].resets_at, 1'700'000'600'000.0);
    EXPECT_EQ(*secs, *millis);
}

// The window's length comes from the span if both ends are usable, and otherwise from the period's
// name: 1440 minutes for daily, none for monthly. An unknown period has only its span to go by:
// 18000 seconds make 300 minutes and the id g:5h, 259200 seconds make 4320 minutes and the id
// g:4320. Without a start it gives no window, yet the end is still reported as the renewal.
TEST(ReadingFromRaw, Grok) {
    // An hour before now, so that the weekly and daily periods have begun and their ends are still
    // ahead. The week's 604800 seconds come to 10080 minutes.
    const double start = kNowSecs - 3600;
    check("g",
          {
              {"weekly with a usable span takes the span; renews at the end",
               {{"period", "weekly"},
                {"periodStart", start},
                {"periodEnd", start + 7 * 86400},
                {"usedPercent", 25},
                {"tier", "SuperGrok"}},
               {"plan SuperGrok",
                "W g:w w 75% @" + ms((start + 7 * 86400) * 1000) + " mins 10080 [-] g:main",
                "renews " + ms((start + 7 * 86400) * 1000)}},
              {"daily without start: default length",
               {{"period", "daily"}, {"periodEnd", start + 86400}, {"usedPercent", 0}},
               {"W g:d d 100% @" + ms((start + 86400) * 1000) + " mins 1440 [-] g:main",
                "renews " + ms((start + 86400) * 1000)}},
              {"monthly with equal start and end: no minutes",
               {{"period", "monthly"},
                {"periodStart", kNowSecs + 60},
                {"periodEnd", kNowSecs + 60},
                {"usedPercent", 50}},
               {"W g:mo mo 50% @" + ms(kNow + 60000) + " mins - [-] g:main",
                "renews " + ms(kNow + 60000)}},
              {"other period with 300 minutes is a five-hour window",
               {{"period", "session"},
                {"periodStart", kNowSecs},
                {"periodEnd", kNowSecs + 18000},
                {"usedPercent", 10}},
               {"W g:5h s 90% @" + ms((kNowSecs + 18000) * 1000) + " mins 300 [-] g:main",
                "renews " + ms((kNowSecs + 18000) * 1000)}},
              {"other period of 3 days is named by its minutes",
               {{"periodStart", kNowSecs}, {"periodEnd", kNowSecs + 259200}, {"usedPercent", 10}},
               {"W g:4320 w 90% @" + ms((kNowSecs + 259200) * 1000) + " mins 4320 [-] g:main",
                "renews " + ms((kNowSecs + 259200) * 1000)}},
              {"other period without start: no window, the end still renews",
               {{"period", "session"}, {"periodEnd", kNowSecs + 60}, {"usedPercent", 10}},
               {"renews " + ms((kNowSecs + 60) * 1000)}},
              {"a past end drops the window and gives no renewal",
               {{"period", "weekly"}, {"periodEnd", kNowSecs - 1}, {"usedPercent", 10}},
               {}},
          });
}

// Both windows show what remains of a maximum: 150 of 300 is 50%, 10 of 40 is 25%. The total
// includes the refresh credits, so the balance is 1000 - 150 = 850.
TEST(ReadingFromRaw, Manus) {
    // If the refresh credits exceed the total, subtracting would go below zero, so the total
    // stands alone. There 2000 of 3000 shows 66%, rounded down. A time of 0 means no time: taken
    // as a real moment it would be long past and would drop the window.
    check("m", {
                   {"refresh credits, monthly credits and the balance",
                    {{"total_credits", 1000},
                     {"refresh_credits", 150},
                     {"max_refresh_credits", 300},
                     {"refresh_interval", "weekly"},
                     {"next_refresh_time", kNowSecs + 60},
                     {"periodic_credits", 10},
                     {"pro_monthly_credits", 40},
                     {"current_period_end", kNow + 120000}},
                    {"W m:refresh w 50% @" + ms(kNow + 60000) + " mins 10080 [-] m:main",
                     "W m:month mo 25% @" + ms(kNow + 120000) + " mins - [-] m:main",
                     "B m:credits 850 credits", "renews " + ms(kNow + 120000)}},
                   {"refresh credits above the total: the total alone; daily; zero times ignored",
                    {{"total_credits", 1000},
                     {"refresh_credits", 2000},
                     {"max_refresh_credits", 3000},
                     {"next_refresh_time", 0},
                     {"current_period_end", 0}},
                    {"W m:refresh d 66% @- mins 1440 [-] m:main", "B m:credits 1000 credits"}},
                   {"no maximum: no window but the balance still counts the refresh credits",
                    {{"total_credits", 10.5}, {"refresh_credits", 0.5}, {"max_refresh_credits", 0}},
                    {"B m:credits 10 credits"}},
                   {"past period end: no renewal", {{"current_period_end", kNowSecs - 10}}, {}},
               });
}

// Used and limit take precedence over the gauge: 25 of 100 leaves 75%, although the gauge of 99
// would leave 1%. The gauge, a used percentage, counts when the limit is 0.
TEST(ReadingFromRaw, Kiro) {
    // The bonus left is rounded to four decimals, 1 - 0.12345 giving 0.8766, and stops at 0 when
    // more was used than granted. In the third case the reset equals now, which removes the window
    // and the renewal but not the depleted flag.
    check("kiro", {
                      {"used of limit with bonus and overage",
                       {{"plan", "Kiro Pro"},
                        {"used", 25},
                        {"limit", 100},
                        {"gauge_pct", 99},
                        {"resets_at", kNow + 5000},
                        {"bonus_used", 0.12345},
                        {"bonus_limit", 1},
                        {"overage_used", 3}},
                       {"plan Kiro Pro",
                        "W kiro:credits mo 75% @" + ms(kNow + 5000) + " mins - [-] kiro:main",
                        "B kiro:bonus 0.8766 credits", "U kiro:overage 3 credits mo",
                        "renews " + ms(kNow + 5000)}},
                      {"no limit: the gauge decides; empty gauge means depleted",
                       {{"limit", 0}, {"gauge_pct", 100}, {"bonus_used", 5}, {"bonus_limit", 2}},
                       {"W kiro:credits mo 0% @- mins - [-] kiro:main", "B kiro:bonus 0 credits",
                        "detail credits_depleted"}},
                      {"depleted and reset already: the flag stays without the window",
                       {{"used", 100}, {"limit", 100}, {"resets_at", kNow}},
                       {"detail credits_depleted"}},
                      {"nothing usable", {{"used", "5"}, {"limit", 10}}, {}},
                  });
}

// Usage counts only if its month is the current one; otherwise even the renewal is left out. Zero
// premium requests are hidden beside a usable credits line but shown when they are the only line.
// Amounts may be text that reads as a number, such as "12.5", but not "n/a".
TEST(ReadingFromRaw, Copilot) {
    const std::string this_month = month_key(kNow);        // "2023-11"
    // The raw data holds no reset time, so the renewal has to be worked out from the current time
    // as the start of the next month.
    const std::string next_month = ms(1'701'388'800'000);  // 2023-12-01T00:00:00Z
    check("copilot",
          {
              {"both lines this month",
               {{"month", this_month},
                {"ai_credits", {{"used", "12.5"}}},
                {"premium_requests", {{"used", 0}}}},
               {"U copilot:ai-credits 12.5 ai_credits mo", "renews " + next_month}},
              {"premium requests kept when above zero",
               {{"month", this_month},
                {"ai_credits", {{"used", 1}}},
                {"premium_requests", {{"used", 4}}}},
               {"U copilot:ai-credits 1 ai_credits mo",
                "U copilot:premium-requests 4 premium_requests mo", "renews " + next_month}},
              {"premium requests alone, even at zero",
               {{"month", this_month}, {"premium_requests", {{"used", 0}}}},
               {"U copilot:premium-requests 0 premium_requests mo", "renews " + next_month}},
              {"last month's usage: nothing",
               {{"month", "2023-10"}, {"ai_credits", {{"used", 1}}}},
               {}},
              {"no usable line: nothing",
               {{"month", this_month}, {"ai_credits", {{"used", "n/a"}}}},
               {}},
          });
}

// One second before the year ends, the next month is January of the following year, so the month
// has to wrap and the year has to move on. This needs a time other than kNow, hence the direct
// call.
TEST(CopilotReading, RenewsAtTheFirstOfTheNextMonthFromTheLastDay) {
    const double december_31 = 1'704'067'199'000;  // 2023-12-31T23:59:59Z
    const auto reading = reading_from_raw("copilot", december_31,
                                          {{"month", "2023-12"}, {"ai_credits", {{"used", 1}}}});
    ASSERT_TRUE(reading);
    // Exactly 1000 ms after the time passed in.
    EXPECT_EQ(reading->renews_at, 1'704'067'200'000.0);  // 2024-01-01
}

// Once the quota's reset time has passed, the depleted flag goes along with the window, unlike for
// Kiro and OpenRouter, where it stays. The top-up is a separate balance rounded to two decimals,
// 4.005 giving 4.01, and is left out at 0.
TEST(ReadingFromRaw, JetBrains) {
    check(
        "jetbrains",
        {
            {"quota with top-up",
             {{"left", 33.3},
              {"limit", 100},
              {"mins", 43200},
              {"resets_at", kNow + 1000},
              {"topup_left", 4.005}},
             {"W jetbrains:monthly mo 33% @" + ms(kNow + 1000) + " mins 43200 [-] jetbrains:main",
              "B jetbrains:topup 4.01 credits", "renews " + ms(kNow + 1000)}},
            {"empty quota is depleted",
             {{"left", 0}, {"limit", 100}},
             {"W jetbrains:monthly mo 0% @- mins - [-] jetbrains:main", "detail credits_depleted"}},
            {"empty quota that has reset: no window and no flag",
             {{"left", 0}, {"limit", 100}, {"resets_at", kNow - 1}},
             {}},
            {"no limit, no top-up", {{"left", 5}, {"limit", 0}, {"topup_left", 0}}, {}},
        });
}

// The reset period decides the form of a limit: daily, weekly and monthly give a window, anything
// else a money balance. Overdrawn limits show 0% and are flagged as depleted. A limit of 0 can't
// be divided by and is ignored, while the usage still counts as spend, with no period.
TEST(ReadingFromRaw, OpenRouter) {
    const std::string soon = ms(kNow + 1000);
    // The first case's usage_monthly of 99 must not appear; the spend is the plain usage of 7.5.
    // In the second, 0.29 * 100 comes out just below 29 in floating point, so rounding down has to
    // allow for that tiny error.
    check("openrouter",
          {
              {"a weekly limit is a window; usage is spend",
               {{"limit", 10},
                {"limit_remaining", 2.5},
                {"limit_reset", "weekly"},
                {"resets_at", kNow + 1000},
                {"usage", 7.5},
                {"usage_monthly", 99}},
               {"W openrouter:key w 25% @" + soon + " mins 10080 [-] openrouter:main",
                "S openrouter:usage 7.5 USD -"}},
              {"0.29 of 1 stays at 29; a daily limit without reset time",
               {{"limit", 1}, {"limit_remaining", 0.29}, {"limit_reset", "daily"}},
               {"W openrouter:key d 29% @- mins 1440 [-] openrouter:main"}},
              {"a monthly limit has no length in minutes; overdrawn is depleted",
               {{"limit", 5}, {"limit_remaining", -1}, {"limit_reset", "monthly"}},
               {"W openrouter:key mo 0% @- mins - [-] openrouter:main", "detail credits_depleted"}},
              {"a limit that has reset is dropped; the spend and the flag stay",
               {{"limit", 5},
                {"limit_remaining", 0},
                {"limit_reset", "weekly"},
                {"resets_at", kNow},
                {"usage", 5}},
               {"S openrouter:usage 5 USD -", "detail credits_depleted"}},
              {"a limit without a known period is money left",
               {{"limit", 5}, {"limit_remaining", 0}, {"limit_reset", nullptr}},
               {"B openrouter:key-left 0 money USD", "detail credits_depleted"}},
              {"another period is money left too",
               {{"limit", 5}, {"limit_remaining", 1.25}, {"limit_reset", "yearly"}},
               {"B openrouter:key-left 1.25 money USD"}},
              {"no usable limit: only the spend",
               {{"limit", 0}, {"limit_remaining", 3}, {"limit_reset", "daily"}, {"usage", 3}},
               {"S openrouter:usage 3 USD -"}},
              {"numbers as text count for nothing",
               {{"limit", "10"}, {"limit_remaining", "2"}, {"usage", "1"}},
               {}},
          });
}

// Depletion follows the account's availability flag, not the amounts: 12.3 with false is depleted,
// 0 with true is not, and null says nothing. An entry needs a text currency and a numeric total,
// and a bad one is skipped without losing the rest.
TEST(ReadingFromRaw, DeepSeek) {
    check("deepseek",
          {
              {"one balance per usable entry; the account's flag marks it used up",
               {{"balances",
                 {{{"currency", "CNY"}, {"total", 12.3}, {"granted", 2}},
                  {{"currency", 5}, {"total", 1}},
                  {{"currency", "USD"}, {"total", "1"}},
                  "not an object"}},
                {"is_available", false}},
               {"B deepseek:CNY 12.3 money CNY", "detail credits_depleted"}},
              {"a zero balance alone is not depleted",
               {{"balances", {{{"currency", "USD"}, {"total", 0}}}}, {"is_available", true}},
               {"B deepseek:USD 0 money USD"}},
              {"no list, availability unknown",
               {{"balances", "none"}, {"is_available", nullptr}},
               {}},
          });
}

// Here the amount itself decides: 0 or less is depleted. A negative balance is shown as it is, not
// raised to 0. Only the available sum is used, since adding the cash of 10.5 and the voucher of 2
// would count the 12.5 twice.
TEST(ReadingFromRaw, Kimi) {
    check("kimi", {
                      {"the available balance in its currency",
                       {{"available", 12.5}, {"cash", 10.5}, {"currency", "CNY"}, {"voucher", 2}},
                       {"B kimi:balance 12.5 money CNY"}},
                      {"nothing or less left is depleted",
                       {{"available", -1.5}, {"currency", "USD"}},
                       {"B kimi:balance -1.5 money USD", "detail credits_depleted"}},
                      {"zero left",
                       {{"available", 0}, {"currency", "USD"}},
                       {"B kimi:balance 0 money USD", "detail credits_depleted"}},
                      {"no currency: no balance and no flag", {{"available", 0}}, {}},
                  });
}

// The percentages are already what is left: 83.6 shows 83, 150 is cut to 100 and -3 raised to 0.
// The name is compared with "general" regardless of case to decide on the label, but the ids keep
// its spelling, so General and GENERAL have different ids.
TEST(ReadingFromRaw, MiniMax) {
    // In milliseconds. The interval began an hour ago and ends five hours after its start,
    // 18'000'000 / 60'000 = 300 minutes, so its end is four hours ahead. The longer one of
    // 18'030'000 ms gives 300.5 and so 301.
    const double start = kNow - 3'600'000;
    const std::string five_end = ms(start + 18'000'000);
    const std::string week_end = ms(kNow + 86'400'000);
    check("minimax",
          {
              {"the general group needs no label",
               {{"plan", "Plus"},
                {"buckets",
                 {{{"name", "General"},
                   {"five", 83.6},
                   {"five_start", start},
                   {"five_end", start + 18'000'000},
                   {"week", 40},
                   {"week_end", kNow + 86'400'000}}}}},
               {"plan Plus",
                "W minimax:General:5h s 83% @" + five_end + " mins 300 [-] minimax:General",
                "W minimax:General:w w 40% @" + week_end + " mins 10080 [-] minimax:General"}},
              {"an interval of 300.5 minutes rounds away from zero; other groups are labelled",
               {{"buckets",
                 {{{"name", "Video"},
                   {"five", 150},
                   {"five_start", start},
                   {"five_end", start + 18'030'000}},
                  {{"name", "GENERAL"}, {"week", -3}}}}},
               {"W minimax:Video:5h s 100% @" + ms(start + 18'030'000) +
                    " mins 301 [Video] minimax:Video",
                "W minimax:GENERAL:w w 0% @- mins 10080 [-] minimax:GENERAL"}},
              {"an interval without its start is five hours; a past end drops the window",
               {{"buckets",
                 {{{"name", "Text"}, {"five", 50}, {"five_end", kNow + 60'000}},
                  {{"name", "Old"}, {"five", 50}, {"five_end", kNow}},
                  {{"name", "Odd"}, {"five", 50}, {"five_start", kNow}, {"five_end", kNow - 1}},
                  {{"name", 7}, {"five", 50}},
                  {{"five", 50}}}}},
               {"W minimax:Text:5h s 50% @" + ms(kNow + 60'000) + " mins 300 [Text] minimax:Text"}},
          });
}

// The plain id belongs to the first position in the list, not to the first usable entry. Otherwise
// GBP would take over the id of USD whenever the USD amount was missing. Later entries add their
// currency, in capitals, to the id.
TEST(ReadingFromRaw, CostReports) {
    const std::string this_month = month_key(kNow);  // "2023-11"
    // Shared by both sources, so that their results can differ only in the id's prefix. The second
    // amount is text and its currency is in small letters, and both must still be understood.
    const json report = {
        {"month", this_month},
        {"costs",
         {{{"amount", 2}, {"currency", "USD"}}, {{"amount", "1.5"}, {"currency", "eur"}}}}};
    check(
        "openai",
        {
            {"one line per currency, the first under the plain id",
             report,
             {"S openai:month 2 USD mo", "S openai:month:EUR 1.5 EUR mo"}},
            {"an unusable first entry still holds the plain id",
             {{"month", this_month},
              {"costs",
               {{{"amount", nullptr}, {"currency", "USD"}}, {{"amount", 3}, {"currency", "GBP"}}}}},
             {"S openai:month:GBP 3 GBP mo"}},
            {"last month's report shows nothing",
             {{"month", "2023-10"}, {"costs", {{{"amount", 2}, {"currency", "USD"}}}}},
             {}},
        });
    check("anthropic", {
                           {"the same reading under its own id",
                            report,
                            {"S anthropic:month 2 USD mo", "S anthropic:month:EUR 1.5 EUR mo"}},
                       });
}

}  // namespace
}  // namespace gw

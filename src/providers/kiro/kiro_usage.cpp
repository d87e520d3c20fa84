/*
 * Runs the Kiro CLI and picks the credit figures out of its text report with regular expressions.
 * kiro_usage_read finds the program, runs it, repeats the run if the CLI rejects a flag, and joins
 * both output streams. kiro_usage_parse strips the terminal codes, looks for known failure
 * messages and only then extracts the figures into a raw object. The compiled patterns are shared
 * by all reads, and times are UTC milliseconds.
 */
#include "providers/kiro/kiro_usage.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/regex.hpp"
#include "base/time_text.hpp"
#include "base/unicode.hpp"
#include "providers/cli/cli_run.hpp"
#include "providers/detect/finders.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

struct Patterns {
    // Covers colour and cursor sequences such as ESC[32m, and ESC] sequences that end with a BEL
    // character.
    Regex escapes{R"re(\x1B\[[0-9;?]*[A-Za-z]|\x1B\][^\x07]*\x07)re"};
    // Searched in the lower-cased report, so these phrases must stay in lower case.
    Regex signed_out{
        "not logged in|login required|log in with kiro-cli login|login session has expired|"
        "failed to initialize auth portal"};
    Regex covered{R"re(\((\d+(?:\.\d+)?)\s+of\s+(\d+(?:\.\d+)?)\s+covered)re"};
    // At least one filled block must precede the number, which keeps a percentage elsewhere in the
    // report from being taken for the bar's.
    Regex bar{R"re(█+\s*(\d{1,3})%)re"};
    // Takes the third cell of the heading row: "Estimated Usage | ... | KIRO PRO" gives "KIRO
    // PRO".
    Regex table_plan{R"re(Estimated Usage[ \t]*\|[^\n|]*\|[ \t]*([A-Z][A-Z0-9 +]+))re"};
    // The capture is lazy so that it stops before trailing blanks and a closing column border.
    Regex plan_line{R"re((?m)^[ \t]*Plan:[ \t]*([^|\n]+?)[ \t]*(?:\||$))re"};
    Regex plan_column{R"re(\|[ \t]*(KIRO[ \t]+[A-Z0-9+]+(?:[ \t]+[A-Z0-9+]+)*))re"};
    Regex reset_date{R"re(resets on (\d{4}-\d{2}-\d{2}|\d{2}/\d{2}))re"};
    // The CLI draws its figures in a box and puts the bonus amounts on the line after their
    // label, so the border characters (U+2500 to U+257F) between them are skipped like blanks.
    Regex bonus{R"re(Bonus credits:[\s\x{2500}-\x{257F}]*(\d+(?:\.\d+)?)/(\d+(?:\.\d+)?))re"};
    Regex bonus_expiry{R"re(expires in (\d+) days?)re"};
    Regex overage{R"re((?i)Credits used:\s*(\d+(?:\.\d+)?))re"};
};

// Compiled once, on first use, and shared read-only by every read.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

const std::vector<std::string> kArgs = {"chat", "--no-interactive", "/usage", "--v2"};
const std::vector<std::string> kArgsWithoutV2 = {"chat", "--no-interactive", "/usage"};
const std::vector<std::pair<std::string, std::string>> kEnv = {{"NO_COLOR", "1"},
                                                               {"TERM", "xterm-256color"}};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// An older CLI names the flag it does not know in one of its streams.
bool rejects_v2(std::string_view stream) {
    // Both parts are required, so a complaint about some other argument does not cause a second
    // run.
    return contains(stream, "unexpected argument") && contains(stream, "--v2");
}

std::optional<double> finite(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const auto number = parse_decimal(*text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

json number_or_null(std::optional<double> value) {
    return value ? json(*value) : json(nullptr);
}

// Both numbers of a "a of b" or "a/b" match, or neither.
std::pair<json, json> number_pair(const Regex& pattern, std::string_view text) {
    const auto match = pattern.find(text);
    if (!match) return {nullptr, nullptr};
    const auto first = finite(match->group(1));
    const auto second = finite(match->group(2));
    if (!first || !second) return {nullptr, nullptr};
    return {*first, *second};
}

std::optional<double> first_number(const Regex& pattern, std::string_view text) {
    const auto match = pattern.find(text);
    return match ? finite(match->group(1)) : std::nullopt;
}

json plan_of(std::string_view text) {
    const Patterns& p = patterns();
    // Tried in this order, and the first match decides, even if a later pattern would match other
    // text.
    for (const Regex* pattern : {&p.table_plan, &p.plan_line, &p.plan_column}) {
        if (const auto match = pattern->find(text))
            return std::string(trim_white_space(match->group(1).value_or("")));
    }
    return nullptr;
}

std::optional<unsigned> unsigned_number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "07" gives 7, while "7x" and an empty text give none.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int utc_year(std::int64_t now_ms) {
    using namespace std::chrono;
    // floor picks the day that contains the moment even before 1970, where a plain cast would
    // round towards zero.
    const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(now_ms)));
    return static_cast<int>(year_month_day(day).year());
}

std::optional<double> reset_time(std::string_view text, std::int64_t now_ms) {
    const auto match = patterns().reset_date.find(text);
    if (!match) return std::nullopt;
    // Group 1 encloses both alternatives of the pattern, so it is present whenever there is a
    // match.
    const std::string_view date = *match->group(1);
    // Only the full form contains a hyphen. It carries its own year, so it skips the search for
    // the next matching date below.
    if (contains(date, "-")) return parse_time_ms(date);
    const auto slash = date.find('/');
    const auto month = unsigned_number(date.substr(0, slash));
    const auto day = unsigned_number(date.substr(slash + 1));
    if (!month || !day) return std::nullopt;
    return next_month_day_after(utc_year(now_ms), *month, *day, now_ms);
}

}  // namespace

ReadOutcome kiro_usage_read(const Clock& clock, std::chrono::milliseconds limit) {
    const auto program = find_kiro_cli();
    if (!program) return std::string("Kiro CLI is not installed");
    CliRun run = cli_run_with_timeout("kiro", *program, kArgs, kEnv, limit);
    // Only a run that produced output is checked, so a failed start or a time-out is not repeated.
    // The second run gets the full limit again, so a read can take about twice `limit`.
    if (const auto* output = std::get_if<CliOutput>(&run);
        output && (rejects_v2(output->stderr_text) || rejects_v2(output->stdout_text)))
        run = cli_run_with_timeout("kiro", *program, kArgsWithoutV2, kEnv, limit);
    if (auto* error = std::get_if<std::string>(&run)) return std::move(*error);
    const CliOutput& output = std::get<CliOutput>(run);
    // The line feed keeps the last line of one stream from running into the first line of the
    // other.
    return kiro_usage_parse(output.stdout_text + "\n" + output.stderr_text, clock.now_ms());
}

ReadOutcome kiro_usage_parse(std::string_view text, std::int64_t now_ms) {
    const Patterns& p = patterns();
    // This must precede all matching, since a colour code between a label and its number would
    // break the patterns.
    std::string clean = p.escapes.replace_all(text, "");
    std::erase(clean, '\r');
    // Used for fixed phrases only. The figures are read from `clean`, because the plan patterns
    // depend on capital letters.
    const std::string lower = unicode_lower(clean);
    if (p.signed_out.search(lower)) return std::string("kiro: not logged in");
    if (contains(lower, "managed by admin") || contains(lower, "managed by your admin"))
        return std::string("kiro: plan managed by admin");
    if (contains(lower, "could not retrieve usage information"))
        return std::string("kiro: usage not available");

    const auto [used, limit] = number_pair(p.covered, clean);
    const auto gauge = first_number(p.bar, clean);
    // number_pair gives both numbers or neither, so testing `used` covers `limit` too. Either the
    // credits or the bar is enough for a reading.
    if (used.is_null() && !gauge) return std::string("kiro: unexpected answer, fields none");
    const auto [bonus_used, bonus_limit] = number_pair(p.bonus, clean);
    const bool overages = contains(lower, "overages: enabled");

    // Each member is set in any case, with null for a figure the report does not give.
    json usage = json::object();
    usage["bonus_days"] = number_or_null(first_number(p.bonus_expiry, clean));
    usage["bonus_limit"] = bonus_limit;
    usage["bonus_used"] = bonus_used;
    usage["gauge_pct"] = number_or_null(gauge);
    usage["limit"] = limit;
    // The "Credits used" figure counts only when the report says overages are enabled; otherwise
    // it is stored as null even if the line is there.
    usage["overage_used"] =
        number_or_null(overages ? first_number(p.overage, clean) : std::nullopt);
    usage["plan"] = plan_of(clean);
    usage["resets_at"] = number_or_null(reset_time(clean, now_ms));
    usage["used"] = used;
    return usage;
}

std::optional<double> next_month_day_after(int year, unsigned month, unsigned day,
                                           std::int64_t now_ms) {
    using namespace std::chrono;
    // Checked before the chrono types are built, since their month and day hold unspecified values
    // for numbers above 255.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    // For 01/01 read in December, this year's date is already past, so next year's is returned.
    for (const int candidate : {year, year + 1}) {
        const year_month_day date{std::chrono::year(candidate), std::chrono::month(month),
                                  std::chrono::day(day)};
        // Skips dates a year does not have: 02/29 asked for in 2027 is found in 2028, but asked
        // for in 2025 it gives none.
        if (!date.ok()) continue;
        const auto ms = duration_cast<milliseconds>(sys_days(date).time_since_epoch()).count();
        if (ms > now_ms) return static_cast<double>(ms);
    }
    return std::nullopt;
}

}  // namespace gw

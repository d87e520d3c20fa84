/*
 * Runs the Claude CLI's usage report and turns its lines into a JSON reading or an error text. The
 * CLI answers with a JSON object whose result string holds the report; that string is matched line
 * by line, and reset times are worked out from the present moment and zone handed to the parser.
 * Only when no line gave a reading is the report searched for the reason.
 */
#include "providers/claude/claude_usage.hpp"

#include <date/tz.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/regex.hpp"
#include "base/time_zone.hpp"
#include "base/unicode.hpp"
#include "providers/claude/claude_reset_time.hpp"
#include "providers/detect/finders.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Large enough for any report; a flood past it is read on and dropped.
constexpr std::size_t kReportCap = 8 * 1024 * 1024;
constexpr std::string_view kSubscriptionOnly = "You are currently using your subscription";

// Groups: window, label in parentheses, percentage, reset text up to a parenthesis or the line's
// end. "Current week (all models): 42% used · resets Jan 5 at 3pm (UTC)" gives "week", "all
// models", "42" and "Jan 5 at 3pm ", whose last blank the reset parser trims.
const Regex& usage_line_pattern() {
    static const Regex pattern(
        "^\\s*Current (session|5-hour|week)(?: \\(([^)]*)\\))?: (\\d+)% used"
        "(?: \u00b7 resets ([^(\\n]+))?",
        RegexFlags{.multiline = true});
    return pattern;
}

bool only_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string unreadable_answer(const std::string& output, const ExitStatus& status) {
    return "unreadable answer (" + std::string(only_blank(output) ? "empty" : "not JSON") +
           ", exit " + (status.code ? std::to_string(*status.code) : "none") + ", " +
           std::to_string(output.size()) + " bytes)";
}

std::string no_reading_error(std::string_view report) {
    // Tested before the subscription sentence, so a report that shows both answers "not signed
    // in".
    const bool sign_in_marker = report.find("Total cost:") != std::string_view::npos ||
                                report.find("Estimated cost:") != std::string_view::npos ||
                                report.find("/login") != std::string_view::npos ||
                                unicode_lower(report).find("api key") != std::string::npos;
    if (sign_in_marker) return "not signed in";
    // Some versions answer a subscription account's /usage with this line alone: the limits
    // exist, but this CLI does not report them.
    if (report.find(kSubscriptionOnly) != std::string_view::npos)
        return std::string(kClaudeUsageNotReported);
    return "no limits";
}

}  // namespace

ClaudeUsage claude_usage_from_report(std::string_view report,
                                     std::chrono::system_clock::time_point present,
                                     const TimeZone& zone) {
    json reading = json::object();
    for (const RegexMatch& line : usage_line_pattern().find_all(report)) {
        const std::string digits(*line.group(3));
        char* end = nullptr;
        const double used = std::strtod(digits.c_str(), &end);
        if (end != digits.c_str() + digits.size()) continue;  // digits of another script
        // Stays null when the line has no reset text or the text cannot be resolved; the
        // percentage is kept all the same.
        json resets_at = nullptr;
        if (const auto reset_text = line.group(4))
            if (const auto moment = claude_reset_moment(*reset_text, present, zone))
                resets_at = *moment;
        json entry = {{"resets_at", resets_at}, {"used_percentage", used}};
        const std::string_view kind = *line.group(1);
        const auto label = line.group(2);
        // A week line with a label such as "Opus" goes to the models list; without a label, or
        // with "all models", it is the overall week.
        if (kind == "week" && label && *label != "all models") {
            entry["name"] = std::string(*label);
            // Indexing a missing key creates a null, which push_back turns into an array, so the
            // list exists only once a model line was seen.
            reading["models"].push_back(std::move(entry));
        } else {
            // "session" and "5-hour" share one key, and a later line for the same key replaces the
            // earlier one.
            reading[kind == "week" ? "sevenDay" : "fiveHour"] = std::move(entry);
        }
    }
    if (reading.empty()) return no_reading_error(report);
    return reading;
}

ClaudeUsage claude_usage_read(const AccountEnv& env, std::chrono::milliseconds limit) {
    const auto cli = find_claude_cli();
    if (!cli) return std::string("Claude Code is not installed");
    ChildCommand command = claude_command(
        *cli, {"-p", "/usage", "--output-format", "json", "--no-session-persistence"}, env);
    command.stderr_stream = ChildStream::null_device;

    int start_error = 0;
    auto child = ChildProcess::start(command, start_error);
    if (!child) return os_error_text(start_error);
    ChildProcess::Drained drained;
    const auto end = child->drain(kReportCap, std::chrono::steady_clock::now() + limit, drained);
    // Saved before kill_and_wait, whose own system calls could overwrite errno.
    const int wait_error = errno;
    child->kill_and_wait();
    if (end == ChildProcess::DrainEnd::timed_out) return std::string("Claude Code timed out");
    if (end == ChildProcess::DrainEnd::failed) return os_error_text(wait_error);

    const json answer = parse_json(drained.out);
    if (answer.is_discarded()) return unreadable_answer(drained.out, drained.status);
    const auto result = answer.find("result");
    // Valid JSON without a string result is read as an empty report, which ends as "no limits";
    // find also gives end() when the answer is not an object.
    const std::string report =
        result != answer.end() && result->is_string() ? result->get<std::string>() : "";
    return claude_usage_from_report(report, std::chrono::system_clock::now(), local_time_zone());
}

}  // namespace gw

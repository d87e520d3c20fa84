/*
 * Turns a failure into a scrubbed JSON report and decides whether it goes out. report_record
 * passes it through the expected-error filter, the settings switch, the repeat check and the daily
 * cap, and only then writes the counter, remembers the fingerprint and starts the upload. The
 * fingerprint is taken from the finished report, so build_report has to run before the repeat
 * check. The counter is on disk and spans runs, while the fingerprints live in memory and end with
 * the process.
 */
#include "errreport/record.hpp"

#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/files.hpp"
#include "base/json_text.hpp"
#include "base/regex.hpp"
#include "base/unicode.hpp"
#include "core/paths.hpp"
#include "errreport/context.hpp"
#include "errreport/json_file.hpp"
#include "errreport/scrub.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr const char* kCounterFile = "error-reports.json";

// The closing \b belongs to the "os error" alternative alone: "os error 60" matches and "os error
// 600" does not. The other alternatives also match inside longer words, as "network" does in
// "networking".
const std::optional<Regex>& expected_error_pattern() {
    static const std::optional<Regex> pattern = Regex::compile(
        "(?i)not installed|not running|not signed in|not logged in|authentication required|"
        "log ?in required|sign ?in required|unauthori[sz]ed|timed? ?out|timeout|connect failed|"
        "could not reach|error sending request|error trying to connect|failed to fetch|network|"
        "dns error|failed to lookup address|getaddrinfo|nodename nor servname|offline|"
        "connection (?:refused|reset|closed|aborted)|broken pipe|unreachable|no route to host|"
        "ntfy|cancell?ed|codex closed|usage limit|rate limit|limit reached|out of credits|"
        "fallback platforms .* were found in the response|"
        "was not found in the response .platforms. object|"
        "os error (?:4|32|50|51|54|60|61|64|65|10050|10051|10053|10054|10060|10061|10065|11001|"
        "11004)\\b");
    return pattern;
}

// Two failures count as the same when kind, message with its digits masked, and first stack line
// agree. With no stack, "status 502" and "status 503" of kind "codex-read" both give
// "codex-read|status #|".
std::string fingerprint(const json& report) {
    static const std::optional<Regex> digits = Regex::compile("\\d+");
    const std::string message = report["message"].get<std::string>();
    const std::string stack = report["stack"].get<std::string>();
    const std::string masked = digits ? digits->replace_all(message, "#") : message;
    return report["kind"].get<std::string>() + "|" + masked + "|" +
           stack.substr(0, stack.find('\n'));
}

// The day's count so far: 0 unless the file holds a non-negative integer for `today`.
std::uint64_t todays_count(const std::filesystem::path& data_dir, const std::string& today) {
    const auto counter = read_json_file(data_dir / kCounterFile);
    if (!counter || !counter->is_object()) return 0;
    const auto day = counter->find("day");
    const auto count = counter->find("count");
    if (day == counter->end() || !day->is_string() || day->get<std::string>() != today) return 0;
    if (count == counter->end()) return 0;
    // Unsigned is tested first because is_number_integer is true for unsigned values too, and one
    // above the signed maximum would turn negative in the int64_t read.
    if (count->is_number_unsigned()) return count->get<std::uint64_t>();
    if (count->is_number_integer() && count->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(count->get<std::int64_t>());
    return 0;
}

}  // namespace

bool SentFingerprints::contains(const std::string& fingerprint) const {
    std::lock_guard lock(mutex_);
    return fingerprints_.contains(fingerprint);
}

void SentFingerprints::add(std::string fingerprint) {
    std::lock_guard lock(mutex_);
    fingerprints_.insert(std::move(fingerprint));
}

std::unordered_set<std::string> SentFingerprints::exchange(
    std::unordered_set<std::string> fingerprints) {
    std::lock_guard lock(mutex_);
    return std::exchange(fingerprints_, std::move(fingerprints));
}

SentFingerprints& sent_fingerprints() {
    static SentFingerprints list;
    return list;
}

bool is_expected_error(std::string_view message) {
    const auto& pattern = expected_error_pattern();
    try {
        return pattern && pattern->search(message);
    } catch (const RegexError&) {
        // A search that breaks off counts as unexpected, so the failure is still reported rather
        // than dropped.
        return false;
    }
}

bool reports_enabled(const std::filesystem::path& data_dir) {
    const auto settings = read_json_file(data_dir / "settings.json");
    if (!settings || !settings->is_object()) return true;
    const auto value = settings->find("errorReports");
    // Only the boolean false switches reports off; 0, null or the text "false" leave them on.
    return value == settings->end() || *value != json(false);
}

std::string today_utc_date() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// The mark counts toward the limit: "abcdefg" cut to 5 gives "abcd…". The limit is in characters,
// so the result can take more than n bytes. The check for 0 keeps n - 1 from wrapping round.
std::string cut_chars(std::string_view text, std::size_t n) {
    if (char_count(text) <= n) return std::string(text);
    if (n == 0) return "";
    return std::string(first_chars(text, n - 1)) + "…";
}

std::string clean_tag(std::string_view text, std::size_t n) {
    std::string kept;
    for (const char c : text) {
        // The limit applies to the characters kept, not those read: "a b/c" with n = 2 gives "ab".
        if (kept.size() >= n) break;
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
        if (allowed) kept += c;
    }
    return kept;
}

namespace {

json build_report(const ReportRequest& request, std::string_view kind, std::string_view message,
                  std::string_view stack) {
    ScrubOptions options;
    options.home = home_dir().value_or("");
    options.user = report_user_name();
    options.secrets = report_secret_values(request.data_dir);
    // Numbers are masked in the message only; the stack needs its line and column numbers to
    // locate the failure.
    ScrubOptions message_options = options;
    message_options.mask_numbers = true;

    // Scrubbed before it is cut: a cut first could split a secret and leave a piece that no longer
    // matches its pattern.
    std::string scrubbed_message =
        cut_chars(report_scrub(trim_white_space(message), message_options), 500);
    if (scrubbed_message.empty()) scrubbed_message = "(no message)";

    std::string frames;
    for (const std::string& line : stack_frame_lines(stack, 15)) {
        if (!frames.empty()) frames += '\n';
        frames += line;
    }
    const std::string scrubbed_stack = cut_chars(report_scrub(frames, options), 4000);

    json context = {{"edition", "direct"}};
    if (request.where) {
        const std::string where = clean_tag(*request.where, 40);
        if (!where.empty()) context["where"] = where;
    }
    std::string clean_kind = clean_tag(kind, 40);
    if (clean_kind.empty()) clean_kind = "unknown";

    return {
        {"arch", cut_chars(request.arch, 16)},
        {"context", context},
        {"kind", clean_kind},
        {"lang", cut_chars(request.lang, 16)},
        {"message", scrubbed_message},
        {"os", cut_chars(request.os, 60)},
        {"product", "gaugewatch"},
        {"stack", scrubbed_stack},
        {"version", cut_chars(request.version, 30)},
    };
}

}  // namespace

std::string report_body(const ReportRequest& request, std::string_view kind,
                        std::string_view message, std::string_view stack) {
    return json_text(build_report(request, kind, message, stack));
}

std::optional<ReportRequest> request_from_context() {
    ReportContext context = report_context();
    if (!context.data_dir) return std::nullopt;
    // The texts can be moved out because context is this call's own copy; the shared one stays
    // filled.
    return ReportRequest{.version = std::move(context.version),
                         .os = std::move(context.os),
                         .arch = std::move(context.arch),
                         .lang = std::move(context.lang),
                         .today = today_utc_date(),
                         .data_dir = std::move(*context.data_dir),
                         .sent = &sent_fingerprints(),
                         .uploader = report_upload_blocking};
}

void report_record(const ReportRequest& request, std::string_view kind, std::string_view message,
                   std::string_view stack) {
    if (request.filter_expected && is_expected_error(message)) return;
    if (!reports_enabled(request.data_dir)) return;

    const json report = build_report(request, kind, message, stack);
    std::string print = fingerprint(report);
    if (request.sent && request.sent->contains(print)) return;

    const std::uint64_t count = todays_count(request.data_dir, request.today);
    // The count is of reports already let through: 19 lets the twentieth pass and writes 20, and
    // 20 stops the next.
    if (count >= kReportsPerDay) return;
    const json counter = {{"count", count + 1}, {"day", request.today}};
    // Written before the upload starts, so a report uses up its place in the day even when the
    // upload then fails.
    write_file_atomic(request.data_dir / kCounterFile, json_text(counter));
    // A report stopped by the cap never gets here, so a long run can still send it on a later day.
    if (request.sent) request.sent->add(std::move(print));

    const std::string body = json_text(report);

    std::optional<std::filesystem::path> pending;
    if (request.keep_pending) {
        pending = request.data_dir / kPendingReportFile;
        // The body is on disk before the upload begins, so if the process ends midway the next
        // start finds it.
        write_file_atomic(*pending, body);
    }
    start_report_upload(body, request.uploader, request.wait, pending);
}

}  // namespace gw

#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "errreport/upload.hpp"

namespace gw {

// The fingerprints of the reports that passed the daily cap in this run: one report per
// fingerprint per run. Never written to disk, never shrinks.
class SentFingerprints {
  public:
    bool contains(const std::string& fingerprint) const;
    void add(std::string fingerprint);
    // Puts `fingerprints` in place of those held, and answers those.
    std::unordered_set<std::string> exchange(std::unordered_set<std::string> fingerprints);

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> fingerprints_;
};

// The list of this process.
SentFingerprints& sent_fingerprints();

// Everything one report needs besides its kind, message and stack.
struct ReportRequest {
    std::string version{};
    std::string os{};
    std::string arch{};
    std::string lang{};
    std::string today{};  // the UTC date, "%Y-%m-%d"
    // How long the caller waits for the upload's outcome; none: it does not wait.
    std::optional<std::chrono::milliseconds> wait{};
    std::filesystem::path data_dir{};
    SentFingerprints* sent = nullptr;
    ReportUploader uploader{};
    std::optional<std::string> where{};  // a page, a thread name
    bool filter_expected = true;         // drop messages of the user's network, sign-in or plan
    bool keep_pending = false;           // keep the body in error-report-pending.json until sent
};

// A request from the current report context: its texts, today's date, the run's fingerprints
// and the real uploader, with no wait, no place, the filter on and nothing kept pending. None
// before setup has set the data folder.
std::optional<ReportRequest> request_from_context();

// Makes and sends at most one report: the expected-error filter, the switch in settings.json,
// scrubbing and cuts, one report per fingerprint per run, at most 20 per UTC day (counted in
// error-reports.json), then the upload on a thread of its own.
void report_record(const ReportRequest& request, std::string_view kind, std::string_view message,
                   std::string_view stack);

// The report body of one failure, before the repeat rule and the cap (exposed for the failure
// hook's tests): compact JSON with sorted keys.
std::string report_body(const ReportRequest& request, std::string_view kind,
                        std::string_view message, std::string_view stack);

// True when `message` is a failure of the user's network, sign-in or plan, not of the program.
bool is_expected_error(std::string_view message);

// False only when settings.json in `data_dir` is an object whose "errorReports" is false.
bool reports_enabled(const std::filesystem::path& data_dir);

std::string today_utc_date();

// The text cut to `n` characters, the last of them "…" when it was longer.
std::string cut_chars(std::string_view text, std::size_t n);
// Only ASCII letters and digits and "-.:_" of `text`, at most `n` of them.
std::string clean_tag(std::string_view text, std::size_t n);

inline constexpr std::size_t kReportsPerDay = 20;
inline constexpr const char* kPendingReportFile = "error-report-pending.json";

}  // namespace gw

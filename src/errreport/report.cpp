#include "errreport/report.hpp"

#include "errreport/context.hpp"
#include "errreport/record.hpp"

namespace gw {

void report_failure(std::string_view tag, std::string_view text, std::string_view stack,
                    std::optional<std::string_view> where) {
    try {
        ReportContext context = report_context();
        if (!context.data_dir) return;
        ReportRequest request{
            .version = std::move(context.version),
            .os = std::move(context.os),
            .arch = std::move(context.arch),
            .lang = std::move(context.lang),
            .today = today_utc_date(),
            .wait = std::nullopt,
            .data_dir = std::move(*context.data_dir),
            .sent = &sent_fingerprints(),
            .uploader = report_upload_blocking,
            .where = where ? std::optional<std::string>(*where) : std::nullopt,
            .filter_expected = true,
            .keep_pending = false,
        };
        report_record(request, tag, text, stack);
    } catch (...) {
        // Reporting must never become a failure of its caller.
    }
}

}  // namespace gw

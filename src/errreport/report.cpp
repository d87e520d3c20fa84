#include "errreport/report.hpp"

#include "errreport/record.hpp"

namespace gw {

void report_failure(std::string_view tag, std::string_view text, std::string_view stack,
                    std::optional<std::string_view> where) {
    try {
        auto request = request_from_context();
        if (!request) return;
        if (where) request->where = std::string(*where);
        report_record(*request, tag, text, stack);
    } catch (...) {
        // Reporting must never become a failure of its caller.
    }
}

}  // namespace gw

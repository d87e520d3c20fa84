#pragma once

namespace gw {

// Binds the error-report commands of the pages: report_js_error, error_report_lang and
// error_reports_available.
void register_error_report_commands();

}  // namespace gw

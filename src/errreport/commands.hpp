#pragma once

namespace gw {

// Binds the error-report commands of the pages: report_js_error and error_report_lang.
void register_error_report_commands();

}  // namespace gw

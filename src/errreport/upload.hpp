#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace gw {

// Sends one report body; answers nothing on success, else the failure's text.
using ReportUploader = std::function<std::optional<std::string>(const std::string& body)>;

// POSTs the body to the error-report endpoint (a build setting) within 5 seconds: success for a
// 2xx status, else "HTTP <status>: <first 200 characters of the answer>" or the transport
// error. With no endpoint set nothing is sent and the answer is a quiet failure.
std::optional<std::string> report_upload_blocking(const std::string& body);

// Starts the upload of one body on a thread of its own named "errreport". On success the
// `pending` file (when given) is deleted. With a `wait`, returns once the outcome is known or
// the wait is over, whichever comes first; the upload goes on after that.
void start_report_upload(std::string body, ReportUploader uploader,
                         std::optional<std::chrono::milliseconds> wait,
                         std::optional<std::filesystem::path> pending);

}  // namespace gw

/*
 * Posts a report body over HTTP and can run such an upload in the background. The thread owns its
 * copies of the body, the uploader and the pending path, and shares with the starter only a
 * completion, which the starter may wait on.
 */
#include "errreport/upload.hpp"

#include "base/completion.hpp"
#include "base/http.hpp"
#include "base/task.hpp"
#include "base/unicode.hpp"
#include "core/config.hpp"

namespace gw {

std::optional<std::string> report_upload_blocking(const std::string& body) {
    const std::string endpoint = config::error_report_endpoint();
    if (endpoint.empty()) return "no error-report endpoint is set";
    const HttpResult result = http_send({.method = "POST",
                                         .url = endpoint,
                                         .headers = {{"Content-Type", "application/json"}},
                                         .body = body,
                                         .timeout = std::chrono::seconds(5),
                                         .only_given_headers = true});
    // A transport error returns here, before the response is dereferenced.
    if (!result.ok()) return result.error;
    const HttpResponse& response = *result.response;
    if (response.status >= 200 && response.status <= 299) return std::nullopt;
    return "HTTP " + std::to_string(response.status) + ": " +
           std::string(first_chars(response.body, 200));
}

void start_report_upload(std::string body, ReportUploader uploader,
                         std::optional<std::chrono::milliseconds> wait,
                         std::optional<std::filesystem::path> pending) {
    // Both callbacks hold their own handle to it, so the upload can still set it after the
    // caller's wait has run out.
    auto outcome = Completion<bool>::make();
    const bool started = spawn(
        "errreport",
        [body = std::move(body), uploader = std::move(uploader), pending = std::move(pending),
         outcome] {
            const bool sent = !uploader(body).has_value();
            // A failed upload leaves the pending file in place. A failed removal is ignored, and
            // the upload still counts as sent.
            if (sent && pending) {
                std::error_code ignored;
                std::filesystem::remove(*pending, ignored);
            }
            outcome->set(sent);
        },
        [outcome](const std::string&) { outcome->set(false); });
    if (!started || !wait) return;
    outcome->wait_for(system_clock(), *wait);
}

}  // namespace gw

/*
 * Publishes a phone message as one JSON POST, after checking its topic. The topic travels in the
 * body, not in the address, so the server's address is used as given. Failures come back as text,
 * and an empty optional means success.
 */
#include "notify/ntfy.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/http.hpp"
#include "base/json_text.hpp"

namespace gw {

namespace {

// The spelled-out ranges do not depend on the locale, and bytes of non-ASCII characters fail them
// whether `char` is signed or not.
bool is_topic_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// The publish body: `message`, `title` and `topic` as JSON strings, in that (sorted) order.
std::string publish_body(const NtfyMessage& message) {
    const nlohmann::json body = {
        {"message", message.message}, {"title", message.title}, {"topic", message.topic}};
    return json_text(body);
}

}  // namespace

bool is_ntfy_topic(std::string_view topic) {
    // `all_of` is true for an empty range, so the empty topic needs its own check.
    return !topic.empty() && std::all_of(topic.begin(), topic.end(), is_topic_char);
}

std::optional<std::string> ntfy_publish(const std::string& server, const NtfyMessage& message,
                                        std::chrono::milliseconds timeout) {
    if (!is_ntfy_topic(message.topic)) return "invalid topic";
    const HttpResult result = http_send({.method = "POST",
                                         .url = server,
                                         .headers = {{"Content-Type", "application/json"}},
                                         .body = publish_body(message),
                                         .timeout = timeout,
                                         .max_body_bytes = 1024 * 1024});
    // The response may be read only once this check has passed.
    if (!result.ok()) return result.error;
    return http_status_error(server, result.response->status);
}

}  // namespace gw

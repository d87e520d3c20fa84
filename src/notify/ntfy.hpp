#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// One message for the user's phone, published to an ntfy topic.
struct NtfyMessage {
    std::string topic;
    std::string title;
    std::string message;
};

// A topic is one or more ASCII letters, digits, "-" and "_"; nothing else may reach the server.
bool is_ntfy_topic(std::string_view topic);

// Publishes `message` with one JSON POST to the root of the ntfy server at `server`. Answers none
// when the server accepted it, else "invalid topic" (and nothing is sent), the HTTP client's
// transport error or its status error for a 4xx or 5xx answer. Nothing is retried or logged.
std::optional<std::string> ntfy_publish(const std::string& server, const NtfyMessage& message,
                                        std::chrono::milliseconds timeout);

}  // namespace gw

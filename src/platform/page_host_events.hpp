#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// Event names travel in the "event:" line of a Server-Sent Events frame, so they are kept to
// letters, digits and "_-:./" (no line break can end the field early).
bool is_valid_event_name(std::string_view name);

// One Server-Sent Events frame: "event: NAME", the JSON text in "data:" lines, and a blank line.
// Compact JSON takes one line; a text with line breaks takes one "data:" line for each of its
// lines, which the page's event source joins back with line feeds (white space to JSON).
std::string event_frame(std::string_view name, std::string_view payload_json);

// The open event streams of the pages: every published event reaches every open stream.
class EventStreams {
  public:
    // A page's stream: the frames published since it opened, in order.
    class Stream {
      public:
        // The next frame; a keep-alive comment when nothing came within `idle`; nothing once
        // the stream is closed.
        std::optional<std::string> next(std::chrono::milliseconds idle);
        void close();

      private:
        friend class EventStreams;
        void push(const std::string& frame);

        std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::string> frames_;
        bool closed_ = false;
    };

    // A page that falls this far behind loses its stream (and reconnects) rather than letting
    // frames pile up without end.
    static constexpr std::size_t kMaxQueuedFrames = 1024;

    std::shared_ptr<Stream> open();
    // Sends `payload_json`, JSON text, to every open stream as it stands.
    void publish(std::string_view name, std::string_view payload_json);
    // Closes every stream, and every stream opened from now on.
    void close_all();

  private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Stream>> streams_;
    bool closed_ = false;
};

}  // namespace gw

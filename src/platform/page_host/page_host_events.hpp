#pragma once

#include <cstddef>
#include <deque>
#include <functional>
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
    // A page's stream: the frames published since it opened, in order. Read without waiting:
    // a reader with nothing to send goes to sleep and is woken by the next frame or the end.
    class Stream {
      public:
        enum class Poll { frame, asleep, ended };

        // Moves the next frame into `frame`. With none queued, runs `sleep` and keeps `wake` to
        // run once when a frame or the end arrives; both run under the stream's lock, so a
        // wake never comes before its sleep.
        Poll poll(std::string& frame, const std::function<void()>& sleep,
                  std::function<void()> wake);
        void close();
        // Queues a frame for this stream alone.
        void push(const std::string& frame);

      private:
        friend class EventStreams;
        void wake_reader();

        // The page that reads it: main, strip or desk, or none in particular.
        std::string page_;
        std::mutex mutex_;
        std::deque<std::string> frames_;
        std::size_t queued_bytes_ = 0;
        std::function<void()> wake_;
        bool closed_ = false;
    };

    // A page that falls this far behind, in frames or in bytes, loses its stream (and
    // reconnects) rather than letting frames pile up without end.
    static constexpr std::size_t kMaxQueuedFrames = 1024;
    static constexpr std::size_t kMaxQueuedBytes = 16 << 20;

    // The stream of a page (main, strip or desk); of no page in particular when empty.
    std::shared_ptr<Stream> open(std::string page = {});
    // Sends `payload_json`, JSON text, to every open stream as it stands.
    void publish(std::string_view name, std::string_view payload_json);
    // The same, to the streams of one page only.
    void publish_to(std::string_view page, std::string_view name, std::string_view payload_json);
    // Sends a comment to every open stream, so that a page that went away is noticed.
    void keep_alive();
    // Closes every stream, and every stream opened from now on.
    void close_all();

  private:
    // Queues the frame for every open stream of `page`, or of every page when it is empty.
    void push_to_all(const std::string& frame, std::string_view page = {});

    std::mutex mutex_;
    std::vector<std::weak_ptr<Stream>> streams_;
    bool closed_ = false;
};

}  // namespace gw

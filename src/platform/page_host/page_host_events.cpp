/*
 * Formats events as Server-Sent Events frames and queues them for the open streams. A publish
 * builds its frame once, and push_to_all copies it into the queue of each matching stream, where
 * poll takes it out in order. EventStreams holds weak pointers, so a stream lives as long as its
 * reader keeps it. The list and each stream have their own mutex, and the end of a stream wakes a
 * sleeping reader just as a frame does.
 */
#include "platform/page_host/page_host_events.hpp"

#include <algorithm>
#include <utility>

namespace gw {

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == ':' || c == '.' || c == '/';
    });
}

std::string event_frame(std::string_view name, std::string_view payload_json) {
    std::string frame;
    // The 16 covers the fixed text: 7 for "event: ", 7 for the line feed and "data: ", 2 for the
    // closing line feeds. Line breaks in the payload may need more.
    frame.reserve(name.size() + payload_json.size() + 16);
    frame.append("event: ").append(name).append("\ndata: ");
    for (std::size_t i = 0; i < payload_json.size(); ++i) {
        const char c = payload_json[i];
        if (c != '\r' && c != '\n') {
            frame += c;
            continue;
        }
        // A carriage return with its line feed is one break: a, CR, LF, b gives "data: a" and
        // "data: b" with no empty line between.
        if (c == '\r' && i + 1 < payload_json.size() && payload_json[i + 1] == '\n') ++i;
        frame.append("\ndata: ");
    }
    frame.append("\n\n");
    return frame;
}

EventStreams::Stream::Poll EventStreams::Stream::poll(std::string& frame,
                                                      const std::function<void()>& sleep,
                                                      std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (closed_) return Poll::ended;
    if (frames_.empty()) {
        sleep();
        wake_ = std::move(wake);
        return Poll::asleep;
    }
    frame = std::move(frames_.front());
    frames_.pop_front();
    // Measured on the reader's string, since the queued one has been moved from.
    queued_bytes_ -= frame.size();
    return Poll::frame;
}

void EventStreams::Stream::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
    queued_bytes_ = 0;
    wake_reader();
}

void EventStreams::Stream::push(const std::string& frame) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // The 1025th unread frame ends the stream, and so does a single frame above 16 MiB on an empty
    // queue. What was queued is dropped, and the next poll reports the end.
    if (frames_.size() >= kMaxQueuedFrames || queued_bytes_ + frame.size() > kMaxQueuedBytes) {
        closed_ = true;
        frames_.clear();
        queued_bytes_ = 0;
    } else {
        frames_.push_back(frame);
        queued_bytes_ += frame.size();
    }
    wake_reader();
}

void EventStreams::Stream::wake_reader() {
    // Emptied before the call, so one sleep gets one wake. The callers hold mutex_.
    if (auto wake = std::exchange(wake_, nullptr)) wake();
}

std::shared_ptr<EventStreams::Stream> EventStreams::open(std::string page) {
    auto stream = std::make_shared<Stream>();
    // Set before the stream is listed and left unchanged after, which lets push_to_all read it
    // without the stream's lock.
    stream->page_ = std::move(page);
    std::lock_guard lock(mutex_);
    if (closed_) {
        // The caller still gets a stream, whose first poll reports the end.
        stream->close();
    } else {
        std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
        streams_.push_back(stream);
    }
    return stream;
}

void EventStreams::publish(std::string_view name, std::string_view payload_json) {
    push_to_all(event_frame(name, payload_json));
}

void EventStreams::publish_to(std::string_view page, std::string_view name,
                              std::string_view payload_json) {
    push_to_all(event_frame(name, payload_json), page);
}

void EventStreams::keep_alive() {
    // A line that starts with a colon is a comment, which the page's event source ignores.
    push_to_all(": keep-alive\n\n");
}

void EventStreams::push_to_all(const std::string& frame, std::string_view page) {
    std::vector<std::shared_ptr<Stream>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : streams_) {
            auto stream = weak.lock();
            if (stream && (page.empty() || stream->page_ == page))
                targets.push_back(std::move(stream));
        }
    }
    // The list's lock is released by now, so waking readers does not hold up open; the shared
    // pointers keep the streams alive meanwhile.
    for (const auto& stream : targets)
        stream->push(frame);
}

void EventStreams::close_all() {
    std::vector<std::shared_ptr<Stream>> targets;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock that open takes: a stream is either among the targets here or is
        // opened closed.
        closed_ = true;
        for (const auto& weak : streams_) {
            if (auto stream = weak.lock()) targets.push_back(std::move(stream));
        }
        streams_.clear();
    }
    for (const auto& stream : targets)
        stream->close();
}

}  // namespace gw

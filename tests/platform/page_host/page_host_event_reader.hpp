#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gw {

// Reads one page's event stream on a thread of its own and keeps everything that arrived.
class EventReader {
  public:
    EventReader(std::uint16_t port, const httplib::Headers& session, const std::string& page)
        : client_("127.0.0.1", port) {
        client_.set_read_timeout(std::chrono::seconds(60));
        thread_ = std::thread([this, session, page] {
            auto result = client_.Get(
                "/events?page=" + page, session,
                [this](const httplib::Response& res) {
                    update([&] {
                        status_ = res.status;
                        type_ = res.get_header_value("Content-Type");
                    });
                    return true;
                },
                [this](const char* data, std::size_t length) {
                    update([&] { received_.append(data, length); });
                    return true;
                });
            update([&] { ended_ = true; });
        });
    }

    ~EventReader() {
        client_.stop();
        thread_.join();
    }

    // The response's status once its head has arrived (0 when it never did within `limit`).
    int status(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [this] { return status_ != 0 || ended_; });
        return status_;
    }

    std::string content_type() {
        std::lock_guard lock(mutex_);
        return type_;
    }

    // True once `text` has arrived on the stream (within `limit`).
    bool saw(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return received_.find(text) != std::string::npos; });
    }

    bool ended() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; });
    }

    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // The payloads of the "stream" frames that arrived, in order.
    std::vector<nlohmann::json> stream_frames() {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> frames;
        constexpr std::string_view kFrame = "event: stream\ndata: ";
        for (auto at = received_.find(kFrame); at != std::string::npos;
             at = received_.find(kFrame, at + 1)) {
            const auto start = at + kFrame.size();
            frames.push_back(nlohmann::json::parse(
                received_.substr(start, received_.find('\n', start) - start), nullptr, false));
        }
        return frames;
    }

    // The role the stream was last told, once it has been told one.
    nlohmann::json role() {
        saw("event: stream\n");
        return stream_frames().back()["role"];
    }

    // The headers of a request of this stream's page: the session's and the stream's.
    httplib::Headers page_headers(httplib::Headers session) {
        saw("event: stream\n");
        session.emplace("Gaugewatch-Stream", stream_frames().front()["id"].get<std::string>());
        return session;
    }

    void stop() { client_.stop(); }

  private:
    template <typename Fn>
    void update(Fn&& fn) {
        {
            std::lock_guard lock(mutex_);
            fn();
        }
        changed_.notify_all();
    }

    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int status_ = 0;
    std::string type_;
    std::string received_;
    bool ended_ = false;
};

}  // namespace gw

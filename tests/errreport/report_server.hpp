#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "errreport/record.hpp"

namespace gw::test {

// A loopback error-report endpoint that records every body it is sent and answers with a
// chosen status. While it lives, the program's report endpoint points at it, and the program
// reports as a run that has just started: the fingerprints this process sent before are set
// aside until it ends, so neither another test nor an earlier repeat of this one hides a report.
class ReportServer {
  public:
    ReportServer() : earlier_fingerprints_(sent_fingerprints().exchange({})) {
        server_.Post("/functions/v1/apperr-ingest",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         {
                             std::lock_guard lock(mutex_);
                             if (on_body_) on_body_();
                             bodies_.push_back(req.body);
                             content_types_.push_back(req.get_header_value("Content-Type"));
                             for (const auto& [name, value] : req.headers)
                                 header_names_.insert(name);
                         }
                         res.status = status_;
                         res.set_content(answer_, "text/plain");
                     });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::setenv("GAUGEWATCH_ERROR_REPORT_URL", url().c_str(), 1);
    }
    ~ReportServer() {
        ::unsetenv("GAUGEWATCH_ERROR_REPORT_URL");
        server_.stop();
        thread_.join();
        sent_fingerprints().exchange(std::move(earlier_fingerprints_));
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/functions/v1/apperr-ingest";
    }
    void answer(int status, std::string body) {
        status_ = status;
        answer_ = std::move(body);
    }
    // Runs `probe` as each body arrives, before it is recorded or answered.
    void on_body(std::function<void()> probe) {
        std::lock_guard lock(mutex_);
        on_body_ = std::move(probe);
    }
    std::vector<std::string> bodies() const {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> content_types() const {
        std::lock_guard lock(mutex_);
        return content_types_;
    }
    // The names of every header received, without the peer addresses the server adds itself.
    std::set<std::string> header_names() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> sent = header_names_;
        for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"})
            sent.erase(added);
        return sent;
    }
    // Waits until `count` bodies have arrived, or gives up after a span that only a lost body
    // (or a machine far too busy) reaches; answers the bodies seen.
    std::vector<std::string> wait_for(std::size_t count) const {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (bodies().size() < count && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return bodies();
    }

  private:
    std::unordered_set<std::string> earlier_fingerprints_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> status_{200};
    std::string answer_ = "ok";
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::vector<std::string> content_types_;
    std::set<std::string> header_names_;
    std::function<void()> on_body_;
};

}  // namespace gw::test

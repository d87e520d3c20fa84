/*
 * Runs an HTTP server on its own thread inside the test process, on a free port the system picks.
 * Request handlers run on the server's threads while the test changes the status and delay, so
 * those two are atomic and the request list has a mutex.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gw::test {

// A loopback ntfy server that records every publish request and answers with a chosen status,
// after a chosen delay.
class FakeNtfyServer {
  public:
    struct Request {
        std::string path;
        std::string content_type;
        std::string body;
    };

    FakeNtfyServer() {
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The request is recorded before the delay, so one whose sender gives up still
                // counts, and the lock is released before sleeping so that requests() does not
                // block.
                std::lock_guard lock(mutex_);
                requests_.push_back({req.path, req.get_header_value("Content-Type"), req.body});
            }
            std::this_thread::sleep_for(delay_.load());
            res.status = status_;
            res.set_content(R"({"id":"x","event":"message"})", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Once this ends, stop() has a running server to end and its join returns.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeNtfyServer() { stop(); }

    // The server's root, as the program's setting holds it.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    void answer(int status) { status_ = status; }
    void delay(std::chrono::milliseconds span) { delay_ = span; }
    void stop() {
        // A second call does nothing, so the destructor may follow a test's own stop().
        if (!thread_.joinable()) return;
        delay_ = std::chrono::milliseconds(0);
        server_.stop();
        thread_.join();
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> status_{200};
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

}  // namespace gw::test

#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gw::test {

// What the fake server answers to one method.
struct FakeAnswer {
    int status = 200;
    std::string body;
    bool held = false;  // kept back until the server closes, to overrun any client time-out
};

// One request the fake server received.
struct SeenRequest {
    std::string method;  // the service method named by the path
    std::string content_type;
    std::string protocol_version;
    std::string csrf_token;
    std::string body;
};

// A language server on a loopback port, plain or with a self-signed certificate. It answers
// each method with what the test chose and refuses (403) any request whose CSRF token is missing
// or not its own, as the real one does.
class FakeLanguageServer {
  public:
    enum class Transport { plain, tls };

    FakeLanguageServer(Transport transport, std::string csrf_token)
        : csrf_token_(std::move(csrf_token)) {
        if (transport == Transport::tls) {
            server_ =
                std::make_unique<httplib::SSLServer>(GW_FIXTURES_DIR "/antigravity/server-cert.pem",
                                                     GW_FIXTURES_DIR "/antigravity/server-key.pem");
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        server_->Post(
            R"(/exa\.language_server_pb\.LanguageServerService/(\w+))",
            [this](const httplib::Request& req, httplib::Response& res) { respond(req, res); });
        port_ = static_cast<std::uint16_t>(server_->bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeLanguageServer() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        closed_.notify_all();
        server_->stop();
        thread_.join();
    }
    FakeLanguageServer(const FakeLanguageServer&) = delete;
    FakeLanguageServer& operator=(const FakeLanguageServer&) = delete;

    bool valid() const { return server_->is_valid() && port_ != 0; }
    std::uint16_t port() const { return port_; }

    void answer(const std::string& method, FakeAnswer answer) {
        std::lock_guard lock(mutex_);
        answers_[method] = std::move(answer);
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void respond(const httplib::Request& req, httplib::Response& res) {
        SeenRequest seen{req.matches[1], req.get_header_value("Content-Type"),
                         req.get_header_value("Connect-Protocol-Version"),
                         req.get_header_value("X-Codeium-Csrf-Token"), req.body};
        FakeAnswer answer{404, R"({"code":"unimplemented"})"};
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(seen);
            if (auto found = answers_.find(seen.method); found != answers_.end())
                answer = found->second;
        }
        if (!req.has_header("X-Codeium-Csrf-Token") || seen.csrf_token != csrf_token_)
            answer = {403, R"({"code":"permission_denied"})"};
        if (answer.held) {
            std::unique_lock lock(mutex_);
            closed_.wait(lock, [this] { return closing_; });
        }
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    }

    std::string csrf_token_;
    std::unique_ptr<httplib::Server> server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable closed_;
    bool closing_ = false;
    std::map<std::string, FakeAnswer> answers_;
    std::vector<SeenRequest> requests_;
};

}  // namespace gw::test

#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gw::test {

// One request the fake GitHub received.
struct GithubSeen {
    std::string route;  // "POST /login/device/code", "GET /api/user", ...
    std::string authorization;
    std::string body;
};

// GitHub's web site and REST API on one loopback port: the web site at the root, the API under
// "/api". Each route answers from a script of (status, body) pairs, one per request; the last
// answer repeats. A route without a script answers 404.
class FakeGithub {
  public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string location{};  // sent as a Location header when set
    };

    FakeGithub() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            respond(req, res);
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeGithub() {
        server_.stop();
        thread_.join();
    }
    FakeGithub(const FakeGithub&) = delete;
    FakeGithub& operator=(const FakeGithub&) = delete;

    std::string web_base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string api_base() const { return web_base() + "/api"; }

    // `route` is the method, a blank and the path without its query.
    void script(const std::string& route, std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        scripts_[route] = std::move(answers);
        served_[route] = 0;
    }
    std::vector<GithubSeen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<GithubSeen> seen(const std::string& route) const {
        std::vector<GithubSeen> matching;
        for (const GithubSeen& request : seen())
            if (request.route == route) matching.push_back(request);
        return matching;
    }

  private:
    void respond(const httplib::Request& req, httplib::Response& res) {
        const std::string route = req.method + " " + req.path;
        std::lock_guard lock(mutex_);
        seen_.push_back({route, req.get_header_value("Authorization"), req.body});
        const auto script = scripts_.find(route);
        if (script == scripts_.end() || script->second.empty()) {
            res.status = 404;
            res.set_content(R"({"message":"Not Found"})", "application/json");
            return;
        }
        std::size_t& served = served_[route];
        const Answer& answer = script->second[std::min(served, script->second.size() - 1)];
        ++served;
        res.status = answer.status;
        if (!answer.location.empty()) res.set_header("Location", answer.location);
        res.set_content(answer.body, "application/json");
    }

    httplib::Server server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Answer>> scripts_;
    std::map<std::string, std::size_t> served_;
    std::vector<GithubSeen> seen_;
};

}  // namespace gw::test

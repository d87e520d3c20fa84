/*
 * Serves canned HTTP answers on a loopback port so that tests can run provider requests without
 * the network. A test sets answers by endpoint, lets the code under test send its requests, and
 * then reads back what arrived. Requests are handled on the server's threads while the test thread
 * sets and reads, so both sides go through one mutex. The base URL is passed on through a
 * process-wide environment variable, so two instances must not live at once.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gw::test {

// A loopback stand-in for the providers' APIs. While it lives, every provider endpoint points at
// it under "/<id>/<region>" (the test build's GAUGEWATCH_KEYED_URL). Each "/<id>/<region>"
// answers as set; one with no answer set is left unserved (404). Every request is recorded.
class FakeProviderServer {
  public:
    struct Answer {
        int status = 200;
        std::string body{};
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
        std::string location{};  // sent with a 3xx
        bool cut_off = false;    // the connection drops after the head and half the body
    };
    struct Seen {
        std::string endpoint;  // "/<id>/<region>"
        std::string path;      // the rest of the path
        std::string query;
        httplib::Headers headers;
        // Gives an empty string for a missing header, so absent and empty look alike. The name is
        // matched without regard to case, as httplib's Headers do.
        std::string header(const std::string& name) const {
            const auto it = headers.find(name);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    FakeProviderServer() {
        server_.Get(
            R"(/([a-z]+)/([a-z]+)(/.*))",
            [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        // Binding before the thread starts means port_ is known and no longer changes when other
        // threads run.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server is running before the URL is published, so the first request
        // cannot come too early.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::setenv("GAUGEWATCH_KEYED_URL", url().c_str(), 1);
    }
    ~FakeProviderServer() {
        ::unsetenv("GAUGEWATCH_KEYED_URL");
        // Ends listen_after_bind; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }
    // The handler and the thread hold this pointer, so the object must stay where it is.
    FakeProviderServer(const FakeProviderServer&) = delete;
    FakeProviderServer& operator=(const FakeProviderServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer(const std::string& endpoint, Answer answer) {
        // Setting an endpoint again replaces its answer for later requests; one already being
        // served keeps its own copy.
        std::lock_guard lock(mutex_);
        answers_[endpoint] = std::move(answer);
    }
    void answer(const std::string& endpoint, int status, std::string body) {
        answer(endpoint, Answer{.status = status, .body = std::move(body)});
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<std::string> endpoints_seen() const {
        std::vector<std::string> endpoints;
        for (const Seen& request : seen())
            endpoints.push_back(request.endpoint);
        return endpoints;
    }

  private:
    // Records the request and copies the answer under the lock, then replies outside it, so a
    // delayed answer does not hold up other requests or the test's own calls.
    void serve(const httplib::Request& req, httplib::Response& res) {
        const std::string endpoint = "/" + req.matches[1].str() + "/" + req.matches[2].str();
        Answer answer;
        bool found = false;
        {
            std::lock_guard lock(mutex_);
            // Rebuilt from the decoded parameters, so escapes in the sent URL do not show up here.
            std::string query;
            for (const auto& [name, value] : req.params)
                query += (query.empty() ? "" : "&") + name + "=" + value;
            // Recorded before the lookup, so requests answered with 404 are seen as well.
            seen_.push_back({endpoint, req.matches[3].str(), query, req.headers});
            if (const auto it = answers_.find(endpoint); it != answers_.end()) {
                answer = it->second;
                found = true;
            }
        }
        if (!found) {
            res.status = 404;
            return;
        }
        std::this_thread::sleep_for(answer.delay);
        res.status = answer.status;
        if (!answer.location.empty()) res.set_header("Location", answer.location);
        if (answer.cut_off) {
            // Announces the full body size, sends half and returns false, which makes httplib drop
            // the connection. The body is captured by copy because the provider runs after this
            // function has returned.
            res.set_content_provider(
                answer.body.size(), answer.content_type,
                [body = answer.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                    sink.write(body.data(), body.size() / 2);
                    return false;
                });
            return;
        }
        res.set_content(answer.body, answer.content_type);
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards answers_ and seen_; mutable so that the const seen() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::vector<Seen> seen_;
};

}  // namespace gw::test

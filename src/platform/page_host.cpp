#include "platform/page_host.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <variant>

#include "base/completion.hpp"
#include "base/json_text.hpp"
#include "base/main_loop.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"
#include "context/asset_table.hpp"
#include "platform/page_host_access.hpp"
#include "platform/page_host_events.hpp"

namespace gw {

namespace {

using nlohmann::json;

// 1 << 20 is 1,048,576 bytes; httplib refuses larger request bodies.
constexpr std::size_t kMaxBodyBytes = 1 << 20;
constexpr std::chrono::seconds kStreamKeepAlive{15};

// The list of a string and a value becomes an object with one member, so 5 gives an object whose
// "ok" is 5. Both kinds of answer go out with status 200, so the page tells them apart by the
// member's name, "ok" or "err".
std::string ok_answer(const json& value) {
    return json_text(json{{"ok", value}});
}

std::string err_answer(std::string_view text) {
    return json_text(json{{"err", text}});
}

// Sends `body` as it is. (httplib would re-compress a body set with set_content, at a cost far
// above that of serving it; a body given through a provider of known length is sent as is.)
void send(httplib::Response& res, int status, std::string_view content_type, std::string body) {
    res.status = status;
    if (body.empty()) {
        res.set_content(std::string(), std::string(content_type));
        return;
    }
    // httplib calls the provider after the handler has returned, so the body must outlive this
    // function; sharing it also keeps the callback cheap to copy.
    auto shared = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(
        shared->size(), std::string(content_type),
        [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
        });
}

// Answers go out whole even while the host stops (a body from a provider would be cut off
// then); httplib leaves "application/json" with a charset uncompressed.
void send_answer(httplib::Response& res, std::string answer) {
    res.status = 200;
    res.set_content(std::move(answer), "application/json; charset=utf-8");
}

// A JSON body as a value (an empty body means `empty`), or what is wrong with it.
template <typename Json>
std::variant<Json, std::string> parse_body(std::string_view body, const Json& empty) {
    if (body.empty()) return empty;
    // Tested before parsing so that the caller hears about the encoding rather than the syntax.
    if (!is_valid_utf8(body)) return std::string("not valid UTF-8");
    // The last argument turns exceptions off; a failed parse comes back as a discarded value.
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::string("not valid JSON");
    return value;
}

std::string command_text(std::string_view name) {
    return "Command \"" + std::string(name) + "\"";
}

// Runs every connection on a thread of its own: a call may wait minutes for its answer and an
// event stream stays open for the life of its page, so a fixed pool could run dry.
class ThreadPerConnection final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> connection) override {
        {
            // Counted before the thread starts, so `shutdown` cannot see zero while a connection
            // is still on its way.
            std::lock_guard lock(mutex_);
            ++active_;
        }
        std::function<void()> job = [this, connection = std::move(connection)] {
            Finished finished{*this};
            connection();
        };
        // When no thread can be started the connection is served right here, which holds up the
        // calling thread until it ends. `job` does its own counting down on either path.
        if (!spawn("page-connection", job)) job();
    }

    void shutdown() override {
        // This waits without a time limit, so whoever stops the server must also end the open
        // event streams and waiting calls.
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return active_ == 0; });
    }

  private:
    struct Finished {
        ThreadPerConnection& queue;
        // Runs even when the connection throws. It notifies with the mutex held, because the queue
        // may be destroyed as soon as `shutdown` can return.
        ~Finished() {
            std::lock_guard lock(queue.mutex_);
            if (--queue.active_ == 0) queue.idle_.notify_all();
        }
    };

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t active_ = 0;
};

// The answers that calls in progress are waiting for, so that stopping the host can end them.
class PendingCalls {
  public:
    using Answer = Completion<std::string>;

    std::shared_ptr<Answer> add() {
        auto answer = Answer::make();
        std::lock_guard lock(mutex_);
        // A call that arrives after `fail_all` is answered at once; inserted instead, it would
        // have nobody left to end its wait.
        if (closed_) {
            answer->set(err_answer("the program is shutting down"));
        } else {
            answers_.insert(answer);
        }
        return answer;
    }

    void remove(const std::shared_ptr<Answer>& answer) {
        std::lock_guard lock(mutex_);
        answers_.erase(answer);
    }

    void fail_all() {
        // The set is swapped out so that the answers are given without the lock, which the woken
        // requests need for `remove`. Erasing an answer that is no longer in the set does nothing.
        std::set<std::shared_ptr<Answer>> answers;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            answers.swap(answers_);
        }
        for (const auto& answer : answers)
            answer->set(err_answer("the program is shutting down"));
    }

  private:
    std::mutex mutex_;
    std::set<std::shared_ptr<Answer>> answers_;
    bool closed_ = false;
};

// Carries a command's answer back to the waiting request. A command that lets go of its reply
// without answering still gets its caller an answer, never silence.
class HttpReply final : public Reply {
  public:
    HttpReply(std::string command, std::shared_ptr<PendingCalls::Answer> answer)
        : command_(std::move(command)), answer_(std::move(answer)) {}
    // This also runs after `ok` or `err`, so it depends on `Completion` keeping the first value it
    // was given.
    ~HttpReply() override {
        answer_->set(err_answer(command_text(command_) + " ended without an answer"));
    }

    void ok(const json& value) override { answer_->set(ok_answer(value)); }
    void err(const std::string& text) override { answer_->set(err_answer(text)); }

  private:
    std::string command_;
    std::shared_ptr<PendingCalls::Answer> answer_;
};

bool is_page_name(std::string_view page) {
    return page == "main" || page == "strip" || page == "desk";
}

}  // namespace

struct PageHost::Impl {
    explicit Impl(PageHostOptions given) : options(std::move(given)) {}

    void install_routes();
    httplib::Server::HandlerResponse check_access(const httplib::Request& req,
                                                  httplib::Response& res) const;
    void exchange_token(const httplib::Request& req, httplib::Response& res) const;
    void serve_asset(const httplib::Request& req, httplib::Response& res) const;
    void invoke(const httplib::Request& req, httplib::Response& res);
    void relay_event(const httplib::Request& req, httplib::Response& res);
    void open_event_stream(const httplib::Request& req, httplib::Response& res);

    PageHostOptions options;
    httplib::Server server;
    // Empty until `start` knows the port. `check_access` dereferences it unchecked, so it must be
    // filled before the listener runs.
    std::optional<PageAccess> access;
    std::uint16_t port = 0;
    EventStreams streams;
    PendingCalls pending;
    std::thread listener;
    // Set when the accept loop returns, so that `start` stops waiting even if the loop never got
    // going.
    std::atomic<bool> listening_ended{false};
};

void PageHost::Impl::install_routes() {
    // httplib takes ownership of the queue returned here.
    server.new_task_queue = [] { return new ThreadPerConnection; };
    server.set_payload_max_length(kMaxBodyBytes);
    // A head and a body written apart would otherwise wait out the peer's delayed ACK.
    server.set_tcp_nodelay(true);
    // Address reuse lets a restarted program take its fixed port back at once; port sharing
    // (httplib's default too) would let a second program split this one's connections.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Pages change from one build to the next while a fixed test port stays the same.
    server.set_default_headers({{"Cache-Control", "no-store"}});
    // Runs ahead of routing, so the token exchange and the event stream are checked as well as the
    // assets.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return check_access(req, res);
    });
    server.Get(
        std::string(PageAccess::kSessionPath),
        [this](const httplib::Request& req, httplib::Response& res) { exchange_token(req, res); });
    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        open_event_stream(req, res);
    });
    // The group captures a single path segment, which the handler reads as `matches[1]`.
    server.Post("/invoke/([^/]+)",
                [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res); });
    server.Post("/emit/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
        relay_event(req, res);
    });
    // Must stay the last GET route: httplib tries them in the order they were added, and this
    // pattern would also take the session and event paths.
    server.Get("/.*", [this](const httplib::Request& req, httplib::Response& res) {
        serve_asset(req, res);
    });
}

httplib::Server::HandlerResponse PageHost::Impl::check_access(const httplib::Request& req,
                                                              httplib::Response& res) const {
    using Verdict = PageAccess::Verdict;
    const Verdict verdict =
        access->admit(req.path, req.get_header_value("Host"), req.get_header_value("Origin"),
                      req.get_header_value("Cookie"));
    switch (verdict) {
        case Verdict::allowed:
            // Unhandled lets httplib go on to the routes; Handled, below, sends the refusal
            // already written to `res`.
            return httplib::Server::HandlerResponse::Unhandled;
        case Verdict::forbidden:
            send(res, 403, "text/plain; charset=utf-8", "forbidden\n");
            break;
        case Verdict::unauthorized:
            send(res, 401, "text/plain; charset=utf-8", "open the address the program printed\n");
            break;
    }
    return httplib::Server::HandlerResponse::Handled;
}

void PageHost::Impl::exchange_token(const httplib::Request& req, httplib::Response& res) const {
    // A matching token is traded for a cookie. The 303 then moves the browser to /index.html, an
    // address without the token.
    if (!access->token_matches(req.get_param_value("token"))) {
        send(res, 401, "text/plain; charset=utf-8", "invalid token\n");
        return;
    }
    res.status = 303;
    res.set_header("Set-Cookie", access->session_cookie());
    res.set_header("Location", "/index.html");
}

void PageHost::Impl::serve_asset(const httplib::Request& req, httplib::Response& res) const {
    std::optional<std::string> bytes = options.assets->read(req.path);
    if (!bytes) {
        // `read` gives none both for an unknown path and for an asset it could not deliver. `find`
        // separates them: a listed asset answers 500, an unlisted one 404.
        const bool held = options.assets->find(req.path) != nullptr;
        send(res, held ? 500 : 404, "text/plain; charset=utf-8",
             held ? "damaged page\n" : "not found\n");
        return;
    }
    if (is_html_page(req.path)) {
        res.set_header("Content-Security-Policy", options.content_security_policy);
    }
    send(res, 200, content_type_of(req.path), std::move(*bytes));
}

void PageHost::Impl::invoke(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    auto args = parse_body(req.body, json::object());
    if (auto* problem = std::get_if<std::string>(&args)) {
        send_answer(res, err_answer(command_text(name) + ": the arguments are " + *problem));
        return;
    }
    if (!std::get<json>(args).is_object()) {
        send_answer(res, err_answer(command_text(name) + ": the arguments must be a JSON object"));
        return;
    }
    // Registered before the command runs, so that `stop` can end the wait at any point from here
    // on.
    auto answer = pending.add();
    {
        // The inner scope drops this request's own hold on the reply before the wait below. If the
        // handler has let go of its copy without answering, the destructor of `HttpReply` then
        // answers; with the reply still held here, the wait would not end.
        auto reply = std::make_shared<HttpReply>(name, answer);
        const bool known = run_on_main([&] {
            // Starts true so that a handler that throws is reported as "failed" and not as "not
            // found" too. Only a handler that returns false leads to the latter.
            bool handled = true;
            run_guarded(
                "invoke", [&] { handled = options.handler(name, std::get<json>(args), reply); },
                [&](const std::string& what) {
                    reply->err(command_text(name) + " failed: " + what);
                });
            return handled;
        });
        if (!known) reply->err(command_text(name) + " not found");
    }
    // Blocks this connection's thread until the command answers, its last reply is released, or
    // `fail_all` steps in. The command may therefore keep its reply and answer long after the
    // handler has returned.
    std::string text = answer->wait();
    pending.remove(answer);
    send_answer(res, std::move(text));
}

void PageHost::Impl::relay_event(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (!is_valid_event_name(name)) {
        send_answer(res, err_answer("invalid event name"));
        return;
    }
    // Read in the page's own key order, and passed on compact, in that order.
    auto payload = parse_body(req.body, nlohmann::ordered_json(nullptr));
    if (auto* problem = std::get_if<std::string>(&payload)) {
        send_answer(res, err_answer("Event \"" + name + "\": the payload is " + *problem));
        return;
    }
    // An empty body was read as null, so the event then carries the payload text "null".
    streams.publish(name, std::get<nlohmann::ordered_json>(payload).dump());
    send_answer(res, ok_answer(nullptr));
}

void PageHost::Impl::open_event_stream(const httplib::Request& req, httplib::Response& res) {
    if (!is_page_name(req.get_param_value("page"))) {
        send(res, 400, "text/plain; charset=utf-8", "page must be main, strip or desk\n");
        return;
    }
    // Both callbacks below share the stream, which keeps it alive after this handler returns. The
    // second one closes it when httplib finishes with the response, including when the page has
    // gone away.
    auto stream = streams.open();
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
            // No frame means the stream is over: `done` ends the chunked response properly. A
            // false result from `write` makes httplib drop the connection.
            std::optional<std::string> frame = stream->next(kStreamKeepAlive);
            if (!frame) {
                sink.done();
                return true;
            }
            return sink.write(frame->data(), frame->size());
        },
        [stream](bool) { stream->close(); });
}

PageHost::PageHost(PageHostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PageHost::~PageHost() {
    stop();
}

std::optional<std::string> PageHost::start() {
    Impl& impl = *impl_;
    impl.install_routes();
    // Port 0 asks the system for a free port, and the call returns the one chosen. A fixed port
    // returns only success or failure, so it is mapped to the same form: the port itself, or -1.
    const int bound =
        impl.options.port == 0
            ? impl.server.bind_to_any_port("127.0.0.1")
            : (impl.server.bind_to_port("127.0.0.1", impl.options.port) ? impl.options.port : -1);
    if (bound <= 0) {
        return "cannot listen on 127.0.0.1:" + std::to_string(impl.options.port);
    }
    impl.port = static_cast<std::uint16_t>(bound);
    // Needs the bound port, and must come before the listener thread, whose first request already
    // uses it. The two secrets are drawn afresh at each start.
    impl.access.emplace(impl.port, random_secret(), random_secret());
    // The thread refers to `impl` without owning it; `stop`, which the destructor calls, joins it
    // before `Impl` goes away.
    impl.listener = std::thread([&impl] {
        impl.server.listen_after_bind();
        impl.listening_ended = true;
    });
    // httplib's stop() does nothing before its accept loop runs, so wait for the loop.
    while (!impl.server.is_running() && !impl.listening_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

void PageHost::stop() {
    Impl& impl = *impl_;
    // Makes `stop` harmless before a successful `start` and on a second call, as when the
    // destructor follows an explicit stop.
    if (!impl.listener.joinable()) return;
    // The accept loop is told to stop first, then streams and pending calls are ended so that
    // their connection threads can finish. Joining earlier would hang, since the listener thread
    // waits in `ThreadPerConnection::shutdown` for the last of them.
    impl.server.stop();
    impl.streams.close_all();
    impl.pending.fail_all();
    impl.listener.join();
}

std::uint16_t PageHost::port() const {
    return impl_->port;
}

const std::string& PageHost::token() const {
    // Valid only after `start` has succeeded, as `access` is empty before; the same holds for
    // `session_url`.
    return impl_->access->token();
}

std::string PageHost::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string PageHost::session_url() const {
    return address() + std::string(PageAccess::kSessionPath) + "?token=" + token();
}

void PageHost::publish(std::string_view name, std::string_view payload_json) {
    impl_->streams.publish(name, payload_json);
}

}  // namespace gw

// The page host under load, as figures: memory kept by header floods, memory held for 7,000
// clients that never read their answers and what of it is kept once they left, threads and a
// good client's answer times under 2,000 slow clients, how long a new page connection waits while
// 8,500 clients trickle their heads, the page's call latency while crowds of 8,500 and 20,000 that
// never read are held, the latency tail of many page connections, chunked bodies past the limit,
// and the history read and rewritten at 90 days' size while a cheap command is answered. Loopback
// only; every loop is bounded in count and time.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"
#include "app/handlers.hpp"
#include "app/program_pages.hpp"
#include "base/files.hpp"
#include "base/main_loop.hpp"
#include "core/history_file.hpp"
#include "core/paths.hpp"
#include "page_host_crowd.hpp"
#include "platform/page_host/page_host.hpp"
#include "raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gw::test::RawConnection;

// Resident and peak resident memory of this process in KiB.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
    }
    return 0;
}

// Writing 5 here makes the kernel lower VmHWM to the present resident size. Without it, a section
// would report the highest peak of the sections before it.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The kernel lists one entry per thread of this process, so the bench's own threads are counted
// with the host's. The test on the first character drops "." and "..".
std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its values by copy, so sorting leaves the caller's order alone. The index is rounded down:
// for 2000 values, 0.99 gives 1979.01 and so element 1979, and 1.0 gives the last element, the
// maximum. An empty list gives 0, which in the printed figures means no sample rather than a fast
// answer.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

class Host {
  public:
    // Sets up in a fixed order: the scratch home and environment come first, so that paths derived
    // from them are settled before the program context is built or a thread starts. Then come the
    // commands, the main loop and the host.
    Host() {
        char folder[] = "/tmp/gw-load-bench-XXXXXX";
        home_ = ::mkdtemp(folder);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_STATE_HOME");
        gw::build_program_context();
        gw::register_core_commands(gw::CoreCommandServices{});
        // The main loop gets a thread of its own, because the main thread goes on to run the
        // measurements. The wait below keeps the host from starting before the loop runs.
        loop_ = std::thread([] { gw::MainLoop::instance().run(); });
        while (!gw::MainLoop::instance().running())
            std::this_thread::yield();
        host_ = std::make_unique<gw::PageHost>(gw::PageHostOptions{
            .handler = gw::dispatch_command,
            .assets = &gw::program_context().assets,
            .content_security_policy = gw::program_context().content_security_policy,
            .streamed = gw::history_streamed_commands(),
        });
        if (auto error = host_->start()) {
            std::cerr << *error << '\n';
            std::exit(1);
        }
        RawConnection session(host_->port());
        session.send("GET /session?token=" + host_->token() + " HTTP/1.1\r\nHost: " + host() +
                     "\r\n\r\n");
        const auto answer = session.response(5s).value_or("");
        // The session's secret comes in the fragment of the address the exchange lands on.
        const auto at = answer.find("#session=") + 9;
        secret_ = answer.substr(at, answer.find("\r\n", at) - at);
        // history() later opens its file in this folder with an ofstream, which does not create
        // missing folders.
        gw::create_private_dirs(gw::app_data_dir());
    }

    // Takes things down in reverse: the host stops while the main loop still runs, then the loop
    // ends and is joined. The scratch home is removed last, when both have finished with it.
    ~Host() {
        host_->stop();
        gw::MainLoop::instance().exit(0);
        loop_.join();
        std::filesystem::remove_all(home_);
    }

    std::uint16_t port() const { return host_->port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(host_->port()); }

    // Builds a complete request with the session header and a length that matches the body.
    // Content-Length has to stay the last header, because chunked_body cuts the head off at that
    // point.
    std::string request(std::string_view name, std::string_view body = "{}") const {
        return "POST /invoke/" + std::string(name) + " HTTP/1.1\r\nHost: " + host() +
               "\r\nGaugewatch-Session: " + secret_ +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               std::string(body);
    }

    // Answer times of `count` cheap calls on one kept-alive connection, in milliseconds.
    std::vector<double> cheap_calls(int count, const std::atomic<bool>* until = nullptr) const {
        std::vector<double> times;
        RawConnection page(port());
        const std::string call = request("app_version");
        const auto give_up = Clock::now() + 120s;
        // When `until` is given, it alone decides the end and `count` is ignored. The limit of 120
        // s holds in both cases, so a flag that is never set cannot keep the loop going.
        for (int i = 0; (until ? !until->load() : i < count) && Clock::now() < give_up; ++i) {
            const auto start = Clock::now();
            // A failed send, a missing answer or a status other than 200 ends the run early. The
            // result then holds fewer times than asked for, which is why callers print its size or
            // test it for being empty.
            if (!page.send(call) || gw::test::status_of(page.response(10s)) != 200) break;
            times.push_back(ms_since(start));
        }
        return times;
    }

  private:
    std::string home_;
    std::thread loop_;
    std::unique_ptr<gw::PageHost> host_;
    std::string secret_;
};

// Four connections send header lines without ever sending the blank line that ends a head. The
// senders live in the same process as the host, so the reported growth includes their own memory.
void header_floods(const Host& host) {
    reset_peak_memory();
    const long before = status_kib("VmRSS:");
    std::uint64_t sent = 0;
    std::vector<std::thread> floods;
    std::atomic<std::uint64_t> total{0};
    for (int i = 0; i < 4; ++i) {
        floods.emplace_back([&] {
            RawConnection flood(host.port());
            flood.send("GET /index.html HTTP/1.1\r\nHost: " + host.host() + "\r\n");
            // A line is 9 + 4000 + 2 = 4011 bytes. The loop below allows 67108864 / 4000 = 16777
            // of them, about 64.2 MiB for each connection.
            const std::string line = "X-Flood: " + std::string(4000, 'f') + "\r\n";
            // Up to 64 MiB each, or until the host stops taking them.
            for (int n = 0; n < (64 << 20) / 4000 && flood.send(line); ++n)
                total += line.size();
        });
    }
    for (auto& flood : floods)
        flood.join();
    sent = total.load();
    // VmHWM keeps the highest value since the reset, so reading it after the joins still catches a
    // peak that has already passed.
    const long peak = status_kib("VmHWM:");
    std::printf(
        "header floods: %.1f MiB taken over 4 connections; peak resident memory grew "
        "%.1f MiB\n",
        static_cast<double>(sent) / (1 << 20), static_cast<double>(peak - before) / 1024);
}

// Clients that ask for the panel's script and never read the answer: what the host holds for
// them, while they are there and once they have left. NON_READERS sets how many (7,000).
void non_reading_clients(const Host& host) {
    const char* count = std::getenv("NON_READERS");
    const std::size_t clients = count ? std::strtoul(count, nullptr, 10) : 7000;
    // The baseline for the wait further down, which uses it to tell when the crowd's connections
    // are gone.
    const std::size_t sockets_before = gw::test::open_sockets();
    const long before = status_kib("VmRSS:");
    // Held in an optional so that the crowd can be destroyed before the last memory reading.
    // Otherwise what it owns itself would be counted as memory kept by the host.
    std::optional<gw::test::Crowd> crowd;
    crowd.emplace(host.port(), "GET /main.js HTTP/1.1\r\nHost: " + host.host() + "\r\n\r\n",
                  clients);
    const bool met = crowd->met(120s);
    // A page call is served while they wait.
    const auto page = host.cheap_calls(1);
    const long held = status_kib("VmRSS:");
    crowd->leave();
    crowd.reset();
    // Once the host has closed their connections.
    const auto give_up = Clock::now() + 30s;
    // One socket above the baseline is tolerated. The 30 s limit lets the figures be printed even
    // if some connections stay open.
    while (gw::test::open_sockets() > sockets_before + 1 && Clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    const auto after = host.cheap_calls(1);
    std::printf(
        "%zu clients asking for /main.js and never reading (%s): resident memory %.1f MiB "
        "before, %.1f MiB while they wait, %.1f MiB once they left; the page answered %s during "
        "and %s after\n",
        clients, met ? "all met" : "NOT all met", before / 1024.0, held / 1024.0,
        status_kib("VmRSS:") / 1024.0, page.empty() ? "NOT" : "yes", after.empty() ? "NOT" : "yes");
}

void slow_clients(const Host& host) {
    const std::size_t threads_before = thread_count();
    // The connections stay in this vector until the function returns, so both the good client's
    // calls and the second thread count happen while they are held.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 2000; ++i) {
        auto connection = std::make_unique<RawConnection>(host.port());
        // The head stops in the middle of a header value, so these requests stay incomplete for as
        // long as the connections live.
        connection->send("GET /index.html HTTP/1.1\r\nHost: " + host.host() + "\r\nX-Slow: ");
        slow.push_back(std::move(connection));
    }
    const std::size_t held = static_cast<std::size_t>(
        std::count_if(slow.begin(), slow.end(), [](const auto& c) { return c->connected(); }));
    const auto times = host.cheap_calls(2000);
    std::printf(
        "2000 slow clients (%zu connected): threads %zu -> %zu; a good client's %zu calls: "
        "median %.3f ms, p99 %.3f ms, max %.3f ms\n",
        held, threads_before, thread_count(), times.size(), percentile(times, 0.5),
        percentile(times, 0.99), percentile(times, 1.0));
}

// A loopback connection begun without waiting: a full backlog must not hold up the caller.
int connect_without_waiting(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal result for a non-blocking socket. The returned descriptor may
    // therefore still be connecting: new_page_wait polls it for writing, and Trickle tries again
    // on its next turn. The caller owns the descriptor and closes it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients without the session, each sending one more byte of a head that never ends every
// `period`, and opening a new connection whenever the host closes theirs.
class Trickle {
  public:
    // The thread starts in the constructor's body, when all members are initialised. The host is
    // held by reference and has to outlive this object.
    Trickle(const Host& host, std::size_t clients, std::chrono::milliseconds period)
        : host_(host), fds_(clients, -1), begun_(clients, false), period_(period) {
        sender_ = std::thread([this] { run(); });
    }
    // The join comes before the closing, because the sender thread uses and replaces the
    // descriptors without a lock. It may take one more step of 50 ms to notice the flag.
    ~Trickle() {
        stop_ = true;
        sender_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    // Connections the host has closed so far.
    std::size_t closed() const { return closed_.load(); }
    // Rounds in which every client has had its turn.
    std::size_t rounds() const { return rounds_.load(); }

  private:
    void run() {
        const std::string head =
            "GET /index.html HTTP/1.1\r\nHost: " + host_.host() + "\r\nX-Slow: ";
        constexpr auto kStep = 50ms;
        // Spreads the clients evenly over the period. With 8500 clients and 4 s, 8500 * 50 / 4000
        // gives 106 turns per step, so a full pass takes about 81 steps, or 4 s. The minimum of 1
        // keeps small crowds moving.
        const std::size_t per_step =
            std::max<std::size_t>(1, fds_.size() * static_cast<std::size_t>(kStep.count()) /
                                         static_cast<std::size_t>(period_.count()));
        std::size_t next = 0;
        for (auto step = Clock::now(); !stop_; step += kStep) {
            for (std::size_t n = 0; n < per_step && !stop_; ++n, next = (next + 1) % fds_.size()) {
                // On the very first pass client 0 has no descriptor yet, so nothing is counted; a
                // later arrival at client 0 means that a pass is complete. A pass that finds
                // client 0 disconnected is not counted, so the figure can be lower than the real
                // number of passes.
                if (next == 0 && fds_[0] >= 0) ++rounds_;
                send_next(next, head);
            }
            // Sleeping until a fixed point, rather than for a fixed time, keeps the sending time
            // from adding to the step, so the pace holds.
            std::this_thread::sleep_until(step + kStep);
        }
    }

    // One turn does one thing: begin a connection, send the head, or send one more byte. A new
    // client therefore needs at least two turns before the host sees any of its request.
    void send_next(std::size_t i, const std::string& head) {
        if (fds_[i] < 0) {
            fds_[i] = connect_without_waiting(host_.port());
            begun_[i] = false;
            return;
        }
        const std::string_view bytes = begun_[i] ? std::string_view("x") : std::string_view(head);
        // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it, SIGPIPE
        // would end the whole bench.
        const ssize_t sent = ::send(fds_[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            begun_[i] = true;
            return;
        }
        if (sent < 0 && (errno == EAGAIN || errno == ENOTCONN)) return;  // not yet connected
        ::close(fds_[i]);
        // Marks the slot as empty, so the client's next turn opens a new connection. A close by
        // the host is noticed when a send fails, so closed() can lag behind it.
        fds_[i] = -1;
        ++closed_;
    }

    const Host& host_;
    std::vector<int> fds_;
    std::vector<bool> begun_;
    std::chrono::milliseconds period_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> closed_{0};
    std::atomic<std::size_t> rounds_{0};
    std::thread sender_;
};

// Milliseconds from a new connection's start to the first line of its answer; none when no
// answer came within `limit`.
std::optional<double> new_page_wait(const Host& host, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    const auto deadline = start + limit;
    const int fd = connect_without_waiting(host.port());
    if (fd < 0) return std::nullopt;
    // Both kinds of wait draw on one deadline: the time left is worked out anew for each poll, so
    // many small waits cannot add up to more than `limit`. An error without the wanted event
    // counts as not ready.
    const auto wait_for = [&](short events) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd, events, 0};
        return left.count() > 0 && ::poll(&ready, 1, static_cast<int>(left.count())) > 0 &&
               (ready.revents & events);
    };
    std::optional<double> waited;
    const std::string call = host.request("app_version");
    // Writability shows that the connection attempt has finished. The call has to go out in a
    // single send; a partial one is treated as unanswered.
    if (wait_for(POLLOUT) &&
        ::send(fd, call.data(), call.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(call.size())) {
        std::string answer;
        char buffer[4096];
        while (answer.find("\r\n") == std::string::npos && wait_for(POLLIN)) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        // A refusal with another status counts as no answer, so it does not pass for a quick one.
        // The time covers connecting, waiting and the first line, not necessarily the whole body.
        if (answer.starts_with("HTTP/1.1 200")) waited = ms_since(start);
    }
    ::close(fd);
    return waited;
}

// How `count` new page connections fare, one after another with `pause` between them.
struct NewPageWaits {
    std::vector<double> waits;
    int unanswered = 0;
};
// Unanswered connections are counted apart and add nothing to `waits`, so the percentiles describe
// the answered ones and should be read together with that count. Connections come one at a time,
// so 20 of them with a 5 s limit and 250 ms pauses take at most about 105 s.
NewPageWaits new_page_waits(const Host& host, int count, std::chrono::milliseconds limit,
                            std::chrono::milliseconds pause) {
    NewPageWaits result;
    for (int i = 0; i < count; ++i) {
        if (const auto waited = new_page_wait(host, limit)) {
            result.waits.push_back(*waited);
        } else {
            ++result.unanswered;
        }
        std::this_thread::sleep_for(pause);
    }
    return result;
}

// As many trickling clients as asked, or as this process may open beside the host's own
// connections.
std::size_t trickle_clients(std::size_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // With a limit of 20000 descriptors there is room for 10784, so 8500 are granted in full; with
    // 16384 the crowd shrinks to 7168. The comparison comes first because the type is unsigned and
    // a small limit would wrap to a huge number.
    const rlim_t room = limit.rlim_cur > 8192 + 1024 ? limit.rlim_cur - 8192 - 1024 : 0;
    return std::min<std::size_t>(wanted, room);
}

void trickling_clients(const Host& host) {
    const std::size_t clients = trickle_clients(8500);
    Trickle crowd(host, clients, 4s);
    // Every client connected and sending before the page comes.
    const auto give_up = Clock::now() + 60s;
    // Two rounds are needed because the first begins the connections and the second sends the
    // heads. At a 4 s period that is about 8 s.
    while (crowd.rounds() < 2 && Clock::now() < give_up)
        std::this_thread::sleep_for(100ms);
    const NewPageWaits pages = new_page_waits(host, 20, 5s, 250ms);
    std::printf(
        "%zu clients trickling a head at a byte every 4 s (%zu of their connections closed by "
        "the host): %d of 20 new page connections unanswered within 5 s",
        clients, crowd.closed(), pages.unanswered);
    if (!pages.waits.empty()) {
        std::printf("; the others waited median %.3f ms, max %.3f ms for their answer",
                    percentile(pages.waits, 0.5), percentile(pages.waits, 1.0));
    }
    std::printf("\n");
}

// Crowds without a session that ask for the panel's script and never read, more of them than the
// host serves at once: the page's call latency while such a crowd is held.
void crowds_of_non_readers(const Host& host) {
    for (const std::size_t clients : {8500, 20000}) {
        const auto start = Clock::now();
        // The crowd is declared inside the loop, so the first one is destroyed before the second
        // is built and the two are never held together.
        gw::test::Crowd crowd(
            host.port(), "GET /main.js HTTP/1.1\r\nHost: " + host.host() + "\r\n\r\n", clients);
        const bool met = crowd.met(180s);
        const double met_ms = ms_since(start);
        const std::size_t held = gw::test::open_sockets();
        // Two views of the same moment: calls on one connection that stays open, then calls that
        // each have to be accepted anew while the crowd is present.
        const auto kept = host.cheap_calls(200);
        const NewPageWaits fresh = new_page_waits(host, 50, 10s, 0ms);
        std::printf(
            "%zu clients asking for /main.js and never reading, %s in %.0f ms (%zu answered, "
            "%zu turned away; the host holds %zu sockets); meanwhile the page's %zu calls on one "
            "connection: median %.3f ms, p99 %.3f ms, max %.3f ms; 50 calls on new "
            "connections: median %.3f ms, max %.3f ms, %d unanswered within 10 s\n",
            clients, met ? "all met" : "NOT all met", met_ms, crowd.counts().answered,
            crowd.counts().turned_away, held, kept.size(), percentile(kept, 0.5),
            percentile(kept, 0.99), percentile(kept, 1.0), percentile(fresh.waits, 0.5),
            percentile(fresh.waits, 1.0), fresh.unanswered);
    }
}

void latency_tail(const Host& host) {
    // Sized before the threads start, so the references they hold stay valid. Each thread writes
    // to its own vector and the results are read after the joins, so no lock is needed.
    std::vector<std::vector<double>> per_client(50);
    std::vector<std::thread> clients;
    for (auto& times : per_client) {
        clients.emplace_back([&host, &times] { times = host.cheap_calls(400); });
    }
    for (auto& client : clients)
        client.join();
    // Merging all samples before taking percentiles gives up to 20000 values. The p99.9 then falls
    // on element 19979, with 20 slower ones above it.
    std::vector<double> all;
    for (const auto& times : per_client)
        all.insert(all.end(), times.begin(), times.end());
    std::printf(
        "50 clients x 400 calls on kept-alive connections: median %.3f ms, p99 %.3f ms, "
        "p99.9 %.3f ms, max %.3f ms\n",
        percentile(all, 0.5), percentile(all, 0.99), percentile(all, 0.999), percentile(all, 1.0));

    std::vector<double> connects;
    for (int i = 0; i < 200; ++i) {
        // The clock starts before the connection is made, so setting it up is part of the figure.
        // The 50 clients have finished by now, so this part runs without their load.
        const auto start = Clock::now();
        RawConnection fresh(host.port());
        if (!fresh.send(host.request("app_version")) ||
            gw::test::status_of(fresh.response(10s)) != 200) {
            break;
        }
        connects.push_back(ms_since(start));
    }
    std::printf("200 new connections in a row, each one call: median %.3f ms, max %.3f ms\n",
                percentile(connects, 0.5), percentile(connects, 1.0));
}

void chunked_body(const Host& host) {
    RawConnection page(host.port());
    const std::string head = host.request("settings_write", "");
    // Cuts the head at its last header and puts the chunked encoding in its place, since a request
    // should not carry both.
    std::string chunked =
        head.substr(0, head.find("Content-Length")) + "Transfer-Encoding: chunked\r\n\r\n";
    page.send(chunked);
    const std::string piece(64 << 10, 'x');
    char size_line[32];
    // The size line is hexadecimal: 65536 bytes give "10000". Sixty-four such pieces make the 4
    // MiB.
    std::snprintf(size_line, sizeof(size_line), "%zx\r\n", piece.size());
    // 4 MiB, then the end.
    for (int i = 0; i < 64; ++i)
        page.send(std::string(size_line) + piece + "\r\n");
    // A chunk of size zero ends the body. The sends are not checked, since the host may answer
    // before it has taken everything; the status is what gets reported.
    page.send("0\r\n\r\n");
    std::printf("chunked body of 4 MiB: HTTP %d\n", gw::test::status_of(page.response(10s)));
}

// 90 days x 37 cells, one point a minute each while running: about 4.8 M lines, 240 MB.
std::uint64_t write_history(const std::filesystem::path& file, std::size_t lines) {
    std::ofstream out(file, std::ios::binary);
    std::string block;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        block += R"({"at":)" + std::to_string(1700000000000 + (i / 37) * 60000) +
                 R"(,"id":"claude:)" + std::to_string(i % 37) + R"(:5h","left":)" +
                 std::to_string(i % 101) + "}\n";
        // Writing out in blocks of about 1 MiB keeps the generator's own memory small. The last
        // block is not cleared, so the return adds its size.
        if (block.size() > (1 << 20)) {
            out << block;
            size += block.size();
            block.clear();
        }
    }
    out << block;
    return size + block.size();
}

void history(const Host& host) {
    const auto file = gw::app_data_dir() / "history.jsonl";
    const std::uint64_t size = write_history(file, 4'800'000);
    const double mb = static_cast<double>(size) / 1e6;

    // Comes after the file is written, so that the generator's peak is not charged to the read.
    reset_peak_memory();
    const long before = status_kib("VmRSS:");
    std::atomic<bool> done{false};
    std::vector<double> meanwhile;
    std::thread cheap([&] {
        std::this_thread::sleep_for(5ms);  // let the read begin
        meanwhile = host.cheap_calls(0, &done);
    });
    RawConnection reader(host.port());
    const auto start = Clock::now();
    reader.send(host.request("history_read"));
    const auto drained = reader.drain_response(120s);
    const double read_ms = ms_since(start);
    // Set as soon as the read is timed, since it is what ends the cheap calls. The join has to
    // come before `meanwhile` is read, because the other thread assigns it.
    done = true;
    cheap.join();
    const long peak = status_kib("VmHWM:");
    // Memory is in KiB and the file in bytes, hence the factor 1024: growth of 234375 KiB is 240
    // MB, or 1.00 times a file of that size.
    std::printf(
        "history_read of %.0f MB: HTTP %d, %.0f MB answered in %.0f ms (%.0f MB/s of "
        "file); peak resident memory grew %.1f MB (%.2f x the file); %zu cheap calls "
        "meanwhile: median %.3f ms, max %.3f ms\n",
        mb, drained ? drained->status : 0,
        drained ? static_cast<double>(drained->body_bytes) / 1e6 : 0.0, read_ms,
        mb / (read_ms / 1000), static_cast<double>(peak - before) * 1024 / 1e6,
        static_cast<double>(peak - before) * 1024 / static_cast<double>(size), meanwhile.size(),
        percentile(meanwhile, 0.5), percentile(meanwhile, 1.0));

    // The 90-day rewrite: the same text sent back whole, as the page sends it.
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string body = R"({"text":")";
    // Escaping quotes and newlines is enough to make a valid JSON string here, because the
    // generated lines contain no backslashes or other control characters.
    for (char c : text) {
        if (c == '"') body += '\\';
        if (c == '\n') {
            body += "\\n";
            continue;
        }
        body += c;
    }
    body += "\"}";
    text = std::string();
    RawConnection writer(host.port());
    const auto write_start = Clock::now();
    writer.send(host.request("history_replace", body));
    const auto written = writer.response(120s);
    const double write_ms = ms_since(write_start);
    // The size on disk is read after the answer and printed beside the original size, so the two
    // can be compared.
    const auto stored = std::filesystem::file_size(file);
    std::printf(
        "history_replace of %.0f MB (%.0f MB of body): HTTP %d, %s, in %.0f ms; file "
        "now %.0f MB\n",
        mb, static_cast<double>(body.size()) / 1e6, gw::test::status_of(written),
        written && written->ends_with(R"({"ok":null})") ? "answered null" : "NOT stored", write_ms,
        static_cast<double>(stored) / 1e6);
}

}  // namespace

int main() {
    // One host serves all sections in turn, so memory kept after one is part of the next one's
    // starting figure. The history section comes last and leaves its large file to the host's
    // destructor.
    Host host;
    header_floods(host);
    non_reading_clients(host);
    slow_clients(host);
    trickling_clients(host);
    crowds_of_non_readers(host);
    latency_tail(host);
    chunked_body(host);
    history(host);
    return 0;
}

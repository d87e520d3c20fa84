// One bridge round trip (`app_version` through the real dispatcher and its handler) and one serving
// of main.js from the embedded table, over loopback HTTP as a page makes them.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/app_context.hpp"
#include "app/dispatcher.hpp"
#include "app/handlers.hpp"
#include "app/program_pages.hpp"
#include "platform/page_host/page_host.hpp"

namespace {

struct Bench {
    // The order matters: the program context and commands are set up before the host, whose
    // options point at them. A failed start ends the process, so no benchmark runs without a host.
    Bench() {
        gw::build_program_context();
        gw::register_core_commands(gw::CoreCommandServices{});
        host = std::make_unique<gw::PageHost>(gw::PageHostOptions{
            .handler = gw::dispatch_command,
            .assets = &gw::program_context().assets,
            .content_security_policy = gw::program_context().content_security_policy,
            .port = 0,
        });
        if (auto error = host->start()) {
            std::cerr << *error << '\n';
            std::exit(1);
        }
        httplib::Client client("127.0.0.1", host->port());
        // The client does not follow redirects unless told to, so the Location header can be read
        // here.
        auto session = client.Get("/session?token=" + host->token());
        // The session's secret comes in the fragment of the address the exchange lands on.
        const std::string location = session ? session->get_header_value("Location") : "";
        // Takes what follows the first equals sign: a location ending in "#session=abc" gives
        // "abc".
        secret = location.substr(location.find('=') + 1);
    }

    // Keep-alive lets the timed loops reuse one connection, so connecting is not part of the usual
    // round trip.
    httplib::Client client() const {
        httplib::Client client("127.0.0.1", host->port());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as browsers do
        return client;
    }

    std::unique_ptr<gw::PageHost> host;
    std::string secret;
};

// The host starts on the first call and is shared by both benchmarks, so its start falls outside
// their timed loops.
Bench& bench() {
    static Bench instance;
    return instance;
}

void BM_InvokeAppVersion(benchmark::State& state) {
    auto client = bench().client();
    const httplib::Headers headers{{"Gaugewatch-Session", bench().secret}};
    for (auto _ : state) {
        auto res = client.Post("/invoke/app_version", headers, "{}", "application/json");
        // The whole body is compared, version included, so this text has to change along with the
        // program's version.
        if (!res || res->body != R"({"ok":"1.0.37"})") {
            state.SkipWithError("app_version did not answer");
            break;
        }
    }
}
BENCHMARK(BM_InvokeAppVersion)->Unit(benchmark::kMicrosecond);

void BM_ServeMainJs(benchmark::State& state) {
    auto client = bench().client();
    const httplib::Headers headers{{"Gaugewatch-Session", bench().secret}};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto res = client.Get("/main.js", headers);
        if (!res || res->status != 200) {
            state.SkipWithError("main.js was not served");
            break;
        }
        // Bytes are summed over all iterations, because SetBytesProcessed expects the total for
        // the run and derives the rate itself.
        bytes += res->body.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeMainJs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "page_host_crowd.hpp"
#include "page_host_event_reader.hpp"
#include "page_session.hpp"
#include "platform/asset_table.hpp"
#include "platform/page_host/page_host.hpp"
#include "raw_http.hpp"

namespace gw {

// A main.js as large as the program's own, embedded as the program embeds its pages.
std::span<const EmbeddedAsset> large_page_assets();

// A page host serving a main.js as large as the program's own, and a page with a session on
// it, for crowds to come at.
class CrowdedHost {
  public:
    // Connections without a session may stay silent for `idle_seconds`.
    explicit CrowdedHost(unsigned idle_seconds)
        : host_(PageHostOptions{
              .handler =
                  [](const std::string&, const nlohmann::json&, std::shared_ptr<Reply> reply) {
                      reply->ok("1.0");
                      return true;
                  },
              .assets = &assets_,
              .content_security_policy = "default-src 'self'",
              .idle_timeout_seconds = idle_seconds,
          }) {}

    // Starts the host and opens the page's session.
    testing::AssertionResult start() {
        if (auto error = host_.start()) return testing::AssertionFailure() << *error;
        httplib::Client client("127.0.0.1", host_.port());
        auto exchange = client.Get("/session?token=" + host_.token());
        if (!exchange) return testing::AssertionFailure() << "no session";
        session_ = page_session_headers(*exchange);
        return testing::AssertionSuccess();
    }

    PageHost& host() { return host_; }
    const httplib::Headers& session() const { return session_; }

    // Clients without a session, each asking for main.js and never reading.
    std::unique_ptr<test::Crowd> crowd(std::size_t clients) const {
        return std::make_unique<test::Crowd>(
            host_.port(), "GET /main.js HTTP/1.1\r\nHost: " + address() + "\r\n\r\n", clients);
    }

    // A call of the page on a connection of its own is answered within `limit`.
    bool page_call_answers(std::chrono::milliseconds limit) const {
        test::RawConnection page(host_.port());
        return page.send("POST /invoke/app_version HTTP/1.1\r\nHost: " + address() +
                         "\r\nGaugewatch-Session: " + session_.begin()->second +
                         "\r\nContent-Length: 2\r\n\r\n{}") &&
               test::status_of(page.response(limit)) == 200;
    }

    // A new event stream of the page opens and names itself within `limit`.
    bool page_stream_opens(std::chrono::milliseconds limit) const {
        EventReader stream(host_.port(), session_, "main");
        return stream.saw("event: stream\n", limit);
    }

  private:
    std::string address() const { return "127.0.0.1:" + std::to_string(host_.port()); }

    AssetTable assets_{large_page_assets()};
    PageHost host_;
    httplib::Headers session_;
};

}  // namespace gw

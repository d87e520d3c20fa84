#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/streamed_text.hpp"

namespace gw {

class AssetTable;

struct PageHostOptions {
    // Answers the pages' named commands; called on the main thread.
    CommandHandler handler;
    // The pages served; must outlive the host.
    const AssetTable* assets = nullptr;
    // Sent with every HTML page.
    std::string content_security_policy;
    // 0 for a port the system picks.
    std::uint16_t port = 0;
    // Commands whose text streams from and to storage.
    StreamedCommands streamed = {};
    // Seconds a new connection has for its whole first head, and may stay silent, until it shows
    // the session cookie (the page's own connections wait much longer between requests).
    unsigned idle_timeout_seconds = 10;
    // Connections served at once; 0 for as many as the open-file limit allows, at most 8,192.
    unsigned connection_limit = 0;
    // The desk page's actions (POST /desk/ACTION); without one they answer 404.
    DeskHandler desk{};
};

// Serves the pages on 127.0.0.1 and carries the bridge between them and the native side:
// POST /invoke/NAME calls a named command, GET /events?page=... streams events to a page,
// POST /emit/NAME relays an event from one page to every page, POST /desk/ACTION carries what
// the desk page does; "/" is the desk page, where the session lands. Only the holder of this run's
// token, exchanged once at GET /session?token=T for a session cookie, gets past the door.
// A few threads serve every connection; a connection waiting for a command's answer or for
// events holds no thread. New connections wait at a doorway until their first head has come,
// so that clients sending theirs slowly, however many, cannot keep the page out.
class PageHost {
  public:
    explicit PageHost(PageHostOptions options);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    // Binds the port and starts serving; an error text when the port cannot be had.
    std::optional<std::string> start();
    // Ends every stream and waiting call, then stops serving. Also done on destruction.
    void stop();

    std::uint16_t port() const;
    // The token that GET /session exchanges, once, for the session cookie.
    std::string token() const;
    // A fresh token in place of the current one (the cookie already given stays good).
    void renew_token();
    // "http://127.0.0.1:PORT"
    std::string address() const;
    // The address a browser opens to get the session: address() + "/session?token=TOKEN".
    std::string session_url() const;

    // Sends an event to every page's stream, its payload JSON text passed on as it stands.
    void publish(std::string_view name, std::string_view payload_json);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw

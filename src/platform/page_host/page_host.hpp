#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
    // a session's secret (the page's own connections wait much longer between requests).
    unsigned idle_timeout_seconds = 10;
    // Connections served at once; 0 for as many as the open-file limit allows, at most 8,192.
    unsigned connection_limit = 0;
    // The desk page's actions (POST /desk/ACTION); without one they answer 404. Only the desk
    // page holding the desk role may act: any other desk is told the desk is open elsewhere.
    DeskHandler desk{};
    // The commands of the panel's own work, which only the panel page holding the panel role may
    // call: any other page is told the panel is open elsewhere.
    std::set<std::string, std::less<>> panel_commands = {};
    // The events only the desk page draws from: they go to the desk page's streams alone, not to
    // pages that would read them for nothing.
    std::set<std::string, std::less<>> desk_events = {};
};

// Serves the pages on 127.0.0.1 and carries the bridge between them and the native side:
// POST /invoke/NAME calls a named command, GET /events?page=... streams events to a page,
// POST /emit/NAME relays an event from one page to every page, POST /desk/ACTION carries what
// the desk page does; "/" is the desk page, where the printed address lands. Only a browser that
// exchanged a token of this run, once, at GET /session?token=T gets past the door: the exchange
// sends it on to "/#session=SECRET", and the page sends that secret in the Gaugewatch-Session
// header with every request of the bridge; page_host_access.hpp says why no cookie.
// Each page's event stream starts with its id and role (page_host_roles.hpp): one panel page
// does the panel's work and one desk page moves the windows, however many are open.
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
    // The printed token, which GET /session exchanges once for a session.
    std::string token() const;
    // A fresh printed token in place of the current one (the sessions already open stay good).
    void renew_token();
    // "http://127.0.0.1:PORT"
    std::string address() const;
    // The address a browser opens to get the session: address() + "/session?token=TOKEN".
    std::string session_url() const;
    // For the program's own web views: a fresh address, good once and apart from the printed one,
    // that opens `page` ("/index.html" for the panel, "/strip.html" for the strip) in the view
    // that loads it. Its session is the program's own view: the panel page it loads does the
    // panel's work even when a browser tab had it first. Load it as it stands; the page keeps the
    // session in the view's local storage.
    std::string own_view_address(std::string page);

    // Sends an event to every page's stream (to the desk's alone for a desk event), its payload
    // JSON text passed on as it stands.
    void publish(std::string_view name, std::string_view payload_json);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// A fresh secret of 32 random bytes, as 64 hexadecimal digits.
std::string random_secret();

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected);

// Who may use the page host. Every request must be addressed to the host itself by name
// (127.0.0.1:PORT or localhost:PORT) and come from no page or from the host's own origin. Past
// that there are two doors:
// - the pages, and GET /session?token=T, which exchanges a token the program printed (or made for
//   one of its own web views) for a session, once. The pages hold no secret;
// - the bridge (commands, events, desk actions): the session's secret in the Gaugewatch-Session
//   header. The exchange hands the secret to the browser in the fragment of the address it sends
//   it on to, which no server is sent; the page keeps it in its origin's storage, which no other
//   port of 127.0.0.1 can read.
// No cookie is used: browsers send a cookie of 127.0.0.1 to every port of it, and a page of any
// other port can replace it with its own.
class PageAccess {
  public:
    enum class Verdict { allowed, unauthorized, forbidden };
    enum class Door { pages, bridge };

    // The headers the door reads; each is empty when the request has none.
    struct Credentials {
        std::string_view host;
        std::string_view origin;
        std::string_view session;
    };

    // Where the browser goes once a token is exchanged: `page`, with the new session's secret
    // in the fragment ("/#session=SECRET").
    struct Landing {
        std::string page;
        std::string secret;
        std::string location() const;
    };

    static constexpr std::string_view kSessionHeader = "Gaugewatch-Session";
    static constexpr std::string_view kSessionPath = "/session";
    // Where the printed address lands: the desk.
    static constexpr std::string_view kDeskPage = "/";

    PageAccess(std::uint16_t port, std::string token);

    Verdict admit(Door door, const Credentials& credentials) const;

    // The session that `token` opens the first time it is given, and never again: a copied
    // address is worth nothing once the program's own browser has used it.
    std::optional<Landing> spend_token(std::string_view token);
    // Replaces the printed token with a fresh one, to be exchanged once in its turn; the
    // sessions already opened stay good.
    void renew_token(std::string token);
    // A token of its own, good once, for one of the program's own web views: its session lands
    // on `page` and is the program's own view.
    std::string add_view_token(std::string page);
    // Whether `secret` is the secret of a session opened through a view token.
    bool is_own_view(std::string_view secret) const;

    // The printed token.
    std::string token() const;

  private:
    struct Session {
        std::string secret;
        bool own_view;
    };
    struct ViewToken {
        std::string token;
        std::string page;
    };

    bool host_is_own(std::string_view host) const;
    bool origin_is_own(std::string_view origin) const;
    const Session* session_of(std::string_view secret) const;
    Landing open_session(std::string page, bool own_view);

    std::string host_ip_;
    std::string host_name_;
    mutable std::mutex mutex_;
    std::string token_;
    bool token_spent_ = false;
    std::vector<ViewToken> view_tokens_;
    std::vector<Session> sessions_;
};

}  // namespace gw

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// A fresh secret of 32 random bytes, as 64 hexadecimal digits.
std::string random_secret();

// Compares two secrets in time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected);

// The value of cookie `name` in a Cookie header ("a=1; b=2"), if it is there.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name);

// Who may use the page host: only requests addressed to the host itself by name
// (127.0.0.1:PORT or localhost:PORT), from no page or from the host's own origin, and, except
// for the one-time exchange of the run's token, carrying the session cookie.
class PageAccess {
  public:
    enum class Verdict { allowed, unauthorized, forbidden };

    static constexpr std::string_view kCookieName = "gw_session";
    static constexpr std::string_view kSessionPath = "/session";

    PageAccess(std::uint16_t port, std::string token, std::string session);

    // `origin` and `cookie` are empty when the request has no such header.
    Verdict admit(std::string_view path, std::string_view host, std::string_view origin,
                  std::string_view cookie) const;

    // True for the current token the first time it is given, and never again: a copied address
    // is worth nothing once the program's own browser has used it.
    bool spend_token(std::string_view token);
    // Replaces the token with a fresh one, to be exchanged once in its turn; the session cookie
    // already given stays good.
    void renew_token(std::string token);
    // The Set-Cookie value that the token is exchanged for.
    std::string session_cookie() const;

    std::string token() const;

  private:
    bool host_is_own(std::string_view host) const;
    bool origin_is_own(std::string_view origin) const;

    std::string host_ip_;
    std::string host_name_;
    std::string token_;
    std::string session_;
    mutable std::mutex token_mutex_;
    bool token_spent_ = false;
};

}  // namespace gw

/*
 * Makes the page host's secrets and decides which requests may pass. A request's Host, Origin and
 * Cookie go through one check that reads only members set at construction, so it takes no lock.
 * The one-time token and its spent flag do change, and are touched only under the token mutex.
 * Spending a token answers just true or false; the cookie text that carries the session is built
 * separately.
 */
#include "platform/page_host_access.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace gw {

namespace {

std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::string random_secret() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so the loop goes on from `filled`. A call
    // interrupted by a signal is retried; another error throws, so no partly filled secret is
    // returned.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string secret;
    secret.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xa3 becomes "a3".
        secret.push_back(kDigits[byte >> 4]);
        secret.push_back(kDigits[byte & 0x0f]);
    }
    return secret;
}

bool same_secret(std::string_view given, std::string_view expected) {
    // An empty expected secret matches nothing, not even an empty given one. A difference in
    // length returns early, so only the position of a differing byte is hidden.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// The name is compared with case, and the first match wins. The result is a view into `header` and
// lives no longer than its text.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        const std::string_view pair = trim_spaces(header.substr(0, end));
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trim_spaces(pair.substr(0, equals)) == name) {
            // Cut at the first equals sign only, so "k=a=b" gives "a=b" for k.
            return trim_spaces(pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) break;
        header.remove_prefix(end + 1);
    }
    return std::nullopt;
}

PageAccess::PageAccess(std::uint16_t port, std::string token, std::string session)
    : host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)),
      token_(std::move(token)),
      session_(std::move(session)) {}

PageAccess::Verdict PageAccess::admit(std::string_view path, std::string_view host,
                                      std::string_view origin, std::string_view cookie) const {
    // A foreign Host means a page of another site reached us through its own name (DNS
    // rebinding); a foreign Origin means another site's page is calling us.
    if (!host_is_own(host)) return Verdict::forbidden;
    if (!origin.empty() && !origin_is_own(origin)) return Verdict::forbidden;
    // The exchange comes before the browser has a cookie, so none is asked for here; the Host and
    // Origin checks above still apply.
    if (path == kSessionPath) return Verdict::allowed;
    const auto session = cookie_value(cookie, kCookieName);
    if (!session || !same_secret(*session, session_)) return Verdict::unauthorized;
    return Verdict::allowed;
}

bool PageAccess::spend_token(std::string_view token) {
    std::lock_guard lock(token_mutex_);
    // Check and mark share one lock, so of two simultaneous callers with the right token one wins.
    // A wrong token leaves the right one unspent.
    if (token_spent_ || !same_secret(token, token_)) return false;
    token_spent_ = true;
    return true;
}

void PageAccess::renew_token(std::string token) {
    std::lock_guard lock(token_mutex_);
    token_ = std::move(token);
    token_spent_ = false;
}

std::string PageAccess::token() const {
    std::lock_guard lock(token_mutex_);
    return token_;
}

std::string PageAccess::session_cookie() const {
    return std::string(kCookieName) + "=" + session_ + "; HttpOnly; SameSite=Strict; Path=/";
}

bool PageAccess::host_is_own(std::string_view host) const {
    // Compared exactly, port included: with port 8080, "localhost" alone is refused.
    return host == host_ip_ || host == host_name_;
}

bool PageAccess::origin_is_own(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    // An Origin of "null" or one with https stops here.
    if (origin.substr(0, kScheme.size()) != kScheme) return false;
    return host_is_own(origin.substr(kScheme.size()));
}

}  // namespace gw

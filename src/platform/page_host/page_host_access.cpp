/*
 * Decides which requests reach the pages and the bridge, and trades one-time tokens for session
 * secrets. A token comes in through the constructor, renew_token or add_view_token; spend_token
 * exchanges it for a Landing and records the session, which admit and is_own_view later find again
 * by its secret. Tokens and sessions live in memory under one mutex, while the two host names are
 * set at construction and read without it. session_of and open_session take no lock themselves, so
 * their callers must already hold it.
 */
#include "platform/page_host/page_host_access.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace gw {

std::string random_secret() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A call may fill only part of the buffer, so the loop resumes at the first unfilled byte;
        // failures other than an interrupting signal throw rather than yield a partly zero secret.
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
        // High half first: byte 0x3a becomes "3", then "a".
        secret.push_back(kDigits[byte >> 4]);
        secret.push_back(kDigits[byte & 0x0f]);
    }
    return secret;
}

bool same_secret(std::string_view given, std::string_view expected) {
    // An empty expected secret matches nothing, not even an empty given one.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Gathers the differing bits of every position instead of stopping at the first mismatch.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

std::string PageAccess::Landing::location() const {
    return page + "#session=" + secret;
}

PageAccess::PageAccess(std::uint16_t port, std::string token)
    : host_ip_("127.0.0.1:" + std::to_string(port)),
      host_name_("localhost:" + std::to_string(port)),
      token_(std::move(token)) {}

PageAccess::Verdict PageAccess::admit(Door door, const Credentials& credentials) const {
    // A foreign Host means a page of another site reached us through its own name (DNS
    // rebinding); a foreign Origin means another site's page is calling us.
    if (!host_is_own(credentials.host)) return Verdict::forbidden;
    // Browsers leave Origin out of ordinary navigations, so an empty one passes; the literal
    // "null" does not.
    if (!credentials.origin.empty() && !origin_is_own(credentials.origin)) {
        return Verdict::forbidden;
    }
    if (door == Door::pages) return Verdict::allowed;
    std::lock_guard lock(mutex_);
    return session_of(credentials.session) ? Verdict::allowed : Verdict::unauthorized;
}

std::optional<PageAccess::Landing> PageAccess::spend_token(std::string_view token) {
    std::lock_guard lock(mutex_);
    // The spent token stays readable through token(); the flag alone stops a second exchange,
    // until renew_token clears it.
    if (!token_spent_ && same_secret(token, token_)) {
        token_spent_ = true;
        return open_session(std::string(kDeskPage), false);
    }
    for (auto view = view_tokens_.begin(); view != view_tokens_.end(); ++view) {
        if (!same_secret(token, view->token)) continue;
        // Moved out first, because the erase destroys the entry and invalidates the iterator.
        std::string page = std::move(view->page);
        view_tokens_.erase(view);
        return open_session(std::move(page), true);
    }
    return std::nullopt;
}

void PageAccess::renew_token(std::string token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    token_spent_ = false;
}

std::string PageAccess::add_view_token(std::string page) {
    // A view that never loaded leaves its token unspent; the oldest such go, so that a view
    // made again and again cannot pile them up.
    constexpr std::size_t kMaxUnspentViewTokens = 8;
    std::string token = random_secret();
    std::lock_guard lock(mutex_);
    // New tokens go to the back, so the front is the oldest: a ninth unspent token pushes out the
    // first.
    if (view_tokens_.size() == kMaxUnspentViewTokens) view_tokens_.erase(view_tokens_.begin());
    view_tokens_.push_back({token, std::move(page)});
    return token;
}

bool PageAccess::is_own_view(std::string_view secret) const {
    std::lock_guard lock(mutex_);
    const Session* session = session_of(secret);
    return session && session->own_view;
}

std::string PageAccess::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

bool PageAccess::host_is_own(std::string_view host) const {
    return host == host_ip_ || host == host_name_;
}

bool PageAccess::origin_is_own(std::string_view origin) const {
    constexpr std::string_view kScheme = "http://";
    if (origin.substr(0, kScheme.size()) != kScheme) return false;
    return host_is_own(origin.substr(kScheme.size()));
}

// The pointer leads into sessions_, which open_session may reallocate, so it must not be used once
// the lock is released.
const PageAccess::Session* PageAccess::session_of(std::string_view secret) const {
    const Session* found = nullptr;
    for (const Session& session : sessions_)
        if (same_secret(secret, session.secret)) found = &session;
    return found;
}

PageAccess::Landing PageAccess::open_session(std::string page, bool own_view) {
    Landing landing{std::move(page), random_secret()};
    sessions_.push_back({landing.secret, own_view});
    return landing;
}

}  // namespace gw

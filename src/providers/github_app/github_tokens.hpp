#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace gw {

struct GithubClient;

// The program's own GitHub sign-in, as kept whole in the GitHub key slot.
struct Tokens {
    std::string access;
    std::optional<std::string> refresh{};
    std::optional<std::int64_t> expires_at{};          // ms since the epoch
    std::optional<std::int64_t> refresh_expires_at{};  // ms since the epoch

    bool operator==(const Tokens&) const = default;
};

// An OAuth token fit to go into a header or a form: 1 to 512 bytes, no white space and no
// control character.
bool oauth_token_valid(std::string_view token);

// The tokens of a token-endpoint answer received at `now_ms`: a valid "access_token", a
// "token_type" of bearer (any case) when there is one, the "refresh_token" when valid, and the
// expiries from whole positive "expires_in" and "refresh_token_expires_in" seconds. None when
// the answer holds no usable access token.
std::optional<Tokens> github_token_parse(const nlohmann::json& body, std::int64_t now_ms);

// The stored form: compact JSON {"access","refresh","expires_at","refresh_expires_at"}.
std::string tokens_encode(const Tokens& tokens);
// The stored form read back: that object (missing members are null) or an array of the four
// values. None for anything else, and for an access token that is not fit for a header.
std::optional<Tokens> tokens_decode(std::string_view text);

// The stored tokens; none without a configured client id, or when nothing usable is stored.
std::optional<Tokens> github_tokens_load(const std::optional<std::string>& client_id);
// Stores the tokens in the GitHub key slot; the key store's error text when it refused.
std::optional<std::string> github_tokens_save(const Tokens& tokens);

// How a save for one sign-in generation ended.
enum class TokenSave { saved, failed, superseded };

// Stores the tokens unless a start, cancel or sign-out moved the sign-in generation on since
// `generation` was read; the check and the write hold the lock that sign-out's removal takes, so
// tokens never come back after a sign-out.
TokenSave github_tokens_save_for(std::uint64_t generation, const Tokens& tokens);

// Stores `renewed` in place of `replaced`, the tokens a read renewed, whatever happened to the
// device sign-in meanwhile (the old tokens may already be spent); but only while `replaced` is
// still what is stored, under the lock that sign-out's removal takes, so a sign-out or a newer
// sign-in is never undone. Answers whether the renewal was stored.
bool github_tokens_renew(const std::optional<std::string>& client_id, const Tokens& replaced,
                         const Tokens& renewed);

// Sign-out's removal: the device flow back to idle, then, with a configured client id, the
// stored tokens deleted. The key store's error text when the delete failed.
std::optional<std::string> github_forget(const std::optional<std::string>& client_id);

// New tokens for `tokens` through the refresh grant, at `now_ms`. "copilot: app sign-in expired
// (not signed in)" when there is no refresh token, it has expired, or the answer holds no
// tokens; the POST's own error when GitHub could not be reached.
std::variant<Tokens, std::string> github_token_refresh(const GithubClient& client,
                                                       const std::string& client_id,
                                                       const Tokens& tokens, std::int64_t now_ms);

// The text of an app sign-in that cannot be used or renewed.
inline constexpr std::string_view kAppSignInExpired =
    "copilot: app sign-in expired (not signed in)";

}  // namespace gw

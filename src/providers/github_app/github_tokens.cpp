/*
 * Reads tokens out of GitHub's answers, keeps them as one text record in a key store slot and
 * exchanges a refresh token for new ones. Lifetimes in seconds become absolute times in
 * milliseconds when an answer is parsed, and the record holds those. Saving for a poll, renewing
 * and forgetting go through github_tokens_change, so they run one at a time and can check that the
 * sign-in or the stored tokens are still the ones they started from.
 */
#include "providers/github_app/github_tokens.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/unicode.hpp"
#include "platform/key_store.hpp"
#include "providers/github_app/github_client.hpp"
#include "providers/github_app/github_login.hpp"

namespace gw {

namespace {

using nlohmann::json;

const KeySpec& token_slot() {
    return KEY_SLOTS[kGithubTokenSlot];
}

// `now_ms` plus a whole positive number of seconds, saturating; none for anything else.
std::optional<std::int64_t> expiry(const json& seconds, std::int64_t now_ms) {
    // True for signed and unsigned numbers alike, so fractions and texts stop here and the
    // unsigned case is told apart next.
    if (!seconds.is_number_integer()) return std::nullopt;
    if (seconds.is_number_unsigned()) {
        const auto value = seconds.get<std::uint64_t>();
        if (value == 0) return std::nullopt;
        // The most seconds that still fit after `now_ms`; a larger value gives the int64 maximum
        // instead of overflowing. With now_ms 1,000,000, a lifetime of 28,800 seconds gives
        // 29,800,000.
        const auto max_seconds =
            static_cast<std::uint64_t>((std::numeric_limits<std::int64_t>::max() - now_ms) / 1000);
        if (value > max_seconds) return std::numeric_limits<std::int64_t>::max();
        return now_ms + static_cast<std::int64_t>(value) * 1000;
    }
    const auto value = seconds.get<std::int64_t>();
    if (value <= 0) return std::nullopt;
    // A positive signed number goes round once more as unsigned, so the overflow check exists in
    // one place.
    return expiry(json(static_cast<std::uint64_t>(value)), now_ms);
}

std::optional<std::string> valid_token(const json& value) {
    if (!value.is_string() || !oauth_token_valid(value.get_ref<const std::string&>()))
        return std::nullopt;
    return value.get<std::string>();
}

// A stored member: null or missing is none; a value of another type spoils the record.
template <typename T>
bool stored_member(const json& value, std::optional<T>& out) {
    // Leaves `out` empty and still succeeds, which keeps an absent optional value apart from a
    // malformed one.
    if (value.is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return false;
    } else {
        if (!value.is_number_integer()) return false;
    }
    out = value.get<T>();
    return true;
}

// Builds tokens from the four stored values. The access token must be valid and the others of the
// right type or null, else the whole record is rejected.
std::optional<Tokens> tokens_of(const json& access, const json& refresh, const json& expires_at,
                                const json& refresh_expires_at) {
    Tokens tokens;
    auto valid_access = valid_token(access);
    if (!valid_access) return std::nullopt;
    tokens.access = std::move(*valid_access);
    if (!stored_member(refresh, tokens.refresh) || !stored_member(expires_at, tokens.expires_at) ||
        !stored_member(refresh_expires_at, tokens.refresh_expires_at))
        return std::nullopt;
    // A refresh token that could not go into a form is as good as none.
    if (tokens.refresh && !oauth_token_valid(*tokens.refresh)) tokens.refresh.reset();
    return tokens;
}

// Answers a copy, with null for a missing key, so callers need not tell missing from null.
json member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? json() : *found;
}

json optional_json(const auto& value) {
    return value ? json(*value) : json();
}

}  // namespace

// The one rule for tokens in both directions: it is applied to answers, to stored records and to
// the device code.
bool oauth_token_valid(std::string_view token) {
    return !token.empty() && token.size() <= 512 && is_token_text(token);
}

std::optional<Tokens> github_token_parse(const json& body, std::int64_t now_ms) {
    if (!body.is_object()) return std::nullopt;
    auto access = valid_token(member(body, "access_token"));
    if (!access) return std::nullopt;
    const json type = member(body, "token_type");
    // The type is compared without regard to case, so "Bearer" passes; a missing type or one that
    // is not a text is accepted too.
    if (type.is_string() && unicode_lower(type.get<std::string>()) != "bearer") return std::nullopt;
    // Only the access token is required. A missing or invalid refresh token or lifetime becomes
    // none and does not spoil the sign-in.
    return Tokens{
        .access = std::move(*access),
        .refresh = valid_token(member(body, "refresh_token")),
        .expires_at = expiry(member(body, "expires_in"), now_ms),
        .refresh_expires_at = expiry(member(body, "refresh_token_expires_in"), now_ms),
    };
}

// Writes all four keys, with null for an absent value, which tokens_decode reads back as none.
std::string tokens_encode(const Tokens& tokens) {
    nlohmann::ordered_json record;
    record["access"] = tokens.access;
    record["refresh"] = optional_json(tokens.refresh);
    record["expires_at"] = optional_json(tokens.expires_at);
    record["refresh_expires_at"] = optional_json(tokens.refresh_expires_at);
    return record.dump();
}

std::optional<Tokens> tokens_decode(std::string_view text) {
    const json record = parse_json(text);
    if (record.is_object())
        return tokens_of(member(record, "access"), member(record, "refresh"),
                         member(record, "expires_at"), member(record, "refresh_expires_at"));
    // A record may also be an array of exactly four values, in the order access, refresh,
    // expires_at, refresh_expires_at.
    if (record.is_array() && record.size() == 4)
        return tokens_of(record[0], record[1], record[2], record[3]);
    return std::nullopt;
}

std::optional<Tokens> github_tokens_load(const std::optional<std::string>& client_id) {
    // Without a client id the key store is not read, and stored tokens count as absent.
    if (!client_id) return std::nullopt;
    const auto stored = key_get(token_slot());
    if (!stored) return std::nullopt;
    return tokens_decode(*stored);
}

// Answers the key store's error text, none on success, and takes no lock itself; the callers here
// run it inside github_tokens_change.
std::optional<std::string> github_tokens_save(const Tokens& tokens) {
    return key_set(token_slot(), tokens_encode(tokens));
}

TokenSave github_tokens_save_for(std::uint64_t generation, const Tokens& tokens) {
    std::optional<std::string> error;
    // The generation check and the write share one lock, so a sign-out comes wholly before, and
    // nothing is written, or wholly after, and removes what was written.
    const bool current = github_tokens_change(generation, [&] {
        try {
            error = github_tokens_save(tokens);
        } catch (...) {
            error = "key store failed";
        }
    });
    if (!current) return TokenSave::superseded;
    return error ? TokenSave::failed : TokenSave::saved;
}

bool github_tokens_renew(const std::optional<std::string>& client_id, const Tokens& replaced,
                         const Tokens& renewed) {
    bool stored = false;
    github_tokens_change(std::nullopt, [&] {
        // Another sign-in or a sign-out may have changed the slot while the refresh was under way.
        // Writing only over the tokens that were replaced keeps a newer sign-in and does not bring
        // back a removed one; the answer is then false.
        if (github_tokens_load(client_id) != replaced) return;
        try {
            // An empty error means the write succeeded, hence the negation.
            stored = !github_tokens_save(renewed);
        } catch (...) {
            stored = false;
        }
    });
    return stored;
}

std::optional<std::string> github_forget(const std::optional<std::string>& client_id) {
    std::optional<std::string> error;
    github_tokens_change(std::nullopt, [&] {
        // Moving the generation on under the tokens lock, before the deletion, makes a poll
        // waiting for that lock find itself superseded and write nothing. The flow is reset even
        // without a client id.
        github_reset_login();
        if (client_id) error = key_delete(token_slot());
    });
    return error;
}

std::variant<Tokens, std::string> github_token_refresh(const GithubClient& client,
                                                       const std::string& client_id,
                                                       const Tokens& tokens, std::int64_t now_ms) {
    // Gives up without a request when there is no refresh token or its time has come, the exact
    // millisecond included. An unknown expiry does not prevent the attempt.
    if (!tokens.refresh || (tokens.refresh_expires_at && now_ms >= *tokens.refresh_expires_at))
        return std::string(kAppSignInExpired);
    GithubResult answer = github_form_post(client, "/login/oauth/access_token",
                                           {{"client_id", client_id},
                                            {"grant_type", "refresh_token"},
                                            {"refresh_token", *tokens.refresh}});
    if (auto* error = std::get_if<std::string>(&answer)) return std::move(*error);
    auto renewed = github_token_parse(std::get<GithubAnswer>(answer).body, now_ms);
    if (!renewed) return std::string(kAppSignInExpired);
    // Nothing is stored here; github_tokens_renew writes the new pair, given the old one to
    // compare with.
    return std::move(*renewed);
}

}  // namespace gw

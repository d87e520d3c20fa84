/*
 * Reads the month's Copilot usage over one of two roads, the GitHub CLI or the program's own
 * stored sign-in, and turns to the second when the first is absent or gives a sign-in error. Both
 * roads ask for the user first, because the login in that answer is part of the two usage
 * requests, and both hand the usage results to the same merge. Errors travel as text inside the
 * variants, and the class of that text decides whether the other road is tried.
 */
#include "providers/copilot/copilot_read.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "providers/copilot/copilot_usage.hpp"
#include "providers/copilot/gh_api.hpp"
#include "providers/detect/finders.hpp"
#include "providers/detect/github_client_id.hpp"
#include "providers/github_app/github_login.hpp"
#include "providers/github_app/github_tokens.hpp"
#include "providers/mod/error_class.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using Kind = GithubRequest::Kind;

// Takes a null pointer as "no error", so the result of get_if can be passed straight in.
bool signin_needed(const std::string* error) {
    return error && error_status_class(*error) == ErrorClass::signin_needed;
}

// The UTC year and month of an instant, as the usage requests name them.
struct BillingMonth {
    int year;
    int month;
};

// Floors to whole days, since a calendar date is built from a day count. 1'767'225'599'999 gives
// December 2025, and one millisecond more gives January 2026.
BillingMonth billing_month(std::int64_t now_ms) {
    using namespace std::chrono;
    const year_month_day date{floor<days>(sys_time<milliseconds>(milliseconds(now_ms)))};
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month()))};
}

// A request that failed without an answer holds text instead of a status, so it does not count as
// a refusal and causes no renewal.
bool unauthorized(const GithubResult& result) {
    const auto* answer = std::get_if<GithubAnswer>(&result);
    return answer && answer->status == 401;
}

// One read through the program's own sign-in. The tokens may be renewed once: ahead of their
// expiry, or when GitHub refuses them.
class AppRoad {
  public:
    AppRoad(GithubClient client, std::string client_id, Tokens tokens, std::int64_t now)
        : client_(std::move(client)),
          client_id_(std::move(client_id)),
          tokens_(std::move(tokens)),
          now_(now) {}

    ReadOutcome run() {
        // With now_ at 1'000'000, a token that expires at 1'060'000 is renewed first and one that
        // expires at 1'060'001 is used as it is. Tokens without an expiry are used until GitHub
        // refuses them.
        if (tokens_.expires_at && *tokens_.expires_at <= now_ + kRenewAhead)
            if (auto failure = renew()) return *failure;
        // Goes round at most twice: a repeat needs a successful renewal after a 401, which sets
        // renewed_, and the next 401 then ends the read. The repeat starts over from the user
        // request.
        for (;;) {
            const GithubResult user = get(GithubRequest::user());
            if (const auto* error = std::get_if<std::string>(&user)) return *error;
            if (unauthorized(user)) {
                if (auto failure = renew_after_refusal()) return *failure;
                continue;
            }
            auto login = copilot_login_parse(std::get<GithubAnswer>(user));
            if (auto* error = std::get_if<std::string>(&login)) return std::move(*error);
            const std::string& name = std::get<GithubLogin>(login).name;
            const BillingMonth month = billing_month(now_);
            const GithubResult credits =
                get(GithubRequest::usage(Kind::ai_credit, name, month.year, month.month));
            // A refused credits answer stands in for the premium one, which spares a request that
            // would use the same refused token and leaves one check for both.
            const GithubResult premium = unauthorized(credits)
                                             ? credits
                                             : get(GithubRequest::usage(Kind::premium_request, name,
                                                                        month.year, month.month));
            if (unauthorized(premium)) {
                if (auto failure = renew_after_refusal()) return *failure;
                continue;
            }
            // Usage failures other than a 401 are not handled here but passed on for the merge to
            // weigh. The month key comes from the same now_ as the requests, so they agree even
            // when the month turns during the read.
            return copilot_usage_merge(credits, premium, month_key(static_cast<double>(now_)));
        }
    }

    // The tokens to store again when they were renewed.
    std::optional<Tokens> renewed() const {
        return renewed_ ? std::optional(tokens_) : std::nullopt;
    }

  private:
    static constexpr std::int64_t kRenewAhead = 60'000;

    // Takes the access token from tokens_ at each call, so requests made after a renewal use the
    // new one.
    GithubResult get(const GithubRequest& request) const {
        return github_api_get(client_, request, tokens_.access);
    }

    // Gives the error text, or none on success. A failure leaves tokens_ and renewed_ untouched,
    // so renewed() does not offer the old tokens for storing.
    std::optional<std::string> renew() {
        auto fresh = github_token_refresh(client_, client_id_, tokens_, now_);
        if (auto* error = std::get_if<std::string>(&fresh)) return std::move(*error);
        tokens_ = std::move(std::get<Tokens>(fresh));
        renewed_ = true;
        return std::nullopt;
    }

    // A refused token is renewed once per read, and only while its refresh token lasts.
    std::optional<std::string> renew_after_refusal() {
        // A renewal made ahead of expiry counts as the one allowed, so a 401 after it ends the
        // read. A refresh token without a known expiry is still tried.
        if (renewed_ || !tokens_.refresh ||
            (tokens_.refresh_expires_at && now_ >= *tokens_.refresh_expires_at))
            return std::string(kAppSignInExpired);
        return renew();
    }

    GithubClient client_;
    std::string client_id_;
    Tokens tokens_;
    std::int64_t now_;
    bool renewed_ = false;
};

}  // namespace

CopilotReadServices program_copilot_services() {
    return {
        .find_gh = find_gh_cli,
        .client_id = github_client_id(),
        .new_client = [] { return github_client_new(); },
    };
}

ReadOutcome copilot_cli_read(const std::string& gh, const CopilotReadServices& services) {
    const GithubResult user = gh_api_get(gh, GithubRequest::user(), services.gh_limit);
    if (const auto* error = std::get_if<std::string>(&user)) return *error;
    auto login = copilot_login_parse(std::get<GithubAnswer>(user));
    if (auto* error = std::get_if<std::string>(&login)) return std::move(*error);
    const std::string& name = std::get<GithubLogin>(login).name;

    // The clock is read once, so both requests and the month key name the same month.
    const std::int64_t now = services.clock->now_ms();
    const BillingMonth month = billing_month(now);
    const auto usage = [&](Kind kind) {
        return gh_api_get(gh, GithubRequest::usage(kind, name, month.year, month.month),
                          services.gh_limit);
    };
    const GithubResult credits = usage(Kind::ai_credit);
    // Returned at once so that copilot_read can switch to the app road; other errors go on to the
    // merge.
    if (const auto* error = std::get_if<std::string>(&credits); signin_needed(error)) return *error;
    const GithubResult premium = usage(Kind::premium_request);
    return copilot_usage_merge(credits, premium, month_key(static_cast<double>(now)));
}

ReadOutcome copilot_app_read(const CopilotReadServices& services) {
    if (!services.client_id) return std::string("copilot: GitHub sign-in is not set up");
    auto tokens = github_tokens_load(services.client_id);
    if (!tokens) return std::string(kAppSignInExpired);
    auto client = services.new_client();
    if (auto* error = std::get_if<std::string>(&client)) return std::move(*error);
    // Copied before the move below, because storing renewed tokens also takes the ones they
    // replace.
    const Tokens loaded = *tokens;
    AppRoad road(std::move(std::get<GithubClient>(client)), *services.client_id, std::move(*tokens),
                 services.clock->now_ms());
    ReadOutcome result = road.run();
    // The old tokens may already be spent, so renewed ones are kept even when the read failed.
    if (const auto renewed = road.renewed())
        github_tokens_renew(services.client_id, loaded, *renewed);
    return result;
}

ReadOutcome copilot_read(const CopilotReadServices& services) {
    // Only whether tokens exist is kept; the app road loads them again when it is taken.
    const bool app_signed_in = github_tokens_load(services.client_id).has_value();
    const auto gh = services.find_gh();
    if (!gh) {
        if (!app_signed_in) return std::string("GitHub CLI is not installed");
        return copilot_app_read(services);
    }
    // The CLI road looks the program up again: it may have gone since the road was chosen.
    const auto gh_again = services.find_gh();
    ReadOutcome result = gh_again ? copilot_cli_read(*gh_again, services)
                                  : ReadOutcome(std::string("GitHub CLI is not installed"));
    const auto* error = std::get_if<std::string>(&result);
    // An error of another class stays the answer even when app tokens are stored. A successful
    // read leaves the pointer null, which also skips the app road.
    if (app_signed_in && signin_needed(error)) return copilot_app_read(services);
    return result;
}

}  // namespace gw

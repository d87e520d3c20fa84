#include "providers/copilot/copilot_read.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "providers/copilot/copilot_usage.hpp"
#include "providers/copilot/gh_api.hpp"
#include "providers/detect/finders.hpp"
#include "providers/mod/error_class.hpp"
#include "refresh/normalise_values.hpp"

namespace gw {

namespace {

using Kind = GithubRequest::Kind;

bool signin_needed(const GithubResult& result) {
    const auto* error = std::get_if<std::string>(&result);
    return error && error_status_class(*error) == ErrorClass::signin_needed;
}

// The UTC year and month of an instant, as the usage requests name them.
struct BillingMonth {
    int year;
    int month;
};

BillingMonth billing_month(std::int64_t now_ms) {
    using namespace std::chrono;
    const year_month_day date{floor<days>(sys_time<milliseconds>(milliseconds(now_ms)))};
    return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month()))};
}

}  // namespace

CopilotReadServices program_copilot_services() {
    return {.find_gh = find_gh_cli};
}

ReadOutcome copilot_cli_read(const std::string& gh, const CopilotReadServices& services) {
    const GithubResult user = gh_api_get(gh, GithubRequest::user(), services.gh_limit);
    if (const auto* error = std::get_if<std::string>(&user)) return *error;
    auto login = copilot_login_parse(std::get<GithubAnswer>(user));
    if (auto* error = std::get_if<std::string>(&login)) return std::move(*error);
    const std::string& name = std::get<GithubLogin>(login).name;

    const std::int64_t now = services.clock->now_ms();
    const BillingMonth month = billing_month(now);
    const auto usage = [&](Kind kind) {
        return gh_api_get(gh, GithubRequest::usage(kind, name, month.year, month.month),
                          services.gh_limit);
    };
    const GithubResult credits = usage(Kind::ai_credit);
    if (signin_needed(credits)) return std::get<std::string>(credits);
    const GithubResult premium = usage(Kind::premium_request);
    return copilot_usage_merge(credits, premium, month_key(static_cast<double>(now)));
}

ReadOutcome copilot_read(const CopilotReadServices& services) {
    const auto gh = services.find_gh();
    if (!gh) return std::string("GitHub CLI is not installed");
    return copilot_cli_read(*gh, services);
}

}  // namespace gw

/*
 * Asks the Claude CLI for its sign-in state and reduces the JSON answer to a method, an email and
 * a plan. Running and parsing are separate steps, so the parser needs nothing but text. A failure
 * in either gives none, which callers must keep apart from a value that says signed out.
 */
#include "providers/claude/claude_auth.hpp"

#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/config.hpp"
#include "providers/cli/identity_fields.hpp"
#include "providers/detect/finders.hpp"

namespace gw {

namespace {

constexpr std::size_t kAnswerCap = 262'144;

}  // namespace

std::optional<ClaudeAuth> claude_auth_from_answer(std::string_view answer) {
    const auto parsed = parse_json(trim_white_space(answer));
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    const auto logged_in = parsed.find("loggedIn");
    if (logged_in == parsed.end() || !logged_in->is_boolean()) return std::nullopt;
    ClaudeAuth auth;
    // The default method is signed_out, so this answer carries no email or plan, whatever else the
    // object holds.
    if (!logged_in->get<bool>()) return auth;
    const auto method = parsed.find("authMethod");
    // A missing or non-string method counts as other. The type check must come first, because
    // get_ref throws on a different type.
    const bool web_login =
        method != parsed.end() && method->is_string() &&
        method->get_ref<const std::string&>() == config::claude_subscription_auth_method();
    auth.method = web_login ? ClaudeAuth::subscription : ClaudeAuth::other;
    auth.email = reported_email(parsed, "email");
    auth.plan = reported_plan(parsed, "subscriptionType");
    return auth;
}

std::optional<ClaudeAuth> claude_auth_status(const AccountEnv& env,
                                             std::chrono::milliseconds limit) {
    const auto cli = find_claude_cli();
    if (!cli) return std::nullopt;
    int start_error = 0;
    auto child = ChildProcess::start(claude_command(*cli, {"auth", "status"}, env), start_error);
    if (!child) return std::nullopt;
    ChildProcess::Drained drained;
    const auto end = child->drain(kAnswerCap, std::chrono::steady_clock::now() + limit, drained);
    child->kill_and_wait();
    if (end != ChildProcess::DrainEnd::finished) return std::nullopt;
    return claude_auth_from_answer(utf8_lossy(drained.out));
}

}  // namespace gw

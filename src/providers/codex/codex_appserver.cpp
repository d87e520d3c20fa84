#include "providers/codex/codex_appserver.hpp"

#include "base/files.hpp"
#include "base/process.hpp"
#include "providers/codex/codex_cli.hpp"
#include "providers/codex/codex_rpc.hpp"

namespace gw {

namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kInitialize =
    R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"meterlacing",)"
    R"("title":"Meterlacing","version":"0.1.0"}}})"
    "\n";
constexpr std::string_view kInitializedAndRateLimits =
    "{\"method\":\"initialized\",\"params\":{}}\n"
    "{\"id\":1,\"method\":\"account/rateLimits/read\"}\n";
constexpr std::string_view kAccountRead = "{\"id\":2,\"method\":\"account/read\",\"params\":{}}\n";

// Reads answers until the rate-limit answer; its `result` or the exchange's error text.
std::variant<json, std::string> await_rate_limits(ChildProcess& child,
                                                  Steady::time_point deadline) {
    for (;;) {
        bool timed_out = false;
        const auto line = child.read_line(deadline, timed_out);
        if (timed_out) return std::string("codex timed out");
        if (!line) return std::string("codex closed");
        auto answer = codex_answer_parse(*line);
        if (!answer) continue;
        auto& [id, message] = *answer;
        if (id == 0) {
            if (const int error = child.write_stdin(kInitializedAndRateLimits))
                return os_error_text(error);
        } else if (id == 1) {
            return codex_rate_limits_of(std::move(message));
        }
    }
}

// Asks for the signed-in account and waits for its answer within both limits. Only running out
// of the whole exchange's time is an error; a missing account answer is not.
std::optional<std::string> await_account(ChildProcess& child, CodexRead& read,
                                         Steady::time_point deadline,
                                         std::chrono::milliseconds account_limit) {
    if (child.write_stdin(kAccountRead) != 0) return std::nullopt;
    const auto account_deadline = std::min(deadline, Steady::now() + account_limit);
    for (;;) {
        bool timed_out = false;
        const auto line = child.read_line(account_deadline, timed_out);
        if (timed_out && account_deadline == deadline) return std::string("codex timed out");
        if (!line) return std::nullopt;
        const auto answer = codex_answer_parse(*line);
        if (answer && answer->first == 2) {
            auto [email, plan] = codex_account_of(answer->second);
            read.email = std::move(email);
            read.plan = std::move(plan);
            return std::nullopt;
        }
    }
}

// The exchange itself, once the child runs.
CodexExchange exchange(ChildProcess& child, bool with_account, CodexExchangeLimits limits) {
    if (const int error = child.write_stdin(kInitialize)) return os_error_text(error);
    const auto deadline = Steady::now() + limits.total;
    // The app-server works at its start beyond the exchange: it brings its plugins up to date in
    // a temporary folder of the Codex home, with git, and removes the folder once done; ended in
    // the middle, it leaves the folder behind, and the next one starts over. Its end lets it
    // finish within the exchange's bound.
    child.let_finish_by(deadline);
    auto rate_limits = await_rate_limits(child, deadline);
    if (auto* error = std::get_if<std::string>(&rate_limits)) return std::move(*error);
    CodexRead read{std::move(std::get<json>(rate_limits)), std::nullopt, std::nullopt};
    if (with_account) {
        if (auto error = await_account(child, read, deadline, limits.account))
            return std::move(*error);
    }
    return read;
}

}  // namespace

CodexExchange codex_appserver_read(const std::optional<std::pair<std::string, std::string>>& env,
                                   bool with_account, CodexExchangeLimits limits) {
    const auto program = find_codex_cli();
    if (!program) return std::string("Codex is not installed");

    ChildCommand command;
    command.program = *program;
    command.args = {"app-server"};
    if (env) command.env = {*env};
    command.stdin_stream = ChildStream::pipe;
    command.stdout_stream = ChildStream::pipe;
    command.stderr_stream = ChildStream::null_device;

    int start_error = 0;
    auto child = ChildProcess::start(command, start_error);
    if (!child) return "codex: " + os_error_text(start_error);
    // The child is ended as it goes out of scope, and what it started (npm's `codex` is a wrapper
    // around the native app-server) after it, without holding up the reading.
    return exchange(*child, with_account, limits);
}

}  // namespace gw

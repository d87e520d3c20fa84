#include "providers/codex/codex_appserver.hpp"

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/process.hpp"
#include "providers/cli/cli_run.hpp"
#include "providers/cli/identity_fields.hpp"
#include "providers/codex/codex_cli.hpp"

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

// A JSON-RPC answer: an object whose `id` is a non-negative JSON integer (1.0 or "1" are not).
struct Answer {
    std::uint64_t id;
    json message;
};

std::optional<Answer> parse_answer(const std::string& line) {
    json message = parse_json(line);
    if (message.is_discarded() || !message.is_object()) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) return std::nullopt;
    if (id->is_number_unsigned()) return Answer{id->get<std::uint64_t>(), std::move(message)};
    const auto value = id->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return Answer{static_cast<std::uint64_t>(value), std::move(message)};
}

// Email and plan of the account answer, each kept only when it looks like one.
void take_account(const json& answer, CodexRead& read) {
    const json::json_pointer pointer("/result/account");
    if (!answer.contains(pointer) || !answer.at(pointer).is_object()) return;
    const json& account = answer.at(pointer);
    if (auto email = reported_email(account, "email")) read.email = std::move(email);
    if (auto plan = reported_plan(account, "planType")) read.plan = std::move(plan);
}

std::string error_answer_text(const json& error) {
    if (error.is_object()) {
        const auto message = error.find("message");
        if (message != error.end() && message->is_string())
            return "codex: " + message->get<std::string>();
    }
    return "codex: error";
}

// Reads answers until the rate-limit answer; its `result` or the exchange's error text.
std::variant<json, std::string> await_rate_limits(ChildProcess& child,
                                                  Steady::time_point deadline) {
    for (;;) {
        bool timed_out = false;
        const auto line = child.read_line(deadline, timed_out);
        if (timed_out) return std::string("codex timed out");
        if (!line) return std::string("codex closed");
        auto answer = parse_answer(*line);
        if (!answer) continue;
        if (answer->id == 0) {
            if (const int error = child.write_stdin(kInitializedAndRateLimits))
                return os_error_text(error);
        } else if (answer->id == 1) {
            if (const auto error = answer->message.find("error"); error != answer->message.end())
                return error_answer_text(*error);
            const auto result = answer->message.find("result");
            return result == answer->message.end() ? json(nullptr) : std::move(*result);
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
        const auto answer = parse_answer(*line);
        if (answer && answer->id == 2) {
            take_account(answer->message, read);
            return std::nullopt;
        }
    }
}

// Stops the child's whole group when the exchange ends, however it ends. It goes out of scope
// before the child, whose leader is reaped only then, so the group id cannot be reused meanwhile.
struct GroupStop {
    pid_t leader;
    ~GroupStop() { child_group_kill(leader); }
};

// The exchange itself, once the child runs.
CodexExchange exchange(ChildProcess& child, bool with_account, CodexExchangeLimits limits) {
    if (const int error = child.write_stdin(kInitialize)) return os_error_text(error);
    const auto deadline = Steady::now() + limits.total;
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
    // npm's `codex` is a wrapper that starts the native app-server as its child: the exchange
    // stops the whole group, so the app-server never outlives it.
    command.own_process_group = true;
    command.stdin_stream = ChildStream::pipe;
    command.stdout_stream = ChildStream::pipe;
    command.stderr_stream = ChildStream::null_device;

    int start_error = 0;
    auto child = ChildProcess::start(command, start_error);
    if (!child) return "codex: " + os_error_text(start_error);
    const GroupStop stop{child->pid()};
    return exchange(*child, with_account, limits);
}

}  // namespace gw

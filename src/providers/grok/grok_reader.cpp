#include "providers/grok/grok_reader.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/config.hpp"
#include "core/poll_log.hpp"
#include "errreport/scrub.hpp"
#include "providers/detect/finders.hpp"
#include "providers/grok/grok_billing.hpp"
#include "providers/grok/grok_rpc.hpp"
#include "providers/grok/stderr_tail.hpp"

namespace gw {

namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

constexpr std::string_view kClosed = "grok closed before answering";
constexpr std::string_view kNotTheAgent =
    "grok: the installed grok does not support the usage exchange";

ChildCommand grok_command(const std::string& program) {
    ChildCommand command;
    command.program = program;
    command.args = {"--no-auto-update", "agent", "--no-leader", "stdio"};
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (!error) command.working_dir = temporary.string();
    command.stdin_stream = ChildStream::pipe;
    command.stdout_stream = ChildStream::pipe;
    command.stderr_stream = ChildStream::pipe;
    return command;
}

struct TimedOut {};

// What the CLI wrote on standard output besides answers: whether any line was a JSON object
// (it speaks JSON-RPC at all), and the start of its other lines.
struct Heard {
    static constexpr std::size_t kKeep = 4'096;
    bool spoke_json = false;
    std::string text;

    void note(const std::string& line) {
        if (line.starts_with('{') && json::accept(line)) {
            spoke_json = true;
        } else if (text.size() < kKeep) {
            text.append(line.substr(0, kKeep - text.size())).push_back('\n');
        }
    }
};

// Reads the CLI's lines until the answer to request `id`, skipping everything else.
std::variant<json, std::string, TimedOut> read_response(ChildProcess& child, std::uint64_t id,
                                                        Instant deadline, Heard& heard) {
    for (;;) {
        bool timed_out = false;
        const auto line = child.read_line(deadline, timed_out);
        if (timed_out) return TimedOut{};
        if (!line || !is_valid_utf8(*line)) return std::string(kClosed);
        if (auto answer = grok_answer_to(*line, id)) return std::move(*answer);
        heard.note(*line);
    }
}

// Whether the program's words are a command line parser's refusal of the agent mode's options:
// another program that happens to be called grok.
bool rejects_options(std::string_view words) {
    static constexpr std::string_view kRefusals[] = {
        "unknown option",      "unknown flag", "unknown command", "unknown argument",
        "unexpected argument", "unrecognized", "invalid option",  "usage:",
    };
    const std::string lower = unicode_lower(words);
    return std::ranges::any_of(kRefusals, [&](std::string_view refusal) {
        return lower.find(refusal) != std::string::npos;
    });
}

// Sends request `id` and waits up to `limit` from the write for its answer; an error answer
// becomes its error text.
std::variant<json, std::string> ask(ChildProcess& child, std::uint64_t id, std::string_view method,
                                    std::chrono::milliseconds limit,
                                    std::string_view timed_out_text, Heard& heard) {
    auto line = grok_request_line(id, method);
    if (auto* refused = std::get_if<std::string>(&line)) return std::move(*refused);
    // A program that ended at once (another grok refusing the options) has closed its input
    // before the request reaches it: that is a CLI that closed, not a failure of the system.
    if (const int error = child.write_stdin(std::get<GrokRequestLine>(line).bytes))
        return error == EPIPE ? std::string(kClosed) : "grok: " + os_error_text(error);
    auto response = read_response(child, id, Steady::now() + limit, heard);
    if (std::holds_alternative<TimedOut>(response)) return std::string(timed_out_text);
    if (auto* failure = std::get_if<std::string>(&response)) return std::move(*failure);
    json& answer = std::get<json>(response);
    if (const auto error = answer.find("error"); error != answer.end())
        return grok_error_text(*error);
    return std::move(answer);
}

ReadOutcome exchange(ChildProcess& child, std::chrono::milliseconds initialize_limit,
                     std::chrono::milliseconds billing_limit, Heard& heard) {
    auto initialized =
        ask(child, 1, "initialize", initialize_limit, "grok timed out (initialize)", heard);
    if (auto* error = std::get_if<std::string>(&initialized)) return std::move(*error);
    auto billing = ask(child, 2, config::grok_billing_method(), billing_limit,
                       "grok timed out (billing)", heard);
    if (auto* error = std::get_if<std::string>(&billing)) return std::move(*error);
    const json& answer = std::get<json>(billing);
    const auto result = answer.find("result");
    return grok_billing_parse(result == answer.end() ? json(nullptr) : *result);
}

// TERM to the whole group, so what the CLI started goes with it; KILL to the group when the CLI
// outlives its grace, and to the CLI itself in any case.
void stop(ChildProcess& child, const GrokLimits& limits) {
    child.signal_group(SIGTERM);
    if (!child.wait_exit(Steady::now() + limits.term_grace)) child.signal_group(SIGKILL);
    child.signal_child(SIGKILL);
    child.wait_exit(Steady::now() + limits.kill_grace);
}

void log_failure(const std::string& error, StderrTail& stderr_tail,
                 std::chrono::milliseconds wait) {
    stderr_tail.wait_end(wait);
    poll_log("grok-read failed: " + clean_output(error) + "; stderr=\"" +
             clean_output(utf8_lossy(stderr_tail.kept())) + "\"");
}

}  // namespace

std::atomic<bool>& grok_first_read_done() {
    static std::atomic<bool> done{false};
    return done;
}

ReadOutcome grok_billing_read(const GrokLimits& limits, std::atomic<bool>& first_read_done) {
    const auto program = find_grok_cli();
    if (!program) return std::string("Grok CLI is not installed");
    const ChildCommand command = grok_command(*program);
    const auto initialize_limit =
        first_read_done.exchange(true) ? limits.initialize_later : limits.initialize_first;

    int start_error = 0;
    auto child = ChildProcess::start(command, start_error);
    if (!child) return "grok: " + os_error_text(start_error);
    StderrTail stderr_tail(child->take_stderr());

    Heard heard;
    ReadOutcome outcome = exchange(*child, initialize_limit, limits.billing, heard);
    stop(*child, limits);
    auto* error = std::get_if<std::string>(&outcome);
    if (!error) return outcome;
    // A program that never spoke JSON-RPC and refused the options is not the Grok CLI's agent.
    if (*error == kClosed && !heard.spoke_json) {
        stderr_tail.wait_end(limits.stderr_wait);
        if (rejects_options(heard.text + stderr_tail.kept())) *error = kNotTheAgent;
    }
    // A read that the program's end cut short is no failure of the CLI.
    if (!program_end_begun()) log_failure(*error, stderr_tail, limits.stderr_wait);
    return outcome;
}

}  // namespace gw

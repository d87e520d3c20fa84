/*
 * Finds running language servers through `ps`, asks `lsof` for each one's listening ports and
 * tries them until one answers two calls, whose results are merged into one JSON object. Failures
 * of single ports, schemes or `lsof` runs only move the search on; their texts are dropped.
 * Whether the program is detected as installed is looked up only to word an error, so a running
 * server is read either way.
 */
#include "providers/antigravity/antigravity_read.hpp"

#include <future>
#include <nlohmann/json.hpp>
#include <optional>

#include "providers/antigravity/language_server_process.hpp"
#include "providers/antigravity/system_command.hpp"
#include "providers/detect/find_executable.hpp"
#include "providers/detect/finders.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr const char* kSchemes[] = {"https", "http"};

// The reading of one port and scheme, when the server answered both calls there. A user status
// that is null becomes an object holding only the quota summary; any other kind that is not an
// object is not a reading.
std::optional<json> read_at(const LanguageServerClient& client, const char* scheme,
                            std::uint16_t port, const std::string& token) {
    // The summary is fetched on a second thread while this one asks for the status, so the wait is
    // about that of the slower call. The captured references stay valid because `get` below waits
    // for the thread, as would the future's destructor.
    auto quota = std::async(std::launch::async, [&] {
        return language_server_call(client, scheme, port, "RetrieveUserQuotaSummary", token);
    });
    ReadOutcome status = language_server_call(client, scheme, port, "GetUserStatus", token);
    const ReadOutcome summary = quota.get();
    json* reading = std::get_if<json>(&status);
    const json* summary_answer = std::get_if<json>(&summary);
    if (reading == nullptr || summary_answer == nullptr) return std::nullopt;
    if (reading->is_null()) *reading = json::object();
    if (!reading->is_object()) return std::nullopt;
    const bool has_response = summary_answer->is_object() && summary_answer->contains("response");
    (*reading)["quotaSummary"] = has_response ? summary_answer->at("response") : json();
    return std::move(*reading);
}

std::vector<std::uint16_t> listed_ports(const AntigravityReadOptions& options,
                                        const std::string& pid) {
    // `-a` makes `lsof` require all the conditions together; by default it joins them with "or"
    // and would list other processes' sockets too. `-n` and `-P` keep addresses and ports numeric.
    const SystemCommandRun run = system_command_run(
        options.lsof_program, {"-a", "-iTCP", "-sTCP:LISTEN", "-n", "-P", "-p", pid},
        options.command_limit);
    const auto* output = std::get_if<SystemOutput>(&run);
    // A failed run gives no ports instead of an error, so `ports_to_try` still gets the server to
    // work from.
    return output ? listening_ports(output->text, pid) : std::vector<std::uint16_t>{};
}

}  // namespace

std::string AntigravityReadOptions::system_lsof_program() {
    return find_executable({"/usr/sbin/lsof", "/usr/bin/lsof"}, {}).value_or("/usr/sbin/lsof");
}

ReadOutcome antigravity_read(const AntigravityReadOptions& options) {
    const SystemCommandRun ps = system_command_run(
        options.ps_program, {"-ax", "-o", "pid=,command="}, options.command_limit);
    if (const auto* failure = std::get_if<std::string>(&ps))
        return detect_antigravity() ? *failure : std::string("Antigravity is not installed");

    const auto servers = language_server_lines(std::get<SystemOutput>(ps).text);
    if (servers.empty())
        return std::string(detect_antigravity() ? "Antigravity is not running"
                                                : "Antigravity is not installed");

    // The first full answer wins. `lsof` runs once for each server reached, so later servers cost
    // nothing when an earlier one answers.
    for (const LanguageServerProcess& server : servers) {
        for (const std::uint16_t port : ports_to_try(server, listed_ports(options, server.pid))) {
            for (const char* scheme : kSchemes) {
                if (auto reading = read_at(options.client, scheme, port, server.csrf_token))
                    return std::move(*reading);
            }
        }
    }
    return std::string("could not reach the Antigravity server");
}

}  // namespace gw

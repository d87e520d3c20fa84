#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace gw {

// One run of a tool's program for a start or a model listing.
struct StartRunRequest {
    std::string program;
    std::vector<std::string> args;
    // One variable to set for this run: CLAUDE_CONFIG_DIR or CODEX_HOME of an extra account.
    std::optional<std::pair<std::string, std::string>> variable;
    std::chrono::milliseconds limit{120'000};
    // A start the user asked for (not a model listing): when the program ends first, the run is
    // left to finish, bounded by its limit.
    bool left_to_finish = false;
};

// A run that ended by itself.
struct StartRunCompleted {
    std::string stdout_text;  // the first 4 MiB, decoded as UTF-8 with replacement
    std::string stderr_text;  // the last 16 KiB, decoded the same way
    bool exited_normally = false;
    int exit_code = 0;  // meaningful when exited_normally

    bool succeeded() const { return exited_normally && exit_code == 0; }
};
struct StartRunTimedOut {};
struct StartRunNotStarted {};

using StartRunOutput = std::variant<StartRunCompleted, StartRunTimedOut, StartRunNotStarted>;

// The folder tools run in, created private to the user: "gaugewatch-autostart" in the user's
// runtime folder, or without one "gaugewatch-autostart-<user id>" in the temporary folder.
// Tools read project settings from their working folder, so a folder that is a symbolic link
// or belongs to someone else is refused (none) rather than run in.
std::optional<std::filesystem::path> start_working_folder();

// Runs a tool in the start working folder with the cleared tool environment (its PATH reaching
// the tool's folder and its interpreter's, plus this program's CODEX_HOME and the request's
// variable), standard input on the null device, as the leader of its own process group. Waits
// up to the limit while collecting both outputs; then the run ends, with the tool when the limit
// ran out and with whatever it left running, without holding up the answer. A run left to
// finish that this program's end cuts short ends itself a little past its limit.
// A run that did not exit with code 0 leaves one "run failed" line in poll.log. Raises nothing:
// every failure is in the output.
StartRunOutput start_cli_run(const StartRunRequest& request);

}  // namespace gw

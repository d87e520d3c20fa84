#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace gw {

// What a finished run of a tool's program gave.
struct CliOutput {
    // The first 256 KiB of each stream, decoded as UTF-8 (invalid or cut sequences become U+FFFD).
    std::string stdout_text;
    std::string stderr_text;
    // The exit status when the program exited; none when a signal ended it.
    std::optional<int> exit_code;
};

inline constexpr std::size_t kCliOutputCap = 262'144;

using CliRun = std::variant<CliOutput, std::string>;

// Runs `program` with `args`, this program's environment plus `env`, standard input on the null
// device and the system's temporary folder as working directory, as the leader of a new process
// group. Waits up to `limit` for it to exit while draining both outputs, then always stops the
// whole group, so nothing the tool left behind outlives the run. A non-zero exit is not an error
// here. Errors, with `label` first: "{label}: could not start", "{label} timed out",
// "{label}: could not run".
CliRun cli_run_with_timeout(std::string_view label, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env,
                            std::chrono::milliseconds limit);

// Stops the process group led by `pid`: SIGTERM, 300 ms for it to go, then SIGKILL. Does nothing
// without a pid; failures (no such group, no permission) are ignored.
void child_group_kill(std::optional<pid_t> pid);

}  // namespace gw

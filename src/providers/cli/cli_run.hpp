#pragma once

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
// group. Waits up to `limit` for it to exit while draining both outputs; then the run ends, the
// program with it when the limit ran out, and with it whatever the program left running (its
// group, what holds its output, what it started), without holding up the answer. A non-zero exit
// is not an error here. Errors, with `label` first: "{label}: could not start", "{label} timed
// out",
// "{label}: could not run".
CliRun cli_run_with_timeout(std::string_view label, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env,
                            std::chrono::milliseconds limit);

}  // namespace gw

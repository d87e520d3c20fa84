#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace gw {

// What a system program wrote to its standard output, decoded as UTF-8 (invalid sequences
// replaced).
struct SystemOutput {
    std::string text;
};

using SystemCommandRun = std::variant<SystemOutput, std::string>;

// Runs one of the system's own programs (the process list, the list of listening ports) with
// `args`, the cleared tool environment, standard input and error on the null device, and waits
// at most `limit` for it. The exit status is not looked at: the output is what counts. Errors:
// "{program} timed out", "{program}: {the system's error text}" when it cannot be started or
// waited for. The child never outlives the call.
SystemCommandRun system_command_run(const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit);

}  // namespace gw

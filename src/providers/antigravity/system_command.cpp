#include "providers/antigravity/system_command.hpp"

#include <cerrno>
#include <cstddef>
#include <optional>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "providers/cli/child_env.hpp"

namespace gw {

namespace {

// A process list of a busy machine stays far below this; output past it is read and dropped.
constexpr std::size_t kOutputCap = 16 * 1024 * 1024;

}  // namespace

SystemCommandRun system_command_run(const std::string& program,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
    ChildCommand command;
    command.program = program;
    command.args = args;
    // Not the program's own environment: the cleared one passes on only the few variables a tool
    // needs (others may hold secrets) and a fixed PATH, so no variable of ours reaches it.
    apply_child_env(command);
    command.stderr_stream = ChildStream::null_device;

    int start_error = 0;
    std::optional<ChildProcess> child = ChildProcess::start(command, start_error);
    if (!child) return program + ": " + os_error_text(start_error);

    ChildProcess::Drained drained;
    const auto end = child->drain(kOutputCap, std::chrono::steady_clock::now() + limit, drained);
    const int drain_error = errno;
    child->kill_and_wait();  // only does something when the wait was abandoned
    switch (end) {
        case ChildProcess::DrainEnd::timed_out:
            return program + " timed out";
        case ChildProcess::DrainEnd::failed:
            return program + ": " + os_error_text(drain_error);
        case ChildProcess::DrainEnd::finished:
            break;
    }
    return SystemOutput{utf8_lossy(drained.out)};
}

}  // namespace gw

/*
 * Runs a command-line tool in the temporary folder within a time limit and returns its decoded
 * output and exit code, or an error text that starts with the caller's label. A non-zero exit code
 * is not treated as an error here; it is passed on for the caller to judge.
 */
#include "providers/cli/cli_run.hpp"

#include <filesystem>

#include "base/process.hpp"
#include "base/utf8.hpp"

namespace gw {

namespace {

std::string with_label(std::string_view label, std::string_view text) {
    return std::string(label) + std::string(text);
}

// None leaves the working directory unset, and the run still goes ahead.
std::optional<std::string> temporary_folder() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    return folder.string();
}

}  // namespace

CliRun cli_run_with_timeout(std::string_view label, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env,
                            std::chrono::milliseconds limit) {
    ChildCommand command;
    command.program = program;
    command.args = args;
    command.env = env;
    command.working_dir = temporary_folder();

    int start_error = 0;
    std::optional<ChildProcess> child = ChildProcess::start(command, start_error);
    if (!child) return with_label(label, ": could not start");

    ChildProcess::Drained drained;
    // The limit counts from here, after the start, on the steady clock, so a change of the system
    // time does not shift the deadline.
    const auto end = child->drain(kCliOutputCap, std::chrono::steady_clock::now() + limit, drained);
    child->kill_and_wait();  // only does something when the wait was abandoned

    switch (end) {
        case ChildProcess::DrainEnd::timed_out:
            return with_label(label, " timed out");
        case ChildProcess::DrainEnd::failed:
            return with_label(label, ": could not run");
        case ChildProcess::DrainEnd::finished:
            break;
    }
    return CliOutput{utf8_lossy(drained.out), utf8_lossy(drained.err), drained.status.code};
}

}  // namespace gw

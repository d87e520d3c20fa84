/*
 * Runs one command-line tool to its end and reports it as completed, timed out or not started.
 * start_cli_run first secures a private working folder, then starts the child with an environment
 * built by start_command, drains both outputs until the deadline and makes sure the child is gone
 * before it answers. Output is cut as raw bytes and decoded afterwards, so a character split by
 * the cut becomes a replacement instead of invalid text.
 */
#include "providers/wake/start_tool_run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "core/paths.hpp"
#include "core/poll_log.hpp"
#include "errreport/scrub.hpp"
#include "providers/cli/child_env.hpp"

namespace gw {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStdoutKeep = 4'194'304;
// How far past its limit a run left to finish ends itself: while this program runs, its own
// wait ends the run first.
constexpr std::chrono::seconds kOwnLimitFirst{5};
constexpr std::size_t kStderrKeep = 16'384;

// The min keeps the subtraction from wrapping: 10 bytes with a `keep` of 16384 start at offset 0
// and come back whole.
std::string tail(std::string_view bytes, std::size_t keep) {
    return std::string(bytes.substr(bytes.size() - std::min(bytes.size(), keep)));
}

bool blank(std::string_view text) {
    // The unsigned char parameter matters, because isspace is undefined for negative values such
    // as the bytes of non-ASCII text. Empty text counts as blank.
    return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

std::string program_name(const std::string& program) {
    return utf8_lossy(fs::path(program).filename().string());
}

void log_failed_run(const StartRunRequest& request, const StartRunCompleted& run,
                    const std::string& stdout_bytes) {
    // Some tools print their error on standard output, so its tail is logged when standard error
    // holds nothing but white space.
    const bool from_stderr = !blank(run.stderr_text);
    const std::string text =
        from_stderr ? run.stderr_text : utf8_lossy(tail(stdout_bytes, kStderrKeep));
    // A listing is recognised by its "models" argument, so a new kind of listing must carry that
    // word to be logged as "list".
    const bool listing = std::ranges::find(request.args, "models") != request.args.end();
    poll_log("run failed tool=" + program_name(request.program) +
             " code=" + (run.exited_normally ? std::to_string(run.exit_code) : "-") + " " +
             (from_stderr ? "stderr" : "stdout") + "=\"" + clean_output(text) + "\"" +
             " kind=" + (listing ? "list" : "request"));
}

ChildCommand start_command(const StartRunRequest& request, const fs::path& folder) {
    ChildCommand command;
    command.program = request.program;
    command.args = request.args;
    command.working_dir = folder.string();
    // Rounded up to whole seconds before the margin is added: 120000 ms gives 125 s, and 1500 ms
    // would give 7 s.
    if (request.left_to_finish)
        command.left_to_finish_within =
            std::chrono::ceil<std::chrono::seconds>(request.limit) + kOwnLimitFirst;
    apply_tool_env(command, request.program, "CODEX_HOME");
    // Set after the general environment, so an extra Codex account's CODEX_HOME comes later than
    // this program's own.
    if (request.variable) command.set_env(request.variable->first, request.variable->second);
    return command;
}

}  // namespace

std::optional<fs::path> start_working_folder() {
    fs::path folder;
    if (const auto runtime = runtime_dir()) {
        folder = *runtime / "gaugewatch-autostart";
    } else {
        std::error_code error;
        const fs::path temporary = fs::temp_directory_path(error);
        if (error) return std::nullopt;
        // The temporary folder is shared between users, so the user id keeps their folders apart.
        folder = temporary / ("gaugewatch-autostart-" + std::to_string(::geteuid()));
    }
    // A true value means the folder could not be made or was refused. There is no fallback from
    // the runtime folder to the temporary one in that case.
    if (make_private_folder(folder)) return std::nullopt;
    return folder;
}

StartRunOutput start_cli_run(const StartRunRequest& request) {
    const auto folder = start_working_folder();
    if (!folder) return StartRunNotStarted{};
    int start_error = 0;
    std::optional<ChildProcess> child =
        ChildProcess::start(start_command(request, *folder), start_error);
    if (!child) return StartRunNotStarted{};

    // The answer's first bytes, the errors' last: a tool writes its reason last.
    ChildProcess::Drained drained;
    // The deadline is taken after the child has started, so the time spent starting it does not
    // count.
    const auto end = child->drain(kStdoutKeep, std::chrono::steady_clock::now() + request.limit,
                                  drained, ChildProcess::Keep::last);
    // Comes before the checks below so that each of their early returns leaves no child behind.
    child->kill_and_wait();  // only does something when the wait was abandoned
    if (end == ChildProcess::DrainEnd::timed_out) return StartRunTimedOut{};
    if (end == ChildProcess::DrainEnd::failed) return StartRunNotStarted{};

    // A tool ended by a signal has no exit code. It gets 0 here, which is why succeeded() also
    // looks at exited_normally.
    StartRunCompleted run{
        .stdout_text = utf8_lossy(drained.out),
        .stderr_text = utf8_lossy(tail(drained.err, kStderrKeep)),
        .exited_normally = drained.status.code.has_value(),
        .exit_code = drained.status.code.value_or(0),
    };
    if (!run.succeeded()) log_failed_run(request, run, drained.out);
    return run;
}

}  // namespace gw

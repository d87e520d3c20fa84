#include "base/finish_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/descendants.hpp"
#include "base/files.hpp"
#include "base/process.hpp"

namespace gw {

namespace {

constexpr std::string_view kRunnerName = "gaugewatch-finish";
// This executable, even once an upgrade has replaced its file.
constexpr const char* kSelfExecutable = "/proc/self/exe";
// The runner's own ends, as the system's `timeout` has them. While the program that started the
// runner runs, it reads the start from the report and its own limit comes before the bound.
constexpr int kNotStartedStatus = 127;
constexpr int kBoundPassedStatus = 124;
constexpr int kRunnerFailedStatus = 125;

std::atomic<bool> runner_available{false};

// The program the dynamic loader runs when this executable was started through it
// ("ld.so <program>"): the system's link to this executable then names the loader. Empty
// otherwise. Set once at start, before any thread.
std::string& loaded_program() {
    static std::string program;
    return program;
}

// When the loader was run as the program, the kernel handed this process no loader (its base is
// 0), and the file named at the start, which the loader sets to the program it runs, is another
// than the one executed.
std::string program_run_by_loader() {
    const auto* asked = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (::getauxval(AT_BASE) != 0 || !asked) return {};
    std::error_code error;
    const auto program = std::filesystem::canonical(asked, error);
    if (error) return {};
    const auto executed = std::filesystem::canonical(kSelfExecutable, error);
    if (error || program == executed) return {};
    return program.string();
}

void report_start(int error) {
    const std::string line = std::to_string(error) + "\n";
    write_to_fd(kFinishReportFd, line);  // a failure leaves nobody to tell
    ::close(kFinishReportFd);
}

// Passes the program's output on to the runner's own, the pipes of the program that started
// it; once that program has gone (EPIPE), the output goes nowhere and the program writes on.
class Relay {
  public:
    void operator()(ChildProcess::Output which, std::string_view bytes) {
        const bool standard = which == ChildProcess::Output::standard;
        bool& open = standard ? stdout_open_ : stderr_open_;
        if (open) open = write_to_fd(standard ? STDOUT_FILENO : STDERR_FILENO, bytes) == 0;
    }

  private:
    bool stdout_open_ = true;
    bool stderr_open_ = true;
};

// Ends the runner as `status` says the program ended: with its exit code, or by its signal.
int end_as(const ExitStatus& status) {
    if (status.code) return *status.code;
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(status.signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, status.signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(status.signal);
    return 128 + status.signal;
}

// argv: the runner's name, the bound in seconds, the program, its arguments.
int run_to_finish(int argc, char** argv) {
    ::fcntl(kFinishReportFd, F_SETFD, FD_CLOEXEC);  // the program does not inherit the report
    long long seconds = 0;
    const std::string_view bound_text = argc > 1 ? argv[1] : "";
    const auto [end, parse_error] =
        std::from_chars(bound_text.data(), bound_text.data() + bound_text.size(), seconds);
    if (argc < 3 || parse_error != std::errc() || end != bound_text.data() + bound_text.size()) {
        report_start(EINVAL);
        return kNotStartedStatus;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    ::signal(SIGPIPE, SIG_IGN);  // a write to the pipes of a program that has gone gives EPIPE
    adopt_descendants();

    ChildCommand command;
    command.program = argv[2];
    command.args.assign(argv + 3, argv + argc);
    // The program carries the run mark of the program that started the runner, so that there it
    // and all it starts are found as that run's.
    if (const char* mark = std::getenv(kRunMarkVariable)) command.set_env(kRunMarkVariable, mark);
    int error = 0;
    auto program = ChildProcess::start(command, error);
    report_start(program ? 0 : error);
    if (!program) return kNotStartedStatus;

    const auto ended = program->pump(deadline, Relay());
    if (ended != ChildProcess::DrainEnd::finished) program->kill_and_wait();
    end_child_processes();
    switch (ended) {
        case ChildProcess::DrainEnd::timed_out:
            return kBoundPassedStatus;
        case ChildProcess::DrainEnd::failed:
            return kRunnerFailedStatus;
        case ChildProcess::DrainEnd::finished:
            break;
    }
    return end_as(*program->wait_exit(deadline));
}

}  // namespace

std::optional<int> finish_runner_main(int argc, char** argv) {
    if (argc > 0 && argv[0] && std::string_view(argv[0]) == kRunnerName)
        return run_to_finish(argc, argv);
    loaded_program() = program_run_by_loader();
    runner_available = true;
    return std::nullopt;
}

bool finish_runner_available() {
    return runner_available;
}

FinishRunnerLaunch finish_runner_launch(std::chrono::seconds bound, const std::string& program,
                                        const std::vector<std::string>& args) {
    FinishRunnerLaunch launch{kSelfExecutable, {std::string(kRunnerName)}};
    // The loader is told the program to run and the name the program is to see.
    if (const std::string& loaded = loaded_program(); !loaded.empty())
        launch.argv.insert(launch.argv.end(), {"--argv0", std::string(kRunnerName), loaded});
    launch.argv.insert(launch.argv.end(), {std::to_string(bound.count()), program});
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    return launch;
}

int read_finish_report(int fd) {
    std::string line;
    char byte = 0;
    while (line.size() < 16) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || byte == '\n') break;
        line.push_back(byte);
    }
    int error = 0;
    const auto [end, parse_error] = std::from_chars(line.data(), line.data() + line.size(), error);
    // A runner that ended without a report started nothing.
    if (line.empty() || parse_error != std::errc() || end != line.data() + line.size()) return EIO;
    return error;
}

}  // namespace gw

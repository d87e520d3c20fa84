#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

// A tool's stand-in for the tests of the child-process module. Arguments: what it does, then
// that mode's own.
//   held-in-vfork <file>: stays held in the kernel, where no stop reaches it (in `vfork`, waiting
//     for a child that never runs a program), once that child has written its pid to <file>.
//   fills-its-pipe <bytes>: enlarges the pipe of its standard output to hold <bytes> and writes
//     that many "x" to it at once, then exits.
//   notes-term <folder> <name>: a helper that outlives SIGTERM. It holds a lock on
//     <folder>/<name>.alive while it runs, then writes its pid to <folder>/<name>.pid; at each
//     SIGTERM it adds to <folder>/<name>.term a line with the number of the folder's other such
//     helpers that still run (hold their lock). SIGKILL alone ends it.
//   ended-child <program> [<argument>...]: starts a child that exits at once, and never waits for
//     it; then runs <program> with the arguments as a child of its own, with the same standard
//     streams, waits for that one alone, and exits as it did.
//   killed-helper <program> [<argument>...]: starts a helper and kills it while it runs, never
//     waiting for it; then runs <program> as above.
//   orphan-ends <program> [<argument>...]: starts a process through one that exits at once, so that
//     it has no parent but the reaper of orphans, and ends a moment later by itself; then runs
//     <program> as above.
namespace {

using namespace std::chrono_literals;

int held_in_vfork(const char* file) {
    if (::vfork() == 0) {
        // Only system calls on the stack here: the child shares the parent's memory.
        char pid[32];
        const int length = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(::getpid()));
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::write(fd, pid, static_cast<size_t>(length)) != length) ::_exit(1);
            ::close(fd);
        }
        for (;;)
            ::pause();
    }
    return 0;
}

int fills_its_pipe(const char* bytes_text) {
    const long bytes = std::strtol(bytes_text, nullptr, 10);
    if (::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(bytes)) < bytes) return 1;
    const std::string text(static_cast<std::size_t>(bytes), 'x');
    return ::write(STDOUT_FILENO, text.data(), text.size()) == bytes ? 0 : 1;
}

// Writes `text` to `path` whole: to a file beside it, then renamed into place.
void write_whole(const std::string& path, const std::string& text) {
    std::ofstream(path + ".new") << text;
    std::rename((path + ".new").c_str(), path.c_str());
}

// How many files of `folder` other than `own` end in ".alive" and are locked by their helper.
int others_alive(const std::string& folder, const std::string& own) {
    int alive = 0;
    DIR* entries = ::opendir(folder.c_str());
    if (!entries) return -1;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (!name.ends_with(".alive") || name == own) continue;
        const int fd = ::open((folder + "/" + std::string(name)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++alive;
        ::close(fd);
    }
    ::closedir(entries);
    return alive;
}

int notes_term(const std::string& folder, const std::string& name) {
    const std::string base = folder + "/" + name;
    const int alive = ::open((base + ".alive").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (alive < 0 || ::flock(alive, LOCK_EX) != 0) return 1;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    write_whole(base + ".pid", std::to_string(::getpid()) + "\n");
    for (;;) {
        int signal = 0;
        if (::sigwait(&term, &signal) != 0) return 1;
        std::ofstream(base + ".term", std::ios::app)
            << others_alive(folder, name + ".alive") << "\n";
    }
}

// Waits until `pid`, a child of this process, has ended; it is not reaped.
void wait_until_ended(pid_t pid) {
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

// Runs the program of `argv` as a child with this process's standard streams, waits for it alone,
// and answers the status to exit with: its own, or its end by a signal.
int run_and_exit_as(char** argv) {
    const pid_t program = ::fork();
    if (program == 0) {
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

int ended_child(char** program) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    wait_until_ended(child);
    return run_and_exit_as(program);
}

int killed_helper(char** program) {
    const pid_t helper = ::fork();
    if (helper == 0) {
        for (;;)
            ::pause();
    }
    ::kill(helper, SIGKILL);
    wait_until_ended(helper);
    return run_and_exit_as(program);
}

int orphan_ends(char** program) {
    const pid_t go_between = ::fork();
    if (go_between == 0) {
        if (::fork() == 0) {
            std::this_thread::sleep_for(50ms);
            ::_exit(0);
        }
        ::_exit(0);
    }
    ::waitpid(go_between, nullptr, 0);
    return run_and_exit_as(program);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "held-in-vfork" && argc == 3) return held_in_vfork(argv[2]);
    if (mode == "fills-its-pipe" && argc == 3) return fills_its_pipe(argv[2]);
    if (mode == "notes-term" && argc == 4) return notes_term(argv[2], argv[3]);
    if (mode == "ended-child") return ended_child(argv + 2);
    if (mode == "killed-helper") return killed_helper(argv + 2);
    if (mode == "orphan-ends") return orphan_ends(argv + 2);
    return 2;
}

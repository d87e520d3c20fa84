#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "base/child_reaper.hpp"
#include "base/descendants.hpp"
#include "base/files.hpp"
#include "base/unwaited_child.hpp"
#include "own_process.hpp"
#include "process_probe.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Starts `script` under /bin/sh, with its standard input a pipe; as a run left to finish when
// `left_to_finish` says so.
ChildProcess start_shell(const std::string& script, bool left_to_finish = false) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    if (left_to_finish) command.left_to_finish_within = 600s;
    command.stdin_stream = ChildStream::pipe;
    int error = 0;
    auto child = ChildProcess::start(command, error);
    if (!child) throw std::runtime_error("could not start /bin/sh: " + std::to_string(error));
    return std::move(*child);
}

std::string read_all(int fd) {
    std::string bytes;
    char chunk[256];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

TEST(ChildProcess, HandsOverStandardErrorWhileTalkingOnInputAndOutput) {
    ChildProcess child = start_shell("read -r l; echo \"err:$l\" >&2; echo \"out:$l\"; exit 4");
    UniqueFd err = child.take_stderr();
    ASSERT_TRUE(err);
    EXPECT_FALSE(child.take_stderr());  // handed over once

    ASSERT_EQ(child.write_stdin("hello\n"), 0);
    bool timed_out = false;
    EXPECT_EQ(child.read_line(Steady::now() + 10s, timed_out), "out:hello");
    EXPECT_EQ(read_all(err.get()), "err:hello\n");

    const auto status = child.wait_exit(Steady::now() + 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 4);
    // Once reaped, the status stays known and signals go nowhere.
    child.signal_child(SIGKILL);
    EXPECT_EQ(child.wait_exit(Steady::now())->code, 4);
}

TEST(ChildProcess, WaitingForTheExitGivesUpAtTheDeadline) {
    ChildProcess child = start_shell("exec sleep 30");
    EXPECT_EQ(child.wait_exit(Steady::now() + 100ms), std::nullopt);
    EXPECT_TRUE(test::process_alive(child.pid()));

    child.signal_child(SIGKILL);
    const auto status = child.wait_exit(Steady::now() + 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, std::nullopt);
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST(ChildProcess, TheGroupSignalReachesWhatTheChildStartedInItsGroup) {
    ChildProcess child = start_shell("sleep 30 >/dev/null 2>&1 & echo $!; read -r wait_for_parent");
    bool timed_out = false;
    const auto line = child.read_line(Steady::now() + 10s, timed_out);
    ASSERT_TRUE(line);
    const pid_t background = std::stoi(*line);

    child.signal_group(SIGKILL);
    EXPECT_TRUE(test::process_gone_within(background, 10s));
    const auto status = child.wait_exit(Steady::now() + 10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
}

// The state letter /proc shows for a process ("R", "S", "D", "T", "Z"...); empty once it is gone.
std::string state_of(int pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return {};
    const auto close = stat->rfind(')');
    return close == std::string::npos ? std::string() : stat->substr(close + 2, 1);
}

// The pid a process wrote to `name` in the home folder; -1 while there is none.
int pid_in(const test::TempHome& home, const char* name) {
    const auto text = home.read(name);
    return text && !text->empty() ? std::stoi(*text) : -1;
}

// Waits until the process has ended, reaped or not.
void wait_until_ended(int pid) {
    const auto deadline = Steady::now() + 60s;
    while (test::process_alive(pid)) {
        ASSERT_LT(Steady::now(), deadline) << pid << " did not end";
        std::this_thread::sleep_for(10ms);
    }
}

// A child that has exited is never reaped from under its run, which learns how it ended; and it
// keeps its pid, and the number of the group it leads, until its run has done with it: no other
// process or group can take them, so the group can still be signalled, and what the child left in
// it is reached. Then the child is reaped.
TEST(ChildProcess, TheChildIsReapedOnlyOnceItsRunHasDoneWithIt) {
    adopt_descendants();
    int pid = -1;
    pid_t background = -1;
    {
        ChildProcess child = start_shell("sleep 600 >/dev/null 2>&1 & echo $!; exit 3");
        pid = child.pid();
        bool timed_out = false;
        const auto line = child.read_line(Steady::now() + 60s, timed_out);
        ASSERT_TRUE(line);
        background = std::stoi(*line);
        ASSERT_NO_FATAL_FAILURE(wait_until_ended(pid));
        reap_ended_children();
        const auto status = child.wait_exit(Steady::now() + 60s);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, 3);
        EXPECT_EQ(state_of(pid), "Z");

        child.signal_group(SIGKILL);
        EXPECT_TRUE(test::process_gone_within(background, 60s));
        EXPECT_EQ(child.wait_exit(Steady::now())->code, 3);
    }
    EXPECT_TRUE(test::process_reaped_within(pid, 60s));
    EXPECT_TRUE(test::process_reaped_within(background, 60s));
}

// A child that ended and that the program did not start through a run stays for whoever waits
// for it, when it is in the program's own process group, as a library's child is (the web views'
// processes): the library waits for it.
TEST(ChildReaping, AChildInTheProgramsOwnGroupIsLeftToItsOwnWaiter) {
    adopt_descendants();
    pid_t library_child = 0;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(::posix_spawn(&library_child, program, nullptr, nullptr, argv, environ), 0);
    ASSERT_NO_FATAL_FAILURE(wait_until_ended(library_child));
    reap_ended_children();
    int status = -1;
    EXPECT_EQ(::waitpid(library_child, &status, 0), library_child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What ends below the program while no run ends is reaped all the same: here a child that a
// program started for the user left running, which ends a while after that program.
TEST(ChildReaping, WhatEndsWhileNoRunEndsIsReaped) {
    adopt_descendants();
    test::TempHome home;
    ASSERT_EQ(start_unwaited({"/bin/sh", "-c",
                              "sh -c 'echo $$ > \"$1/late\"; "
                              "until [ -e \"$1/end\" ]; do sleep 0.01; done' sh \"$1\" &",
                              "sh", home.path().string()},
                             "test"),
              std::nullopt);
    int late = -1;
    const auto deadline = Steady::now() + 60s;
    while ((late = pid_in(home, "late")) <= 0) {
        ASSERT_LT(Steady::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(test::process_alive(late));
    home.write("end", "");
    EXPECT_TRUE(test::process_reaped_within(late, 60s));
}

// A tool that signals its own process group (`kill 0`, as a wrapper's `trap 'kill 0' EXIT` does)
// reaches its run alone: neither the program, in a group of its own here as when a shell starts
// it, nor another run. A signal that strayed would end this test's own process and no more.
TEST(ChildGroups, AToolThatSignalsItsGroupReachesNothingOutsideItsRun) {
    test::run_in_own_process([] {
        ASSERT_EQ(::setpgid(0, 0), 0);
        adopt_descendants();
        ChildProcess other = start_shell("exec sleep 600");
        for (const bool left_to_finish : {false, true}) {
            ChildProcess signalling = start_shell("kill 0; sleep 600", left_to_finish);
            const auto status = signalling.wait_exit(Steady::now() + 60s);
            ASSERT_TRUE(status) << left_to_finish;
            EXPECT_EQ(status->signal, SIGTERM) << left_to_finish;
        }
        EXPECT_EQ(other.wait_exit(Steady::now() + 100ms), std::nullopt);
        EXPECT_TRUE(test::process_alive(other.pid()));
        // Ended here: this process is gone before a run's end could end it.
        other.kill_and_wait();
    });
}

// A descriptor this process opened without closing it on exec, as libraries do, reaches no
// child: a tool gets its standard streams alone, also under the finish runner.
TEST(ChildProcess, AChildGetsItsStandardStreamsAndNothingElse) {
    const UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    for (const bool left_to_finish : {false, true}) {
        ChildProcess child = start_shell("ls /proc/$$/fd", left_to_finish);
        ChildProcess::Drained drained;
        ASSERT_EQ(child.drain(1024, Steady::now() + 60s, drained),
                  ChildProcess::DrainEnd::finished);
        EXPECT_EQ(drained.out, "0\n1\n2\n") << left_to_finish;
    }
}

// What the pipes still hold once the child has been reaped is read all the same: here a whole
// pipe that the child enlarged and filled before it exited.
TEST(ChildProcess, WhatThePipesHoldAfterTheExitIsRead) {
    ChildCommand command;
    command.program = GW_STAND_IN_TOOL;
    command.args = {"fills-its-pipe", "1048576"};
    int error = 0;
    auto child = ChildProcess::start(command, error);
    ASSERT_TRUE(child) << error;
    ASSERT_TRUE(child->wait_exit(Steady::now() + 60s));
    ChildProcess::Drained drained;
    ASSERT_EQ(child->drain(2 * 1048576, Steady::now() + 60s, drained),
              ChildProcess::DrainEnd::finished);
    EXPECT_EQ(drained.status.code, 0);
    EXPECT_EQ(drained.out, std::string(1048576, 'x'));
}

// A fake tool's run: it leaves behind, each writing its pid to a file of `folder`, a process in
// a session of its own that ignores SIGTERM ("detached"), one in its group that ignores SIGTERM
// ("stubborn") and one that holds its output open ("holder"); then it runs `last`.
ChildCommand leaving_run(const std::filesystem::path& folder, const std::string& last) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c",
                    "setsid sh -c 'trap \"\" TERM; echo $$ > \"$1/detached\"; exec sleep 600' "
                    "sh \"$1\" </dev/null >/dev/null 2>&1 &\n"
                    "sh -c 'trap \"\" TERM; echo $$ > \"$1/stubborn\"; exec sleep 600' "
                    "sh \"$1\" </dev/null >/dev/null 2>&1 &\n"
                    "sh -c 'echo $$ > \"$1/holder\"; exec sleep 600' sh \"$1\" &\n"
                    "until [ -s \"$1/detached\" ] && [ -s \"$1/stubborn\" ] && "
                    "[ -s \"$1/holder\" ]; do sleep 0.01; done\n" +
                        last,
                    "sh", folder.string()};
    return command;
}

std::vector<int> left_behind(const test::TempHome& home) {
    std::vector<int> pids;
    for (const char* name : {"detached", "stubborn", "holder"})
        pids.push_back(pid_in(home, name));
    return pids;
}

// A child that has exited ends its run at once, with what it wrote, even while a process it left
// behind holds its output open; that process ends with the run.
TEST(ChildProcess, ARunEndsWithTheChildWhateverHoldsItsOutput) {
    adopt_descendants();
    test::TempHome home;
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "sleep 600 & echo $! > \"$1/holder\"; echo answer; echo note >&2; exit 3",
                    "sh", home.path().string()};
    {
        int error = 0;
        auto child = ChildProcess::start(command, error);
        ASSERT_TRUE(child) << error;
        ChildProcess::Drained drained;
        ASSERT_EQ(child->drain(1024, Steady::now() + 60s, drained),
                  ChildProcess::DrainEnd::finished);
        EXPECT_EQ(drained.out, "answer\n");
        EXPECT_EQ(drained.err, "note\n");
        EXPECT_EQ(drained.status.code, 3);
        EXPECT_TRUE(test::process_alive(pid_in(home, "holder")));
    }
    EXPECT_TRUE(test::process_reaped_within(pid_in(home, "holder"), 60s));
}

// However a tool's leftovers detach, ignore SIGTERM or hold its output, they end with its run,
// and the run does not wait for them.
TEST(ChildLeftovers, EndWithTheRun) {
    adopt_descendants();
    test::TempHome home;
    {
        int error = 0;
        auto run = ChildProcess::start(leaving_run(home.path(), "exit 0"), error);
        ASSERT_TRUE(run) << error;
        ASSERT_TRUE(run->wait_exit(Steady::now() + 60s));
        for (const int pid : left_behind(home))
            EXPECT_TRUE(test::process_alive(pid)) << pid << " outlived the tool itself";
    }
    for (const int pid : left_behind(home))
        EXPECT_TRUE(test::process_reaped_within(pid, 60s)) << pid;
}

// A run cut short while it runs (an exchange that has its answer) ends with everything it
// started, also what carries nothing of its environment.
TEST(ChildLeftovers, EndWithARunCutShortWhateverTheirEnvironment) {
    adopt_descendants();
    test::TempHome home;
    {
        int error = 0;
        auto run = ChildProcess::start(
            leaving_run(home.path(),
                        "env -i sh -c 'echo $$ > \"$1/cleared\"; exec sleep 600' sh \"$1\" "
                        "</dev/null >/dev/null 2>&1 &\n"
                        "until [ -s \"$1/cleared\" ]; do sleep 0.01; done\n"
                        "echo $$ > \"$1/run\"; exec sleep 600"),
            error);
        ASSERT_TRUE(run) << error;
        while (pid_in(home, "run") <= 0)
            ASSERT_FALSE(run->wait_exit(Steady::now() + 10ms)) << "the run ended";
    }
    std::vector<int> pids = left_behind(home);
    pids.push_back(pid_in(home, "cleared"));
    for (const int pid : pids)
        EXPECT_TRUE(test::process_reaped_within(pid, 60s)) << pid;
}

// A tool held in the kernel, where no stop reaches it, holds up the end of no later run, and
// ends too once a kill reaches it.
TEST(ChildLeftovers, ARunHeldInTheKernelHoldsUpNoOtherRunsEnd) {
    adopt_descendants();
    test::TempHome home;
    int held = -1;
    {
        ChildCommand command;
        command.program = GW_STAND_IN_TOOL;
        command.args = {"held-in-vfork", (home.path() / "held").string()};
        int error = 0;
        auto run = ChildProcess::start(command, error);
        ASSERT_TRUE(run) << error;
        held = run->pid();
        while (pid_in(home, "held") <= 0)
            ASSERT_FALSE(run->wait_exit(Steady::now() + 10ms)) << "the stand-in ended";
        EXPECT_EQ(state_of(held), "D");
    }
    {
        ChildCommand command;
        command.program = "/bin/sh";
        command.args = {"-c", "echo $$ > \"$1/later\"; exec sleep 600", "sh", home.path().string()};
        int error = 0;
        auto later = ChildProcess::start(command, error);
        ASSERT_TRUE(later) << error;
        while (pid_in(home, "later") <= 0)
            ASSERT_FALSE(later->wait_exit(Steady::now() + 10ms)) << "the later run ended";
    }
    EXPECT_TRUE(test::process_reaped_within(pid_in(home, "later"), 60s));
    EXPECT_TRUE(test::process_reaped_within(held, 60s));
    EXPECT_TRUE(test::process_reaped_within(pid_in(home, "held"), 60s));
}

// A run's end ends what holds its pipes, but never a child that another run started, nor a child
// of a library in the program's own group: each of those, while it is being started and until it
// runs its program, holds a copy of every descriptor of the program, the pipes of a run that ends
// meanwhile among them. Here each holds one of those pipes for good.
TEST(ChildLeftovers, ARunsEndTakesNeitherAnotherRunsChildNorALibrarysForItsOwn) {
    adopt_descendants();
    std::optional<ChildProcess> ending = start_shell("exec sleep 600");
    const pid_t ending_pid = ending->pid();
    const UniqueFd ending_errors = ending->take_stderr();
    const std::string pipe_path =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(ending_errors.get());

    ChildProcess other_run =
        start_shell("exec 3<'" + pipe_path + "'; echo holding; exec sleep 600");
    bool timed_out = false;
    ASSERT_EQ(other_run.read_line(Steady::now() + 60s, timed_out), "holding");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ending_errors.get(), 3);
    pid_t library_child = 0;
    char program[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&library_child, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    ending.reset();
    EXPECT_TRUE(test::process_reaped_within(ending_pid, 60s)) << "the run's end is not done";
    EXPECT_TRUE(test::process_alive(other_run.pid()));
    EXPECT_TRUE(test::process_alive(library_child));
    ::kill(library_child, SIGKILL);
    ::waitpid(library_child, nullptr, 0);
}

// Two runs end at once, each leaving a helper that holds out past SIGTERM: their ends overlap,
// and neither waits for the other's. Each helper notes, when asked to terminate, whether the other
// still runs: both are asked before either is killed, after one grace and not one after another.
TEST(ChildLeftovers, TheEndsOfTwoRunsOverlap) {
    adopt_descendants();
    test::TempHome home;
    // Long enough for both ends to have asked before either kills, on a loaded machine.
    const TerminateGraceOverride grace(3s);
    const std::string folder = home.path().string();
    {
        std::vector<ChildProcess> runs;
        for (const char* name : {"first", "second"}) {
            ChildCommand command;
            command.program = "/bin/sh";
            command.args = {"-c",
                            "\"$0\" notes-term \"$1\" \"$2\" </dev/null >/dev/null 2>&1 &\n"
                            "exec sleep 600",
                            GW_STAND_IN_TOOL, folder, name};
            int error = 0;
            auto run = ChildProcess::start(command, error);
            ASSERT_TRUE(run) << error;
            runs.push_back(std::move(*run));
        }
        const auto deadline = Steady::now() + 60s;
        while (pid_in(home, "first.pid") <= 0 || pid_in(home, "second.pid") <= 0) {
            ASSERT_LT(Steady::now(), deadline) << "the helpers did not start";
            std::this_thread::sleep_for(10ms);
        }
    }
    for (const char* name : {"first", "second"}) {
        EXPECT_TRUE(
            test::process_reaped_within(pid_in(home, (std::string(name) + ".pid").c_str()), 60s))
            << name;
        EXPECT_EQ(home.read(std::string(name) + ".term"), "1\n") << name;
    }
}

// The program is killed the moment it has done with a run whose tool still runs: whatever
// becomes of the program, the tool is not left stopped; it ends, or it goes on running.
TEST(ChildLeftovers, NothingIsLeftStoppedWhenTheProgramIsKilledAsARunEnds) {
    adopt_descendants();
    test::TempHome home;
    ChildCommand command;
    command.program = GW_KILLED_PROGRAM;
    command.args = {home.path().string()};
    int error = 0;
    auto program = ChildProcess::start(command, error);
    ASSERT_TRUE(program) << error;
    const auto status = program->wait_exit(Steady::now() + 60s);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->signal, SIGKILL);
    const int tool = pid_in(home, "tool");
    ASSERT_GT(tool, 0);

    std::filesystem::remove(home.path() / "tick");
    const auto deadline = Steady::now() + 60s;
    while (test::process_alive(tool) && !std::filesystem::exists(home.path() / "tick")) {
        ASSERT_LT(Steady::now(), deadline) << "the tool is left " << state_of(tool);
        std::this_thread::sleep_for(10ms);
    }
    ::kill(tool, SIGKILL);  // an orphan that came to this process
    ::waitpid(tool, nullptr, 0);
}

// A run left to finish (a tool's start) is bounded by its own limit, not by this program: at the
// limit it ends with everything of its group.
TEST(ChildLeftToFinish, EndsWithItsGroupAtItsOwnLimit) {
    test::TempHome home;
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", "sleep 600 & echo $! > \"$1/background\"; exec sleep 600", "sh",
                    home.path().string()};
    // The bound leaves a loaded machine the time to start the background process and note it.
    command.left_to_finish_within = 5s;
    int error = 0;
    auto run = ChildProcess::start(command, error);
    ASSERT_TRUE(run) << error;
    const auto status = run->wait_exit(Steady::now() + 60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 124);  // the limit ended it
    EXPECT_TRUE(test::process_gone_within(pid_in(home, "background"), 60s));

    // A program it cannot run is refused at the start, as without the limit.
    command.program = (home.path() / "missing").string();
    EXPECT_FALSE(ChildProcess::start(command, error));
    EXPECT_EQ(error, ENOENT);
}

// The dynamic loader named in this test program, which runs it.
std::string dynamic_loader() {
    std::string loader;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type == PT_INTERP)
                    *static_cast<std::string*>(found) =
                        reinterpret_cast<const char*>(info->dlpi_addr + header.p_vaddr);
            }
            return 1;  // the program itself comes first
        },
        &loader);
    return loader;
}

// The program quits while a run left to finish is going: `script` runs within `bound` with the
// home folder as its first argument, and the program ends once the script has made "begun" there.
// The program is started directly, or through the dynamic loader (`ld.so <program> ...`).
void quit_during_run(const test::TempHome& home, std::chrono::seconds bound,
                     const std::string& script, bool through_loader = false) {
    ChildCommand command;
    command.program = GW_QUITTING_PROGRAM;
    command.args = {home.path().string(), std::to_string(bound.count()), script};
    if (through_loader) {
        command.args.insert(command.args.begin(), command.program);
        command.program = dynamic_loader();
        ASSERT_FALSE(command.program.empty());
    }
    command.stdout_stream = ChildStream::null_device;
    command.stderr_stream = ChildStream::null_device;
    int error = 0;
    auto program = ChildProcess::start(command, error);
    ASSERT_TRUE(program) << error;
    const auto status = program->wait_exit(Steady::now() + 60s);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->code, 0);
}

// The start's script: it notes its own pid, its runner's and those of a process it leaves in its
// group and one in a session of its own, then runs `rest`.
std::string start_leaving_children(const std::string& rest) {
    return "echo $$ > \"$1/run\"; echo $PPID > \"$1/runner\"\n"
           "sleep 600 & echo $! > \"$1/in-group\"\n"
           "setsid sh -c 'echo $$ > \"$1/detached\"; exec sleep 600' sh \"$1\" "
           "</dev/null >/dev/null 2>&1 &\n"
           "until [ -s \"$1/detached\" ]; do sleep 0.01; done\n"
           "touch \"$1/begun\"\n" +
           rest;
}

std::vector<int> start_processes(const test::TempHome& home) {
    std::vector<int> pids;
    for (const char* name : {"run", "runner", "in-group", "detached"})
        pids.push_back(pid_in(home, name));
    return pids;
}

// Once the program has quit, the start still writes all it has to say, far more than a pipe
// holds, finishes, and what it left behind ends with it; also when the program was started
// through the dynamic loader.
TEST(ChildLeftToFinish, AfterTheProgramHasQuitItWritesFinishesAndLeavesNothing) {
    adopt_descendants();
    for (const bool through_loader : {false, true}) {
        SCOPED_TRACE(through_loader ? "through the loader" : "directly");
        test::TempHome home;
        ASSERT_NO_FATAL_FAILURE(quit_during_run(
            home, 600s,
            start_leaving_children("until [ -e \"$1/release\" ]; do sleep 0.01; done\n"
                                   "head -c 1048576 /dev/zero\n"
                                   "head -c 1048576 /dev/zero >&2\n"
                                   "echo finished > \"$1/finished\"\n"),
            through_loader));
        const std::vector<int> pids = start_processes(home);
        for (const int pid : pids)
            EXPECT_TRUE(test::process_alive(pid)) << pid << " ended with the program";
        home.write("release", "");
        for (const int pid : pids)
            EXPECT_TRUE(test::process_gone_within(pid, 60s)) << pid;
        EXPECT_EQ(home.read("finished"), "finished\n");
    }
}

// Once the program has quit, a start that never finishes ends at its bound with all it started.
TEST(ChildLeftToFinish, AfterTheProgramHasQuitNothingOfItOutlivesItsBound) {
    adopt_descendants();
    test::TempHome home;
    // The bound leaves a loaded machine the time to start the run before the program quits.
    ASSERT_NO_FATAL_FAILURE(quit_during_run(home, 5s, start_leaving_children("exec sleep 600\n")));
    for (const int pid : start_processes(home))
        EXPECT_TRUE(test::process_gone_within(pid, 60s)) << pid;
}

// A program started for the user whose watch cannot begin (no thread for it) is answered as not
// started and ended, and its end is never reported.
TEST(UnwaitedChild, AWatchThatCannotBeginIsAFailureToStart) {
    test::TempHome home;
    bool ended = false;
    int watches = 0;
    const auto answer = start_unwaited(
        {"/bin/sh", "-c", "echo $$ > \"$1/program\"; exec sleep 600", "sh", home.path().string()},
        "test", [&](const ExitStatus&) { ended = true; },
        [&](const std::string& task, const std::function<void()>&) {
            EXPECT_EQ(task, "test");
            ++watches;
            // Refused once the program runs.
            const auto deadline = Steady::now() + 60s;
            while (pid_in(home, "program") <= 0 && Steady::now() < deadline)
                std::this_thread::sleep_for(10ms);
            return false;
        });
    EXPECT_EQ(watches, 1);
    EXPECT_EQ(answer, "/bin/sh: Resource temporarily unavailable (os error 11)");
    EXPECT_TRUE(test::process_reaped_within(pid_in(home, "program"), 60s));
    EXPECT_FALSE(ended);
}

// At the program's end every process below it ends, runs still going included; what was
// started for the user (a browser, a terminal) and what that started stay, and so does a run
// left to finish, which does finish. No child starts once the end has begun, so the end comes in
// a process of its own, which starts none after it.
TEST(ProgramEnd, EndsAllButWhatWasStartedForTheUserOrIsLeftToFinish) {
    test::run_in_own_process([] {
        adopt_descendants();
        test::TempHome home;
        int error = 0;
        auto run = ChildProcess::start(
            leaving_run(home.path(), "echo $$ > \"$1/run\"; exec sleep 600"), error);
        ASSERT_TRUE(run) << error;
        ChildCommand for_user;
        for_user.program = "/bin/sh";
        for_user.args = {"-c",
                         "setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $! > \"$1/user\"",
                         "sh", home.path().string()};
        for_user.for_user = true;
        auto opener = ChildProcess::start(for_user, error);
        ASSERT_TRUE(opener) << error;
        ASSERT_TRUE(opener->wait_exit(Steady::now() + 60s));
        // The run writes its own pid once those of its leftovers are written.
        while (pid_in(home, "run") <= 0)
            ASSERT_TRUE(run->wait_exit(Steady::now() + 10ms) == std::nullopt) << "the run ended";
        const std::vector<int> pids = left_behind(home);

        ChildCommand start;
        start.program = "/bin/sh";
        start.args = {"-c",
                      "echo $$ > \"$1/start\"; until [ -e \"$1/release\" ]; do sleep 0.01; done; "
                      "echo finished > \"$1/finished\"",
                      "sh", home.path().string()};
        start.left_to_finish_within = 600s;
        auto left_to_finish = ChildProcess::start(start, error);
        ASSERT_TRUE(left_to_finish) << error;
        while (pid_in(home, "start") <= 0)
            ASSERT_FALSE(left_to_finish->wait_exit(Steady::now() + 10ms)) << "the start ended";

        end_child_processes();
        for (const int pid : pids)
            EXPECT_TRUE(test::process_reaped_within(pid, 60s)) << pid;
        // The run's child is its owner's to reap, and it learns how it ended.
        const auto ended = run->wait_exit(Steady::now() + 60s);
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->signal, SIGTERM);
        const int users = pid_in(home, "user");
        EXPECT_TRUE(test::process_alive(users));
        ::kill(users, SIGKILL);

        EXPECT_FALSE(ChildProcess::start(start, error));
        EXPECT_EQ(error, ECANCELED);

        EXPECT_TRUE(test::process_alive(pid_in(home, "start")));
        home.write("release", "");
        const auto finished = left_to_finish->wait_exit(Steady::now() + 60s);
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->code, 0);
        EXPECT_EQ(home.read("finished"), "finished\n");
    });
}

}  // namespace
}  // namespace gw

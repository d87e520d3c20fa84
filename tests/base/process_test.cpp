#include "base/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "process_probe.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

ChildProcess start_shell(const std::string& script, bool own_group = false) {
    ChildCommand command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    command.own_process_group = own_group;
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

TEST(ChildProcess, TheGroupSignalReachesWhatTheChildLeftBehind) {
    ChildProcess child =
        start_shell("sleep 30 >/dev/null 2>&1 & echo $!; read -r wait_for_parent", true);
    bool timed_out = false;
    const auto line = child.read_line(Steady::now() + 10s, timed_out);
    ASSERT_TRUE(line);
    const pid_t background = std::stoi(*line);
    ASSERT_EQ(child.write_stdin("\n"), 0);
    ASSERT_TRUE(child.wait_exit(Steady::now() + 10s));
    EXPECT_TRUE(test::process_alive(background));  // the child's own end leaves it running

    child.signal_group(SIGKILL);
    EXPECT_TRUE(test::process_gone_within(background, 10s));
}

}  // namespace
}  // namespace gw

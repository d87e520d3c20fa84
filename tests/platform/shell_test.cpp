/*
 * Checks the life of the program's shell: setup, the run loop, its events and the way it ends.
 * `run` blocks on the calling thread and passes events to the handler there, until `exit` leads
 * through exit-requested to exit and `run` returns the code. The tests that end the process run as
 * death tests, so that only a child process dies.
 */
#include "platform/shell.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/main_loop.hpp"

namespace gw {
namespace {

TEST(Shell, RunsSetupOnceOnTheLoopBeforeReadyAndEndsWithTheExitEvent) {
    // Everything here runs on this thread: the loop runs on the thread that calls `run`.
    std::vector<std::string> record;
    // The observer and the handler write to the same list, so the list shows how the two
    // interleave: each "event" line stands just before its "handler" line.
    Shell shell([&](const std::string& action) { record.push_back(action); });
    std::thread::id setup_thread;
    int setups = 0;
    shell.set_setup([&]() -> std::optional<std::string> {
        ++setups;
        setup_thread = std::this_thread::get_id();
        EXPECT_TRUE(MainLoop::instance().on_loop_thread());
        // `current` answers with this shell while setup runs and with null once `run` has
        // returned, although the object still exists then.
        EXPECT_EQ(Shell::current(), &shell);
        return std::nullopt;
    });
    const int code = shell.run([&](RunEvent event) {
        record.push_back("handler " + std::string(run_event_name(event)));
        // Calling `exit` inside the handler doesn't cut the loop short: the exit-requested and
        // exit events still reach the handler before `run` returns 7.
        if (event == RunEvent::ready) shell.exit(7);
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(setup_thread, std::this_thread::get_id());
    EXPECT_EQ(Shell::current(), nullptr);
    // "setup step" is noted when the setup is registered, before "run"; "setup" is noted when it
    // is carried out.
    const std::vector<std::string> expected = {
        "setup step",
        "run",
        "setup",
        "event ready",
        "handler ready",
        "event exit-requested",
        "handler exit-requested",
        "event exit",
        "handler exit",
    };
    EXPECT_EQ(record, expected);
}

TEST(Shell, ReopenAndExitFromAnotherThreadReachTheHandlerOnTheLoop) {
    Shell shell;
    std::vector<RunEvent> events;
    std::thread::id loop_thread = std::this_thread::get_id();
    bool all_on_loop = true;
    // Declared outside the handler because the thread outlives the call that starts it. It uses
    // `shell` by reference, so it has to be joined before the shell goes away.
    std::thread other;
    const int code = shell.run([&](RunEvent event) {
        events.push_back(event);
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        if (event == RunEvent::ready) {
            other = std::thread([&shell] {
                shell.reopen();
                shell.exit(0);
            });
        }
    });
    other.join();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(all_on_loop);
    // Both requests come from one thread, and their order is kept: the reopen is delivered before
    // the exit begins.
    const std::vector<RunEvent> expected = {RunEvent::ready, RunEvent::reopen,
                                            RunEvent::exit_requested, RunEvent::exit};
    EXPECT_EQ(events, expected);
}

TEST(Shell, RecordsPluginsHandlerAndPolicy) {
    Shell shell;
    // The policy has no value until one is set, and a later one replaces it.
    EXPECT_FALSE(shell.activation_policy());
    shell.add_plugin("panel");
    shell.add_plugin("opener");
    EXPECT_EQ(shell.plugins(), (std::vector<std::string>{"panel", "opener"}));
    // The handler's result tells whether it knew the command. It must come back through the shell
    // unchanged.
    shell.set_command_handler([](const std::string& name, const nlohmann::json&,
                                 std::shared_ptr<Reply>) { return name == "quit"; });
    EXPECT_TRUE(shell.command_handler()("quit", nlohmann::json(), nullptr));
    shell.set_activation_policy(ActivationPolicy::accessory);
    EXPECT_EQ(shell.activation_policy(), ActivationPolicy::accessory);
    shell.set_activation_policy(ActivationPolicy::regular);
    EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
}

TEST(ShellDeathTest, AFailingSetupStopsTheProgramWithItsText) {
    // The pattern is matched against what the child process writes to its error output.
    EXPECT_DEATH(
        {
            Shell shell;
            shell.set_setup([] { return std::optional<std::string>("no status item"); });
            shell.run([](RunEvent) {});
        },
        "Failed to setup app: no status item");
}

// Detached tasks may still be at work when the program ends: no exit handler (static objects'
// destructors among them) may run under them, but what was written must still come out.
TEST(ShellDeathTest, EndingTheProgramWritesBufferedOutputAndRunsNoExitHandlers) {
    // Death tests look only at the error output, so standard output is sent there too. The text
    // has no line break and nobody flushes it here, so `end_program` must do so itself. The
    // anchors at both ends make the match fail if the exit handler adds its words.
    EXPECT_EXIT(
        {
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            std::atexit([] { std::fputs(" and the exit handler ran", stderr); });
            std::fputs("buffered output", stdout);
            end_program(7);
        },
        ::testing::ExitedWithCode(7), "^buffered output$");
}

}  // namespace
}  // namespace gw

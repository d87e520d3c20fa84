/*
 * Starts the program through app_main with its own or replaced steps and checks the order of
 * start-up, the settings it reads, its errors and its answer to signals. Start-up and its end
 * affect the whole process, so the tests run it in a separate process, in a death test or as a
 * child program. Where the loop is entered, a step has to end it from the ready event, or app_main
 * would not return.
 */
#include "app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/signal_end.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "own_process.hpp"
#include "process_probe.hpp"
#include "recording_reply.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The UTF-8 byte order mark, which some editors put at the start of a file.
const std::string kBom = "\xEF\xBB\xBF";

std::size_t current_stack_size() {
    pthread_attr_t attributes;
    // This call reports the attributes of the running thread, not the defaults for new ones. It
    // fills the attribute object, which must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

// The program's own steps, except that the loop ends as soon as it is ready.
StartupSteps steps_that_exit_when_ready() {
    StartupSteps steps = program_startup_steps();
    // This replaces the program's own event step as a whole. The shell is looked up when the event
    // comes, since none exists yet when the steps are put together.
    steps.on_run_event = [](RunEvent event) {
        if (event == RunEvent::ready) Shell::current()->exit(0);
    };
    return steps;
}

TEST(Startup, RunsItsStepsInOrderAndEntersTheRunLoop) {
    test::run_in_own_process([] {
        test::TempHome home;
        // The context thread is joined before start-up goes on, so one plain list serves all steps.
        std::vector<std::string> journal;
        // Shell actions and step calls share this list, so their order relative to each other can
        // be checked too.
        Shell shell([&](const std::string& action) { journal.push_back(action); });
        std::thread::id context_thread;
        std::size_t context_stack = 0;

        StartupSteps steps;
        steps.adopt_descendants = [&] {
            journal.push_back("adopt descendants");
            return std::optional<std::string>();
        };
        steps.install_failure_hook = [&] { journal.push_back("install failure hook"); };
        steps.bind_commands = [&] { journal.push_back("bind commands"); };
        steps.setup = [&]() -> std::optional<std::string> {
            journal.push_back("app setup");
            return std::nullopt;
        };
        steps.build_context = [&] {
            journal.push_back("build context");
            context_thread = std::this_thread::get_id();
            // The size has to be taken inside the step, because it belongs to the thread that runs
            // it.
            context_stack = current_stack_size();
        };
        steps.start_page_host = [&](Shell& host_shell) {
            EXPECT_EQ(&host_shell, &shell);
            journal.push_back("start page host");
        };
        steps.on_run_event = [&](RunEvent event) {
            journal.push_back("on_run_event " + std::string(run_event_name(event)));
            // A status other than 0 shows that the code given to exit is what app_main returns.
            // Leaving from ready also brings on the exit-requested and exit events in the list
            // below.
            if (event == RunEvent::ready) shell.exit(4);
        };

        EXPECT_EQ(app_main(shell, steps), 4);
        // The context is built before the activation policy is set and the page host starts, and
        // the app's setup runs only inside the run loop. For each event the shell's own entry
        // comes before the step's.
        const std::vector<std::string> expected = {
            "adopt descendants",
            "install failure hook",
            "plugin self-update",
            "plugin launch-at-login (per-user agent, no arguments)",
            "plugin panel",
            "plugin notification",
            "plugin opener",
            "plugin process",
            "bind commands",
            "command handler",
            "setup step",
            "build context",
            "activation policy regular",
            "start page host",
            "run",
            "setup",
            "app setup",
            "event ready",
            "on_run_event ready",
            "event exit-requested",
            "on_run_event exit-requested",
            "event exit",
            "on_run_event exit",
        };
        EXPECT_EQ(journal, expected);
        EXPECT_NE(context_thread, std::this_thread::get_id());
        // The context needs a thread of its own with at least 8 MiB of stack, which is 8388608
        // bytes.
        EXPECT_GE(context_stack, std::size_t{8 * 1024 * 1024});
    });
}

TEST(Startup, ThePagesCommandHandlerIsTheDispatcherWithTheFileCommandsBound) {
    test::run_in_own_process([] {
        test::TempHome home;
        Shell shell;
        ASSERT_EQ(app_main(shell, steps_that_exit_when_ready()), 0);
        const CommandHandler handler = shell.command_handler();
        // Names match in case too: false means that no such command is bound.
        EXPECT_FALSE(
            handler("Settings_read", nlohmann::json::object(), test::RecordingReply::make()));
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(handler("settings_read", nlohmann::json::object(), reply));
        // The expected value is a JSON string holding the two characters {}, not an empty object:
        // the command answers with file text, and a missing file reads as {}.
        EXPECT_EQ(reply->wait().value, nlohmann::json("{}"));
    });
}

TEST(Startup, TheDockSettingDecidesTheActivationPolicy) {
    test::run_in_own_process([] {
        struct Case {
            std::optional<std::string> settings;  // none: no settings.json
            ActivationPolicy expected;
        };
        // Only the boolean false hides the dock. The text "false", 0, null, a list and a file that
        // does not parse leave the regular policy. Any byte order marks and blanks before the
        // object are skipped, as the case with three marks shows.
        const Case cases[] = {
            {std::nullopt, ActivationPolicy::regular},
            {"{\"dock\": false}", ActivationPolicy::accessory},
            {kBom + "{\"dock\": false}", ActivationPolicy::accessory},
            {kBom + kBom + kBom + " {\"dock\": false}\n", ActivationPolicy::accessory},
            {"{\"dock\": true}", ActivationPolicy::regular},
            {"{\"dock\": \"false\"}", ActivationPolicy::regular},
            {"{\"dock\": 0}", ActivationPolicy::regular},
            {"{\"dock\": null}", ActivationPolicy::regular},
            {"{\"onTop\": false}", ActivationPolicy::regular},
            {"[false]", ActivationPolicy::regular},
            {"", ActivationPolicy::regular},
            {"{\"dock\": false", ActivationPolicy::regular},
        };
        for (const Case& c : cases) {
            // Each case gets a new home, because a broken file leaves other files behind.
            test::TempHome home;
            if (c.settings) home.write(home.data_dir() / "settings.json", *c.settings);
            Shell shell;
            ASSERT_EQ(app_main(shell, steps_that_exit_when_ready()), 0);
            EXPECT_EQ(shell.activation_policy(), c.expected) << c.settings.value_or("<missing>");
        }
    });
}

TEST(Startup, ABrokenSettingsFileShowsTheDockAndIsKeptAside) {
    test::run_in_own_process([] {
        test::TempHome home;
        home.write(home.data_dir() / "settings.json", "{\"dock\": false");
        Shell shell;
        ASSERT_EQ(app_main(shell, steps_that_exit_when_ready()), 0);
        EXPECT_EQ(shell.activation_policy(), ActivationPolicy::regular);
        EXPECT_EQ(home.read(home.data_dir() / "settings.json.bad"), "{\"dock\": false");
        // The file was moved, not copied, so the next start does not meet the broken text again.
        EXPECT_EQ(home.read(home.data_dir() / "settings.json"), std::nullopt);
        EXPECT_NE(home.read(home.poll_log())
                      .value_or("")
                      .find(" settings.json was not readable; kept as settings.json.bad\n"),
                  std::string::npos);
    });
}

// A program that could not become the reaper of what its tools leave behind starts all the same,
// and says so in poll.log.
TEST(Startup, AFailureToAdoptTheDescendantsIsLogged) {
    test::run_in_own_process([] {
        test::TempHome home;
        StartupSteps steps = steps_that_exit_when_ready();
        const std::string failure =
            "could not become the reaper of its descendants (Invalid argument (os error 22)): "
            "what its children leave running escapes the end of their runs";
        // The step reports its failure as a value instead of throwing, and start-up takes it as
        // something to log, not as a reason to stop.
        steps.adopt_descendants = [&] { return std::optional(failure); };
        Shell shell;
        ASSERT_EQ(app_main(shell, steps), 0);
        EXPECT_NE(home.read(home.poll_log()).value_or("").find(" the program " + failure + "\n"),
                  std::string::npos);
    });
}

TEST(Startup, WithoutAHomeFolderTheStartSaysThatHomeIsNotSet) {
    test::run_in_own_process([] {
        test::TempHome home;  // puts HOME back afterwards
        // With this variable absent as well, no second variable could supply a home folder.
        ASSERT_EQ(std::getenv("USERPROFILE"), nullptr);
        // An empty HOME must be treated like one that is not set.
        for (const bool empty : {false, true}) {
            if (empty)
                ::setenv("HOME", "", 1);
            else
                ::unsetenv("HOME");
            Shell shell;
            ::testing::internal::CaptureStderr();
            // The program's own steps can be used unchanged: the start fails before the run loop,
            // so nothing has to end it.
            EXPECT_EQ(app_main(shell, program_startup_steps()), 1);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "Gaugewatch cannot start: HOME is not set\n")
                << (empty ? "empty" : "unset");
        }
    });
}

TEST(StartupDeathTest, AFailureWhileBuildingTheContextStopsTheProgramThroughTheHook) {
    // In this style the child runs the test program afresh instead of going on from a fork, which
    // matters when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exception is thrown on the context's own thread, and its text must still reach the error
    // output, where the pattern is looked for.
    EXPECT_DEATH(
        {
            test::TempHome home;
            StartupSteps steps = steps_that_exit_when_ready();
            steps.build_context = [] { throw std::runtime_error("asset table is corrupt"); };
            Shell shell;
            app_main(shell, steps);
        },
        "asset table is corrupt");
}

// Start-up can be held up (a file system that does not answer, a running program that does
// not): a signal to end must end it all the same, from the first step on.
TEST(StartupDeathTest, ASignalToEndIsAnsweredFromTheFirstStepOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit codes tell the outcomes apart: 0 when the signal was answered, 3 when the step
    // waited in vain, 4 when app_main returned.
    EXPECT_EXIT(
        {
            test::TempHome home;
            StartupSteps steps = steps_that_exit_when_ready();
            steps.install_failure_hook = [] {
                ::kill(::getpid(), SIGTERM);
                // The signal may be taken by another thread, so this step stays busy for up to a
                // minute, as a held-up start would.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::_Exit(3);  // the signal went unanswered
            };
            Shell shell;
            app_main(shell, steps);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A signal to end has the program gone within the bound, from the signal, with what it started,
// a child deaf to SIGTERM too. An end held up past it (a thread of the page server that never lets
// go) is forced: it says so, and the program's status is a failure.
TEST(SignalEnd, TheProgramIsGoneWithinTheBoundAndAForcedEndFails) {
    struct Case {
        const char* end;  // what the program's exit event does: goes on, or never returns
        int code;
        bool forced;
    };
    // The held end must give a failure status and a log entry; the normal one must give 0 and
    // leave that entry out.
    for (const Case& c : {Case{"let-go", 0, false}, Case{"hold", EXIT_FAILURE, true}}) {
        SCOPED_TRACE(c.end);
        test::TempHome home;
        ChildCommand command;
        command.program = GW_ENDING_PROGRAM;
        command.args = {c.end};
        int error = 0;
        auto program = ChildProcess::start(command, error);
        ASSERT_TRUE(program) << os_error_text(error);
        bool timed_out = false;
        // The signal may be sent only after this line, which shows that the program is up and has
        // started its child.
        const auto ready = program->read_line(Steady::now() + 60s, timed_out);
        ASSERT_TRUE(ready && ready->starts_with("ready ")) << ready.value_or("no line");
        // The prefix "ready " has six characters, so "ready 4711" gives the process id 4711 of the
        // child that ignores SIGTERM.
        const int stubborn = std::stoi(ready->substr(6));

        // The clock starts before the signal is sent, so the measured time cannot come out too
        // short.
        const auto signalled = Steady::now();
        program->signal_child(SIGTERM);
        // The wait is far longer than the bound, so a late end is reported with its time and a
        // hang with its own message.
        const auto status = program->wait_exit(signalled + 60s);
        const auto took = Steady::now() - signalled;
        ASSERT_TRUE(status) << "still running a minute after the signal";
        EXPECT_EQ(status->code, c.code);
        EXPECT_LE(took, kSignalEndBound)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // The child is no child of this test, so it cannot be waited for; its process id is
        // watched until it is gone.
        EXPECT_TRUE(test::process_gone_within(stubborn, 10s)) << stubborn;
        const std::string log = home.read(home.poll_log()).value_or("");
        // Finding the entry must match c.forced exactly, so an entry after a normal end fails as
        // well.
        EXPECT_EQ(log.find(" the program had not ended 4 s after the signal: what still runs is "
                           "killed and the program ends now\n") != std::string::npos,
                  c.forced)
            << log;
    }
}

}  // namespace
}  // namespace gw

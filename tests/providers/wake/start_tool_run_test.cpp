#include "providers/wake/start_tool_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "fake_tool.hpp"
#include "providers/wake/start_outcome.hpp"
#include "start_fixture.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kGenerous = 20s;  // never reached by a tool that behaves

StartRunCompleted completed(const StartRunOutput& output) {
    const auto* run = std::get_if<StartRunCompleted>(&output);
    if (!run) {
        ADD_FAILURE() << "the run did not complete (" << output.index() << ")";
        return {};
    }
    return *run;
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

TEST(StartCliRun, RunsInAPrivateFolderWithTheClearedEnvironmentAndTheAccountVariable) {
    test::StartHome home;
    ::setenv("CODEX_HOME", "/own/codex", 1);
    ::setenv("GW_SECRET_OF_PARENT", "leak", 1);
    const auto tool = home.install_tool(
        "claude", "echo \"[$GW_SECRET_OF_PARENT][$PATH]\"\nread x && echo \"stdin:$x\"\nexit 0\n");
    const auto run = completed(start_cli_run({tool,
                                              {"-p", "", "a b; rm -rf /"},
                                              std::pair{"CLAUDE_CONFIG_DIR", "/acct/claude-2"},
                                              kGenerous}));
    ::unsetenv("CODEX_HOME");
    ::unsetenv("GW_SECRET_OF_PARENT");

    EXPECT_TRUE(run.succeeded());
    EXPECT_EQ(run.stdout_text, "[][" + home.path().string() +
                                   "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:"
                                   "/usr/sbin:/sbin]\n");
    const std::string folder = fs::canonical(home.working_folder()).string();
    EXPECT_EQ(
        home.calls("claude"),
        std::vector<std::string>{folder + "|[-p][][a b; rm -rf /]|/acct/claude-2|/own/codex"});
    EXPECT_EQ(mode_of(home.working_folder()), 0700U);
    EXPECT_EQ(home.poll_log_text(), "");  // a run that exits with 0 logs nothing
}

// npm puts a tool as a "#!/usr/bin/env node" script beside a node of its own (nvm), in a folder
// that the fixed PATH does not hold.
TEST(StartCliRun, AnNpmToolFindsTheInterpreterBesideIt) {
    test::StartHome home;
    const fs::path bin = ".nvm/versions/node/v22.1.0/bin";
    test::install_fake_tool(home, bin / "gw-test-node", "shift\necho \"gw-test-node ran: $*\"\n");
    home.write(bin / "codex", "#!/usr/bin/env gw-test-node\nconsole.log('OK');\n");
    fs::permissions(home.path() / bin / "codex", fs::perms::owner_all);
    const auto run = completed(
        start_cli_run({(home.path() / bin / "codex").string(), {"exec", "OK"}, {}, kGenerous}));
    EXPECT_TRUE(run.succeeded()) << run.exit_code << " " << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "gw-test-node ran: exec OK\n");
}

TEST(StartCliRun, RefusesAWorkingFolderThatIsALink) {
    test::StartHome home;
    const auto tool = home.install_tool("codex", "exit 0\n");
    fs::create_directories(home.path() / "elsewhere");
    fs::create_symlink(home.path() / "elsewhere", home.working_folder());
    EXPECT_TRUE(
        std::holds_alternative<StartRunNotStarted>(start_cli_run({tool, {}, {}, kGenerous})));
    EXPECT_TRUE(home.calls("codex").empty());
}

// In the runtime folder when the user has one, else under a name of the user's own in the
// temporary folder.
TEST(StartCliRun, MakesItsOwnFolderPrivateAndRefusesSomeoneElses) {
    for (const bool runtime : {true, false}) {
        test::StartHome home;
        if (!runtime) ::unsetenv("XDG_RUNTIME_DIR");
        const fs::path folder =
            runtime ? home.working_folder()
                    : home.tmp() / ("gaugewatch-autostart-" + std::to_string(::geteuid()));
        const auto tool = home.install_tool("codex", "exit 0\n");
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        EXPECT_TRUE(completed(start_cli_run({tool, {}, {}, kGenerous})).succeeded());
        EXPECT_EQ(mode_of(folder), 0700U);
        EXPECT_TRUE(home.calls("codex").at(0).starts_with(fs::canonical(folder).string() + "|"))
            << runtime;

        if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(
            std::holds_alternative<StartRunNotStarted>(start_cli_run({tool, {}, {}, kGenerous})));
        EXPECT_EQ(home.calls("codex").size(), 1U);
    }
}

// The temporary folder is shared by every user of the computer: what another user made there
// first must not stop this user's starts.
TEST(StartCliRun, AnotherUsersFoldersInTheTemporaryFolderStopNoStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    test::StartHome home;
    const auto tool = home.install_tool("codex", "exit 0\n");
    const std::string own_name = "gaugewatch-autostart-" + std::to_string(::geteuid());
    for (const std::string& name : {std::string("gaugewatch-autostart"), own_name}) {
        fs::create_directory(home.tmp() / name);
        ASSERT_EQ(::chown((home.tmp() / name).c_str(), 65534, 65534), 0);
    }
    EXPECT_TRUE(completed(start_cli_run({tool, {}, {}, kGenerous})).succeeded());
}

TEST(StartCliRun, LogsEachRunThatFailedWithTheStreamThatExplainsIt) {
    const struct {
        const char* body;
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        {"echo 'usage limit'\nexit 2\n",
         {"exec"},
         R"(run failed tool=codex code=2 stdout="usage limit" kind=request)"},
        {"echo out\nprintf '\\n  \\n' >&2\nexit 1\n",
         {},
         R"(run failed tool=codex code=1 stdout="out" kind=request)"},
        {"echo out\necho 'first' >&2\necho 'second' >&2\nexit 4\n",
         {"debug", "models"},
         R"(run failed tool=codex code=4 stderr="first | second" kind=list)"},
        {"kill -9 $$\n", {}, R"x(run failed tool=codex code=- stdout="(nothing)" kind=request)x"},
    };
    // A start runs under the finish runner, which ends as the tool did.
    for (const bool start : {false, true}) {
        for (const auto& c : cases) {
            test::StartHome home;
            const auto tool = home.install_tool("codex", c.body);
            start_cli_run({tool, c.args, {}, kGenerous, start});
            const std::string log = home.poll_log_text();
            EXPECT_NE(log.find(std::string(" ") + c.line + "\n"), std::string::npos)
                << log << start;
        }
    }
}

TEST(StartCliRun, KeepsTheLastBytesOfStandardError) {
    test::StartHome home;
    const auto tool = home.install_tool(
        "codex", "head -c 20000 /dev/zero | tr '\\000' a >&2\necho END >&2\necho out\nexit 0\n");
    const auto run = completed(start_cli_run({tool, {}, {}, kGenerous}));
    EXPECT_EQ(run.stderr_text.size(), 16384U);
    EXPECT_TRUE(run.stderr_text.ends_with("aaaEND\n"));
    EXPECT_EQ(run.stdout_text, "out\n");
}

// The reason of a failure comes last, after any amount of other errors.
TEST(StartCliRun, AFailureIsReadFromTheLastErrorsHoweverManyCameBefore) {
    test::StartHome home;
    const auto tool = home.install_tool("codex",
                                        "head -c 5242880 /dev/zero | tr '\\000' w >&2\n"
                                        "echo 'ERROR: You have hit your usage limit' >&2\n"
                                        "exit 1\n");
    const StartRunOutput output = start_cli_run({tool, {"exec", "OK"}, {}, kGenerous});
    const auto run = completed(output);
    EXPECT_EQ(run.stderr_text.size(), 16384U);
    EXPECT_TRUE(run.stderr_text.ends_with("wwwERROR: You have hit your usage limit\n"));
    EXPECT_EQ(start_result_from_run(WakeTarget::codex, output).reason, WakeReason::limit);
}

TEST(StartCliRun, StopsAHangingToolWithEverythingItStartedAtTheLimit) {
    test::StartHome home;
    const auto tool = home.install_tool("agy",
                                        "sleep 300 &\n"
                                        "echo $! > \"$HOME/child.pid\"\n"
                                        "echo $$ > \"$HOME/tool.pid\"\n"
                                        "wait\n");
    // Long enough for a loaded machine to start the tool and let it note its pids before the stop.
    const auto output = start_cli_run({tool, {"-p", "OK"}, {}, 2s});
    EXPECT_TRUE(std::holds_alternative<StartRunTimedOut>(output));
    for (const char* pid_file : {"tool.pid", "child.pid"}) {
        const int pid = test::read_pid_file(home, pid_file);
        EXPECT_TRUE(test::process_gone_within(pid, 5s)) << pid_file;
    }
    EXPECT_EQ(home.poll_log_text(), "");
}

// A start runs under the finish runner, a model listing does not: either way, a program that
// cannot start (missing, not executable, or naming an interpreter that is not there) is not
// started, and nothing is logged.
TEST(StartCliRun, AProgramThatCannotStartIsNotStartedAndNotLogged) {
    for (const bool start : {false, true}) {
        test::StartHome home;
        home.write("bin/no-interpreter", "#!/nonexistent/node\nconsole.log('OK');\n");
        fs::permissions(home.path() / "bin/no-interpreter", fs::perms::owner_all);
        home.write("bin/not-executable", "#!/bin/sh\nexit 0\n");
        for (const char* program : {"missing", "bin/no-interpreter", "bin/not-executable"}) {
            const StartRunRequest request{
                (home.path() / program).string(), {"exec", "OK"}, {}, kGenerous, start};
            EXPECT_TRUE(std::holds_alternative<StartRunNotStarted>(start_cli_run(request)))
                << program << " " << start;
        }
        EXPECT_EQ(home.poll_log_text(), "");
    }
}

// The tool has answered and exited, leaving a child that holds its output open: the run is
// judged by the tool's own exit at once, and the child ends with the run.
TEST(StartCliRun, EndsWithTheToolWhateverItLeftHoldingItsOutput) {
    for (const bool start : {false, true}) {
        test::StartHome home;
        const auto tool = home.install_tool(
            "claude", "sleep 600 &\necho $! > \"$HOME/helper.pid\"\necho OK\nexit 0\n");
        const auto run = completed(start_cli_run({tool, {"-p", "OK"}, {}, kGenerous, start}));
        EXPECT_TRUE(run.succeeded()) << start;
        EXPECT_EQ(run.stdout_text, "OK\n");
        EXPECT_TRUE(test::process_gone_within(test::read_pid_file(home, "helper.pid"), 60s));
    }
}

// Neither a cleared environment nor a session of its own keeps a helper on the tool's output
// running past the run.
TEST(StartCliRun, HelpersOnTheOutputEndWithTheRunWhateverTheirEnvironmentAndSession) {
    for (const bool start : {false, true}) {
        test::StartHome home;
        const auto tool =
            home.install_tool("claude", test::kLeavesHelpersOnItsOutput + "echo OK\nexit 0\n");
        const auto run = completed(start_cli_run({tool, {"-p", "OK"}, {}, kGenerous, start}));
        EXPECT_TRUE(run.succeeded()) << start;
        EXPECT_EQ(run.stdout_text, "OK\n");
        for (const int helper : test::helpers_on_the_output(home))
            EXPECT_TRUE(test::process_gone_within(helper, 60s)) << helper << " " << start;
    }
}

}  // namespace
}  // namespace gw

#include "providers/cli/cli_run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/process.hpp"
#include "fake_tool.hpp"
#include "outcome.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::error_of;
using test::install_fake_tool;
using test::read_pid_file;

constexpr auto kGenerous = 20s;  // never reached by a tool that behaves

CliOutput output_of(const CliRun& run) {
    return test::value_of<CliOutput>(run);
}

TEST(CliRun, PassesArgumentsAsTheyAreWithTheInheritedEnvironmentPlusItsOwn) {
    test::TempHome home;
    ::setenv("GW_INHERITED", "from parent", 1);
    const auto tool = install_fake_tool(home, ".local/bin/fake",
                                        "for a in \"$@\"; do echo \"[$a]\"; done\n"
                                        "echo \"$GW_INHERITED|$GW_ADDED|$(pwd)\"\n"
                                        "echo problem >&2\n"
                                        "exit 3\n");
    const CliRun run = cli_run_with_timeout("fake", tool, {"a b", "$HOME", "; rm -rf /", ""},
                                            {{"GW_ADDED", "x=y"}}, kGenerous);
    ::unsetenv("GW_INHERITED");
    const CliOutput out = output_of(run);
    const auto tmp = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
    EXPECT_EQ(out.stdout_text, "[a b]\n[$HOME]\n[; rm -rf /]\n[]\nfrom parent|x=y|" + tmp + "\n");
    EXPECT_EQ(out.stderr_text, "problem\n");
    EXPECT_EQ(out.exit_code, 3);
}

TEST(CliRun, KeepsTheFirst256KiBOfEachFloodedStreamAndReadsOnToTheEnd) {
    test::TempHome home;
    // "a", then two-byte characters, so the cap cuts one of them in half; 1 MiB on each stream.
    const auto tool = install_fake_tool(
        home, "flood",
        "printf a\n"
        "head -c 1048576 /dev/zero | tr '\\000' '\\303' | sed 's/\\xc3/\\xc3\\xa9/g' "
        "| head -c 1048575\n"
        "head -c 1048576 /dev/zero >&2\n"
        "exit 0\n");
    const CliOutput out = output_of(cli_run_with_timeout("fake", tool, {}, {}, kGenerous));
    // 1 + 131071 * 2 bytes of whole characters, then half a character.
    const std::string e_acute = "\xC3\xA9";
    ASSERT_EQ(out.stdout_text.size(), 1 + 131071 * 2 + 3);
    EXPECT_EQ(out.stdout_text.substr(0, 3), "a" + e_acute);
    EXPECT_TRUE(out.stdout_text.ends_with(e_acute + "\xEF\xBF\xBD"));
    EXPECT_EQ(out.stderr_text, std::string(kCliOutputCap, '\0'));
    EXPECT_EQ(out.exit_code, 0);
}

TEST(CliRun, AProgramEndedBySignalHasNoExitCodeAndIsNoError) {
    test::TempHome home;
    const auto tool = install_fake_tool(home, "fake", "echo before\nkill -TERM $$\nsleep 5\n");
    const CliOutput out = output_of(cli_run_with_timeout("fake", tool, {}, {}, kGenerous));
    EXPECT_EQ(out.stdout_text, "before\n");
    EXPECT_EQ(out.exit_code, std::nullopt);
}

// What a run leaves behind ends with it, after the answer.
class CliRunLeftovers : public ::testing::Test {
  protected:
    // As the program does: what a tool leaves behind stays below this process.
    void SetUp() override { adopt_descendants(); }
};

TEST_F(CliRunLeftovers, BackgroundChildrenLeftInTheGroupAreStopped) {
    test::TempHome home;
    const auto tool = install_fake_tool(
        home, "fake", "sleep 60 >/dev/null 2>&1 &\necho $! > \"$HOME/bg.pid\"\necho done\n");
    const CliOutput out = output_of(cli_run_with_timeout("fake", tool, {}, {}, kGenerous));
    EXPECT_EQ(out.stdout_text, "done\n");
    const int background = read_pid_file(home, "bg.pid");
    ASSERT_GT(background, 0);
    EXPECT_TRUE(test::process_reaped_within(background, 60s));
}

// A tool that answers and exits, leaving on its output a helper with a cleared environment and
// one that also left for a session of its own: neither outlives the read.
TEST_F(CliRunLeftovers, HelpersOnTheOutputEndWhateverTheirEnvironmentAndSession) {
    test::TempHome home;
    const auto tool =
        install_fake_tool(home, "fake", test::kLeavesHelpersOnItsOutput + "echo done\n");
    const CliOutput out = output_of(cli_run_with_timeout("fake", tool, {}, {}, kGenerous));
    EXPECT_EQ(out.stdout_text, "done\n");
    EXPECT_EQ(out.exit_code, 0);
    for (const int helper : test::helpers_on_the_output(home))
        EXPECT_TRUE(test::process_reaped_within(helper, 60s)) << helper;
}

TEST_F(CliRunLeftovers, AHangingProgramTimesOutAndTakesItsGroupWithIt) {
    test::TempHome home;
    const auto tool = install_fake_tool(home, "fake",
                                        "sleep 60 >/dev/null 2>&1 &\n"
                                        "echo $! > \"$HOME/bg.pid\"\n"
                                        "echo $$ > \"$HOME/main.pid\"\n"
                                        "echo partial\n"
                                        "sleep 60\n");
    // Seconds, so that even a busy machine has written both pid files before the limit.
    EXPECT_EQ(error_of(cli_run_with_timeout("kiro", tool, {}, {}, 3s)), "kiro timed out");
    for (const char* file : {"bg.pid", "main.pid"}) {
        const int pid = read_pid_file(home, file);
        ASSERT_GT(pid, 0) << file;
        EXPECT_TRUE(test::process_reaped_within(pid, 60s)) << file;
    }
}

TEST(CliRun, AProgramThatCannotStartIsReportedWithItsLabel) {
    test::TempHome home;
    home.write("not-executable", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(error_of(cli_run_with_timeout("copilot: gh", (home.path() / "missing").string(), {},
                                            {}, kGenerous)),
              "copilot: gh: could not start");
    EXPECT_EQ(error_of(cli_run_with_timeout("kiro", (home.path() / "not-executable").string(), {},
                                            {}, kGenerous)),
              "kiro: could not start");
}

}  // namespace
}  // namespace gw

/*
 * Checks the environment that child processes are started with, by running /usr/bin/env and
 * comparing the lines it prints. A fixture puts known values into this process, a test fills a
 * ChildCommand through apply_child_env or apply_tool_env, and child_sees turns the output into a
 * set. The expectations therefore cover what reaches a real child, not only what the command
 * holds. These tests change the environment of the whole process, so the fixture has to record the
 * old values before the first change.
 */
#include "providers/cli/child_env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The environment a child started with `command` sees, one "NAME=value" per entry.
std::set<std::string> child_sees(ChildCommand command) {
    // Replaces whatever program the command had, so callers only need to fill in its environment
    // and a tool under test is never run itself.
    command.program = "/usr/bin/env";
    int error = 0;
    auto child = ChildProcess::start(command, error);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves before the null child is used.
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    ChildProcess::Drained drained;
    EXPECT_EQ(child->drain(1 << 20, std::chrono::steady_clock::now() + 20s, drained),
              ChildProcess::DrainEnd::finished);
    std::set<std::string> entries;
    std::istringstream lines(drained.out);
    // Splitting at newlines means a variable whose value holds one would appear as several
    // entries.
    for (std::string line; std::getline(lines, line);)
        entries.insert(line);
    return entries;
}

// Sets variables for one test and puts every one of them back afterwards.
class SavedVariables {
  public:
    explicit SavedVariables(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The text is copied because later setenv calls may invalidate the pointer from
            // getenv. nullopt keeps an unset variable apart from an empty one, so the destructor
            // unsets the first and restores the second as empty.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~SavedVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ChildEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("LANG", "en_GB.UTF-8", 1);
        ::setenv("USER", "tester", 1);
        ::setenv("CODEX_HOME", "/accounts/codex-2", 1);
        ::setenv("GW_SECRET", "must not pass", 1);
        ::setenv("PATH", "/evil/bin:/usr/bin:/bin", 1);
        ::unsetenv("LOGNAME");
        ::unsetenv("__CF_USER_TEXT_ENCODING");
        ::setenv("TMPDIR", "", 1);
    }

    // Declared before home_, so it is built first and destroyed last. Both members exist before
    // SetUp runs, so the values kept here are the ones from before its changes. A test that
    // changes a further variable has to add its name here.
    SavedVariables saved_{"LANG",      "USER",        "CODEX_HOME",
                          "GW_SECRET", "PATH",        "LOGNAME",
                          "TMPDIR",    "USERPROFILE", "__CF_USER_TEXT_ENCODING"};
    test::TempHome home_;
};

// Besides them the child carries only the mark of its run, by which this program finds what the
// run leaves behind.
TEST_F(ChildEnv, PassesOnlyTheListedVariablesAndAFixedPath) {
    ChildCommand command;
    // An entry from before the call must be gone afterwards: the exact comparison below has no
    // LEFT_OVER.
    command.env = {{"LEFT_OVER", "1"}};
    apply_child_env(command);
    const std::string home = home_.path().string();
    std::set<std::string> seen = child_sees(command);
    const auto mark = std::ranges::find_if(
        seen, [](const std::string& entry) { return entry.starts_with("GAUGEWATCH_RUN="); });
    ASSERT_NE(mark, seen.end());
    EXPECT_TRUE(mark->starts_with("GAUGEWATCH_RUN=" + std::to_string(::getpid()) + ":"));
    // The mark differs from run to run, so it is checked by prefix and taken out, leaving a set
    // that can be compared whole.
    seen.erase(mark);
    // Equality also catches extra variables, such as GW_SECRET or a CODEX_HOME nobody asked for.
    // The empty TMPDIR is passed on as empty, while the unset LOGNAME gives no entry.
    EXPECT_EQ(seen,
              (std::set<std::string>{
                  "HOME=" + home,
                  "USER=tester",
                  "LANG=en_GB.UTF-8",
                  "TMPDIR=",
                  "PATH=" + home +
                      "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
              }));
}

TEST_F(ChildEnv, CopiesTheExtraVariableAndLetsTheCallerWin) {
    ChildCommand command;
    apply_child_env(command, "CODEX_HOME");
    // Overrides must follow apply_child_env, since it discards the entries already in the command.
    command.set_env("HOME", "/override");
    command.set_env("CLAUDE_CONFIG_DIR", "/accounts/claude-2");
    const auto seen = child_sees(command);
    EXPECT_TRUE(seen.contains("CODEX_HOME=/accounts/codex-2"));
    EXPECT_TRUE(seen.contains("HOME=/override"));
    EXPECT_TRUE(seen.contains("CLAUDE_CONFIG_DIR=/accounts/claude-2"));
    EXPECT_FALSE(seen.contains("GW_SECRET=must not pass"));
}

TEST_F(ChildEnv, WithoutAHomeThePathStartsAtTheRoot) {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    ChildCommand command;
    apply_child_env(command);
    const auto seen = child_sees(command);
    // With no home the prefix is empty, so its folder becomes /.local/bin, and HOME is left out
    // rather than passed as empty.
    EXPECT_TRUE(seen.contains(
        "PATH=/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    for (const auto& entry : seen)
        EXPECT_FALSE(entry.starts_with("HOME=")) << entry;
}

// The PATH a run of the tool at `tool` gets.
std::string tool_path(const std::string& tool) {
    ChildCommand command;
    apply_tool_env(command, tool);
    // The 5 skips the length of "PATH=". An empty result means the child had no PATH at all.
    for (const auto& entry : child_sees(command))
        if (entry.starts_with("PATH=")) return entry.substr(5);
    return "";
}

TEST_F(ChildEnv, AToolRunAlsoReachesTheToolsFolderAndItsInterpreters) {
    const std::string home = home_.path().string();
    const std::string fixed =
        home + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    const std::string npm = home + "/.npm-global/bin";
    const std::string nvm = home + "/.nvm/versions/node/v22.1.0/bin";
    // This script has no gw-node beside it, unlike the nvm one, so its interpreter must be found
    // elsewhere.
    home_.write(".npm-global/bin/codex", "#!/usr/bin/env gw-node\n");
    home_.write(".nvm/versions/node/v22.1.0/bin/gw-node", "");
    home_.write(".nvm/versions/node/v22.1.0/bin/codex", "#!/usr/bin/env gw-node\n");
    home_.write(".npm-global/bin/claude", "#!" + nvm + "/gw-node --flag\n");
    home_.write(".local/bin/codex", "#!/usr/bin/env gw-node\n");
    home_.write(".local/bin/gw-node", "");

    // An env interpreter beside the tool (nvm), or named by its path (a user prefix).
    EXPECT_EQ(tool_path(nvm + "/codex"), nvm + ":" + fixed);
    // The interpreter's folder comes from its path alone, without the --flag argument, and goes
    // between the tool's folder and the fixed ones.
    EXPECT_EQ(tool_path(npm + "/claude"), npm + ":" + nvm + ":" + fixed);
    // An env interpreter in a fixed folder is already reached; so is a tool there.
    EXPECT_EQ(tool_path(npm + "/codex"), npm + ":" + fixed);
    EXPECT_EQ(tool_path(home + "/.local/bin/codex"), fixed);
    // An env interpreter where the finders look for tools, outside the fixed folders.
    fs::remove(home_.path() / ".local/bin/gw-node");
    home_.write(".grok/bin/gw-node", "");
    EXPECT_EQ(tool_path(npm + "/codex"), npm + ":" + home + "/.grok/bin:" + fixed);
    // This program's own PATH is never searched, even when it holds the interpreter.
    fs::remove(home_.path() / ".grok/bin/gw-node");
    ::setenv("PATH", (nvm + ":/usr/bin:/bin").c_str(), 1);
    // The nvm folder still holds gw-node, yet it is not added. An interpreter that is not found
    // leaves just the tool's folder in front.
    EXPECT_EQ(tool_path(npm + "/codex"), npm + ":" + fixed);
}

TEST_F(ChildEnv, SkipsVariablesThatAreNotValidUtf8) {
    ::setenv("LANG", "bad\xff", 1);
    ChildCommand command;
    apply_child_env(command);
    // The byte 0xff never occurs in UTF-8. The prefix check fails on a repaired or shortened LANG
    // too, so the variable has to be dropped whole.
    for (const auto& entry : child_sees(command))
        EXPECT_FALSE(entry.starts_with("LANG=")) << entry;
}

}  // namespace
}  // namespace gw

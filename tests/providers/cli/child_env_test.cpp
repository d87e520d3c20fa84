#include "providers/cli/child_env.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;

// The environment a child started with `command` sees, one "NAME=value" per entry.
std::set<std::string> child_sees(ChildCommand command) {
    command.program = "/usr/bin/env";
    int error = 0;
    auto child = ChildProcess::start(command, error);
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    ChildProcess::Drained drained;
    EXPECT_EQ(child->drain(1 << 20, std::chrono::steady_clock::now() + 20s, drained),
              ChildProcess::DrainEnd::finished);
    std::set<std::string> entries;
    std::istringstream lines(drained.out);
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

    SavedVariables saved_{"LANG",      "USER",        "CODEX_HOME",
                          "GW_SECRET", "PATH",        "LOGNAME",
                          "TMPDIR",    "USERPROFILE", "__CF_USER_TEXT_ENCODING"};
    test::TempHome home_;
};

TEST_F(ChildEnv, PassesOnlyTheListedVariablesAndAFixedPath) {
    ChildCommand command;
    command.env = {{"LEFT_OVER", "1"}};
    apply_child_env(command);
    const std::string home = home_.path().string();
    EXPECT_EQ(child_sees(command),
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
    EXPECT_TRUE(seen.contains(
        "PATH=/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    for (const auto& entry : seen)
        EXPECT_FALSE(entry.starts_with("HOME=")) << entry;
}

TEST_F(ChildEnv, SkipsVariablesThatAreNotValidUtf8) {
    ::setenv("LANG", "bad\xff", 1);
    ChildCommand command;
    apply_child_env(command);
    for (const auto& entry : child_sees(command))
        EXPECT_FALSE(entry.starts_with("LANG=")) << entry;
}

}  // namespace
}  // namespace gw

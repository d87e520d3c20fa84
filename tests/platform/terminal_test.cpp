#include "platform/terminal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TerminalCommandLine, QuotesEveryWordThatIsNotPlain) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        TerminalEnv env;
        std::string line;
    };
    const Case cases[] = {
        {"/opt/homebrew/bin/claude",
         {"auth", "login", "--claudeai"},
         std::pair{"CLAUDE_CONFIG_DIR", "/data/accounts/claude-2"},
         "/usr/bin/env CLAUDE_CONFIG_DIR='/data/accounts/claude-2' '/opt/homebrew/bin/claude' "
         "auth login --claudeai"},
        {"/Users/o'neil/bin/codex",
         {"login"},
         std::nullopt,
         R"('/Users/o'\''neil/bin/codex' login)"},
        {"/bin/tool",
         {"a b", "v1.2", "x/y", "", "it's", "$(id)", "Ünï"},
         std::nullopt,
         R"('/bin/tool' 'a b' 'v1.2' 'x/y' '' 'it'\''s' '$(id)' 'Ünï')"},
        {"/bin/tool",
         {},
         std::pair{"CODEX_HOME", "/d/a'b"},
         R"(/usr/bin/env CODEX_HOME='/d/a'\''b' '/bin/tool')"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terminal_command_line(c.program, c.args, c.env), c.line);
}

// A terminal stand-in that runs what follows its -e, as terminals do.
class RunInTerminal : public ::testing::Test {
  protected:
    void SetUp() override {
        emulator_ = write_script("emulator", "[ \"$1\" = -e ] && shift && exec \"$@\"\n");
    }
    std::string write_script(const std::string& name, const std::string& body) {
        home_.write(name, "#!/bin/sh\n" + body);
        const fs::path path = home_.path() / name;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    // Waits (in real time, bounded) for a file the terminal's program writes.
    std::optional<std::string> wait_for(const std::string& name) {
        const auto give_up = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < give_up) {
            if (auto content = home_.read(name); content && content->ends_with("end\n"))
                return content;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    test::TempHome home_;
    std::string emulator_;
};

TEST_F(RunInTerminal, HostileTextInPathsAndArgumentsStaysText) {
    // A program whose folder name tries to break out of its quotes.
    const std::string folder = "it's $(touch pwned); `touch pwned2`";
    fs::create_directories(home_.path() / folder);
    const std::string program =
        write_script(folder + "/tool",
                     "out=\"$HOME/ran\"\n: > \"$out\"\n"
                     "for arg in \"$@\"; do printf '[%s]\\n' \"$arg\" >> \"$out\"; done\n"
                     "printf 'env=%s\\nend\\n' \"$ACCOUNT_DIR\" >> \"$out\"\n");
    const std::string account = (home_.path() / "acc'ount $(touch pwned3)").string();

    ASSERT_EQ(run_in_terminal(program, {"login", "a b;touch pwned4", "'"},
                              std::pair{"ACCOUNT_DIR", account}, emulator_),
              std::nullopt);
    EXPECT_EQ(wait_for("ran"), "[login]\n[a b;touch pwned4]\n[']\nenv=" + account + "\nend\n");
    for (const char* planted : {"pwned", "pwned2", "pwned3", "pwned4"})
        EXPECT_FALSE(fs::exists(home_.path() / planted)) << planted;
}

TEST_F(RunInTerminal, AMissingTerminalAnswersTheSystemsError) {
    const auto failure =
        run_in_terminal("/bin/true", {}, std::nullopt, (home_.path() / "no-terminal").string());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("(os error 2)"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace gw

#include "platform/terminal.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "own_process.hpp"
#include "process_probe.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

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

// A folder of stand-in terminal programs to search, as PATH would name it.
class TerminalFolder : public ::testing::Test {
  protected:
    // A terminal stand-in that writes its arguments, one per line, to $HOME/<name>.argv, then
    // runs the command after its own run option as the real program does.
    void install(const std::string& name, const std::string& run_option) {
        std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/" + name + ".argv\"\n";
        if (!run_option.empty()) body += "[ \"$1\" = '" + run_option + "' ] || exit 9\nshift\n";
        install_file(name, body + "exec \"$@\"\n", fs::perms::owner_all);
    }
    void install_file(const std::string& name, const std::string& body, fs::perms mode) {
        home_.write("bin/" + name, body);
        fs::permissions(bin(), fs::perms::owner_all);
        fs::permissions(bin() / name, mode);
    }
    fs::path bin() const { return home_.path() / "bin"; }
    TerminalSearch search(const std::string& desktop = "") const {
        return {.path = "relative:" + bin().string() + ":/nonexistent",
                .current_desktop = desktop,
                .display = true};
    }
    // Waits (in real time, bounded) for a file that the terminal's command finishes.
    std::optional<std::string> wait_for(const std::string& name) {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < give_up) {
            if (auto content = home_.read(name); content && content->ends_with("end\n"))
                return content;
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    test::TempHome home_;
};

TEST_F(TerminalFolder, TriesTheGenericTerminalThenTheDesktopsOwnThenTheOthers) {
    struct Case {
        std::vector<std::string> installed;
        std::string desktop;
        std::string chosen;
        Argv form;  // what comes between the terminal and the command
    };
    const std::vector<std::string> all = {
        "x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "kitty",
        "alacritty",           "foot",           "xterm"};
    const std::vector<std::string> desktops = {"gnome-terminal", "konsole", "xfce4-terminal",
                                               "kitty",          "foot",    "xterm"};
    const Case cases[] = {
        {all, "KDE", "x-terminal-emulator", {"-e"}},
        {desktops, "", "gnome-terminal", {"--"}},
        {desktops, "ubuntu:GNOME", "gnome-terminal", {"--"}},
        {desktops, "KDE", "konsole", {"-e"}},
        {desktops, "xfce", "xfce4-terminal", {"-x"}},
        {desktops, "X-Cinnamon", "gnome-terminal", {"--"}},
        {{"konsole", "xfce4-terminal"}, "GNOME", "konsole", {"-e"}},
        {{"kitty", "alacritty", "foot", "xterm"}, "KDE", "kitty", {}},
        {{"alacritty", "foot", "xterm"}, "", "alacritty", {"-e"}},
        {{"foot", "xterm"}, "", "foot", {"--"}},
        {{"xterm"}, "", "xterm", {"-e"}},
    };
    const Argv command = {"/usr/bin/env", "V=/a b", "/bin/tool", "--flag"};
    for (const Case& c : cases) {
        fs::remove_all(bin());
        for (const std::string& name : c.installed)
            install_file(name, "#!/bin/sh\n", fs::perms::owner_all);
        Argv expected = {(bin() / c.chosen).string()};
        expected.insert(expected.end(), c.form.begin(), c.form.end());
        expected.insert(expected.end(), command.begin(), command.end());
        EXPECT_EQ(terminal_argv(search(c.desktop), command), expected) << c.chosen;
    }
}

TEST_F(TerminalFolder, FindsNothingWithoutAnExecutableTerminalOrADisplay) {
    install_file("xterm", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(bin() / "konsole");
    EXPECT_EQ(terminal_argv(search(), {"/bin/true"}), std::nullopt);

    install("foot", "--");
    EXPECT_NE(terminal_argv(search(), {"/bin/true"}), std::nullopt);
    TerminalSearch headless = search();
    headless.display = false;
    EXPECT_EQ(terminal_argv(headless, {"/bin/true"}), std::nullopt);
}

// A process that nothing else would end (a terminal in a session of its own), killed when the
// test is done with it, however the test ends.
struct KilledAtTheEnd {
    pid_t pid;
    ~KilledAtTheEnd() { ::kill(pid, SIGKILL); }
};

// The tool run in the terminal writes its arguments and the account variable to $HOME/ran.
std::string recording_tool_body() {
    return "out=\"$HOME/ran\"\n: > \"$out\"\n"
           "for arg in \"$@\"; do printf '[%s]\\n' \"$arg\" >> \"$out\"; done\n"
           "printf 'env=%s\\nend\\n' \"$ACCOUNT_DIR\" >> \"$out\"\n";
}

TEST_F(TerminalFolder, EachTerminalsFormRunsTheCommandWithItsArgumentsAndVariable) {
    const std::pair<std::string, std::string> terminals[] = {
        {"x-terminal-emulator", "-e"},
        {"gnome-terminal", "--"},
        {"konsole", "-e"},
        {"xfce4-terminal", "-x"},
        {"kitty", ""},
        {"alacritty", "-e"},
        {"foot", "--"},
        {"xterm", "-e"},
    };
    install_file("tool", "#!/bin/sh\n" + recording_tool_body(), fs::perms::owner_all);
    const std::string tool = (bin() / "tool").string();
    const std::string account = (home_.path() / "accounts/codex-2").string();
    for (const auto& [name, option] : terminals) {
        fs::remove(home_.path() / "ran");
        for (const auto& [other, ignored] : terminals)
            fs::remove(bin() / other);
        install(name, option);
        ASSERT_EQ(
            run_in_terminal(tool, {"login", "--x"}, std::pair{"ACCOUNT_DIR", account}, search()),
            std::nullopt)
            << name;
        EXPECT_EQ(wait_for("ran"), "[login]\n[--x]\nenv=" + account + "\nend\n") << name;
        Argv argv = option.empty() ? Argv{} : Argv{option};
        for (const std::string& word : {std::string("/usr/bin/env"), "ACCOUNT_DIR=" + account, tool,
                                        std::string("login"), std::string("--x")})
            argv.push_back(word);
        std::string recorded;
        for (const std::string& word : argv)
            recorded += word + "\n";
        EXPECT_EQ(home_.read(name + ".argv"), recorded) << name;
    }
}

TEST_F(TerminalFolder, HostileTextInPathsAndArgumentsStaysText) {
    install("xterm", "-e");
    // A program whose folder name tries to break out of its quotes.
    const std::string folder = "it's $(touch pwned); `touch pwned2`";
    install_file(folder + "/tool", "#!/bin/sh\n" + recording_tool_body(), fs::perms::owner_all);
    fs::permissions(bin() / folder, fs::perms::owner_all);
    const std::string account = (home_.path() / "acc'ount $(touch pwned3)").string();

    ASSERT_EQ(
        run_in_terminal((bin() / folder / "tool").string(), {"login", "a b;touch pwned4", "'"},
                        std::pair{"ACCOUNT_DIR", account}, search()),
        std::nullopt);
    EXPECT_EQ(wait_for("ran"), "[login]\n[a b;touch pwned4]\n[']\nenv=" + account + "\nend\n");
    for (const char* planted : {"pwned", "pwned2", "pwned3", "pwned4"}) {
        EXPECT_FALSE(fs::exists(home_.path() / planted)) << planted;
        EXPECT_FALSE(fs::exists(fs::current_path() / planted)) << planted;
    }
}

// A Ctrl-C or a hang-up of the shell that started the program reaches that shell's process
// group, which the test's own process stands for here (a group of its own, deaf to both signals,
// with a witness in it that is not). The terminal, in a session of its own, is not reached: the
// user may still be signing in there.
TEST_F(TerminalFolder, TheTerminalOutlivesTheSignalsOfTheShellThatStartedTheProgram) {
    install("xterm", "-e");
    install_file("tool",
                 "#!/bin/sh\nprintf '%s\\nend\\n' $$ > \"$HOME/tool.pid\"\nexec sleep 600\n",
                 fs::perms::owner_all);
    test::run_in_own_process([this] {
        ASSERT_EQ(::setpgid(0, 0), 0);
        // Started as a plain child, in the group (a run's child leads a group of its own), and
        // before the signals are ignored, which it would inherit.
        pid_t witness = 0;
        char sleep_program[] = "/bin/sleep";
        char seconds[] = "600";
        char* witness_argv[] = {sleep_program, seconds, nullptr};
        ASSERT_EQ(::posix_spawn(&witness, sleep_program, nullptr, nullptr, witness_argv, environ),
                  0);
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        ASSERT_EQ(run_in_terminal((bin() / "tool").string(), {}, std::nullopt, search()),
                  std::nullopt);
        const auto pid_text = wait_for("tool.pid");
        ASSERT_TRUE(pid_text);
        const KilledAtTheEnd terminal{std::stoi(*pid_text)};
        ::kill(0, SIGINT);
        ::kill(0, SIGHUP);
        int status = 0;
        ASSERT_EQ(::waitpid(witness, &status, 0), witness);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP) << WTERMSIG(status);
        EXPECT_TRUE(test::process_alive(terminal.pid));
        EXPECT_EQ(::getsid(terminal.pid), terminal.pid);
    });
}

// The answer `kind` when no terminal could open, with `text` in place of its `slot` (the command
// to run instead, or why the terminal did not start), from the fixture that the page tests read
// too: the panel knows these answers by their words.
std::string fixture_answer(const std::string& kind, std::string_view slot,
                           const std::string& text) {
    std::ifstream file(GW_FIXTURES_DIR "/terminal/no-terminal-answers.json");
    std::string answer = nlohmann::json::parse(file, nullptr, false).value(kind, std::string());
    const auto at = answer.find(slot);
    if (at == std::string::npos)
        return "(the fixture has no " + kind + " answer with " + std::string(slot) + ")";
    return answer.replace(at, slot.size(), text);
}

std::string no_terminal_answer(const std::string& kind, const std::string& command) {
    return fixture_answer(kind, "{cmd}", command);
}

TEST_F(TerminalFolder, WithoutATerminalTheAnswerTellsWhatToRun) {
    const auto missing = run_in_terminal("/home/me/.local/bin/claude",
                                         {"auth", "login", "--claudeai"}, std::nullopt, search());
    EXPECT_EQ(missing, no_terminal_answer("noTerminal",
                                          "'/home/me/.local/bin/claude' auth login --claudeai"));

    install("xterm", "-e");
    TerminalSearch headless = search();
    headless.display = false;
    EXPECT_EQ(run_in_terminal("/usr/bin/codex", {"login"}, std::pair{"CODEX_HOME", "/d/codex-2"},
                              headless),
              no_terminal_answer("noDesktop",
                                 "/usr/bin/env CODEX_HOME='/d/codex-2' '/usr/bin/codex' login"));
}

// A terminal found that cannot be started (not a program the system can run) is told apart from
// the tool's own failures: the panel words it as a sign-in that could not be started.
TEST_F(TerminalFolder, ATerminalThatCannotStartIsToldSo) {
    install_file("xterm", "not a program\n", fs::perms::owner_all);
    EXPECT_EQ(run_in_terminal("/usr/bin/codex", {"login"}, std::nullopt, search()),
              fixture_answer("notStarted", "{why}",
                             (bin() / "xterm").string() + ": Exec format error (os error 8)"));
}

}  // namespace
}  // namespace gw

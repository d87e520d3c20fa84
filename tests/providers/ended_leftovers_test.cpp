#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "fake_tool.hpp"
#include "outcome.hpp"
#include "providers/cli/cli_run.hpp"
#include "providers/codex/codex_appserver.hpp"
#include "providers/wake/start_tool_run.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The children of this test's process, which stands for the program, that have ended and that
// nobody has reaped.
std::vector<std::string> ended_children() {
    std::vector<std::string> ended;
    const std::string below_this = " Z " + std::to_string(::getpid()) + " ";
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string stat;
        std::getline(std::ifstream(entry.path() / "stat"), stat);
        const auto name_end = stat.rfind(')');
        if (name_end != std::string::npos &&
            stat.compare(name_end + 1, below_this.size(), below_this) == 0)
            ended.push_back(stat.substr(0, name_end + 1));
    }
    return ended;
}

// What is still ended below this process once `limit` has passed, or nothing as soon as none is.
std::vector<std::string> ended_children_after(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<std::string> ended = ended_children();
        if (ended.empty() || std::chrono::steady_clock::now() >= deadline) return ended;
        std::this_thread::sleep_for(10ms);
    }
}

// How the stand-in tool (tests/base/stand_in_tool.cpp) leaves a process to the program, which it
// runs in front of each tool's own fake.
struct Leftover {
    const char* what;
    const char* mode;
};
const Leftover kLeftovers[] = {
    {"a child that ended and was never waited for", "ended-child"},
    {"a helper killed while its parent still runs", "killed-helper"},
    {"an orphan that ends by itself (git below the real Codex)", "orphan-ends"},
};

// One read of a tool whose program is the stand-in in `mode`, its answer checked.
struct Tool {
    const char* what;
    std::function<void(const test::TempHome&, const char* mode)> read;
};

void cli_read(const test::TempHome&, const char* mode) {
    const CliOutput output = test::value_of<CliOutput>(
        cli_run_with_timeout("stand-in", GW_STAND_IN_TOOL, {mode, "/bin/echo", "answer"}, {}, 60s));
    EXPECT_EQ(output.stdout_text, "answer\n");
    EXPECT_EQ(output.exit_code, 0);
}

void codex_app_server_read(const test::TempHome& home, const char* mode) {
    fs::create_directories(home.path() / ".local/bin");
    fs::copy_file(fs::path(GW_FIXTURES_DIR) / "cli/fake-codex-app-server",
                  home.path() / ".local/bin/codex-native", fs::copy_options::skip_existing);
    test::install_fake_tool(home, ".local/bin/codex",
                            std::string("exec '") + GW_STAND_IN_TOOL + "' " + mode +
                                " \"$(dirname \"$0\")/codex-native\" \"$@\"\n");
    const CodexRead read = test::value_of<CodexRead>(codex_appserver_read(std::nullopt, false));
    EXPECT_TRUE(read.rate_limits.is_object());
}

void start(const test::TempHome& home, const char* mode) {
    fs::create_directories(home.path() / "run");
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.path() / "run").c_str());
    StartRunRequest request;
    request.program = GW_STAND_IN_TOOL;
    request.args = {mode, "/bin/echo", "started"};
    request.limit = 60s;
    const StartRunOutput output = start_cli_run(request);
    const auto* completed = std::get_if<StartRunCompleted>(&output);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->stdout_text, "started\n");
    EXPECT_TRUE(completed->succeeded());
}

// Whatever a tool leaves to the program, running or already ended, the program reaps it once it
// has ended: refresh after refresh, and then with no run going, nothing ended stays below it.
TEST(EndedLeftovers, NothingEndedStaysBelowTheProgram) {
    adopt_descendants();
    const test::ScopedEnv scenario("FAKE_CODEX", "ok");
    const Tool tools[] = {
        {"a CLI read", cli_read},
        {"the Codex app-server", codex_app_server_read},
        {"a start", start},
    };
    for (const Tool& tool : tools) {
        for (const Leftover& leftover : kLeftovers) {
            SCOPED_TRACE(std::string(tool.what) + ", " + leftover.what);
            test::TempHome home;
            for (int refresh = 1; refresh <= 3; ++refresh)
                tool.read(home, leftover.mode);
            EXPECT_EQ(ended_children_after(60s), std::vector<std::string>());
        }
    }
}

}  // namespace
}  // namespace gw

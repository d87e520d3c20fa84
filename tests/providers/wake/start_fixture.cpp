/*
 * Builds a throwaway home in which the start code can run fake tools and have its effects read
 * back. The constructor points two environment variables below that home, and the destructor
 * restores them. Installed tools append to log files that calls() splits into lines, while the
 * write methods put the cache, settings and accounts into data_dir(). sources() ties the public
 * fields to the code under test through closures, so tests steer it by assigning fields.
 */
#include "start_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "accounts/accounts_file.hpp"
#include "base/process.hpp"
#include "fake_tool.hpp"

namespace gw::test {

namespace {

// Copies the value, since a later setenv may invalidate the pointer from getenv. Unset gives
// nullopt and set-but-empty gives "", so put_back can restore either state exactly.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void put_back(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

// The old values are read in the initialiser list, before the body overwrites them. The
// environment belongs to the whole process, so two of these alive at once must be destroyed in
// reverse order.
StartHome::StartHome()
    : saved_tmpdir_(variable("TMPDIR")), saved_runtime_dir_(variable("XDG_RUNTIME_DIR")) {
    // As the program does: what a tool leaves behind stays below this process.
    adopt_descendants();
    std::filesystem::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    std::filesystem::create_directory(runtime_dir());
    // Mode 0700, whatever the umask left: the XDG rules want a runtime folder that belongs to its
    // user alone.
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir().c_str(), 1);
}

// Runs before the TempHome part is destroyed, so the variables stop naming folders of a home that
// is going away.
StartHome::~StartHome() {
    put_back("TMPDIR", saved_tmpdir_);
    put_back("XDG_RUNTIME_DIR", saved_runtime_dir_);
}

// The recording comes before `body`, so a call is logged even when the body exits with an error.
// Run in /x as `tool -p OK ""` with neither variable set, it logs "/x|[-p][OK][]||"; the brackets
// keep empty arguments visible.
std::string StartHome::install_tool(const std::string& name, const std::string& body) const {
    const std::string record =
        "line=\"$(pwd)|\"\n"
        "for a in \"$@\"; do line=\"$line[$a]\"; done\n"
        "printf '%s|%s|%s\\n' \"$line\" \"$CLAUDE_CONFIG_DIR\" \"$CODEX_HOME\" >> \"$HOME/calls-" +
        name + ".log\"\n";
    return install_fake_tool(*this, ".local/bin/" + name, record + body);
}

std::vector<std::string> StartHome::calls(const std::string& name) const {
    std::vector<std::string> lines;
    // A tool that was not called has no log, which reads as "" and gives no lines.
    std::istringstream in(read("calls-" + name + ".log").value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void StartHome::write_cache(const std::string& source, const nlohmann::json& data) const {
    const auto file = data_dir() / ("last-" + source + ".json");
    write(std::filesystem::relative(file, path()),
          nlohmann::json{{"at", 1}, {"data", data}}.dump());
}

void StartHome::write_settings(const nlohmann::json& settings) const {
    write(std::filesystem::relative(data_dir() / "settings.json", path()), settings.dump());
}

// The prefix of the id decides the tool: "claude-2" gives claude, and an id with another beginning
// gives codex, even a misspelt one.
void StartHome::write_accounts(const std::vector<std::string>& ids) const {
    std::vector<Account> accounts;
    for (const std::string& id : ids) {
        Account account;
        account.id = id;
        account.tool = id.starts_with("claude") ? AccountTool::claude : AccountTool::codex;
        account.added = 1;
        accounts.push_back(std::move(account));
    }
    // A returned value means the save failed. ASSERT leaves this function alone, so the calling
    // test still runs on.
    ASSERT_FALSE(accounts_save(data_dir(), accounts).has_value());
}

std::string StartHome::poll_log_text() const {
    return read(std::filesystem::relative(poll_log(), path())).value_or("");
}

// The closures hold `this` and read the fields when called, so a field changed later is seen, and
// this home must outlive the result. Codex detection follows from codex_cli, so the two cannot
// disagree.
StartSources StartHome::sources() {
    return {
        .claude_error = [this] { return claude_error; },
        .claude_reading_held = [this] { return claude_reading; },
        .codex_error = [this] { return codex_error; },
        .account_states = &account_states,
        .find_claude_cli = [this] { return claude_cli; },
        .detect_codex = [this] { return codex_cli.has_value(); },
        .find_codex_cli = [this] { return codex_cli; },
        .find_agy_cli = [this] { return agy_cli; },
        .limits = limits,
    };
}

TargetResult make_result(WakeTarget target, WakeOutcome outcome, std::optional<std::int32_t> code,
                         std::optional<WakeReason> reason, std::optional<std::string> model,
                         std::optional<std::string> account) {
    // Fields not set below keep what not_ready_result gives them.
    TargetResult result = not_ready_result(target);
    result.outcome = outcome;
    result.code = code;
    result.reason = reason;
    result.model = std::move(model);
    result.account = std::move(account);
    return result;
}

// 300 minutes are 5 hours and 10080 are 7 days (7 * 24 * 60).
nlohmann::json five_hour_codex_reading() {
    return {{"rateLimits",
             {{"primary", {{"usedPercent", 10}, {"windowDurationMins", 300}}},
              {"secondary", {{"usedPercent", 20}, {"windowDurationMins", 10080}}}}}};
}

}  // namespace gw::test

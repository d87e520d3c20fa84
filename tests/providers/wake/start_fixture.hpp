#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_states.hpp"
#include "providers/wake/start_sources.hpp"
#include "providers/wake/wake_target.hpp"
#include "temp_home.hpp"

namespace gw::test {

// A temporary home whose temporary folder (TMPDIR) and runtime folder (XDG_RUNTIME_DIR) lie
// inside it, so the start working folder is the test's own; and what the refresh engine would
// know, set by each test.
class StartHome : public TempHome {
  public:
    StartHome();
    ~StartHome();

    std::filesystem::path tmp() const { return path() / "tmp"; }
    std::filesystem::path runtime_dir() const { return path() / "run"; }
    std::filesystem::path working_folder() const { return runtime_dir() / "gaugewatch-autostart"; }

    // Installs a fake tool at ~/.local/bin/<name> that appends one line per call to
    // ~/calls-<name>.log: "<working folder>|<arguments in
    // brackets>|<CLAUDE_CONFIG_DIR>|<CODEX_HOME>", then runs `body`.
    std::string install_tool(const std::string& name, const std::string& body) const;
    // The lines the fake tool `name` recorded, or none when it never ran.
    std::vector<std::string> calls(const std::string& name) const;

    // Writes a last-<source>.json cache holding `data`.
    void write_cache(const std::string& source, const nlohmann::json& data) const;
    void write_settings(const nlohmann::json& settings) const;
    // Stores extra accounts of `tool`s with these ids ("claude-2", "codex-3").
    void write_accounts(const std::vector<std::string>& ids) const;
    std::string poll_log_text() const;

    // The start sources over the fields below.
    StartSources sources();

    std::optional<std::string> claude_error;
    bool claude_reading = false;
    std::optional<std::string> codex_error;
    AccountStates account_states;
    std::optional<std::string> claude_cli;
    std::optional<std::string> codex_cli;
    std::optional<std::string> agy_cli;
    StartLimits limits{std::chrono::seconds(20), std::chrono::seconds(20)};

  private:
    std::optional<std::string> saved_tmpdir_;
    std::optional<std::string> saved_runtime_dir_;
};

// A result with the fields given, in their order.
TargetResult make_result(WakeTarget target, WakeOutcome outcome,
                         std::optional<std::int32_t> code = std::nullopt,
                         std::optional<WakeReason> reason = std::nullopt,
                         std::optional<std::string> model = std::nullopt,
                         std::optional<std::string> account = std::nullopt);

// A Codex reading with a 5-hour primary window.
nlohmann::json five_hour_codex_reading();

}  // namespace gw::test

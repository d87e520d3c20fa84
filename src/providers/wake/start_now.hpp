#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "providers/wake/start_sources.hpp"
#include "providers/wake/wake_target.hpp"

namespace gw {

// What the start-now commands use besides the tools: the program binds the refresh engine, the
// data folder and the failure reports; tests bind their own.
struct StartNowServices {
    const StartSources* sources = nullptr;
    std::function<std::filesystem::path()> data_dir;
    std::function<bool()> demo_mode;
    // Makes the next refresh read Claude Code, or the extra account `id`, again.
    std::function<void()> request_claude_read;
    std::function<void(std::string_view id)> mark_account_stale;
    std::function<void()> kick_refresh;
    std::function<void(std::string_view tag, std::string_view text)> report;
};

// Starting one tool's usage window by hand. Keeps two starts of the same target or the same
// extra account apart; starts of different ones run side by side.
class StartNow {
  public:
    explicit StartNow(StartNowServices services) : services_(std::move(services)) {}

    // The `start_now` body for a target text ("codex", "claudeCode@claude-2"): {"outcome": W}
    // when it refuses (notReady, signedOut, needsConsent, busy), else {code, model, outcome,
    // reason} of the first result. Takes as long as the run.
    nlohmann::json start(std::string_view target);

    // The `start_now_state` answer: a start word per tool and extra account, and the consent.
    nlohmann::json states() const;

  private:
    nlohmann::json start_target(std::string_view argument, WakeTarget target);
    nlohmann::json start_account(const AccountTarget& account);
    void report_failures(const std::vector<TargetResult>& results,
                         const std::function<std::string(const TargetResult&)>& summary);

    StartNowServices services_;
    std::atomic<std::uint8_t> busy_targets_ = 0;
    std::mutex busy_accounts_mutex_;
    std::vector<std::string> busy_accounts_;
};

// Binds `start_now` and `start_now_state` to one StartNow for the life of the program.
void register_start_now_commands(StartNowServices services);

}  // namespace gw

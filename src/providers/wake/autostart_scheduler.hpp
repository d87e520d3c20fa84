#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace gw {

struct StartSources;
struct StartSlot;
struct AutoStartSettings;
struct AutoStartState;
struct LocalNow;

// What the scheduler uses besides the tools: the program binds the refresh engine, the data
// folder and the failure reports; tests bind their own, with a clock they drive.
struct AutoStartServices {
    const StartSources* sources = nullptr;
    const Clock* clock = nullptr;
    std::function<std::filesystem::path()> data_dir;
    std::function<bool()> demo_mode;
    std::function<bool()> detect_antigravity;
    std::function<void()> kick_refresh;
    std::function<void(std::string_view tag, std::string_view text)> report;
    // The pause before each check, counted from the end of the previous one.
    Millis period{20'000};
};

// Starts the tools' usage windows without the user: daily at the set time, again after the set
// interval, with up to three attempts per start; reminds of Antigravity where it may not start
// it. Every start goes through the same run as the start-now buttons. What it has done lives in
// autostart-state.json; the slot file keeps two copies of the program sharing a data folder
// from both starting the same slot.
class AutoStartScheduler {
  public:
    explicit AutoStartScheduler(AutoStartServices services) : services_(std::move(services)) {}

    // Checks every period until `stop` is requested (the program never requests it).
    void run_loop(std::stop_token stop);

    // One check, unless the sample data is shown or a check is already running; answers
    // whether it checked. Takes as long as the tools it starts.
    bool check_once();

  private:
    void check(const std::filesystem::path& data_dir);
    void run_slot(const std::filesystem::path& data_dir, const nlohmann::json& settings_value,
                  const AutoStartSettings& settings, const StartSlot& slot);
    void remind(const std::filesystem::path& data_dir, const AutoStartSettings& settings);
    // Logs once that the daily window of a date closed without a start.
    void note_closed_window(const AutoStartSettings& settings, const AutoStartState& state,
                            const LocalNow& now);
    bool claim(const std::filesystem::path& data_dir, const std::string& slot);
    void save(const std::filesystem::path& data_dir, const AutoStartState& state);

    AutoStartServices services_;
    std::atomic<bool> checking_ = false;
    // Touched only inside a check, which runs one at a time.
    std::string last_claimed_;         // also when the slot file could not be written
    std::string closed_window_noted_;  // the last date logged as passed without a start
};

}  // namespace gw

/*
 * Gives tests in-memory replacements for launch at login and the opener, a log for reports, and a
 * reset of the shell's process-wide state. The two fakes record what was asked of them and fail on
 * demand when a test sets `failure`. Because the shell state is shared by the whole process, a
 * test that touches it needs reset_shell_state to start free of what an earlier test left.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "platform/status_item.hpp"
#include "platform/windows_model.hpp"

namespace gw::test {

// Launch at login held in memory; `failure` makes every change fail with that text.
class FakeLaunchAtLogin : public LaunchAtLogin {
  public:
    std::optional<std::string> enable() override { return change(true); }
    std::optional<std::string> disable() override { return change(false); }
    // A set failure hides the enabled flag: the answer then carries the error alone.
    State state() const override {
        if (failure) return {.error = failure};
        return {.enabled = enabled};
    }

    bool enabled = false;
    int changes = 0;
    std::optional<std::string> failure;

  private:
    std::optional<std::string> change(bool on) {
        // Counted before the failure check, so refused changes count too; a refused change leaves
        // `enabled` as it was.
        ++changes;
        if (failure) return failure;
        enabled = on;
        return std::nullopt;
    }
};

class RecordingOpener : public Opener {
  public:
    std::optional<std::string> open(const std::string& url) override {
        opened.push_back(url);
        return failure;
    }
    std::optional<std::string> open_path(const std::filesystem::path& path) override {
        opened.push_back(path.string());
        return failure;
    }
    std::vector<std::string> opened;
    std::optional<std::string> failure;
};

// The reports a part made, tag and text.
class ReportLog {
  public:
    void add(std::string_view tag, std::string_view text) {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(tag, text);
    }
    std::vector<std::pair<std::string, std::string>> entries() const {
        // Returns a copy made under the lock, so the caller can walk it while other threads go on
        // adding.
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Puts the process-wide windows, status items and panel flags back to a fresh start.
inline void reset_shell_state() {
    windows().clear();
    windows().set_observer({});
    status_items().clear();
    panel_state().pinned = false;
    // Unlike pinned, this flag starts as true.
    panel_state().on_top = true;
    panel_state().move_ignore_until_ms = 0;
    panel_state().set_placement(std::nullopt);
}

}  // namespace gw::test

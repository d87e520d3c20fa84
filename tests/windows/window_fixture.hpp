#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "platform/bridge.hpp"
#include "platform/status_item.hpp"
#include "platform/windows_model.hpp"
#include "temp_home.hpp"
#include "windows/tray_presence.hpp"
#include "windows/window_services.hpp"

namespace gw::test {

// One display of `width` x `height` logical points at (`x`, `y`), at `scale`, with a 25-point
// menu bar above its work area.
inline Monitor display(double x, double y, double width, double height, double scale = 1) {
    return {.frame = {x * scale, y * scale, width * scale, height * scale},
            .work_area = {x * scale, (y + 25) * scale, width * scale, (height - 25) * scale},
            .scale = scale};
}

// A fresh window model, panel state and home folder for each test; a fake clock; services
// that record what they are asked, and threads kept for the test to run.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset();
        set_event_sink([this](const std::string& name, const std::string& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(name, nlohmann::json::parse(payload));
        });
        windows().set_observer([this](const std::string& action) {
            std::lock_guard lock(mutex);
            actions.push_back(action);
        });
    }
    void TearDown() override {
        set_event_sink(nullptr);
        reset();
    }
    static void reset() {
        drain_main();  // nothing a test posted reaches the next one
        windows().clear();
        windows().set_observer({});
        status_items().clear();
        set_main_item_shown(true);
        PanelState& panel = panel_state();
        panel.pinned = false;
        panel.on_top = true;
        panel.move_ignore_until_ms = 0;
        panel.last_hide_ms = 0;
        panel.creating = false;
        panel.last_move_ms = 0;
        panel.set_placement(std::nullopt);
        panel.set_bottom_edge(std::nullopt);
    }

    WindowServices services() {
        return {.clock = &clock,
                .report = [this](std::string_view tag,
                                 std::string_view text) { note_report(tag, text); },
                .claude_staleness_check = [this] { ++claude_checks; },
                .other_staleness_check = [this] { ++other_checks; },
                .start_thread =
                    [this](const std::string& name, std::function<void()> body) {
                        std::lock_guard lock(mutex);
                        threads.emplace_back(name, std::move(body));
                    }};
    }

    void note_report(std::string_view tag, std::string_view text) {
        std::lock_guard lock(mutex);
        reports.emplace_back(tag, text);
    }

    // Runs what was posted to the main thread, in order, and what that posts in turn.
    static void drain_main() {
        for (int round = 0; round < 3; ++round) {
            post_main([] { MainLoop::instance().exit(0); });
            MainLoop::instance().run();
        }
    }

    // Runs `body` on a thread while moving the fake clock on in steps of `step`, until it ends.
    template <typename Body>
    auto run_while_advancing(Body body,
                             std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
        auto result = std::async(std::launch::async, std::move(body));
        while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            clock.advance(step);
        return result.get();
    }

    // Takes the threads started so far.
    std::vector<std::pair<std::string, std::function<void()>>> take_threads() {
        std::lock_guard lock(mutex);
        return std::exchange(threads, {});
    }

    std::vector<std::string> events_named(const std::string& name) {
        std::vector<std::string> payloads;
        std::lock_guard lock(mutex);
        for (const auto& [event, payload] : events)
            if (event == name) payloads.push_back(payload.dump());
        return payloads;
    }

    TempHome home;
    FakeClock clock;
    std::mutex mutex;
    int claude_checks = 0;
    int other_checks = 0;
    std::vector<std::pair<std::string, std::string>> reports;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> actions;
    std::vector<std::pair<std::string, std::function<void()>>> threads;
};

}  // namespace gw::test

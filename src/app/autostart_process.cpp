/*
 * Ties auto-start to this process: one function answers a page's command with a view of the start
 * sources at the present moment, the other runs the scheduler in a task. Both take the time from
 * one clock, so an offset set for tests moves the view and the scheduler alike.
 */
#include "app/autostart_process.hpp"

#include <nlohmann/json.hpp>

#include "app/start_process.hpp"
#include "base/task.hpp"
#include "core/command_registry.hpp"
#include "core/config.hpp"
#include "core/paths.hpp"
#include "errreport/report.hpp"
#include "platform/bridge.hpp"
#include "providers/detect/finders.hpp"
#include "providers/wake/autostart_scheduler.hpp"
#include "providers/wake/autostart_time.hpp"
#include "providers/wake/autostart_view.hpp"
#include "refresh/process_engine.hpp"

namespace gw {

namespace {

// The wall clock moved by the test build's offset (none in a release build).
class AutoStartClock final : public Clock {
  public:
    explicit AutoStartClock(std::int64_t offset_ms) : offset_ms_(offset_ms) {}

    // The offset moves the wall time alone; the monotonic methods below pass through, so waits
    // keep their real length. The sum stops at the ends of the 64-bit range instead of
    // overflowing.
    std::int64_t now_ms() const override {
        return saturating_add(system_clock().now_ms(), offset_ms_);
    }
    Instant monotonic_now() const override { return system_clock().monotonic_now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    Instant deadline, const std::function<bool()>& done) const override {
        return system_clock().wait_until(lock, cv, deadline, done);
    }

  private:
    std::int64_t offset_ms_;
};

const Clock& autostart_clock() {
    static const AutoStartClock clock(config::autostart_clock_offset_ms());
    return clock;
}

}  // namespace

void register_program_autostart_commands() {
    register_command("autostart_state", [](const CommandArgs&, Reply& reply) {
        reply.ok(
            autostart_view(process_start_sources(), app_data_dir(), autostart_clock().now_ms()));
    });
}

void start_autostart_loop() {
    RefreshEngine& engine = *process_refresh_engine();
    // Static because the task still uses it after this function returns. The demo-mode closure
    // borrows the engine, which must exist before this call and live as long as the loop.
    static AutoStartScheduler scheduler({
        .sources = &process_start_sources(),
        .clock = &autostart_clock(),
        .data_dir = app_data_dir,
        .demo_mode = [&engine] { return engine.demo_mode(); },
        .detect_antigravity = detect_antigravity,
        .kick_refresh = kick_refresh,
        .report = [](std::string_view tag, std::string_view text) { report_failure(tag, text); },
        .period = config::autostart_check_period(),
    });
    spawn("autostart", [] { scheduler.run_loop({}); });
}

}  // namespace gw

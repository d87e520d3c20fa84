#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/completion.hpp"
#include "refresh/refresh_engine.hpp"
#include "refresh/tool_steps.hpp"
#include "temp_home.hpp"

namespace gw::test {

// A refresh engine on a fake clock with recording stand-ins for every other subsystem. Readers
// answer at once unless a test replaces them.
class EngineHarness {
  public:
    using SourceReader = std::function<ReadOutcome(SourceId, const std::optional<std::string>&)>;
    using LocalReader = std::function<ReadOutcome(SourceId)>;

    EngineHarness();
    // Waits for every task the engine started to end: they call into this harness.
    ~EngineHarness();

    TempHome home;
    FakeClock clock;

    // What the engine's stand-ins answer; set before the first run.
    DetectionFlags flags;
    std::set<SourceId> missing_tools;
    std::map<SourceId, std::string> keys;
    SourceReader read_source;
    LocalReader read_local;
    std::function<DetectionFlags()> on_detect;  // called inside detect_all when set
    // The tools of the Claude Code and accounts steps; the steps run only once these are set.
    std::optional<ClaudeCodexReaders> tools;
    // Whether the program's end has begun, as the engine is told.
    std::atomic<bool> program_ending = false;

    std::shared_ptr<RefreshEngine> engine;

    void write_settings(const std::string& text) const;
    void write_data_file(const std::string& name, const std::string& text) const;
    std::optional<std::string> read_data_file(const std::string& name) const;

    // What the engine did, as recorded.
    std::vector<nlohmann::json> snapshots() const;
    std::vector<std::pair<std::string, std::string>> reports() const;
    std::vector<std::string> poll_lines() const;
    int detect_calls() const;
    int token_scans() const;
    int reads_of(SourceId id) const;

    // Waits (in real time, bounded) until the engine has emitted `count` snapshots and answers
    // the last of them; fails the test when they do not come.
    nlohmann::json wait_for_snapshot(std::size_t count) const;
    // Moves the fake clock forward in steps until `count` snapshots have been emitted.
    nlohmann::json advance_until_snapshot(std::size_t count, std::chrono::milliseconds step);
    // Waits until every task the engine started (reads, requested runs) has ended.
    void wait_for_tasks_to_end() const;
    // Waits until no read task of any source is in flight.
    void wait_for_reads_to_end() const;
    // Waits (in real time, bounded) until a read of `id` has been made and has ended, so that a
    // fake clock moved on afterwards cannot outrun it.
    void wait_for_read_of(SourceId id) const;

    // The card of a source in a snapshot.
    static const nlohmann::json& card(const nlohmann::json& snapshot, SourceId id);

  private:
    RefreshServices services();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<nlohmann::json> snapshots_;
    std::vector<std::pair<std::string, std::string>> reports_;
    std::vector<std::string> poll_lines_;
    std::optional<DetectionFlags> last_detection_;
    int detect_calls_ = 0;
    int token_scans_ = 0;
    std::map<SourceId, int> reads_;
};

// A gate a blocked reader waits at until the test opens it.
class Gate {
  public:
    void open() { opened_->set(true); }
    void wait() const {
        reached_->set(true);
        opened_->wait();
    }
    // Waits until a reader has come to the gate: its task may start well after the run that
    // scheduled it has emitted its snapshot.
    void wait_until_reached() const { reached_->wait(); }

  private:
    std::shared_ptr<Completion<bool>> opened_ = Completion<bool>::make();
    std::shared_ptr<Completion<bool>> reached_ = Completion<bool>::make();
};

}  // namespace gw::test

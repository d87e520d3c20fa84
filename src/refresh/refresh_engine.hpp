#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account_states.hpp"
#include "base/clock.hpp"
#include "base/permit.hpp"
#include "providers/mod/read_outcome.hpp"
#include "refresh/cards.hpp"
#include "refresh/claude_read_state.hpp"
#include "refresh/snapshot.hpp"
#include "refresh/source_cache.hpp"
#include "refresh/source_state.hpp"
#include "sources/detection_flags.hpp"

namespace gw {

class RefreshEngine;

// What a run knows when it reaches the steps that other parts of the engine fill in.
struct RunContext {
    std::int64_t now_ms = 0;
    std::filesystem::path data_dir;
    const nlohmann::json& settings;
    RefreshEngine& engine;
};

// The Claude Code reading and error of a run, and the error its card shows beside a reading.
struct ClaudeStepResult {
    std::optional<nlohmann::json> reading;
    std::optional<std::string> error;
    std::optional<std::string> card_error;
};

// The extra accounts the snapshot lists, and who is signed in to the default accounts.
struct AccountsStepResult {
    std::vector<SnapshotAccount> accounts;
    std::optional<nlohmann::json> account_default;
};

// Everything a refresh asks of other subsystems. The program binds the real ones; tests and the
// benchmark bind their own readers, so the engine runs the same code either way.
struct RefreshServices {
    std::function<DetectionFlags()> detect_all;
    std::function<std::optional<DetectionFlags>()> last_detection;
    // The error a scheduled source shows when its tool is missing ("Grok CLI is not installed");
    // none when it can be read.
    std::function<std::optional<std::string>(SourceId)> missing_tool;
    // The stored key of Manus or a key source; none when the user stored none.
    std::function<std::optional<std::string>(SourceId)> stored_key;
    // One read of a scheduled source, and one of Antigravity or Codex.
    std::function<ReadOutcome(SourceId, const std::optional<std::string>& key,
                              const std::filesystem::path& data_dir)>
        read_source;
    std::function<ReadOutcome(SourceId, const std::filesystem::path& data_dir)> read_local;
    FailureReporter report;
    std::function<std::string(std::string_view)> clean_output;
    std::function<void(std::string_view)> poll_log;
    // Receives the snapshot as JSON text in its fixed key order.
    std::function<void(const std::string& snapshot_json)> emit_snapshot;
    // The Claude Code step, the accounts step and the scan of the tools' local logs; a run
    // without one shows no Claude Code reading, lists no accounts, or scans nothing.
    std::function<ClaudeStepResult(const RunContext&)> claude_step;
    std::function<AccountsStepResult(const RunContext&)> accounts_step;
    std::function<void()> token_history_scan;
    // Whether the program's end has begun: it ends the tools being read and refuses new ones, so a
    // read that fails from then on was cut short by it. None: the end never comes.
    std::function<bool()> program_ending;
};

// The refresh engine: one refresh at a time with one queued repeat, per-source schedules, read
// tasks bounded by wait limits, caches, cards and the snapshot. Tasks it starts keep it alive.
class RefreshEngine : public std::enable_shared_from_this<RefreshEngine> {
  public:
    static std::shared_ptr<RefreshEngine> create(RefreshServices services, const Clock& clock);

    // Runs one refresh and returns when it has ended, including a repeat that was requested
    // meanwhile; returns at once, only queueing that repeat, when another run is executing.
    void refresh_all();
    // Requests a refresh that nobody waits for.
    void kick_refresh();
    // Writes "started", then refreshes 60 s after each previous refresh ended, until stopped. A
    // run that fails is logged and reported, and the loop goes on to the next one.
    void run_loop(std::stop_token stop);

    // The `refresh` command's preparation: reads of Claude Code and of every extra account are
    // requested, and Grok, Copilot, JetBrains AI (and Kiro after a failed read) are read
    // whatever their schedule says.
    void force_manual_refresh();
    void set_demo_mode(bool on) { demo_mode_ = on; }
    bool demo_mode() const { return demo_mode_; }
    void set_last_ack_ms(std::int64_t ms) { last_ack_ms_ = ms; }

    GuardedSourceState& source_state(SourceId id) { return states_[index_of(id)]; }
    PendingSlot& pending_slot(SourceId id) { return slots_[index_of(id)]; }
    // The shared permit of the command-line reads that must not run together.
    Permit& read_permit() { return read_permit_; }
    const CardStore& card_store() const { return card_store_; }
    // Set by the `refresh` command; the Claude Code step consumes it.
    std::atomic<bool>& claude_read_request() { return claude_.read_request; }
    ClaudeReadState& claude_state() { return claude_; }
    AccountStates& account_states() { return accounts_; }
    // The error of the last fresh read of Antigravity or Codex, which later runs keep showing.
    std::optional<std::string> last_error_text(SourceId id) {
        LastErrorText& last = last_errors_[index_of(id)];
        std::lock_guard lock(last.mutex);
        return last.text;
    }
    const RefreshServices& services() const { return services_; }
    // Whether a read that failed just now was cut short by the program's end: that is no failure
    // of its source, and nothing of it is logged, reported or kept.
    bool read_cut_by_end() const { return services_.program_ending && services_.program_ending(); }
    const Clock& clock() const { return clock_; }

  private:
    struct Run;
    struct StartedRead;

    RefreshEngine(RefreshServices services, const Clock& clock);

    void run_body();
    void loop_refresh();
    void run_sample(std::int64_t now_ms, const std::filesystem::path& data_dir);
    DetectionFlags detection_for_run(std::uint32_t run_number);
    void start_local_reads(Run& run);
    void start_scheduled_reads(Run& run);
    std::optional<SourceResult> precheck(SourceId id, std::optional<std::string>& key);
    bool start_read(Run& run, SourceId id, std::function<void()> read);
    void await_reads(Run& run);
    void read_scheduled_source(SourceId id, const std::optional<std::string>& key,
                               const std::filesystem::path& data_dir);
    void record_outcome(SourceId id, ReadOutcome outcome);
    void finish_through_slot(SourceId id, SourceResult result);
    ShownReading show_local(Run& run, SourceId id);
    void write_poll_line(const Run& run, const ShownReading& antigravity,
                         const ShownReading& codex);
    void build_cards_and_emit(Run& run, const ShownReading& antigravity, const ShownReading& codex,
                              const ClaudeStepResult& claude);

    RefreshServices services_;
    const Clock& clock_;

    std::atomic<bool> running_ = false;
    std::atomic<bool> again_ = false;
    std::atomic<std::uint32_t> runs_ = 0;
    std::atomic<bool> demo_mode_ = false;
    std::atomic<std::int64_t> last_ack_ms_ = 0;

    std::array<GuardedSourceState, kSourceCount> states_;
    std::array<PendingSlot, kSourceCount> slots_;
    std::array<LastErrorText, kSourceCount> last_errors_;
    Permit read_permit_{1};
    CardStore card_store_;
    ClaudeReadState claude_;
    AccountStates accounts_;
};

}  // namespace gw

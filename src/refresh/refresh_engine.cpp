/*
 * Runs the refresh cycle: it starts the source reads side by side, waits for each up to its limit,
 * and turns the results into cards and an emitted snapshot. refresh_all lets one run happen at a
 * time and folds requests that arrive meanwhile into a repeat; run_loop calls it with a pause in
 * between. Local reads hand their result over through a pending slot, while scheduled reads store
 * theirs in the source state and use the slot as an end marker. A read that outlives its limit
 * goes on and kicks a new run when it ends.
 */
#include "refresh/refresh_engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "base/completion.hpp"
#include "base/files.hpp"
#include "base/flag_release.hpp"
#include "base/stoppable_sleep.hpp"
#include "base/task.hpp"
#include "core/paths.hpp"
#include "providers/mod/error_class.hpp"
#include "refresh/sample_data.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

using std::chrono::milliseconds;

// Counted from the end of one run to the start of the next.
constexpr milliseconds kLoopPause{60'000};
// Detection reruns on the first run and every tenth; the local log scan every sixtieth.
constexpr std::uint32_t kDetectEvery = 10;
// About hourly when only the loop runs; requested runs count too and bring the scan forward.
constexpr std::uint32_t kTokenScanEvery = 60;

// Antigravity and Codex: read on every run, their last good values kept in cache files.
constexpr SourceId kLocalSources[] = {SourceId::antigravity, SourceId::codex};
// The sources read on a schedule, in the order a run considers them.
constexpr SourceId kScheduledSources[] = {
    SourceId::manus,   SourceId::grok,    SourceId::openrouter, SourceId::deepseek,
    SourceId::kimi,    SourceId::minimax, SourceId::openai,     SourceId::anthropic,
    SourceId::copilot, SourceId::kiro,    SourceId::jetbrains,
};

// Relies on the order of the SourceId enumerators: openrouter and those after it qualify, so the
// position of a new enumerator decides whether its unexpected answers are reported.
bool reports_unexpected_answers(SourceId id) {
    return index_of(id) >= index_of(SourceId::openrouter);
}

// Manus plus the enumerators from openrouter to anthropic, both included. Moving an enumerator
// into or out of that range changes whether precheck asks for a key.
bool needs_key(SourceId id) {
    return id == SourceId::manus || (index_of(id) >= index_of(SourceId::openrouter) &&
                                     index_of(id) <= index_of(SourceId::anthropic));
}

// The end of a read task as its watchdog sees it: the slot's in-flight flag is released and
// the watchdog woken on every path out of the task.
class ReadEnd {
  public:
    // Holds the slot by reference; the slot belongs to the engine, which the read callback keeps
    // alive through its captured pointer.
    ReadEnd(PendingSlot& slot, std::shared_ptr<Completion<bool>> ended)
        : slot_(slot), ended_(std::move(ended)) {}
    // The slot is freed before the waiter is woken, so a run that wakes up finds the source ready
    // for its next read.
    ~ReadEnd() {
        slot_.in_flight = false;
        ended_->set(true);
    }
    // A copy would free the slot a second time, perhaps while another read already holds it.
    ReadEnd(const ReadEnd&) = delete;
    ReadEnd& operator=(const ReadEnd&) = delete;

  private:
    PendingSlot& slot_;
    std::shared_ptr<Completion<bool>> ended_;
};

SourceResult result_of(ReadOutcome outcome) {
    if (auto* error = std::get_if<std::string>(&outcome)) return {std::nullopt, std::move(*error)};
    return {std::move(std::get<nlohmann::json>(outcome)), std::nullopt};
}

// The age of the JetBrains AI quota file, from the time the reader put into its reading.
std::optional<std::int64_t> quota_file_age(const std::optional<nlohmann::json>& reading,
                                           std::int64_t now_ms) {
    if (!reading || !reading->is_object()) return std::nullopt;
    const auto file_at = reading->find("file_at");
    if (file_at == reading->end() || !file_at->is_number()) return std::nullopt;
    const double at = file_at->get<double>();
    // Written as a negation so that NaN is refused along with zero and negative times.
    if (!(at > 0)) return std::nullopt;
    // A file time ahead of the clock gives age 0, and part seconds are cut off: 12900 ms gives 12.
    const double age = std::trunc(std::max((double(now_ms) - at) / 1000.0, 0.0));
    // The bound is 2 to the 63rd, the first double too large for the result type, where the cast
    // would be undefined.
    if (age >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(age);
}

}  // namespace

struct RefreshEngine::StartedRead {
    SourceId id;
    // Shared with the read task, since either the run or the task may finish first.
    std::shared_ptr<Completion<bool>> ended;
    std::chrono::seconds wait_limit;
};

struct RefreshEngine::Run {
    // One time for the whole run, so the ages and due checks within it agree.
    std::int64_t now_ms;
    std::filesystem::path data_dir;
    nlohmann::json settings;
    DetectionFlags flags;
    // Results of the local sources, filled only for those marked in visible.
    std::array<std::optional<SourceResult>, kSourceCount> fresh;
    std::array<bool, kSourceCount> visible{};
    // Sources settled without a read: hidden, tool missing or no key stored. An entry here takes
    // the place of the stored source state when the cards are built.
    std::array<std::optional<SourceResult>, kSourceCount> precheck;
    std::vector<StartedRead> started;
};

std::shared_ptr<RefreshEngine> RefreshEngine::create(RefreshServices services, const Clock& clock) {
    // The engine must be owned by a shared_ptr, because kick_refresh and the read tasks call
    // shared_from_this.
    return std::shared_ptr<RefreshEngine>(new RefreshEngine(std::move(services), clock));
}

RefreshEngine::RefreshEngine(RefreshServices services, const Clock& clock)
    : services_(std::move(services)), clock_(clock) {}

// Runs on the caller's thread unless another run is going; then it only leaves a note in again_
// and returns. However many requests arrive during one run, they lead to a single repeat after it.
void RefreshEngine::refresh_all() {
    for (;;) {
        if (running_.exchange(true)) {
            again_ = true;
            return;
        }
        {
            FlagRelease release(running_);
            do {
                // Cleared before the run starts, so a request that arrives during it is still seen
                // by the loop condition.
                again_ = false;
                run_body();
            } while (again_);
        }
        // A request that came between the last check and the release gets its run here.
        if (!again_) return;
    }
}

void RefreshEngine::kick_refresh() {
    spawn("refresh", [self = shared_from_this()] { self->refresh_all(); });
}

void RefreshEngine::run_loop(std::stop_token stop) {
    // The first pause counts from before "started" is logged.
    Instant next = clock_.monotonic_now() + kLoopPause;
    services_.poll_log("started");
    // The next time is set after the run has ended, so a run of 20 seconds puts the following
    // start 80 seconds after its own, and slow runs do not pile up.
    while (sleep_until_unless_stopped(clock_, next, stop)) {
        loop_refresh();
        next = clock_.monotonic_now() + kLoopPause;
    }
}

// Exceptions from a run stop here, since one leaving run_loop would end the periodic refresh for
// good.
void RefreshEngine::loop_refresh() {
    std::string failure;
    try {
        refresh_all();
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    services_.poll_log("refresh failed: " + failure);
    services_.report("refresh-run", failure);
}

// Only marks what is to be read again; the caller has to follow it with refresh_all. Claude gets a
// request flag, the known accounts become stale, and the sources below get their force flag.
void RefreshEngine::force_manual_refresh() {
    claude_.read_request = true;
    {
        std::lock_guard lock(accounts_.mutex);
        for (auto& [id, entry] : accounts_.entries)
            entry.stale = true;
    }
    // Each source has its own lock, held for one turn of the loop and not together with another.
    for (SourceId id : {SourceId::grok, SourceId::copilot, SourceId::jetbrains}) {
        std::lock_guard lock(source_state(id).mutex);
        source_state(id).state.force = true;
    }
    auto& kiro = source_state(SourceId::kiro);
    std::lock_guard lock(kiro.mutex);
    // Kiro is forced only while it has an error; otherwise it keeps to its schedule.
    if (kiro.state.error) kiro.state.force = true;
}

// The order matters: reads are started first and awaited together, then the local results are
// shown and logged, and the cards come last because they need the outcome of the steps before.
void RefreshEngine::run_body() {
    const std::int64_t now = clock_.now_ms();
    const std::filesystem::path data_dir = app_data_dir();
    // Demo mode leaves before a provider is read and before the run is counted, so it does not
    // shift the rhythm of detection and token scans.
    if (demo_mode_) {
        run_sample(now, data_dir);
        return;
    }
    create_private_dirs(data_dir);  // a failure shows later, in the files that need the folder

    Run run{now, data_dir, read_settings_value(data_dir), {}, {}, {}, {}, {}};
    // fetch_add gives the number before the increase, so the first run is 0 and both modulo tests
    // hold for it.
    const std::uint32_t n = runs_.fetch_add(1);
    run.flags = detection_for_run(n);

    start_local_reads(run);
    start_scheduled_reads(run);
    const ClaudeStepResult claude =
        services_.claude_step ? services_.claude_step({now, data_dir, run.settings, *this})
                              : ClaudeStepResult{};
    await_reads(run);
    // The failures of reads that the end cut short are not shown, logged or reported.
    if (read_cut_by_end()) return;

    const ShownReading antigravity = show_local(run, SourceId::antigravity);
    const ShownReading codex = show_local(run, SourceId::codex);
    if (n % kTokenScanEvery == 0 && services_.token_history_scan) services_.token_history_scan();
    write_poll_line(run, antigravity, codex);
    build_cards_and_emit(run, antigravity, codex, claude);
}

DetectionFlags RefreshEngine::detection_for_run(std::uint32_t run_number) {
    // Runs 0, 10 and 20 detect afresh; those in between reuse the last result, or detect anyway
    // when there is none yet.
    if (run_number % kDetectEvery != 0) {
        if (auto last = services_.last_detection()) return *last;
    }
    return services_.detect_all();
}

void RefreshEngine::start_local_reads(Run& run) {
    for (SourceId id : kLocalSources) {
        if (source_visibility(run.settings, source_def(id).id) == Visibility::hide) continue;
        run.visible[index_of(id)] = true;
        // A result that came after an earlier run gave up is used now, in place of a new read in
        // this run.
        if (auto late = pending_take(pending_slot(id))) {
            run.fresh[index_of(id)] = std::move(late);
            continue;
        }
        // The folder is copied into the task because the task may outlive the run.
        start_read(run, id, [self = shared_from_this(), id, data_dir = run.data_dir] {
            self->finish_through_slot(id, result_of(self->services_.read_local(id, data_dir)));
        });
    }
}

// Decides whether a source can be read. An empty return lets the read go on, with key filled where
// one is needed. An error names the missing tool, and an empty SourceResult means that no key is
// stored, which is not shown as an error.
std::optional<SourceResult> RefreshEngine::precheck(SourceId id, std::optional<std::string>& key) {
    if (auto missing = services_.missing_tool(id)) return SourceResult{std::nullopt, missing};
    if (!needs_key(id)) return std::nullopt;
    key = services_.stored_key(id);
    if (!key) return SourceResult{};
    return std::nullopt;
}

void RefreshEngine::start_scheduled_reads(Run& run) {
    for (SourceId id : kScheduledSources) {
        const SourceDef& def = source_def(id);
        GuardedSourceState& guarded = source_state(id);
        std::optional<std::string> key;
        std::optional<SourceResult> decided;
        if (source_visibility(run.settings, def.id) == Visibility::hide) {
            decided = SourceResult{};
        } else {
            pending_take(pending_slot(id));  // the "done" marker of an earlier read
            decided = precheck(id, key);
        }
        // A settled source has its state reset, so what an earlier read left behind does not come
        // back when the source is shown again.
        if (decided) {
            std::lock_guard lock(guarded.mutex);
            reset_source_state(guarded.state);
            run.precheck[index_of(id)] = std::move(decided);
            continue;
        }
        {
            std::lock_guard lock(guarded.mutex);
            const Schedule schedule{def.interval_ms, def.backoff_ms, id == SourceId::grok};
            const Instant mono_now = clock_.monotonic_now();
            // The due check and the time of the attempt share one lock. The attempt counts from
            // its start, so a read that hangs or fails to start is an attempt too.
            if (!source_due(guarded.state, schedule, run.now_ms, mono_now)) continue;
            guarded.state.last_attempt = mono_now;
        }
        start_read(run, id,
                   [self = shared_from_this(), id, key = std::move(key), data_dir = run.data_dir] {
                       self->read_scheduled_source(id, key, data_dir);
                   });
    }
}

bool RefreshEngine::start_read(Run& run, SourceId id, std::function<void()> read) {
    PendingSlot& slot = pending_slot(id);
    // A read left over from an earlier run still holds the flag, so its source is passed over
    // until that read ends.
    if (slot.in_flight.exchange(true)) return false;  // never two reads of one source
    slot.timed_out = false;
    auto ended = Completion<bool>::make();
    const bool started = spawn(std::string("read-") + std::string(source_def(id).id),
                               [&slot, ended, read = std::move(read)] {
                                   ReadEnd end(slot, ended);
                                   read();
                               });
    // Without a task there is no ReadEnd to free the slot, so it is done by hand; otherwise the
    // source would never be read again.
    if (!started) {
        slot.in_flight = false;
        return false;
    }
    run.started.push_back({id, std::move(ended), source_def(id).wait_limit});
    return true;
}

void RefreshEngine::await_reads(Run& run) {
    // Every watchdog starts now; waiting for them in the order of their deadlines lets each one
    // give up exactly at its own, as if all of them waited side by side.
    const Instant start = clock_.monotonic_now();
    // With limits of 20 and 5 seconds the shorter one is awaited first, and both count from start,
    // so the whole wait is about 20 seconds at most, not 25.
    std::ranges::stable_sort(run.started, {}, &StartedRead::wait_limit);
    for (const StartedRead& read : run.started) {
        PendingSlot& slot = pending_slot(read.id);
        // The flag is set before the slot is emptied, and finish_through_slot fills the slot
        // before it reads the flag. A result arriving right at the limit is therefore taken here
        // or kicks a new run.
        if (!read.ended->wait_until(clock_, start + read.wait_limit)) slot.timed_out = true;
        auto result = pending_take(slot);
        // visible is set only for local sources, so the empty markers of scheduled reads are
        // dropped here.
        if (result && run.visible[index_of(read.id)])
            run.fresh[index_of(read.id)] = std::move(result);
    }
}

void RefreshEngine::read_scheduled_source(SourceId id, const std::optional<std::string>& key,
                                          const std::filesystem::path& data_dir) {
    // The inner function ends the permit hold as soon as the read returns, before the outcome is
    // recorded.
    ReadOutcome outcome = [&] {
        if (!source_def(id).shared_permit) return services_.read_source(id, key, data_dir);
        PermitHold hold(read_permit_);
        return services_.read_source(id, key, data_dir);
    }();
    // A failure while the program is ending says nothing about the source, so it is neither
    // recorded nor reported; the slot still gets its end marker.
    if (std::holds_alternative<std::string>(outcome) && read_cut_by_end()) {
        finish_through_slot(id, SourceResult{});
        return;
    }
    if (const auto* error = std::get_if<std::string>(&outcome);
        error && reports_unexpected_answers(id) &&
        error->find("unexpected answer") != std::string::npos) {
        services_.report(std::string(source_def(id).id) + "-read", *error);
    }
    record_outcome(id, std::move(outcome));
    finish_through_slot(id, SourceResult{});
}

void RefreshEngine::record_outcome(SourceId id, ReadOutcome outcome) {
    GuardedSourceState& guarded = source_state(id);
    std::lock_guard lock(guarded.mutex);
    SourceState& state = guarded.state;
    if (auto* reading = std::get_if<nlohmann::json>(&outcome)) {
        // Stamped with the time the read ended, which can be well after the start of the run.
        record_success(state, std::move(*reading), clock_.now_ms());
        return;
    }
    std::string& error = std::get<std::string>(outcome);
    const bool grok = id == SourceId::grok;
    if (grok) {
        // record_failure has not counted this failure yet, hence the plus one: with 2 failures
        // stored, the line says fails=3.
        services_.poll_log("grok=err fails=" + std::to_string(std::uint64_t(state.failures) + 1) +
                           " " + services_.clean_output(error));
        services_.report("grok-read", error);
    }
    // Classified before the move below, which gives the text away.
    const bool sign_in = error_status_class(error) == ErrorClass::signin_needed;
    record_failure(state, std::move(error), sign_in, grok);
}

void RefreshEngine::finish_through_slot(SourceId id, SourceResult result) {
    PendingSlot& slot = pending_slot(id);
    pending_put(slot, std::move(result));
    // The run that waited has already gone on, so a new one is needed to show the late result.
    if (slot.timed_out) kick_refresh();
    // The in-flight flag is released by the task's ReadEnd, last, on every path.
}

ShownReading RefreshEngine::show_local(Run& run, SourceId id) {
    const std::string_view name = source_def(id).id;
    TakenResult taken = take_source_result(run.fresh[index_of(id)], last_errors_[index_of(id)]);
    // Only an error that is fresh is reported, so a remembered one can stay on show without a new
    // report in each run.
    if (taken.fresh && taken.error) services_.report(std::string(name) + "-read", *taken.error);
    // A hidden source shows no reading, not even one from its cache file.
    if (source_visibility(run.settings, name) == Visibility::hide)
        return {std::nullopt, taken.error, std::nullopt};
    ShownReading shown = cached_source_read(last_cache_path(run.data_dir, name),
                                            std::move(taken.reading), run.now_ms, services_.report);
    shown.error = std::move(taken.error);
    return shown;
}

void RefreshEngine::write_poll_line(const Run& run, const ShownReading& antigravity,
                                    const ShownReading& codex) {
    const auto error_field = [this](const ShownReading& shown) {
        return shown.error ? services_.clean_output(*shown.error) : std::string("None");
    };
    const auto flag = [](const ShownReading& shown) { return shown.reading ? "true" : "false"; };
    // A line starts like "poll antigravity=true codex=false last_ack_age_s=12 ae=None", with error
    // texts cleaned first. The division cuts 12900 ms down to 12.
    services_.poll_log(
        std::string("poll antigravity=") + flag(antigravity) + " codex=" + flag(codex) +
        " last_ack_age_s=" + std::to_string(saturating_sub(run.now_ms, last_ack_ms_) / 1000) +
        " ae=" + error_field(antigravity) + " ce=" + error_field(codex));
}

void RefreshEngine::build_cards_and_emit(Run& run, const ShownReading& antigravity,
                                         const ShownReading& codex,
                                         const ClaudeStepResult& claude) {
    CardInputs inputs;
    CardExtras extras;
    std::array<ShownReading, kSourceCount> scheduled;
    for (SourceId id : kScheduledSources) {
        const std::size_t i = index_of(id);
        // A source settled by precheck uses that result, since its stored state was reset in this
        // run.
        if (auto& decided = run.precheck[i]) {
            scheduled[i] = {std::move(decided->reading), std::move(decided->error), std::nullopt};
        } else {
            scheduled[i] = last_good_reading(source_state(id), run.now_ms, id == SourceId::grok);
        }
        inputs[i] = {std::nullopt, scheduled[i].error, scheduled[i].reading};
        // Grok's age travels inside its reading.
        if (id != SourceId::grok) extras[i].age_s = scheduled[i].age_s;
    }
    const std::size_t jetbrains = index_of(SourceId::jetbrains);
    // Replaces the age of the last read, because the quota file can be older than the moment it
    // was read.
    if (auto age = quota_file_age(scheduled[jetbrains].reading, run.now_ms)) {
        extras[jetbrains].age_s = age;
    }
    inputs[index_of(SourceId::antigravity)] = {antigravity.age_s, antigravity.error,
                                               antigravity.reading};
    inputs[index_of(SourceId::codex)] = {codex.age_s, codex.error, codex.reading};
    inputs[index_of(SourceId::claude)] = {std::nullopt, claude.error, claude.reading};
    // card_error is passed on only beside a reading; without one the card gets just the plain
    // error.
    if (claude.reading) extras[index_of(SourceId::claude)].error = claude.card_error;

    QuotaSnapshot snapshot;
    snapshot.providers =
        build_provider_cards(SOURCE_DEFS, inputs, extras, run.now_ms, run.flags, run.settings);
    // Replaced before the accounts step, which gets the engine, so that the store already holds
    // the cards of this run.
    card_store_.replace(snapshot.providers);
    AccountsStepResult accounts =
        services_.accounts_step
            ? services_.accounts_step({run.now_ms, run.data_dir, run.settings, *this})
            : AccountsStepResult{};

    snapshot.at = run.now_ms;
    snapshot.antigravity = antigravity.reading;
    snapshot.antigravity_error = antigravity.error;
    snapshot.antigravity_age = antigravity.age_s;
    snapshot.codex = codex.reading;
    snapshot.codex_error = codex.error;
    snapshot.codex_age = codex.age_s;
    snapshot.claude = claude.reading;
    snapshot.claude_error = claude.error;
    // Moved only now, after the cards have been built from these values.
    auto& manus = scheduled[index_of(SourceId::manus)];
    snapshot.manus = std::move(manus.reading);
    snapshot.manus_error = std::move(manus.error);
    auto& grok = scheduled[index_of(SourceId::grok)];
    snapshot.grok = std::move(grok.reading);
    snapshot.grok_error = std::move(grok.error);
    snapshot.accounts = std::move(accounts.accounts);
    snapshot.account_default = std::move(accounts.account_default);
    services_.emit_snapshot(snapshot_text(snapshot));
}

// Sends sample cards through the same store and emit path as a real run; no read is started and no
// poll line is written.
void RefreshEngine::run_sample(std::int64_t now_ms, const std::filesystem::path& data_dir) {
    const nlohmann::json settings = read_settings_value(data_dir);
    QuotaSnapshot snapshot = sample_snapshot(now_ms, settings);
    card_store_.replace(snapshot.providers);
    services_.emit_snapshot(snapshot_text(snapshot));
}

}  // namespace gw

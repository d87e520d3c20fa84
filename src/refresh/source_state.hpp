#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "base/clock.hpp"

namespace gw {

// What one read hands back. A result with neither a reading nor an error is the "done" marker a
// scheduled source's read leaves once its outcome is already in its SourceState.
struct SourceResult {
    std::optional<nlohmann::json> reading;
    std::optional<std::string> error;

    bool empty() const { return !reading && !error; }
};

// The schedule record of a source read on a schedule: its last good reading, its last error and
// its failure history. Lives behind the lock of its GuardedSourceState.
struct SourceState {
    std::optional<std::string> error;
    std::optional<Instant> last_attempt;  // monotonic; none means never
    std::int64_t last_good_at = 0;        // wall-clock ms when the last good read ended
    std::optional<nlohmann::json> last_good;
    std::uint32_t failures = 0;
    bool force = false;  // read at the next run whatever interval, backoff and skip say
    bool skip = false;   // the last error asked for a sign-in: wait for a force or a reset
};

struct GuardedSourceState {
    std::mutex mutex;
    SourceState state;
};

// Where a read task hands its outcome to the refresh run, and the flags that keep one read per
// source in flight and tell a late read to request another run.
struct PendingSlot {
    std::mutex mutex;
    std::optional<SourceResult> result;
    std::atomic<bool> in_flight = false;
    std::atomic<bool> timed_out = false;
};

// Forgets everything about a source except `last_good_at` (meaningless without a reading).
void reset_source_state(SourceState& state);

// Moves the slot's result out, leaving it empty.
std::optional<SourceResult> pending_take(PendingSlot& slot);

// Replaces the slot's result (a result still waiting there is dropped).
void pending_put(PendingSlot& slot, SourceResult result);

// The schedule parameters of one source, from its row of the source table.
struct Schedule {
    std::uint64_t interval_ms = 0;
    std::span<const std::uint64_t> backoff_ms;
    bool period_end_counts = false;  // the source is due as soon as its billing period has ended
};

// Whether the source should be read now. Consumes `force` whether or not the source is due.
// `now_ms` is the wall clock (ages of readings), `mono_now` the monotonic one (attempts, backoff).
bool source_due(SourceState& state, const Schedule& schedule, std::int64_t now_ms,
                Instant mono_now);

// Records the outcome of a read that ended at wall-clock `now_ms`. `sign_in_error` says the
// error asks for a sign-in; `drop_reading_on_sign_in` is true for the source whose stale reading
// must not outlive a sign-out.
void record_success(SourceState& state, nlohmann::json reading, std::int64_t now_ms);
void record_failure(SourceState& state, std::string error, bool sign_in_error,
                    bool drop_reading_on_sign_in);

// Milliseconds between two monotonic instants, whole seconds x 1000 + nanoseconds / 1000000.
std::int64_t elapsed_ms(Instant since, Instant now);

// a - b on wall-clock milliseconds read from files or tools, saturated instead of overflowing.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

}  // namespace gw

/*
 * Decides when a scheduled source is read again and records how each read ended. source_due weighs
 * the age of the last good reading on the wall clock, then the wait since the last attempt on the
 * monotonic clock. record_success and record_failure change the fields it looks at next time.
 * These functions take no lock, so the caller must hold the mutex around the SourceState, while
 * the pending slot functions lock their own. last_attempt is only read or cleared here; the
 * backoff works only if the caller sets it at each attempt.
 */
#include "refresh/source_state.hpp"

#include <limits>

namespace gw {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// A wall clock that moved back by more than this makes a source with a reading due at once.
constexpr std::int64_t kClockMovedBackMs = 60'000;

// The limits are compared before multiplying, because signed overflow is undefined. Anything above
// 9,223,372,036,854,775 becomes kMax.
std::int64_t saturating_mul_1000(std::int64_t value) {
    if (value > kMax / 1000) return kMax;
    if (value < kMin / 1000) return kMin;
    return value * 1000;
}

// The billing period of the last reading has ended: its "periodEnd" (whole Unix seconds, an
// integer; a floating-point value does not count) lies at or before now.
bool period_ended(const SourceState& state, std::int64_t now_ms) {
    if (!state.last_good || !state.last_good->is_object()) return false;
    const auto found = state.last_good->find("periodEnd");
    if (found == state.last_good->end()) return false;
    std::int64_t end_s = 0;
    // is_number_integer is true for unsigned values too, so the second test leaves only the signed
    // form. Unsigned values take the next branch, which checks that they fit before converting.
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        end_s = found->get<std::int64_t>();
    } else if (found->is_number_unsigned() && found->get<std::uint64_t>() <= std::uint64_t(kMax)) {
        end_s = std::int64_t(found->get<std::uint64_t>());
    } else {
        return false;
    }
    // Seconds become milliseconds to match now_ms: 1,700,000,000 is compared as 1,700,000,000,000.
    return saturating_mul_1000(end_s) <= now_ms;
}

// The wait grows along the list and then stays at the interval. With {120000, 300000} and an
// interval of 900000, failures 1, 2 and 3 wait 120000, 300000 and 900000 ms. An empty list gives
// the interval from the first failure on.
std::uint64_t backoff_for(const SourceState& state, const Schedule& schedule) {
    if (state.failures == 0) return 0;
    if (state.failures <= schedule.backoff_ms.size())
        return schedule.backoff_ms[state.failures - 1];
    return schedule.interval_ms;
}

}  // namespace

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Subtracting a negative can only overflow upwards and subtracting a positive only downwards,
    // so the sign of `b` picks the limit.
    if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
    return out;
}

std::int64_t elapsed_ms(Instant since, Instant now) {
    const auto span = now - since;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
    // Only the remainder below one second is turned into milliseconds here, and its fraction is
    // cut: 1.9999995 s gives 1000 + 999 = 1999.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span - seconds);
    return seconds.count() * 1000 + nanos.count() / 1'000'000;
}

void reset_source_state(SourceState& state) {
    state.error.reset();
    state.last_attempt.reset();
    state.last_good.reset();
    state.failures = 0;
    state.force = false;
    state.skip = false;
}

std::optional<SourceResult> pending_take(PendingSlot& slot) {
    std::lock_guard lock(slot.mutex);
    // The exchange empties the slot under the lock, so one result cannot be taken twice. The
    // slot's in_flight and timed_out flags are left as they are.
    return std::exchange(slot.result, std::nullopt);
}

void pending_put(PendingSlot& slot, SourceResult result) {
    std::lock_guard lock(slot.mutex);
    slot.result = std::move(result);
}

bool source_due(SourceState& state, const Schedule& schedule, std::int64_t now_ms,
                Instant mono_now) {
    const bool pe = schedule.period_end_counts && period_ended(state, now_ms);
    // Without a reading the age is kMax, which makes the source stale for any shorter interval.
    const std::int64_t age = state.last_good ? saturating_sub(now_ms, state.last_good_at) : kMax;
    // The flag is cleared ahead of every return, so one force is good for one call only.
    const bool forced = std::exchange(state.force, false);

    if (forced) return true;
    if (state.skip) return false;
    // The sign is tested before the cast, as a negative age would turn into a huge unsigned one.
    // The comparison is strict: at an interval of 900000, an age of 900000 is not yet stale.
    const bool stale = age > 0 && std::uint64_t(age) > schedule.interval_ms;
    // An age of -60,000 is still tolerated; -60,001 goes on to the backoff check below.
    if (!pe && !stale && age >= -kClockMovedBackMs) return false;
    if (!state.last_attempt) return true;
    const std::int64_t elapsed = elapsed_ms(*state.last_attempt, mono_now);
    // Backoff also holds back a source that is stale or past its period end. With no failures the
    // wait is 0, so any elapsed time that is not negative passes.
    return elapsed >= 0 && std::uint64_t(elapsed) >= backoff_for(state, schedule);
}

void record_success(SourceState& state, nlohmann::json reading, std::int64_t now_ms) {
    state.last_good_at = now_ms;
    state.last_good = std::move(reading);
    state.error.reset();
    state.failures = 0;
    state.skip = false;
}

void record_failure(SourceState& state, std::string error, bool sign_in_error,
                    bool drop_reading_on_sign_in) {
    if (sign_in_error) {
        // Only a success or a reset clears this again; a later failure of another kind leaves it
        // set.
        state.skip = true;
        if (drop_reading_on_sign_in) state.last_good.reset();
    }
    state.error = std::move(error);
    // The count stops at its maximum, because wrapping to 0 would switch the backoff off.
    if (state.failures < std::numeric_limits<std::uint32_t>::max()) ++state.failures;
}

}  // namespace gw

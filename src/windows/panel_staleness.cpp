/*
 * Finds readings older than two minutes and asks for them to be read again. It reads no source
 * itself: it sets a flag in the source's state and then calls kick_refresh, in that order, so that
 * the refresh can find the flag. The flags of Grok and the key sources are set under each source's
 * mutex, which is released before the kick.
 */
#include "windows/panel_staleness.hpp"

#include <array>
#include <mutex>

#include "base/clock.hpp"
#include "refresh/claude_read_state.hpp"
#include "refresh/source_state.hpp"

namespace gw {

namespace {

constexpr std::int64_t kStaleMs = 120'000;

constexpr std::array kKeySources = {SourceId::openrouter, SourceId::deepseek, SourceId::kimi,
                                    SourceId::minimax,    SourceId::openai,   SourceId::anthropic};

// A source that was never tried passes. The age comes from the monotonic clock, so a change of the
// wall clock does not alter it.
bool not_tried_lately(const SourceState& state, const Clock& clock) {
    return !state.last_attempt || elapsed_ms(*state.last_attempt, clock.monotonic_now()) > kStaleMs;
}

// Forces Grok's next read when its reading is stale; answers whether it did.
bool force_stale_grok(const StalenessSources& sources, std::int64_t now) {
    GuardedSourceState& grok = sources.source_state(SourceId::grok);
    std::lock_guard lock(grok.mutex);
    // Without a good reading the age counts from time 0, so Grok can be forced before its first
    // success, unlike the key sources below.
    const std::int64_t at = grok.state.last_good ? grok.state.last_good_at : 0;
    if (!not_tried_lately(grok.state, *sources.clock) || saturating_sub(now, at) <= kStaleMs)
        return false;
    grok.state.force = true;
    return true;
}

bool force_stale_key_source(const StalenessSources& sources, SourceId id, std::int64_t now) {
    GuardedSourceState& guarded = sources.source_state(id);
    std::lock_guard lock(guarded.mutex);
    SourceState& state = guarded.state;
    if (!state.last_good || state.skip) return false;
    if (saturating_sub(now, state.last_good_at) <= kStaleMs ||
        !not_tried_lately(state, *sources.clock))
        return false;
    state.force = true;
    return true;
}

}  // namespace

void claude_staleness_check(const StalenessSources& sources) {
    ClaudeReadState& claude = *sources.claude;
    std::int64_t at = 0;
    {
        // The lock covers only the reading and its time; with no reading, the time stays 0 and
        // counts as old.
        std::lock_guard lock(claude.reading_mutex);
        if (claude.reading) at = claude.at;
    }
    if (claude.failures != 0) return;
    if (saturating_sub(sources.clock->now_ms(), at) <= kStaleMs) return;
    claude.read_request = true;
    sources.kick_refresh();
}

void other_staleness_check(const StalenessSources& sources) {
    const std::int64_t now = sources.clock->now_ms();
    if (force_stale_grok(sources, now)) sources.kick_refresh();
    bool forced = false;
    // The call stands before the "or", because the other order would skip the remaining sources
    // once one had been forced.
    for (const SourceId id : kKeySources)
        forced = force_stale_key_source(sources, id, now) || forced;
    if (forced) sources.kick_refresh();
}

}  // namespace gw

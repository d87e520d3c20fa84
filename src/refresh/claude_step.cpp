#include "refresh/claude_step.hpp"

#include <algorithm>
#include <chrono>

#include "base/flag_release.hpp"
#include "base/task.hpp"
#include "refresh/claude_schedule.hpp"
#include "refresh/source_cache.hpp"
#include "sources/default_identity.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kWakeGapMs = 300'000;
constexpr auto kWakeCheckLimit = 3s;
constexpr auto kTaskCheckLimit = 20s;
// A detected sign-out spaces the retries as far as failures do.
constexpr std::uint32_t kSignedOutFailures = 4;
constexpr const char* kNotSignedIn = "not signed in";

// Starts `body` as a detached task that owns `flag`, already taken by the caller: the flag is
// released when the body ends (or at once when no task could be started), and then a run is
// requested when the body asks for one.
void spawn_owning(const std::string& name, std::atomic<bool>& flag, RefreshEngine& engine,
                  std::function<bool(RefreshEngine&)> body) {
    if (!spawn(name, [&flag, engine = engine.shared_from_this(), body = std::move(body)] {
            bool wants_run = false;
            {
                FlagRelease release(flag);
                wants_run = body(*engine);
            }
            if (wants_run) engine->kick_refresh();
        }))
        flag = false;
}

void raise_failures_to(std::atomic<std::uint32_t>& failures, std::uint32_t least) {
    std::uint32_t current = failures;
    while (current < least && !failures.compare_exchange_weak(current, least)) {
    }
}

// After a start or a wake the CLI may have been signed out meanwhile: ask it, briefly.
void check_sign_in_after_wake(const RunContext& run, const ClaudeCodexReaders& readers) {
    ClaudeReadState& claude = run.engine.claude_state();
    const std::int64_t previous = claude.auth_checked_ms.exchange(run.now_ms);
    const bool after_pause =
        previous == 0 || run.now_ms < previous || run.now_ms - previous > kWakeGapMs;
    if (!after_pause || claude.in_flight) return;
    const auto auth = readers.claude_auth(std::nullopt, kWakeCheckLimit);
    if (!auth || auth->method != ClaudeAuth::signed_out) return;
    run.engine.services().poll_log("claude auth: signed out (start or wake)");
    claude.set_error(kNotSignedIn);
    claude.signed_in = ClaudeSignIn::not_subscription;
    claude.set_last_attempt(run.engine.clock().monotonic_now());
    raise_failures_to(claude.failures, kSignedOutFailures);
}

void seed_from_cache(ClaudeReadState& claude, const std::filesystem::path& data_dir) {
    std::lock_guard lock(claude.reading_mutex);
    if (claude.reading) return;
    if (auto cached = read_cache_file(last_cache_path(data_dir, "claude"))) {
        claude.reading = std::move(cached->data);
        claude.at = cached->at;
    }
}

bool read_due(const RunContext& run) {
    ClaudeReadState& claude = run.engine.claude_state();
    std::optional<nlohmann::json> reading;
    std::int64_t at = 0;
    {
        std::lock_guard lock(claude.reading_mutex);
        reading = claude.reading;
        at = claude.at;
    }
    const ClaudeSchedule schedule{reading, at, claude.last_attempt_copy(), claude.failures};
    return claude_read_due(schedule, run.now_ms, run.engine.clock().monotonic_now());
}

// Reads the default account's usage; answers whether a run should show the outcome now: a
// reading, or a failure whose text changed.
bool claude_read_task(RefreshEngine& engine, const std::filesystem::path& data_dir,
                      const ClaudeCodexReaders& readers) {
    ClaudeReadState& claude = engine.claude_state();
    const RefreshServices& services = engine.services();
    ClaudeUsage usage = [&] {
        PermitHold hold(engine.read_permit());
        return readers.claude_usage(std::nullopt);
    }();
    if (auto* error = std::get_if<std::string>(&usage)) {
        if (engine.read_cut_by_end()) return false;
        services.poll_log("claude=err fails=" + std::to_string(std::uint64_t(claude.failures) + 1) +
                          " " + services.clean_output(*error));
        services.report("claude-read", *error);
        const bool changed = claude.error_copy() != *error;
        claude.set_error(*error);
        claude.set_last_attempt(engine.clock().monotonic_now());
        ++claude.failures;
        // A new failure is shown at once, as a late reading is (at start the card would wait a
        // whole loop period otherwise); the same failure again waits for the next run.
        return changed;
    }
    const std::int64_t now = engine.clock().now_ms();
    auto& reading = std::get<nlohmann::json>(usage);
    write_cache_file(last_cache_path(data_dir, "claude"), reading, now, services.report);
    {
        std::lock_guard lock(claude.reading_mutex);
        claude.reading = std::move(reading);
        claude.at = now;
    }
    claude.set_error(std::nullopt);
    claude.failures = 0;
    claude.signed_in = ClaudeSignIn::unknown;
    return true;
}

// While the CLI is signed out, watch for the sign-in so the reading returns at once; answers
// whether it came.
bool signin_kick_task(RefreshEngine& engine, const ClaudeCodexReaders& readers) {
    ClaudeReadState& claude = engine.claude_state();
    const auto auth = readers.claude_auth(std::nullopt, kTaskCheckLimit);
    if (!auth) return false;
    const bool subscription = auth->method == ClaudeAuth::subscription;
    const ClaudeSignIn previous = claude.signed_in.exchange(
        subscription ? ClaudeSignIn::subscription : ClaudeSignIn::not_subscription);
    if (!subscription || previous == ClaudeSignIn::subscription) return false;
    engine.services().poll_log("claude auth: signed in, reading now");
    claude.failures = 0;
    claude.read_request = true;
    return true;
}

// Learns who is signed in to the default account; answers whether a subscription sign-in was
// confirmed. Any other answer, or none, leaves a checked identity without email or plan.
bool identity_check_task(RefreshEngine& engine, const ClaudeCodexReaders& readers) {
    const auto auth = readers.claude_auth(std::nullopt, kTaskCheckLimit);
    const Instant checked = engine.clock().monotonic_now();
    if (auth && auth->method == ClaudeAuth::subscription) {
        set_claude_identity({auth->email, auth->plan, checked});
        return true;
    }
    set_claude_identity({std::nullopt, std::nullopt, checked});
    return false;
}

ClaudeStepResult step_result(ClaudeReadState& claude, std::int64_t now_ms,
                             std::optional<std::string> error) {
    std::lock_guard lock(claude.reading_mutex);
    if (!claude.reading) return {std::nullopt, std::move(error), std::nullopt};
    nlohmann::json reading = *claude.reading;
    if (reading.is_object())
        reading["ageSeconds"] = std::max<std::int64_t>(saturating_sub(now_ms, claude.at) / 1000, 0);
    return {std::move(reading), std::nullopt, std::move(error)};
}

}  // namespace

ClaudeStepResult claude_step(const RunContext& run, const SharedReaders& readers) {
    if (source_visibility(run.settings, "claude") == Visibility::hide) return {};
    ClaudeReadState& claude = run.engine.claude_state();
    check_sign_in_after_wake(run, *readers);
    seed_from_cache(claude, run.data_dir);

    const bool requested = claude.read_request.exchange(false);
    const bool due = requested || read_due(run);
    if (due) {
        if (!claude.in_flight.exchange(true))
            spawn_owning("claude-read", claude.in_flight, run.engine,
                         [readers, data_dir = run.data_dir](RefreshEngine& engine) {
                             return claude_read_task(engine, data_dir, *readers);
                         });
        else if (requested)
            claude.read_request = true;  // kept for the run after the read in flight
    }

    auto error = claude.error_copy();
    if (!due && error == kNotSignedIn && !claude.in_flight && !claude.kick_in_flight.exchange(true))
        spawn_owning(
            "claude-signin-kick", claude.kick_in_flight, run.engine,
            [readers](RefreshEngine& engine) { return signin_kick_task(engine, *readers); });
    return step_result(claude, run.now_ms, std::move(error));
}

void start_identity_check(RefreshEngine& engine, const SharedReaders& readers) {
    ClaudeReadState& claude = engine.claude_state();
    if (claude.identity_check_in_flight.exchange(true)) return;
    spawn_owning("claude-identity", claude.identity_check_in_flight, engine,
                 [readers](RefreshEngine& e) { return identity_check_task(e, *readers); });
}

}  // namespace gw

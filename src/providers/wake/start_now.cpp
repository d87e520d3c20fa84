/*
 * Starts one tool or one extra account on request and tells which of them could be started. A
 * start reads the settings, checks readiness, claims a busy mark, runs, releases the mark, then
 * logs, reports failures and kicks a refresh before it answers. A refusal comes back as an outcome
 * word and runs nothing. The busy marks are the shared state: a bit per target in an atomic byte,
 * and a list of account ids under a mutex. Both commands work on one StartNow, so the marks hold
 * between calls.
 */
#include "providers/wake/start_now.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "core/poll_log.hpp"
#include "platform/bridge.hpp"
#include "providers/wake/start_readiness.hpp"
#include "providers/wake/start_runs.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Runs an action when the scope ends, on every path out (exceptions included).
template <typename Action>
class OnScopeExit {
  public:
    explicit OnScopeExit(Action action) : action_(std::move(action)) {}
    ~OnScopeExit() { action_(); }
    // A copy would run the action a second time.
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;

  private:
    Action action_;
};

json refusal(std::string_view word) {
    return {{"outcome", word}};
}

template <typename T, typename Text>
json text_or_null(const std::optional<T>& value, Text text) {
    return value ? json(text(*value)) : json(nullptr);
}

// A call starts a single target or account, so the first result speaks for the run; a run without
// results reads as not ready.
json answer_of(const std::vector<TargetResult>& results) {
    if (results.empty()) return refusal("notReady");
    const TargetResult& first = results.front();
    return {
        {"outcome", wake_outcome_text(first.outcome)},
        {"code", first.code ? json(*first.code) : json(nullptr)},
        {"reason", text_or_null(first.reason, wake_reason_text)},
        {"model", first.model ? json(*first.model) : json(nullptr)},
    };
}

// The failures worth a report: the tool did not do its job for a reason that is not the user's
// own situation (signed out, out of quota, offline).
bool reportable(const TargetResult& result) {
    const bool failed = result.outcome == WakeOutcome::exit ||
                        result.outcome == WakeOutcome::timeout ||
                        result.outcome == WakeOutcome::no_start;
    // A timeout without a reason is reported, and so is an exit with model_unsupported; an exit
    // classed as limit, signed_out or network is not.
    return failed && (!result.reason || result.reason == WakeReason::model_unsupported);
}

// Whether `target` may be started now; the refusal word when it may not.
std::optional<std::string_view> refusal_for(WakeTarget target, const StartReadiness& readiness,
                                            bool consent) {
    switch (target) {
        case WakeTarget::claude_code:
            if (readiness.offers.claude_code) return std::nullopt;
            return readiness.claude_signed_out ? "signedOut" : "notReady";
        case WakeTarget::codex:
            if (readiness.offers.codex) return std::nullopt;
            return readiness.codex_signed_out ? "signedOut" : "notReady";
        case WakeTarget::antigravity_gemini:
        case WakeTarget::antigravity_claude:
            // Consent is looked at only once the tool could start, so "needsConsent" means that
            // nothing else stands in the way.
            if (!readiness.offers.antigravity) return "notReady";
            if (!consent) return "needsConsent";
            return std::nullopt;
    }
    return "notReady";
}

// Looks up just the tool being started; the other paths keep their defaults.
StartToolPaths path_for(WakeTarget target, const StartSources& sources) {
    StartToolPaths paths;
    if (target == WakeTarget::claude_code)
        paths.claude = sources.find_claude_cli();
    else if (target == WakeTarget::codex)
        paths.codex = sources.find_codex_cli();
    else
        paths.agy = sources.find_agy_cli();
    return paths;
}

std::string_view start_word(bool ready, bool signed_out) {
    if (ready) return "ready";
    return signed_out ? "signedOut" : "no";
}

}  // namespace

json StartNow::start(std::string_view target) {
    if (services_.demo_mode()) return refusal("notReady");
    // The account form is tried first; a text that neither parser takes is refused as not ready.
    if (const auto account = account_target_parse(target)) return start_account(*account);
    if (const auto wake_target = wake_target_parse(target))
        return start_target(target, *wake_target);
    return refusal("notReady");
}

json StartNow::start_target(std::string_view argument, WakeTarget target) {
    const auto data_dir = services_.data_dir();
    // One settings value serves the readiness check, the consent and the run, so a change in
    // between cannot split them.
    const json settings = read_settings_value(data_dir);
    const StartSources& sources = *services_.sources;
    const auto readiness = start_readiness(sources, data_dir, settings);
    if (const auto word = refusal_for(target, readiness, agy_consent(settings))) {
        poll_log("start-now " + std::string(argument) + " refused=" + std::string(*word));
        return refusal(*word);
    }

    // The target's value is its place in the byte: 2 gives 0b100. fetch_or sets the bit and
    // returns the earlier byte in one step, so of two calls at once just one finds it clear. For
    // the other it was already set, and nothing has to be undone.
    const std::uint8_t bit = std::uint8_t(1U << static_cast<unsigned>(target));
    if ((busy_targets_.fetch_or(bit) & bit) != 0) return refusal("busy");
    std::vector<TargetResult> results;
    {
        // Built after the busy check, so a refused call does not clear the mark of the running
        // one. The other targets' bits stay as they are.
        const OnScopeExit release([this, bit] { busy_targets_.fetch_and(std::uint8_t(~bit)); });
        results =
            start_now_run(sources, {target}, {}, data_dir, settings, path_for(target, sources));
    }

    poll_log("start-now " + std::string(argument) + " results=" + target_results_json(results));
    report_failures(results, [argument](const TargetResult& result) {
        return result_summary(argument, result);
    });
    // Asked for before the kick, so that the refresh it sets off can already take the request into
    // account.
    if (target == WakeTarget::claude_code) services_.request_claude_read();
    services_.kick_refresh();
    return answer_of(results);
}

json StartNow::start_account(const AccountTarget& account) {
    const auto data_dir = services_.data_dir();
    const json settings = read_settings_value(data_dir);
    const StartSources& sources = *services_.sources;
    const auto states = account_start_states(sources, data_dir, settings);
    const auto state = std::ranges::find(states, account.id, &AccountStartState::id);
    if (state == states.end()) return refusal("notReady");
    if (!state->ready) return refusal(state->signed_out ? "signedOut" : "notReady");

    {
        // Search and insert share one lock, or two calls could both find the id missing. The lock
        // ends with this block because the run takes long and the release below locks the same
        // mutex, which is not recursive.
        std::lock_guard lock(busy_accounts_mutex_);
        if (std::ranges::find(busy_accounts_, account.id) != busy_accounts_.end())
            return refusal("busy");
        busy_accounts_.push_back(account.id);
    }
    std::vector<TargetResult> results;
    {
        const OnScopeExit release([this, &account] {
            std::lock_guard lock(busy_accounts_mutex_);
            std::erase(busy_accounts_, account.id);
        });
        results = start_now_run(sources, {}, {account}, data_dir, settings, {});
    }

    const std::string label = std::string(wake_target_text(account.target)) + "@" + account.id;
    poll_log("start-now " + label + " results=" + target_results_json(results));
    report_failures(results, account_result_summary);
    services_.mark_account_stale(account.id);
    services_.kick_refresh();
    return answer_of(results);
}

void StartNow::report_failures(const std::vector<TargetResult>& results,
                               const std::function<std::string(const TargetResult&)>& summary) {
    for (const TargetResult& result : results)
        if (reportable(result)) services_.report("start-now", summary(result));
}

json StartNow::states() const {
    const auto data_dir = services_.data_dir();
    const json settings = read_settings_value(data_dir);
    json answer = {{"agyConsent", agy_consent(settings)}};
    // Demo mode answers before any tool lookup or readiness check, and lists no accounts.
    if (services_.demo_mode()) {
        answer.update({{"claudeCode", "no"}, {"codex", "no"}, {"antigravity", "no"}});
        return answer;
    }
    const StartSources& sources = *services_.sources;
    const auto readiness = start_readiness(sources, data_dir, settings);
    answer["claudeCode"] = start_word(readiness.offers.claude_code, readiness.claude_signed_out);
    answer["codex"] = start_word(readiness.offers.codex, readiness.codex_signed_out);
    // No signed-out state is known for Antigravity here, so its word is "ready" or "no".
    answer["antigravity"] = start_word(readiness.offers.antigravity, false);
    const auto accounts = account_start_states(sources, data_dir, settings);
    // The "accounts" member is left out when there is no account to show.
    if (!accounts.empty()) {
        json& words = answer["accounts"] = json::object();
        for (const AccountStartState& state : accounts)
            words[state.id] = start_word(state.ready, state.signed_out);
    }
    return answer;
}

void register_start_now_commands(StartNowServices services) {
    // StartNow holds an atomic and a mutex and cannot be copied, so the two handlers share it by
    // pointer.
    const auto start_now = std::make_shared<StartNow>(std::move(services));
    register_command("start_now", [start_now](const CommandArgs& args, Reply& reply) {
        reply.ok(start_now->start(args.text("target")));
    });
    register_command("start_now_state", [start_now](const CommandArgs&, Reply& reply) {
        reply.ok(start_now->states());
    });
}

}  // namespace gw

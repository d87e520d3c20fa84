/*
 * Works out what could be started now, for the tools and for the extra accounts, without starting
 * anything. The answers combine the visibility settings, the last known errors, whether the
 * program is found, and the last readings, held in memory or in cache files. start_readiness adds
 * signed-out flags to start_offers, while account_start_plans narrows account_start_states to the
 * requested ids and adds what a run needs. The account entries belong to the sources and are read
 * under their mutex.
 */
#include "providers/wake/start_readiness.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "accounts/account.hpp"
#include "accounts/account_states.hpp"
#include "accounts/accounts_file.hpp"
#include "accounts/sign_in_text.hpp"
#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "core/data_files.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

// Claude's error is compared with this exact text, while Codex errors go through
// matches_not_signed_in.
constexpr std::string_view kClaudeSignedOut = "not signed in";

bool shown(const nlohmann::json& settings, std::string_view source) {
    return source_visibility(settings, source) != Visibility::hide;
}

// The member at `keys`, going through objects only; none when a step is missing.
const nlohmann::json* member_at(const nlohmann::json& value,
                                std::initializer_list<const char*> keys) {
    // The result points into `value`, so it is good only while `value` lives unchanged.
    const nlohmann::json* at = &value;
    for (const char* key : keys) {
        if (!at->is_object()) return nullptr;
        const auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

bool window_is_five_hours(const nlohmann::json& reading, const char* window) {
    const auto* minutes = member_at(reading, {"rateLimits", window, "windowDurationMins"});
    // 300 minutes are five hours. A missing step or a number not stored as an integer counts as no
    // such window.
    return minutes && minutes->is_number_integer() && *minutes == 300;
}

bool codex_signed_out(const std::optional<std::string>& error) {
    return matches_not_signed_in(error.value_or(""));
}

// What the refresh knows of an account: its last error and its last reading.
struct KnownAccountState {
    std::optional<std::string> error;
    std::optional<nlohmann::json> reading;
};

// The order matters: a missing program outranks a sign-out, and a sign-out outranks a reading kept
// from earlier. For Claude any reading is enough to be ready.
AccountStartState claude_account_state(const std::string& id, const KnownAccountState& known,
                                       bool cli_found) {
    if (!cli_found) return {id, false, false};
    if (known.error == kClaudeSignedOut) return {id, false, true};
    return {id, known.reading.has_value(), false};
}

AccountStartState codex_account_state(const std::string& id, const KnownAccountState& known,
                                      bool codex_present) {
    if (!codex_present) return {id, false, false};
    if (known.error && matches_not_signed_in(*known.error)) return {id, false, true};
    // Unlike for Claude, a reading alone is not enough: it must show a five-hour window.
    return {id, known.reading && has_five_hour_window(*known.reading), false};
}

}  // namespace

// A file that does not load, text that is not a JSON object and a missing "data" member all end in
// none, so callers handle one kind of absence.
std::optional<nlohmann::json> cache_file_data(const std::filesystem::path& data_dir,
                                              std::string_view name) {
    const auto text = load_data_text(data_dir / name);
    if (!text) return std::nullopt;
    auto value = parse_json(*text);
    if (!value.is_object()) return std::nullopt;
    const auto data = value.find("data");
    if (data == value.end()) return std::nullopt;
    return std::move(*data);
}

bool has_five_hour_window(const nlohmann::json& codex_reading) {
    // Either window may be the five-hour one: primary 10080 with secondary 300 still passes.
    return window_is_five_hours(codex_reading, "primary") ||
           window_is_five_hours(codex_reading, "secondary");
}

// Consent must be the boolean true; a missing member or the text "true" counts as no.
bool agy_consent(const nlohmann::json& settings) {
    const auto* consent = member_at(settings, {"autoStart", "agyConsent"});
    return consent && consent->is_boolean() && consent->get<bool>();
}

StartOffers start_offers(const StartSources& sources, const std::filesystem::path& data_dir,
                         const nlohmann::json& settings) {
    StartOffers offers;
    const auto claude_error = sources.claude_error();
    // The chain stops at the first no, so the cache file is read only when the tool is shown,
    // found and not signed out, and no reading is held in memory. With no error the comparison
    // passes, because an empty optional differs from any text.
    offers.claude_code = shown(settings, "claude") && sources.find_claude_cli() &&
                         claude_error != kClaudeSignedOut &&
                         (sources.claude_reading_held() ||
                          cache_file_data(data_dir, "last-claude.json").has_value());

    const auto codex_error = sources.codex_error();
    if (shown(settings, "codex") && sources.detect_codex() && !codex_signed_out(codex_error)) {
        const auto reading = cache_file_data(data_dir, "last-codex.json");
        // Without a cached reading there is no window to check, and Codex is not offered.
        offers.codex = reading && has_five_hour_window(*reading);
    }

    offers.antigravity = shown(settings, "antigravity") && sources.find_agy_cli().has_value();
    return offers;
}

StartReadiness start_readiness(const StartSources& sources, const std::filesystem::path& data_dir,
                               const nlohmann::json& settings) {
    StartReadiness readiness{.offers = start_offers(sources, data_dir, settings)};
    // Both flags also need the tool to be shown and found, so a hidden or missing one reads as not
    // ready rather than signed out.
    readiness.claude_signed_out = shown(settings, "claude") &&
                                  sources.claude_error() == kClaudeSignedOut &&
                                  sources.find_claude_cli().has_value();
    readiness.codex_signed_out = shown(settings, "codex") &&
                                 codex_signed_out(sources.codex_error()) && sources.detect_codex();
    return readiness;
}

std::vector<AccountStartState> account_start_states(const StartSources& sources,
                                                    const std::filesystem::path& data_dir,
                                                    const nlohmann::json& settings) {
    const auto accounts = accounts_load(data_dir);
    const bool claude_shown = shown(settings, "claude");
    const bool codex_shown = shown(settings, "codex");
    // The programs are looked up once, before the states' lock is taken.
    const bool claude_cli =
        claude_shown &&
        std::ranges::any_of(accounts,
                            [](const Account& a) { return a.tool == AccountTool::claude; }) &&
        sources.find_claude_cli().has_value();
    const bool codex_present =
        codex_shown &&
        std::ranges::any_of(accounts,
                            [](const Account& a) { return a.tool == AccountTool::codex; }) &&
        sources.detect_codex();

    std::vector<AccountStartState> states;
    std::lock_guard lock(sources.account_states->mutex);
    const auto& entries = sources.account_states->entries;
    for (const Account& account : accounts) {
        // An account without an entry keeps this empty state and so comes out as not ready.
        KnownAccountState known;
        if (const auto it = entries.find(account.id); it != entries.end())
            known = {it->second.error, it->second.reading};
        // Accounts of a hidden tool get no state at all, which makes StartNow::start_account
        // refuse them as not ready.
        if (account.tool == AccountTool::claude && claude_shown)
            states.push_back(claude_account_state(account.id, known, claude_cli));
        else if (account.tool == AccountTool::codex && codex_shown)
            states.push_back(codex_account_state(account.id, known, codex_present));
    }
    return states;
}

std::vector<AccountStartPlan> account_start_plans(const StartSources& sources,
                                                  const std::filesystem::path& data_dir,
                                                  const std::vector<std::string>& ids,
                                                  const nlohmann::json& settings) {
    const auto states = account_start_states(sources, data_dir, settings);
    const auto accounts = accounts_load(data_dir);
    std::vector<AccountStartPlan> plans;
    // Plans follow the order of `ids`, and a repeated id gives a repeated plan. An id that cannot
    // be started is skipped without notice, so there may be fewer plans than ids.
    for (const std::string& id : ids) {
        const auto account = std::ranges::find(accounts, id, &Account::id);
        const auto state = std::ranges::find(states, id, &AccountStartState::id);
        // The accounts were loaded separately for the states, so an id must be found in both lists
        // before either iterator is read.
        if (account == accounts.end() || state == states.end() || !state->ready) continue;
        // Codex readiness rests on detect_codex, not on a path, so the program's path is checked
        // again before a plan is made.
        const auto cli = account->tool == AccountTool::claude ? sources.find_claude_cli()
                                                              : sources.find_codex_cli();
        if (!cli) continue;
        plans.push_back({id, *cli, std::string(account_env_name(account->tool)),
                         account_dir_path(data_dir, id)});
    }
    return plans;
}

}  // namespace gw

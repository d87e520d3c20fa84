/*
 * Wires the process's single refresh engine to the real subsystems. real_services binds the
 * readers and fills a RefreshServices with callbacks for detection, keys, reads, logging and
 * emitting; process_refresh_engine builds the engine from it on first use and hands out the same
 * one afterwards. kick_refresh and start_refresh_loop both work through that shared engine.
 */
#include "refresh/process_engine.hpp"

#include <algorithm>

#include "accounts/accounts_file.hpp"
#include "base/process.hpp"
#include "base/task.hpp"
#include "core/poll_log.hpp"
#include "errreport/report.hpp"
#include "errreport/scrub.hpp"
#include "platform/bridge.hpp"
#include "platform/key_store.hpp"
#include "providers/antigravity/antigravity_read.hpp"
#include "providers/codex/codex_refresh_read.hpp"
#include "providers/detect/detect_all.hpp"
#include "providers/detect/finders.hpp"
#include "providers/detect/github_client_id.hpp"
#include "providers/github_app/github_tokens.hpp"
#include "providers/keyed/keyed_request.hpp"
#include "providers/manus/manus_credits.hpp"
#include "providers/mod/provider_read.hpp"
#include "providers/token_history/token_history.hpp"
#include "providers/tool_readers.hpp"
#include "refresh/tool_steps.hpp"

namespace gw {

namespace {

bool github_tokens_stored() {
    return github_tokens_load(github_client_id()).has_value();
}

// Gives the error text that keeps a scheduled source from being read, or nothing when it may go
// ahead. Sources not listed here fall to the default and pass.
std::optional<std::string> missing_tool(SourceId id) {
    switch (id) {
        case SourceId::grok:
            if (!find_grok_cli()) return "Grok CLI is not installed";
            break;
        case SourceId::copilot:
            // Either the CLI or stored tokens will do; the tokens are looked up only when the CLI
            // is not found.
            if (!find_gh_cli() && !github_tokens_stored()) return "GitHub CLI is not installed";
            break;
        case SourceId::kiro:
            if (!find_kiro_cli()) return "Kiro CLI is not installed";
            break;
        case SourceId::jetbrains:
            if (!find_jetbrains_quota_file()) return "JetBrains AI is not installed";
            break;
        default:
            break;
    }
    return std::nullopt;
}

bool codex_accounts_exist(const std::filesystem::path& data_dir) {
    return std::ranges::any_of(accounts_load(data_dir), [](const Account& account) {
        return account.tool == AccountTool::codex;
    });
}

ReadOutcome read_local(SourceId id, const std::filesystem::path& data_dir) {
    if (id == SourceId::antigravity) return antigravity_read();
    if (id == SourceId::codex) return codex_refresh_read(codex_accounts_exist(data_dir));
    // Text in a ReadOutcome is its error side, so an unsupported id becomes an ordinary read
    // failure.
    return std::string("no reader");
}

// The key of Manus or of an API-key provider, as the key store holds it.
std::optional<std::string> stored_key(SourceId id) {
    if (id == SourceId::manus) return key_get(KEY_SLOTS[kManusKeySlot]);
    const KeyedProviderSpec* spec = keyed_provider(id);
    if (spec == nullptr) return std::nullopt;
    return key_get(KEY_SLOTS[spec->key_slot]);
}

RefreshServices real_services() {
    // Readers are bound before the engine is created, so its runs find them in place.
    bind_tool_readers();
    bind_keyed_readers();
    set_source_reader(SourceId::manus, [](const ReadRequest& request) {
        return manus_credits_read(request.key.value_or(""));
    });
    RefreshServices s;
    s.detect_all = [] { return detect_all(); };
    s.last_detection = last_detection;
    s.missing_tool = missing_tool;
    s.stored_key = stored_key;
    s.read_source = provider_read;
    s.read_local = read_local;
    s.report = [](std::string_view tag, std::string_view text) { report_failure(tag, text); };
    s.clean_output = clean_output;
    s.poll_log = poll_log;
    s.emit_snapshot = [](const std::string& snapshot_json) {
        emit_event_text("snapshot", snapshot_json);
    };
    // Started as a task of its own so that the run asking for the scan does not wait for it.
    s.token_history_scan = [] {
        spawn("token-history", [] { token_history_scan(system_clock()); });
    };
    s.program_ending = program_end_begun;
    bind_tool_steps(s, real_claude_codex_readers());
    return s;
}

}  // namespace

std::shared_ptr<RefreshEngine> process_refresh_engine() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::shared_ptr<RefreshEngine> engine =
        RefreshEngine::create(real_services(), system_clock());
    return engine;
}

void kick_refresh() {
    process_refresh_engine()->kick_refresh();
}

void start_refresh_loop() {
    // The captured pointer keeps the engine alive for the task, and a default stop token never
    // signals a stop.
    spawn("refresh-loop", [engine = process_refresh_engine()] { engine->run_loop({}); });
}

}  // namespace gw

/*
 * Ties the start-now commands to the process's refresh engine through closures, so error texts,
 * readings and demo mode are looked up when a command asks, not when it is bound. The engine
 * pointer is dereferenced during binding, so the engine must exist before the first call of either
 * function and outlive the closures, which keep a reference to it.
 */
#include "app/start_process.hpp"

#include <mutex>

#include "core/paths.hpp"
#include "errreport/report.hpp"
#include "providers/codex/codex_cli.hpp"
#include "providers/detect/finders.hpp"
#include "providers/wake/start_now.hpp"
#include "refresh/process_engine.hpp"

namespace gw {

namespace {

StartSources bind_process_sources() {
    RefreshEngine& engine = *process_refresh_engine();
    return {
        .claude_error = [&engine] { return engine.claude_state().error_copy(); },
        .claude_reading_held =
            [&engine] {
                // The lock covers only this look; the reading may change as soon as the answer is
                // returned.
                ClaudeReadState& claude = engine.claude_state();
                std::lock_guard lock(claude.reading_mutex);
                return claude.reading.has_value();
            },
        .codex_error = [&engine] { return engine.last_error_text(SourceId::codex); },
        .account_states = &engine.account_states(),
        .find_claude_cli = find_claude_cli,
        .detect_codex = detect_codex,
        .find_codex_cli = find_codex_cli,
        .find_agy_cli = find_agy_cli,
        .limits = {},
    };
}

}  // namespace

const StartSources& process_start_sources() {
    // Built once, on the first call, so the address handed to the commands below stays valid while
    // the process runs.
    static const StartSources sources = bind_process_sources();
    return sources;
}

void register_program_start_now_commands() {
    RefreshEngine& engine = *process_refresh_engine();
    register_start_now_commands({
        .sources = &process_start_sources(),
        .data_dir = app_data_dir,
        .demo_mode = [&engine] { return engine.demo_mode(); },
        .request_claude_read = [&engine] { engine.claude_read_request() = true; },
        .mark_account_stale =
            [&engine](std::string_view id) {
                AccountStates& states = engine.account_states();
                std::lock_guard lock(states.mutex);
                // An id without an entry is passed over; looking it up with find adds none.
                if (const auto it = states.entries.find(id); it != states.entries.end())
                    it->second.stale = true;
            },
        .kick_refresh = kick_refresh,
        .report = [](std::string_view tag, std::string_view text) { report_failure(tag, text); },
    });
}

}  // namespace gw

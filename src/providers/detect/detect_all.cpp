/*
 * Works out which sources are present and remembers the result for later readers. Each source goes
 * through one switch: sources with a program, folder or file are asked through their finder, and
 * the pure API-key sources fall through to a lookup of their key slot. The outcome is gathered in
 * a local set of flags and then published under a mutex, so `last_detection` sees a whole result
 * or none.
 */
#include "providers/detect/detect_all.hpp"

#include <mutex>

#include "providers/detect/find_executable.hpp"
#include "providers/detect/finders.hpp"
#include "providers/detect/github_client_id.hpp"
#include "providers/detect/key_presence.hpp"

namespace gw {

namespace {

// Guards `last`, which is both written and copied out under it.
std::mutex last_mutex;
std::optional<DetectionFlags> last;

bool slot_present(const KeyPresence& keys, std::uint8_t slot) {
    return keys.slot_state(slot) == KeySlotState::present;
}

bool manus_present(const KeyPresence& keys) {
    return slot_present(keys, kManusKeySlot) || path_exists("/Applications/Manus Studio.app") ||
           path_exists(home_candidate("/Applications/Manus Studio.app"));
}

// The `gh` program is enough by itself; a stored token counts only together with a client id.
bool copilot_present(const KeyPresence& keys, const std::optional<std::string>& client_id) {
    if (find_gh_cli()) return true;
    return client_id && slot_present(keys, kGithubTokenSlot);
}

bool source_present(SourceId source, const KeyPresence& keys,
                    const std::optional<std::string>& client_id) {
    switch (source) {
        case SourceId::manus:
            return manus_present(keys);
        case SourceId::antigravity:
            return detect_antigravity();
        case SourceId::codex:
            return detect_codex();
        case SourceId::claude:
            return find_claude_cli().has_value();
        case SourceId::grok:
            return find_grok_cli().has_value();
        case SourceId::copilot:
            return copilot_present(keys, client_id);
        case SourceId::kiro:
            return find_kiro_cli().has_value();
        case SourceId::jetbrains:
            return find_jetbrains_quota_file().has_value();
        case SourceId::openrouter:
        case SourceId::deepseek:
        case SourceId::kimi:
        case SourceId::minimax:
        case SourceId::openai:
        case SourceId::anthropic:
            break;
    }
    // A source without a registered slot counts as absent, as does a slot in a state other than
    // present.
    const auto slot = keys.keyed_slot(source);
    return slot && slot_present(keys, *slot);
}

}  // namespace

DetectionFlags detect_all(const KeyPresence& keys, const std::optional<std::string>& client_id) {
    DetectionFlags flags;
    for (const SourceDef& def : SOURCE_DEFS)
        flags[def.index] = source_present(def.index, keys, client_id);
    // Locked only after the probing, so slow file system checks do not hold up readers of the last
    // result.
    std::lock_guard lock(last_mutex);
    last = flags;
    return flags;
}

DetectionFlags detect_all() {
    // The temporary shared pointer lives until the call returns, so the view stays valid even if
    // another one is installed meanwhile.
    return detect_all(*key_presence(), github_client_id());
}

std::optional<DetectionFlags> last_detection() {
    std::lock_guard lock(last_mutex);
    return last;
}

}  // namespace gw

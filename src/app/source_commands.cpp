#include "app/source_commands.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/handlers.hpp"
#include "app/provider_visibility.hpp"
#include "core/command_registry.hpp"
#include "core/paths.hpp"
#include "platform/bridge.hpp"
#include "platform/opener.hpp"
#include "providers/detect/finders.hpp"
#include "providers/github_app/github_login.hpp"
#include "refresh/snapshot.hpp"

namespace gw {

namespace {

using nlohmann::json;

// The cards as one JSON array text, each card's keys in the order of its record.
std::string cards_json_text(const std::vector<ProviderCard>& cards) {
    std::string text;
    provider_cards_write(text, cards);
    return text;
}

// The cards of the last refresh as a fresh detection sees them, so a tool just installed (or
// removed) shows before the next refresh has read it. Cards with a reading or an error keep
// their state.
std::vector<ProviderCard> with_detection(std::vector<ProviderCard> cards,
                                         const DetectionFlags& flags) {
    for (ProviderCard& card : cards) {
        const SourceDef* source = find_source(card.name);
        if (source == nullptr) continue;
        card.detected = flags[source->index] || card.reading.has_value();
        if (card.reading || card.error) continue;
        card.state = card.detected ? CardState::detected_not_configured : CardState::not_detected;
    }
    return cards;
}

// Hiding a scheduled source forgets its schedule; showing it again reads it at the next refresh.
// Antigravity, Codex and Claude Code keep no schedule; Claude Code is asked for a read instead.
void apply_visibility_to_schedule(const SourceDef& source, Visibility visibility,
                                  const SourceCommandServices& services) {
    const bool shown = visibility != Visibility::hide;
    if (!source.backoff_ms.empty()) {
        GuardedSourceState& guarded = services.source_state(source.index);
        std::lock_guard lock(guarded.mutex);
        if (shown)
            guarded.state.force = true;
        else
            reset_source_state(guarded.state);
    }
    if (source.index == SourceId::claude && shown) services.request_claude_read();
}

void provider_visibility_set(const CommandArgs& args, Reply& reply,
                             const SourceCommandServices& services) {
    const SourceDef* source = find_source(args.text("id"));
    if (!source) return reply.err("unknown source");
    const auto visibility = visibility_parse(args.text("visibility"));
    if (!visibility) return reply.err("unknown visibility");
    auto stored = store_provider_visibility(app_data_dir(), *source, *visibility);
    if (const auto* failure = std::get_if<std::string>(&stored)) return reply.err(*failure);
    apply_visibility_to_schedule(*source, *visibility, services);
    services.kick_refresh();
    reply.ok(std::get<json>(stored));
}

void grok_set(bool on, const SourceCommandServices& services) {
    {
        GuardedSourceState& grok = services.source_state(SourceId::grok);
        std::lock_guard lock(grok.mutex);
        if (on)
            grok.state.force = true;
        else
            reset_source_state(grok.state);
    }
    services.kick_refresh();
}

// Only Antigravity has a desktop application to open.
std::optional<std::string> open_source_app(const std::string& id, Opener& opener) {
    const SourceDef* source = find_source(id);
    if (!source) return "unknown source";
    const auto app = source->index == SourceId::antigravity ? find_antigravity_app() : std::nullopt;
    if (!app) return "app not found";
    return opener.open_path(*app);
}

}  // namespace

void register_source_commands(SourceCommandServices services) {
    const auto shared = std::make_shared<const SourceCommandServices>(std::move(services));
    const auto bind = [shared](std::string_view name, auto body) {
        register_command(name, [shared, body](const CommandArgs& args, Reply& reply) {
            body(args, reply, *shared);
        });
    };
    bind("providers_state", [](const CommandArgs&, Reply& reply, const SourceCommandServices& s) {
        reply.ok_json_text(cards_json_text(s.cards()));
    });
    bind("providers_detect", [](const CommandArgs&, Reply& reply, const SourceCommandServices& s) {
        const DetectionFlags flags = s.detect_all();
        s.kick_refresh();
        reply.ok_json_text(cards_json_text(with_detection(s.cards(), flags)));
    });
    bind("provider_visibility_set", provider_visibility_set);
    bind("grok_set", [](const CommandArgs& args, Reply& reply, const SourceCommandServices& s) {
        grok_set(args.boolean("on"), s);
        reply.ok(nullptr);
    });
    bind("provider_open_app",
         [](const CommandArgs& args, Reply& reply, const SourceCommandServices& s) {
             answer(reply, open_source_app(args.text("id"), *s.opener));
         });
    bind("github_device_cancel",
         [](const CommandArgs&, Reply& reply, const SourceCommandServices&) {
             github_reset_login();
             reply.ok(nullptr);
         });
}

}  // namespace gw

/*
 * Saves, shows in masked form and removes the keys of sources. A save finds the source, checks the
 * key's form, tries it at the provider, stores it, records the region, then resets the source's
 * state and asks for a refresh; a removal ends in the same last step. The Manus commands use the
 * same functions with a fixed id, but have their own probe and no region record. Errors travel
 * back as texts and become the reply's failure.
 */
#include "app/key_commands.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "app/handlers.hpp"
#include "base/clock.hpp"
#include "base/json_text.hpp"
#include "base/unicode.hpp"
#include "core/command_registry.hpp"
#include "core/paths.hpp"
#include "platform/bridge.hpp"
#include "platform/key_store.hpp"
#include "providers/github_app/github_tokens.hpp"
#include "providers/keyed/keyed_request.hpp"
#include "providers/manus/manus_credits.hpp"

namespace gw {

namespace {

// A source that keeps a key: its row, its key slot and, for an API-key provider, its record.
struct KeyedSource {
    const SourceDef* row;
    const KeySpec* key;
    const KeyedProviderSpec* keyed;  // null for Manus

    std::string_view name() const { return keyed ? keyed->name : key->label; }
};

// Looks up the row, then the key slot: an API-key provider names its own slot, Manus has a fixed
// one, and a source with neither gives an error text.
std::variant<KeyedSource, std::string> key_source(std::string_view id) {
    const SourceDef* row = find_source(id);
    if (row == nullptr) return std::string("unknown source");
    if (const KeyedProviderSpec* keyed = keyed_provider(row->index))
        return KeyedSource{row, &KEY_SLOTS[keyed->key_slot], keyed};
    if (row->index == SourceId::manus) return KeyedSource{row, &KEY_SLOTS[kManusKeySlot], nullptr};
    return std::string("this source has no key");
}

// No prefixes means no rule, so any key passes. With prefixes "a-" and "b-", the key "b-1" passes
// and "c-1" does not.
bool has_admin_prefix(const KeyedProviderSpec& spec, std::string_view key) {
    if (spec.key_prefixes.empty()) return true;
    for (std::string_view prefix : spec.key_prefixes)
        if (key.starts_with(prefix)) return true;
    return false;
}

// The region of the endpoint that took the key, or the provider's failure.
std::variant<std::string_view, std::string> probe_keyed(const KeyedProviderSpec& spec,
                                                        std::string_view key) {
    const auto urls = keyed_request_urls(spec, static_cast<double>(system_clock().now_ms()));
    // ended_at is an index into urls, so the trial and the lookup must use the same list: 1 gives
    // the second address's region. When it is empty, no address took the key and outcome holds the
    // error text.
    KeyedTrial trial = keyed_trial(spec, urls, key);
    if (!trial.ended_at) return std::get<std::string>(std::move(trial.outcome));
    return urls[*trial.ended_at].region;
}

// Manus takes the key when it answers with credits, or with an answer of another shape.
std::optional<std::string> probe_manus(const std::string& key) {
    ReadOutcome read = manus_credits_read(key);
    const auto* error = std::get_if<std::string>(&read);
    // Leans on the wording of the reader's error: if that text changes, a key answered in an
    // unfamiliar shape would be refused.
    if (error == nullptr || error->starts_with("manus: unexpected answer")) return std::nullopt;
    return *error;
}

void after_key_change(const KeyedSource& source, const SourceCommandServices& services) {
    {
        // The lock ends with this block, before detection and refresh, so either may take the same
        // mutex. The state is cleared first so that the refresh does not build on what the former
        // key left.
        GuardedSourceState& guarded = services.source_state(source.row->index);
        std::lock_guard lock(guarded.mutex);
        reset_source_state(guarded.state);
    }
    services.detect_all();
    services.kick_refresh();
}

// A type of its own so that a variant can tell the mask from an error, which is a plain string.
struct MaskedKey {
    std::string text;
};

// The stored key's mask, or the error text; nothing changes unless the key was stored.
std::variant<MaskedKey, std::string> key_save_verify(std::string_view id, std::string_view key,
                                                     const SourceCommandServices& services) {
    auto found = key_source(id);
    if (auto* error = std::get_if<std::string>(&found)) return std::move(*error);
    const KeyedSource& source = std::get<KeyedSource>(found);
    const std::string trimmed(trim_white_space(key));
    if (!oauth_token_valid(trimmed)) return std::string(source.name()) + " key looks wrong";

    std::optional<std::string_view> region;
    if (source.keyed) {
        // Checked before the probe, so a key of the wrong kind is refused without being sent to
        // the provider.
        if (!has_admin_prefix(*source.keyed, trimmed))
            return std::string(source.name()) + " key is not an admin key";
        auto probed = probe_keyed(*source.keyed, trimmed);
        if (auto* error = std::get_if<std::string>(&probed)) return std::move(*error);
        region = std::get<std::string_view>(probed);
    } else if (auto error = probe_manus(trimmed)) {
        return std::move(*error);
    }

    if (auto error = key_set(*source.key, trimmed)) return std::move(*error);
    if (source.keyed) {
        // A region is kept only where there is a choice: with two endpoints the region of the one
        // that took the key is recorded, with one the record is set to none.
        const bool regional = source.keyed->endpoints.size() > 1;
        key_hosts_set(app_data_dir(), source.keyed->id, regional ? region : std::nullopt);
    }
    after_key_change(source, services);
    return MaskedKey{key_mask(trimmed)};
}

void key_state(std::string_view id, Reply& reply) {
    auto found = key_source(id);
    if (auto* error = std::get_if<std::string>(&found)) return reply.err(*error);
    const auto key = key_get_blocking(*std::get<KeyedSource>(found).key);
    using nlohmann::ordered_json;
    // Ordered so that "set" stays before "masked"; plain json sorts its keys. Without a stored key
    // the two values are false and null.
    const ordered_json state{{"set", key.has_value()},
                             {"masked", key ? ordered_json(key_mask(*key)) : ordered_json()}};
    reply.ok_json_text(json_text(state));
}

std::optional<std::string> remove_stored_key(std::string_view id,
                                             const SourceCommandServices& services) {
    auto found = key_source(id);
    if (auto* error = std::get_if<std::string>(&found)) return *error;
    const KeyedSource& source = std::get<KeyedSource>(found);
    // If the deletion fails, the region record and the source's state stay as they were, still
    // matching the stored key.
    if (auto error = key_delete(*source.key)) return error;
    if (source.keyed) key_hosts_set(app_data_dir(), source.keyed->id, std::nullopt);
    after_key_change(source, services);
    return std::nullopt;
}

void save(std::string_view id, std::string_view key, Reply& reply,
          const SourceCommandServices& services) {
    auto saved = key_save_verify(id, key, services);
    if (auto* masked = std::get_if<MaskedKey>(&saved))
        reply.ok(masked->text);
    else
        reply.err(std::get<std::string>(saved));
}

}  // namespace

void register_key_commands(SourceCommandServices services) {
    // The handlers share one copy of the services, which lives as long as one of them holds it.
    // The two state commands take none because they only read the key.
    const auto shared = std::make_shared<const SourceCommandServices>(std::move(services));
    register_command("provider_key_save", [shared](const CommandArgs& args, Reply& reply) {
        save(args.text("id"), args.text("key"), reply, *shared);
    });
    register_command("manus_key_save", [shared](const CommandArgs& args, Reply& reply) {
        save("manus", args.text("key"), reply, *shared);
    });
    register_command("provider_key_state", [](const CommandArgs& args, Reply& reply) {
        key_state(args.text("id"), reply);
    });
    register_command("manus_key_state",
                     [](const CommandArgs&, Reply& reply) { key_state("manus", reply); });
    register_command("provider_key_remove", [shared](const CommandArgs& args, Reply& reply) {
        answer(reply, remove_stored_key(args.text("id"), *shared));
    });
    register_command("manus_key_remove", [shared](const CommandArgs&, Reply& reply) {
        answer(reply, remove_stored_key("manus", *shared));
    });
}

}  // namespace gw

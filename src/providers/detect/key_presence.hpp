#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "sources/source_defs.hpp"

namespace gw {

// The cached state of one key slot (0 Manus, 1 to 6 the API-key providers, 7 the stored GitHub
// tokens), as the key store holds it without touching the keychain.
enum class KeySlotState : std::uint8_t { absent = 0, present = 1, not_loaded = 2 };

inline constexpr std::uint8_t kManusKeySlot = 0;
inline constexpr std::uint8_t kGithubTokenSlot = 7;

// What detection needs of the key store: which keys are known to be stored, and which slot the
// keyed-provider registry gives an API-key source. Detection never loads a key.
class KeyPresence {
  public:
    virtual ~KeyPresence() = default;
    virtual KeySlotState slot_state(std::uint8_t slot) const = 0;
    // The key slot of the registry entry whose source is `source`; none without such an entry.
    virtual std::optional<std::uint8_t> keyed_slot(SourceId source) const = 0;
};

// Installs the key store's view at start-up; until then every slot counts as not loaded.
void set_key_presence(std::shared_ptr<const KeyPresence> presence);
std::shared_ptr<const KeyPresence> key_presence();

}  // namespace gw

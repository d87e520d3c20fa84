#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/key_store.hpp"
#include "sources/source_defs.hpp"

namespace gw {

// What detection needs of the key store: which keys are known to be stored, and which slot the
// keyed-provider registry gives an API-key source. Detection never loads a key.
class KeyPresence {
  public:
    virtual ~KeyPresence() = default;
    virtual KeySlotState slot_state(std::uint8_t slot) const = 0;
    // The key slot of the registry entry whose source is `source`; none without such an entry.
    virtual std::optional<std::uint8_t> keyed_slot(SourceId source) const = 0;
};

// Installs the key store's view at start-up; until then slots answer the process-wide key store's
// cache and no source has a keyed slot.
void set_key_presence(std::shared_ptr<const KeyPresence> presence);
std::shared_ptr<const KeyPresence> key_presence();

}  // namespace gw

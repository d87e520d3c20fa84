/*
 * Holds the process-wide view of the key store behind a mutex, with a default that knows slots but
 * no keyed sources.
 */
#include "providers/detect/key_presence.hpp"

#include <mutex>

namespace gw {

namespace {

class SlotsOnly final : public KeyPresence {
  public:
    KeySlotState slot_state(std::uint8_t slot) const override { return key_slot_state(slot); }
    std::optional<std::uint8_t> keyed_slot(SourceId) const override { return std::nullopt; }
};

std::mutex presence_mutex;
std::shared_ptr<const KeyPresence> installed = std::make_shared<SlotsOnly>();

}  // namespace

void set_key_presence(std::shared_ptr<const KeyPresence> presence) {
    std::lock_guard lock(presence_mutex);
    // Null brings the default back, so `key_presence` does not hand out a null pointer.
    installed = presence ? std::move(presence) : std::make_shared<SlotsOnly>();
}

std::shared_ptr<const KeyPresence> key_presence() {
    std::lock_guard lock(presence_mutex);
    // The returned copy shares ownership, so a caller's view outlives a later replacement.
    return installed;
}

}  // namespace gw

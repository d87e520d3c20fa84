#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// Where one secret lives in the keychain: a generic-password item named by service and account.
// `label` is the provider's name as the store's error texts show it; `slot` indexes the cache.
struct KeySpec {
    std::string_view service;
    std::string_view account;
    std::string_view label;
    std::uint8_t slot;
};

inline constexpr std::size_t kKeySlotCount = 8;
inline constexpr std::uint8_t kManusKeySlot = 0;
inline constexpr std::uint8_t kGithubTokenSlot = 7;

// Manus, the five API keys, the two organisation admin keys and the GitHub token record.
extern const std::array<KeySpec, kKeySlotCount> KEY_SLOTS;

// The cached state of one slot, as the store holds it without touching the keychain.
enum class KeySlotState : std::uint8_t { absent = 0, present = 1, not_loaded = 2 };

// The keychain beneath the slot cache. The values are opaque texts, stored exactly as given.
class KeyStore {
  public:
    enum class Erase { erased, missing, failed };

    virtual ~KeyStore() = default;
    // The item's text; none when there is no such item or it cannot be read, whatever the cause.
    virtual std::optional<std::string> read(const KeySpec& spec) = 0;
    // Creates the item or replaces its text; false when that failed.
    virtual bool write(const KeySpec& spec, const std::string& value) = 0;
    // Tells a missing item apart from a failure to delete one.
    virtual Erase erase(const KeySpec& spec) = 0;
};

// The desktop's Secret Service over the session bus.
std::shared_ptr<KeyStore> secret_service_key_store();

// Each slot is read from the keychain at most once per process: what that read found (a key, or
// nothing) is kept until a write or a delete through this cache changes it. One lock per slot,
// held across the first read so that two first reads reach the keychain once.
class KeySlots {
  public:
    explicit KeySlots(std::shared_ptr<KeyStore> store);
    ~KeySlots();
    KeySlots(const KeySlots&) = delete;
    KeySlots& operator=(const KeySlots&) = delete;

    // Never touches the keychain; a slot out of range is absent.
    KeySlotState state(std::uint8_t slot) const;
    // The key as stored, untrimmed; none for a missing, blank or unreadable item.
    std::optional<std::string> get(const KeySpec& spec);
    // Answer an error text ("<label> key store unavailable") or none on success. A failure
    // leaves the cached slot as it was.
    std::optional<std::string> set(const KeySpec& spec, const std::string& value);
    std::optional<std::string> remove(const KeySpec& spec);

  private:
    struct Cell;
    std::shared_ptr<KeyStore> store_;
    std::unique_ptr<std::array<Cell, kKeySlotCount>> cells_;
};

// The process-wide slot cache. Until `install_key_store` gives it a keychain, nothing is stored:
// reads find nothing and writes fail (as after installing null). Installing replaces the cache
// with a fresh one.
void install_key_store(std::shared_ptr<KeyStore> store);
KeySlotState key_slot_state(std::uint8_t slot);
std::optional<std::string> key_get(const KeySpec& spec);
std::optional<std::string> key_set(const KeySpec& spec, const std::string& value);
std::optional<std::string> key_delete(const KeySpec& spec);
// `key_get` for callers that must get an answer even when the read itself fails: a failure is
// handed to the failure hook and answers none.
std::optional<std::string> key_get_blocking(const KeySpec& spec);

// "••••" and the last four characters of a key longer than eight characters; "••••" alone
// otherwise. Characters, not bytes, are counted and kept.
std::string key_mask(std::string_view key);

}  // namespace gw

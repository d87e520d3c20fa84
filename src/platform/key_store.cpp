/*
 * Caches a fixed set of secrets in front of a `KeyStore`. The free functions take the current
 * `KeySlots` from `process_slots` and forward to it; their shared pointer keeps that cache alive
 * for the call even if `install_key_store` swaps in another meanwhile. Inside a cache the slot
 * number picks a cell with its own mutex. A read fills its cell on demand, while a write or delete
 * goes to the store first and changes the cell only after success.
 */
#include "platform/key_store.hpp"

#include <mutex>

#include "base/task.hpp"
#include "base/unicode.hpp"

namespace gw {

// The last field of each row is its cell index and equals the row's position. `kManusKeySlot` and
// `kGithubTokenSlot` name rows 0 and 7, so moving a row means changing them too; two rows with one
// slot would share a cached key.
const std::array<KeySpec, kKeySlotCount> KEY_SLOTS = {{
    {"Gaugewatch Manus", "api-key", "Manus", 0},
    {"Gaugewatch OpenRouter", "api-key", "OpenRouter", 1},
    {"Gaugewatch DeepSeek", "api-key", "DeepSeek", 2},
    {"Gaugewatch Kimi", "api-key", "Kimi", 3},
    {"Gaugewatch MiniMax", "api-key", "MiniMax", 4},
    {"Gaugewatch OpenAI Admin", "admin-key", "OpenAI", 5},
    {"Gaugewatch Anthropic Admin", "admin-key", "Anthropic", 6},
    {"Gaugewatch GitHub", "copilot-token", "GitHub", 7},
}};

// Not loaded while `loaded` is false; then absent (no key) or present (the key).
struct KeySlots::Cell {
    // Mutable so that the const `state` can lock it.
    mutable std::mutex mutex;
    bool loaded = false;
    std::optional<std::string> key;
};

namespace {

std::string unavailable(const KeySpec& spec) {
    return std::string(spec.label) + " key store unavailable";
}

// A keychain that holds nothing and takes nothing: the store before start-up installs one.
class NoKeyStore final : public KeyStore {
  public:
    std::optional<std::string> read(const KeySpec&) override { return std::nullopt; }
    bool write(const KeySpec&, const std::string&) override { return false; }
    Erase erase(const KeySpec&) override { return Erase::failed; }
};

std::mutex installed_mutex;
std::shared_ptr<KeySlots> installed_slots;

std::shared_ptr<KeySlots> process_slots() {
    std::lock_guard lock(installed_mutex);
    if (!installed_slots)
        installed_slots = std::make_shared<KeySlots>(std::make_shared<NoKeyStore>());
    return installed_slots;
}

}  // namespace

KeySlots::KeySlots(std::shared_ptr<KeyStore> store)
    : store_(std::move(store)), cells_(std::make_unique<std::array<Cell, kKeySlotCount>>()) {}

KeySlots::~KeySlots() = default;

KeySlotState KeySlots::state(std::uint8_t slot) const {
    if (slot >= kKeySlotCount) return KeySlotState::absent;
    const Cell& cell = (*cells_)[slot];
    std::lock_guard lock(cell.mutex);
    if (!cell.loaded) return KeySlotState::not_loaded;
    return cell.key ? KeySlotState::present : KeySlotState::absent;
}

std::optional<std::string> KeySlots::get(const KeySpec& spec) {
    if (spec.slot >= kKeySlotCount) return std::nullopt;
    Cell& cell = (*cells_)[spec.slot];
    std::lock_guard lock(cell.mutex);
    if (!cell.loaded) {
        // If the read throws, `loaded` stays false and the next call tries again; a read that
        // returns none is cached as absent.
        std::optional<std::string> value = store_->read(spec);
        // A blank item counts as no key; a usable one is kept exactly as stored.
        if (value && trim_white_space(*value).empty()) value.reset();
        cell.key = std::move(value);
        cell.loaded = true;
    }
    return cell.key;
}

std::optional<std::string> KeySlots::set(const KeySpec& spec, const std::string& value) {
    // The range test comes first, so a slot without a cell never reaches the store.
    if (spec.slot >= kKeySlotCount || !store_->write(spec, value)) return unavailable(spec);
    Cell& cell = (*cells_)[spec.slot];
    std::lock_guard lock(cell.mutex);
    cell.key = value;
    cell.loaded = true;
    return std::nullopt;
}

std::optional<std::string> KeySlots::remove(const KeySpec& spec) {
    // A missing item is a success here, since the slot ends up absent as asked.
    if (spec.slot >= kKeySlotCount || store_->erase(spec) == KeyStore::Erase::failed)
        return unavailable(spec);
    Cell& cell = (*cells_)[spec.slot];
    std::lock_guard lock(cell.mutex);
    cell.key.reset();
    cell.loaded = true;
    return std::nullopt;
}

void install_key_store(std::shared_ptr<KeyStore> store) {
    if (!store) store = std::make_shared<NoKeyStore>();
    auto slots = std::make_shared<KeySlots>(std::move(store));
    // The lock covers only the pointer's replacement. Calls already inside the old cache finish on
    // it.
    std::lock_guard lock(installed_mutex);
    installed_slots = std::move(slots);
}

KeySlotState key_slot_state(std::uint8_t slot) {
    return process_slots()->state(slot);
}

std::optional<std::string> key_get(const KeySpec& spec) {
    return process_slots()->get(spec);
}

std::optional<std::string> key_set(const KeySpec& spec, const std::string& value) {
    return process_slots()->set(spec, value);
}

std::optional<std::string> key_delete(const KeySpec& spec) {
    return process_slots()->remove(spec);
}

std::optional<std::string> key_get_blocking(const KeySpec& spec) {
    std::optional<std::string> key;
    // `key` is assigned only when `key_get` returns, so a throwing read leaves it none.
    run_guarded("key-read", [&] { key = key_get(spec); });
    return key;
}

std::string key_mask(std::string_view key) {
    const std::string dots = "\u2022\u2022\u2022\u2022";
    // Eight characters give the dots alone, as four more would show half the key; "abcdefghi" has
    // nine and ends in "fghi".
    if (char_count(key) <= 8) return dots;
    return dots + std::string(last_chars(key, 4));
}

}  // namespace gw

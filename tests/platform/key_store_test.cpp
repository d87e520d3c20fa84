/*
 * Exercises the key cache that sits between callers and the keychain. The fixture drives a
 * KeySlots of its own over an in-memory store that counts reads and can be told to fail, so each
 * case can tell an answer from memory from one that reached the store. The ProcessKeyStore cases
 * use the free functions instead, which share one installed store across the process, so they
 * install what they need and finish by installing null. The last case covers masking a key for
 * display.
 */
#include "platform/key_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "memory_key_store.hpp"

namespace gw {
namespace {

// The indexes 1 and 5 are also the slot numbers passed to state() below, so both must change
// together.
const KeySpec& openrouter = KEY_SLOTS[1];
const KeySpec& openai = KEY_SLOTS[5];

// The store is declared before the slots because they are built from it; both share it, so a case
// can alter the store behind the cache's back.
class KeySlotCache : public ::testing::Test {
  protected:
    std::shared_ptr<test::MemoryKeyStore> store = std::make_shared<test::MemoryKeyStore>();
    KeySlots slots{store};
};

TEST_F(KeySlotCache, EverySlotIsNotLoadedUntilSomethingReadsOrWritesIt) {
    store->put(openrouter, "sk-or-1");
    for (std::uint8_t slot = 0; slot < kKeySlotCount; ++slot)
        EXPECT_EQ(slots.state(slot), KeySlotState::not_loaded) << int(slot);
    // Asking for a state does not load the slot, so the item put above has not been read yet.
    EXPECT_EQ(store->reads(), 0);

    EXPECT_EQ(slots.get(openrouter), "sk-or-1");
    EXPECT_EQ(slots.state(1), KeySlotState::present);
    EXPECT_EQ(slots.get(openai), std::nullopt);
    EXPECT_EQ(slots.state(5), KeySlotState::absent);
    EXPECT_EQ(slots.state(2), KeySlotState::not_loaded);
}

TEST_F(KeySlotCache, TheKeychainIsReadOncePerSlotWhateverItHeld) {
    // A stored value of nothing but spaces counts as no key.
    store->put(openrouter, "   ");
    EXPECT_EQ(slots.get(openrouter), std::nullopt);
    EXPECT_EQ(slots.state(1), KeySlotState::absent);
    // Another program fixes the item: this run keeps what it found first.
    store->put(openrouter, "sk-or-2");
    EXPECT_EQ(slots.get(openrouter), std::nullopt);
    EXPECT_EQ(store->reads(), 1);

    // A failed read is remembered as well: once reads work again and an item exists, the slot
    // still answers no key. The count of 2 is one read for each of the two slots.
    store->fail_reads(true);
    EXPECT_EQ(slots.get(openai), std::nullopt);
    store->fail_reads(false);
    store->put(openai, "sk-admin-x");
    EXPECT_EQ(slots.get(openai), std::nullopt);
    EXPECT_EQ(store->reads(), 2);
}

TEST_F(KeySlotCache, KeysAreKeptExactlyAsStored) {
    store->put(openrouter, " sk-or-1 ");
    EXPECT_EQ(slots.get(openrouter), " sk-or-1 ");
}

TEST_F(KeySlotCache, ConcurrentFirstReadsOfOneSlotReachTheKeychainOnce) {
    store->put(openrouter, "sk-or-1");
    std::vector<std::thread> readers;
    // Eight threads race for a slot not loaded yet; the first read must make the others wait for
    // its result instead of starting their own.
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([this] { EXPECT_EQ(slots.get(openrouter), "sk-or-1"); });
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(store->reads(), 1);
}

TEST_F(KeySlotCache, AWriteStoresTheKeyAndAnswersFromMemoryAfterwards) {
    EXPECT_EQ(slots.set(openai, "sk-admin-1"), std::nullopt);
    EXPECT_EQ(store->item(openai), "sk-admin-1");
    EXPECT_EQ(slots.state(5), KeySlotState::present);
    EXPECT_EQ(slots.get(openai), "sk-admin-1");
    // The write itself filled the slot, so the get above needed no read.
    EXPECT_EQ(store->reads(), 0);
}

TEST_F(KeySlotCache, AFailedWriteKeepsThePreviousKey) {
    ASSERT_EQ(slots.set(openai, "sk-admin-1"), std::nullopt);
    store->fail_writes(true);
    EXPECT_EQ(slots.set(openai, "sk-admin-2"), "OpenAI key store unavailable");
    EXPECT_EQ(slots.get(openai), "sk-admin-1");

    // Nothing was known about this slot before the failed write, so it stays not loaded rather
    // than becoming absent, and a later get can still read the keychain.
    EXPECT_EQ(slots.set(KEY_SLOTS[7], "{}"), "GitHub key store unavailable");
    EXPECT_EQ(slots.state(7), KeySlotState::not_loaded);
}

TEST_F(KeySlotCache, DeletingAMissingItemSucceedsAndLeavesTheSlotAbsent) {
    EXPECT_EQ(slots.remove(openrouter), std::nullopt);
    EXPECT_EQ(slots.state(1), KeySlotState::absent);

    ASSERT_EQ(slots.set(openrouter, "sk-or-1"), std::nullopt);
    EXPECT_EQ(slots.remove(openrouter), std::nullopt);
    EXPECT_EQ(store->item(openrouter), std::nullopt);
    EXPECT_EQ(slots.get(openrouter), std::nullopt);
}

// The cached key goes only once the store has erased its item; otherwise memory would say absent
// while the keychain still held the key.
TEST_F(KeySlotCache, AFailedDeleteKeepsTheKey) {
    ASSERT_EQ(slots.set(openrouter, "sk-or-1"), std::nullopt);
    store->fail_erases(true);
    EXPECT_EQ(slots.remove(openrouter), "OpenRouter key store unavailable");
    EXPECT_EQ(slots.get(openrouter), "sk-or-1");
    EXPECT_EQ(slots.state(1), KeySlotState::present);
}

// A keychain whose reads throw instead of answering that there is no item; writes and erases
// succeed.
class ThrowingKeyStore final : public KeyStore {
  public:
    std::optional<std::string> read(const KeySpec&) override { throw std::runtime_error("boom"); }
    bool write(const KeySpec&, const std::string&) override { return true; }
    Erase erase(const KeySpec&) override { return Erase::erased; }
};

TEST(ProcessKeyStore, StoresNothingUntilAKeychainIsInstalled) {
    // The installed store is shared by the whole process, so the case starts from a known state
    // whatever ran before it.
    install_key_store(nullptr);
    EXPECT_EQ(key_slot_state(0), KeySlotState::not_loaded);
    EXPECT_EQ(key_set(KEY_SLOTS[0], "m-key"), "Manus key store unavailable");
    EXPECT_EQ(key_get(KEY_SLOTS[0]), std::nullopt);

    auto store = std::make_shared<test::MemoryKeyStore>();
    store->put(KEY_SLOTS[0], "m-key");
    install_key_store(store);
    // The get made without a store left no mark on the slot, so the newly installed store is read.
    EXPECT_EQ(key_slot_state(0), KeySlotState::not_loaded);
    EXPECT_EQ(key_get_blocking(KEY_SLOTS[0]), "m-key");
    EXPECT_EQ(key_delete(KEY_SLOTS[0]), std::nullopt);
    EXPECT_EQ(key_slot_state(0), KeySlotState::absent);
    install_key_store(nullptr);
}

TEST(ProcessKeyStore, AReadThatFailsOutrightAnswersNoKey) {
    install_key_store(std::make_shared<ThrowingKeyStore>());
    EXPECT_EQ(key_get_blocking(KEY_SLOTS[3]), std::nullopt);
    // The exception is turned into no key and the slot stays not loaded.
    EXPECT_EQ(key_slot_state(3), KeySlotState::not_loaded);
    install_key_store(nullptr);
}

// Length is counted in characters, not bytes: "abcdeéèêë" has nine characters in thirteen bytes
// and shows its last four whole. Eight or fewer are hidden entirely, and the mask's width does not
// give away the length.
TEST(KeyMask, ShowsTheLastFourCharactersOfKeysLongerThanEight) {
    const struct {
        std::string key, masked;
    } cases[] = {
        {"", "••••"},
        {"12345678", "••••"},
        {"abcdefghi", "••••fghi"},
        {"abcdeéèêë", "••••éèêë"},
        {"sk-or-v1-0123456789", "••••6789"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_mask(c.key), c.masked) << c.key;
}

}  // namespace
}  // namespace gw

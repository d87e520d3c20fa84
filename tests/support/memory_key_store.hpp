/*
 * Keeps items in a map behind one mutex, so that a test and the code it runs may use the store
 * from different threads. The overridden calls obey the failure switches, while put and item go
 * straight to the map, so a test can arrange and inspect items even while those calls are made to
 * fail.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/key_store.hpp"

namespace gw::test {

// A keychain in memory, with its items keyed by service and account, a count of reads and
// switches that make reads, writes or deletes fail.
class MemoryKeyStore final : public KeyStore {
  public:
    std::optional<std::string> read(const KeySpec& spec) override {
        std::lock_guard lock(mutex_);
        // Counted before the switch is looked at, so failed reads and reads of missing items count
        // too.
        ++reads_;
        if (fail_reads_) return std::nullopt;
        const auto it = items_.find(address(spec));
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }

    bool write(const KeySpec& spec, const std::string& value) override {
        std::lock_guard lock(mutex_);
        if (fail_writes_) return false;
        items_[address(spec)] = value;
        return true;
    }

    Erase erase(const KeySpec& spec) override {
        std::lock_guard lock(mutex_);
        // A forced failure leaves the item in place.
        if (fail_erases_) return Erase::failed;
        return items_.erase(address(spec)) > 0 ? Erase::erased : Erase::missing;
    }

    // Changes an item behind the cache's back, as another program would.
    void put(const KeySpec& spec, const std::string& value) {
        std::lock_guard lock(mutex_);
        items_[address(spec)] = value;
    }
    std::optional<std::string> item(const KeySpec& spec) const {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(address(spec));
        if (it == items_.end()) return std::nullopt;
        return it->second;
    }
    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    void fail_reads(bool on) { set(fail_reads_, on); }
    void fail_writes(bool on) { set(fail_writes_, on); }
    void fail_erases(bool on) { set(fail_erases_, on); }

  private:
    // The newline keeps the pairs "ab", "c" and "a", "bc" apart, as long as no service name
    // contains one.
    static std::string address(const KeySpec& spec) {
        return std::string(spec.service) + '\n' + std::string(spec.account);
    }
    void set(bool& flag, bool on) {
        std::lock_guard lock(mutex_);
        flag = on;
    }

    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    int reads_ = 0;
    bool fail_reads_ = false;
    bool fail_writes_ = false;
    bool fail_erases_ = false;
};

}  // namespace gw::test

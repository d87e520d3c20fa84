#pragma once

#include <atomic>

namespace gw {

// Clears an in-flight flag when it goes out of scope, on every path out (exceptions included).
class FlagRelease {
  public:
    explicit FlagRelease(std::atomic<bool>& flag) : flag_(flag) {}
    ~FlagRelease() { flag_ = false; }
    FlagRelease(const FlagRelease&) = delete;
    FlagRelease& operator=(const FlagRelease&) = delete;

  private:
    std::atomic<bool>& flag_;
};

}  // namespace gw
